// The in-memory model every DOCX file is written from: the body, headers, footers and notes as
// lists of blocks, the pictures, the fonts to embed and the document metadata. The IR
// conversion fills it; DocxWriter::write_package turns it into a package and only reads it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/opc_writer.hpp"
#include "ir.hpp"

namespace office_kiln::docx {

// How deep block lists may nest (table cells, list items, text boxes) when they are written.
// Writing recurses once per level on the caller's thread; content below this depth is written
// as plain paragraphs of its text.
inline constexpr uint32_t kMaxWriteNestingDepth = 256;

// ---- Paragraphs and runs ----------------------------------------------------------------------

// Paragraph alignment; the values of the IR's alignment (left, center, right, justify,
// distribute).
using ParagraphJustification = office_kiln::Alignment;
using LineSpacingRule = LineSpacing::Rule;
using BorderStyle = BorderLineStyle;

struct DocxParagraphNumbering {
    uint32_t num_id = 0;
    uint8_t level = 0;
    bool operator==(const DocxParagraphNumbering&) const = default;
};

// One border line: width in eighths of a point, distance from the text in points.
struct DocxBorder {
    BorderStyle style = BorderStyle::Single;
    std::optional<uint32_t> size;
    std::optional<uint32_t> space;
    std::optional<RgbColor> color;
    bool operator==(const DocxBorder&) const = default;
};

struct DocxParagraphBorders {
    std::optional<DocxBorder> top, bottom, left, right, between;
    bool operator==(const DocxParagraphBorders&) const = default;
};

struct DocxTextRun {
    std::string text;
    std::optional<uint32_t> font_size_half_points;
    std::optional<double> font_size_points; // used only without font_size_half_points
    bool bold = false;
    bool italic = false;
    bool underline = false; // plain underline; used only without underline_style
    std::optional<UnderlineStyle> underline_style;
    bool strike = false;
    std::optional<RgbColor> color_rgb;
    OptString color; // a ready value; used only without color_rgb
    OptString font_name;
    OptString east_asia_font; // the East Asian slot, else `font_name`
    OptString east_asia_language;
    OptString bidi_language;
    std::optional<RgbColor> shading_rgb;
    std::optional<RunVerticalAlign> vertical_align;
    bool all_caps = false;
    bool small_caps = false;
    std::optional<int32_t> char_spacing; // twips
    std::optional<uint32_t> footnote_ref;
    std::optional<uint32_t> endnote_ref;
    // The link the run belongs to: a web address, or "#" and a bookmark name in the document.
    OptString hyperlink;
    bool operator==(const DocxTextRun&) const = default;

    static DocxTextRun plain(std::string t) {
        DocxTextRun r;
        r.text = std::move(t);
        return r;
    }
    // True when "w:rPr" is written for the run.
    bool has_properties() const;
};

// The runs of a paragraph too long to hold one record each: their texts one after another,
// where each run's text ends, and its format as an index into the distinct formats (records
// with empty text), which stand in the order of their first use. Reads back as the runs it was
// made from.
struct DocxPackedRuns {
    std::string text;
    std::vector<size_t> ends;
    std::vector<uint32_t> formats;
    std::vector<DocxTextRun> distinct;
    bool operator==(const DocxPackedRuns& o) const {
        return text == o.text && ends == o.ends && formats == o.formats && distinct == o.distinct;
    }

    size_t size() const { return ends.size(); }
    std::string_view text_of(size_t i) const {
        const size_t from = i == 0 ? 0 : ends[i - 1];
        return std::string_view(text).substr(from, ends[i] - from);
    }
    DocxTextRun at(size_t i) const {
        DocxTextRun r = distinct[formats[i]];
        r.text = text_of(i);
        return r;
    }
    // Appends a run. Its format is looked up among the last few used and, while there are few,
    // among all: a paragraph that alternates a handful of formats holds each once.
    void push(DocxTextRun run);

private:
    static constexpr size_t kSearchedFormats = 16;
    std::array<uint32_t, 4> recent_{};
    size_t recent_count_ = 0;
};

struct DocxSimpleParagraph {
    std::vector<DocxTextRun> runs;
    OptString style;
    std::optional<DocxParagraphNumbering> numbering;
    std::optional<ParagraphJustification> alignment;
    bool operator==(const DocxSimpleParagraph&) const = default;
};

struct DocxLineHeight {
    LineSpacingRule rule = LineSpacingRule::Auto;
    uint32_t value = 240;
    bool operator==(const DocxLineHeight&) const = default;
};

struct DocxFormattedParagraph {
    std::vector<DocxTextRun> runs;
    OptString style;
    std::optional<int32_t> indent_left;
    std::optional<int32_t> indent_right;
    std::optional<int32_t> first_line_indent; // negative: a hanging indent
    std::optional<uint32_t> space_before;
    std::optional<uint32_t> space_after;
    OptBox<DocxParagraphBorders> borders;
    std::optional<DocxLineHeight> line_spacing;
    std::optional<DocxParagraphNumbering> numbering;
    std::optional<RgbColor> shading;
    std::optional<uint8_t> outline_level;
    bool keep_next = false;
    bool keep_lines = false;
    bool page_break_before = false;
    std::optional<ParagraphJustification> alignment;
    // The paragraph runs right to left (w:bidi): its `alignment` and indents are then written
    // as such a paragraph names its sides, its start at the right.
    bool bidi = false;
    // The runs of a paragraph of very many, packed; `runs` is then empty.
    Box<DocxPackedRuns> packed;
    bool operator==(const DocxFormattedParagraph&) const = default;
};

// ---- Blocks -----------------------------------------------------------------------------------

struct DocxBlock;
using DocxBlockList = std::vector<DocxBlock>;

struct DocxTableBorders {
    std::optional<DocxBorder> top, bottom, left, right, inside_h, inside_v;
    bool operator==(const DocxTableBorders&) const = default;
};

struct DocxCellMargins {
    std::optional<uint32_t> top, bottom, left, right;
    bool operator==(const DocxCellMargins&) const = default;
};

struct DocxCellSpec {
    DocxBlockList blocks;
    std::optional<uint32_t> width;
    OptBox<DocxCellMargins> margins;
    OptBox<DocxTableBorders> borders;
    std::optional<RgbColor> shading;
    uint32_t grid_span = 1;
    uint32_t row_span = 1;
    bool is_continuation = false;
    std::optional<CellVerticalAlign> vertical_align;
    std::optional<TextDirection> text_direction;
    std::optional<ParagraphJustification> text_align;
    bool operator==(const DocxCellSpec&) const;
};

struct DocxRowSpec {
    std::vector<DocxCellSpec> cells;
    std::optional<uint32_t> height;
    bool allow_break = true;
    bool is_header = false;
    bool operator==(const DocxRowSpec&) const = default;
};

struct DocxTableSpec {
    std::vector<uint32_t> column_widths;
    std::vector<DocxRowSpec> rows;
    OptString caption;
    std::optional<uint32_t> cell_margin;
    std::optional<uint32_t> width;
    std::optional<int32_t> indent;
    OptBox<DocxTableBorders> borders;
    std::optional<TableAlignment> alignment;
    bool operator==(const DocxTableSpec&) const = default;
};

struct DocxTextTable {
    std::vector<std::vector<std::string>> rows;
    bool operator==(const DocxTextTable&) const = default;
};

struct DocxImageBlock {
    uint64_t media_index = 0;
    bool operator==(const DocxImageBlock&) const = default;
};

struct DocxSectionBreak {
    std::optional<PageSetup> page_setup;
    std::optional<SectionColumns> columns;
    SectionBreakType break_type = SectionBreakType::NextPage;
    bool operator==(const DocxSectionBreak&) const = default;
};

struct DocxPageBreak {
    bool operator==(const DocxPageBreak&) const = default;
};
struct DocxColumnBreak {
    bool operator==(const DocxColumnBreak&) const = default;
};

// No list style: the numbering part picks bullets or decimals by `ordered`.
inline constexpr uint8_t kNoListStyle = 255;

struct DocxList {
    std::vector<DocxBlockList> items;
    std::optional<uint32_t> start_override;
    uint32_t num_id = 0;
    bool ordered = false;
    uint8_t list_style = kNoListStyle; // a ListStyle value, or kNoListStyle
    uint8_t level = 0;
    bool operator==(const DocxList&) const;
};

struct DocxCodeBlock {
    std::string code;
    bool operator==(const DocxCodeBlock&) const = default;
};

struct DocxTextBox {
    DocxBlockList content;
    uint64_t width = 914400;
    uint64_t height = 685800;
    int64_t x = 0;
    int64_t y = 0;
    AnchorRelativeTo relative_from_h = AnchorRelativeTo::Page;
    AnchorRelativeTo relative_from_v = AnchorRelativeTo::Page;
    TextWrap wrap = TextWrap::Square;
    // The box's clockwise turn about its centre, and its text's further turn inside it, in
    // 60000ths of a degree (as IrTextBox has them).
    int32_t rotation = 0;
    int32_t text_rotation = 0;
    bool operator==(const DocxTextBox&) const;
};

// One block of the body, a header, a footer, a note, a table cell, a list item or a text box.
// The alternatives keep the order of their tags.
struct DocxBlock {
    using Paragraph = DocxSimpleParagraph;
    using FormattedParagraph = DocxFormattedParagraph;
    using TextTable = DocxTextTable;
    using Table = DocxTableSpec;
    using Image = DocxImageBlock;
    using SectionBreak = DocxSectionBreak;
    using PageBreak = DocxPageBreak;
    using ColumnBreak = DocxColumnBreak;
    using List = DocxList;
    using CodeBlock = DocxCodeBlock;
    using TextBox = DocxTextBox;

    std::variant<DocxSimpleParagraph, DocxFormattedParagraph, DocxTextTable, DocxTableSpec,
                 DocxImageBlock, DocxSectionBreak, DocxPageBreak, DocxColumnBreak, DocxList,
                 DocxCodeBlock, DocxTextBox>
        value;

    template <class T> const T* get() const { return std::get_if<T>(&value); }
    template <class T> T* get() { return std::get_if<T>(&value); }
    bool operator==(const DocxBlock&) const = default;

    // True for a block that needs "word/numbering.xml": a list, a numbered paragraph, or a
    // table or text box holding one (down to the nesting bound of writing).
    bool needs_numbering() const;
};

template <class T> DocxBlock make_block(T v) {
    return DocxBlock{std::move(v)};
}

inline bool DocxCellSpec::operator==(const DocxCellSpec& o) const {
    return blocks == o.blocks && width == o.width && margins == o.margins && borders == o.borders &&
           shading == o.shading && grid_span == o.grid_span && row_span == o.row_span &&
           is_continuation == o.is_continuation && vertical_align == o.vertical_align &&
           text_direction == o.text_direction && text_align == o.text_align;
}
inline bool DocxList::operator==(const DocxList& o) const {
    return items == o.items && start_override == o.start_override && num_id == o.num_id &&
           ordered == o.ordered && list_style == o.list_style && level == o.level;
}
inline bool DocxTextBox::operator==(const DocxTextBox& o) const {
    return content == o.content && width == o.width && height == o.height && x == o.x && y == o.y &&
           relative_from_h == o.relative_from_h && relative_from_v == o.relative_from_v &&
           wrap == o.wrap && rotation == o.rotation && text_rotation == o.text_rotation;
}

// The drawings a list of blocks holds, down to the nesting bound of writing: whether it has
// pictures or text boxes anywhere, and the media indexes of its pictures in order.
struct DrawingUse {
    bool shapes = false;
    std::vector<uint64_t> media_indexes;
    bool images() const { return !media_indexes.empty(); }
};
DrawingUse drawing_use(const DocxBlockList& blocks);

// The link targets of the runs the blocks hold (paragraphs in cells, lists and text boxes
// too), down to the nesting bound of writing; each once, in document order, "#" anchors left
// out (they need no relationship).
void collect_hyperlinks(const DocxBlockList& blocks, std::vector<std::string>& out);

// Every list the blocks hold, down to the nesting bound of writing (in cells, text boxes and
// list items too), in document order; each needs its numbering defined.
void collect_lists(const DocxBlockList& blocks, std::vector<const DocxList*>& out);

// ---- Document-level records ------------------------------------------------------------------

struct DocxMediaItem {
    std::vector<uint8_t> data;
    ImageFormat format = ImageFormat::Png;
    std::optional<std::string> alt_text;
    ImagePositioning positioning;
    uint64_t width_emu = 0;
    uint64_t height_emu = 0;
    bool decorative = false;
};

// The part-name extension and content type of a picture format.
std::string_view image_extension(ImageFormat f);
std::string_view image_content_type(ImageFormat f);

enum class HeaderFooterKind : uint8_t {
    DefaultHeader,
    DefaultFooter,
    FirstHeader,
    FirstFooter,
    EvenHeader,
    EvenFooter
};

inline bool is_header(HeaderFooterKind k) {
    return (static_cast<uint8_t>(k) & 1) == 0;
}
// "default", "first" or "even".
std::string_view header_footer_type(HeaderFooterKind k);

struct DocxHeaderFooter {
    HeaderFooterKind kind = HeaderFooterKind::DefaultHeader;
    DocxBlockList blocks;
    // The 0-based section whose properties refer to the part (section i ends at the body's
    // i-th section break; a number past the last section means the last). Without one, the
    // part serves the document from its first section on.
    std::optional<uint32_t> section;
};

struct DocxNote {
    uint32_t id = 0;
    DocxBlockList blocks;
};

struct DocxCoreProperties {
    std::optional<std::string> title, creator, subject, keywords, description, created, modified;
};

// A picture as the block writers see it: its relationship id and how it is placed.
struct DocxMediaRef {
    std::string rel_id;
    std::optional<std::string> alt_text;
    ImagePositioning positioning;
    uint64_t index = 0;
    uint64_t width_emu = 0;
    uint64_t height_emu = 0;
    bool decorative = false;
};

class DocxWriter {
public:
    DocxBlockList blocks;
    std::vector<DocxMediaItem> images;
    std::vector<DocxHeaderFooter> headers_footers;
    std::vector<DocxNote> footnotes;
    std::vector<DocxNote> endnotes;
    std::vector<core::EmbeddedFont> embedded_fonts;
    std::optional<DocxCoreProperties> core_properties;
    uint32_t next_num_id = 3;

    // Appends the font unless one of exactly the same name is there already (the first one's
    // data is kept).
    DocxWriter add_embedded_font(std::string name, std::vector<uint8_t> data) &&;
    // True when a top-level block is a text box.
    bool has_shapes() const;
    // Whether any part's content (body, headers, footers, notes) numbers a paragraph.
    bool needs_numbering() const;
    // Every list of every part, in the order the parts are written.
    std::vector<const DocxList*> all_lists() const;
    // The numbering ids that paragraphs of every part name themselves, in document order.
    std::vector<uint32_t> paragraph_numbering_ids() const;

    // Writes the whole package and hands back its bytes, or writes it to `path`.
    CoreResult<std::vector<uint8_t>> write_package(core::OpcWriter opc) const;
    CoreResult<void> write_package_to_file(core::OpcWriter opc,
                                           const std::filesystem::path& path) const;

private:
    CoreResult<void> add_parts(core::OpcWriter& opc) const;
};

} // namespace office_kiln::docx
