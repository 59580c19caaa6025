// The reader model of a DOCX document: what the readers of office_kiln/src/docx build from a
// package and what the text, Markdown and IR conversions read. Every value is stored as the
// document writes it (twips, half-points, EMU, eighths of a point); nothing is resolved
// against styles, numbering or the theme here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/opc_writer.hpp"
#include "core/theme.hpp"

namespace office_kiln::docx {

// ---- Paragraph properties -------------------------------------------------------------------

enum class Alignment : uint8_t { Left, Center, Right, Justify, Distribute };

// Twips.
struct DocxIndentation {
    std::optional<int32_t> left;
    std::optional<int32_t> right;
    std::optional<int32_t> first_line;
    std::optional<int32_t> hanging;
    bool operator==(const DocxIndentation&) const = default;

    // Where the first line starts against the rest (twips): a hanging indent is a negative one
    // (the most negative hanging indent has no positive twin: it stays as far out as it can).
    std::optional<int32_t> first_line_offset() const {
        if (hanging) return *hanging == INT32_MIN ? INT32_MAX : -*hanging;
        return first_line;
    }
};

enum class LineRule : uint8_t { Auto, Exact, AtLeast };

struct DocxLineSpacing {
    int32_t value = 0; // 240ths of a line for Auto, twips for Exact and AtLeast
    std::optional<LineRule> rule;
    bool operator==(const DocxLineSpacing&) const = default;
};

struct DocxSpacing {
    std::optional<int32_t> before;
    std::optional<int32_t> after;
    std::optional<DocxLineSpacing> line;
    bool operator==(const DocxSpacing&) const = default;
};

struct DocxNumberingRef {
    uint32_t num_id = 0;
    uint8_t ilvl = 0;
    bool operator==(const DocxNumberingRef&) const = default;
};

struct DocxFramePosition {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const DocxFramePosition&) const = default;
};

// ---- Run properties -------------------------------------------------------------------------

struct DocxUnderline {
    enum class Kind : uint8_t {
        Single,
        Double,
        Thick,
        Dotted,
        Dash,
        DotDash,
        DotDotDash,
        Wave,
        Words,
        None,
        Other,
    };
    Kind kind = Kind::Single;
    std::string other; // the value as written, for Other
    bool operator==(const DocxUnderline&) const = default;
};

struct DocxThemeColor {
    core::ThemeColorSlot slot = core::ThemeColorSlot::Dk1;
    std::optional<double> tint;  // 0 to 1
    std::optional<double> shade; // 0 to 1
    // The colour the writing application worked out for it (w:val), when it gave one.
    std::optional<core::Rgb> written;
    bool operator==(const DocxThemeColor&) const = default;
};
struct DocxAutoColor {
    bool operator==(const DocxAutoColor&) const = default;
};
using DocxColor = std::variant<DocxThemeColor, core::Rgb, DocxAutoColor>;

enum class DocxVerticalAlign : uint8_t { Superscript, Subscript, Baseline };

struct DocxRunProperties {
    std::optional<std::string> style_id;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> strike;
    std::optional<bool> double_strike;
    std::optional<bool> caps;
    std::optional<bool> small_caps;
    std::optional<DocxUnderline> underline;
    std::optional<uint32_t> size; // half-points
    std::optional<DocxColor> color;
    std::optional<std::string> font;
    // A theme font slot (w:asciiTheme: "minorHAnsi", "majorAscii"...), which takes the place of
    // `font` where the theme defines it.
    std::optional<std::string> theme_font;
    std::optional<std::string> highlight;
    std::optional<DocxVerticalAlign> vertical_align;
    bool operator==(const DocxRunProperties&) const = default;
};

// ---- Sections -------------------------------------------------------------------------------

enum class HeaderFooterType : uint8_t { Default, First, Even };

struct HeaderFooterRef {
    std::string rel_id;
    HeaderFooterType header_footer_type = HeaderFooterType::Default;
    bool operator==(const HeaderFooterRef&) const = default;
};

enum class Orientation : uint8_t { Portrait, Landscape };

struct DocxPageSize {
    int32_t width = 12240;
    int32_t height = 15840;
    std::optional<Orientation> orientation;
    bool operator==(const DocxPageSize&) const = default;
};

struct DocxPageMargins {
    int32_t top = 1440, bottom = 1440, left = 1440, right = 1440;
    std::optional<int32_t> header, footer, gutter;
    bool operator==(const DocxPageMargins&) const = default;
};

struct DocxSection {
    std::vector<HeaderFooterRef> headers;
    std::vector<HeaderFooterRef> footers;
    std::optional<DocxPageSize> page_size;
    std::optional<DocxPageMargins> margins;
    std::optional<uint32_t> columns;
    std::optional<uint32_t> column_space; // twips between columns (w:cols w:space)
    bool title_page = false;              // the first page has headers and footers of its own
    // How the section starts (w:type): "continuous" goes on down the page the section before
    // it ends on; absent is a new page.
    std::optional<std::string> start;
    bool operator==(const DocxSection&) const = default;
};

// One side of a paragraph's border (w:pBdr): the line kind as written ("single", "double",
// "none"...), its width in eighths of a point, its colour (none for automatic) and its
// distance from the text in points.
struct DocxBorderLine {
    std::string val;
    std::optional<uint32_t> size;
    std::optional<core::Rgb> color;
    std::optional<uint32_t> space;
    bool operator==(const DocxBorderLine&) const = default;
};
struct DocxBorderLines {
    std::optional<DocxBorderLine> top, bottom, left, right, between;
    bool operator==(const DocxBorderLines&) const = default;
};
// The sides of a table's (w:tblBorders) or a cell's (w:tcBorders) rules, each as written.
struct DocxTableBorderLines {
    std::optional<DocxBorderLine> top, bottom, left, right, inside_h, inside_v;
    bool operator==(const DocxTableBorderLines&) const = default;
};

struct DocxParagraphProperties {
    std::optional<std::string> style_id;
    std::optional<Alignment> alignment;
    std::optional<DocxIndentation> indentation;
    std::optional<DocxSpacing> spacing;
    std::optional<DocxNumberingRef> numbering;
    std::optional<DocxFramePosition> frame;
    std::optional<uint8_t> outline_level; // 0-based, as written
    // No space between this paragraph and a neighbour of the same style (w:contextualSpacing).
    std::optional<bool> contextual_spacing;
    // The paragraph runs right to left (w:bidi).
    std::optional<bool> bidi;
    std::optional<DocxBorderLines> borders;
    std::optional<DocxRunProperties> run_properties; // of the paragraph mark
    std::optional<DocxSection> section;              // the paragraph ends a section
    bool operator==(const DocxParagraphProperties&) const = default;

    // A border under the paragraph (a rule of its own where the paragraph is empty).
    bool bottom_border() const { return borders && borders->bottom; }
};

// ---- Drawings -------------------------------------------------------------------------------

enum class DocxRelativeFrom : uint8_t { Page, Margin, Column, Paragraph, Line, Character };

struct DocxDrawingPosition {
    int64_t h_offset = 0; // EMU
    int64_t v_offset = 0;
    DocxRelativeFrom h_relative_from = DocxRelativeFrom::Page;
    DocxRelativeFrom v_relative_from = DocxRelativeFrom::Page;
    bool operator==(const DocxDrawingPosition&) const = default;
};

enum class DocxShapeGeometry : uint8_t { Line, Rect };

struct DocxShape {
    DocxShapeGeometry geometry = DocxShapeGeometry::Rect;
    std::optional<core::Rgb> fill;
    std::optional<core::Rgb> line_color;
    std::optional<int64_t> line_width; // EMU
    // The shape's clockwise turn about its centre (a:xfrm rot) and the turn its text's lines
    // take inside it (wps:bodyPr vert), in 60000ths of a degree within one full turn, and
    // whether it is mirrored top to bottom (flipV).
    int32_t rot = 0;
    int32_t text_rot = 0;
    bool flip_v = false;
    bool operator==(const DocxShape&) const = default;
};

// A picture or a simple shape of a w:drawing.
struct DocxDrawing {
    std::optional<DocxShape> shape;
    std::string image_rel_id; // empty without a picture
    std::string chart_rel_id; // empty without a chart
    std::optional<std::string> description;
    std::optional<DocxDrawingPosition> position; // floating drawings with an offset only
    int64_t cx = 0;                              // EMU
    int64_t cy = 0;
    bool is_inline = false;
    // The text boxes inside the drawing: blocks [begin, end) of those that the paragraph holding
    // it placed after itself (counted from the first block after the paragraph).
    std::optional<std::pair<size_t, size_t>> text_box_blocks;
    // Made from a VML shape that holds text boxes: it places them and has nothing else to show,
    // so text and Markdown output leave it out.
    bool vml_text_box = false;
    bool operator==(const DocxDrawing&) const = default;
};

// ---- Paragraphs, runs and hyperlinks --------------------------------------------------------

enum class BreakType : uint8_t { Line, Page, Column };

struct DocxText {
    std::string text; // never empty
    bool operator==(const DocxText&) const = default;
};
struct DocxBreak {
    BreakType type = BreakType::Line;
    bool operator==(const DocxBreak&) const = default;
};
struct DocxTab {
    bool operator==(const DocxTab&) const = default;
};
// A footnote or endnote mark: the note's id in its part.
struct DocxNoteReference {
    bool endnote = false;
    uint32_t id = 0;
    bool operator==(const DocxNoteReference&) const = default;
};
using DocxRunContent = std::variant<DocxDrawing, DocxText, DocxBreak, DocxTab, DocxNoteReference>;

struct DocxRun {
    std::optional<DocxRunProperties> properties;
    std::vector<DocxRunContent> content;
    bool operator==(const DocxRun&) const = default;
};

struct HyperlinkTarget {
    enum class Kind : uint8_t { External, Internal };
    // External: a relationship id until the body's links are resolved, then the relationship's
    // target; Internal: a bookmark name, an internal relationship's target, or empty.
    Kind kind = Kind::Internal;
    std::string text;
    bool operator==(const HyperlinkTarget&) const = default;
};

struct DocxHyperlink {
    HyperlinkTarget target;
    std::optional<std::string> tooltip;
    std::vector<DocxRun> runs;
    bool operator==(const DocxHyperlink&) const = default;
};

using DocxParagraphItem = std::variant<DocxRun, DocxHyperlink>;

struct DocxParagraph {
    std::optional<DocxParagraphProperties> properties;
    std::vector<DocxParagraphItem> content;
    bool operator==(const DocxParagraph&) const = default;
};

// ---- Tables ---------------------------------------------------------------------------------

enum class DocxWidthType : uint8_t { Pct, Dxa, Auto, Nil };

struct DocxTableWidth {
    int32_t value = 0;
    DocxWidthType width_type = DocxWidthType::Dxa;
    bool operator==(const DocxTableWidth&) const = default;
};

// A table's or a cell's margins around its text (w:tblCellMar, w:tcMar), in twips; a side not
// given is absent.
struct DocxMarginWidths {
    std::optional<int32_t> top, bottom, left, right;
    bool operator==(const DocxMarginWidths&) const = default;
};

// Which of its style's conditional formats a table takes (w:tblLook).
struct DocxTableLook {
    bool first_row = false, last_row = false, first_column = false, last_column = false;
    bool no_h_band = false, no_v_band = false;
    bool operator==(const DocxTableLook&) const = default;
};

struct DocxTableProperties {
    std::optional<std::string> style;
    std::optional<DocxTableWidth> width;
    std::optional<Alignment> alignment;
    std::optional<DocxTableBorderLines> borders;
    std::optional<DocxTableLook> look;
    std::optional<DocxMarginWidths> cell_margins;
    std::optional<int32_t> indent; // w:tblInd, twips
    bool operator==(const DocxTableProperties&) const = default;
};

struct DocxTableRowProperties {
    bool is_header = false;
    bool operator==(const DocxTableRowProperties&) const = default;
};

enum class DocxVMerge : uint8_t { Restart, Continue };

struct DocxShading {
    std::optional<std::string> fill;
    std::optional<std::string> color;
    std::optional<std::string> val;
    bool operator==(const DocxShading&) const = default;
};

struct DocxTableCellProperties {
    std::optional<DocxTableWidth> width;
    std::optional<uint32_t> grid_span;
    std::optional<DocxVMerge> v_merge;
    std::optional<DocxShading> shading;
    std::optional<DocxTableBorderLines> borders;
    std::optional<DocxMarginWidths> margins;
    bool operator==(const DocxTableCellProperties&) const = default;
};

struct DocxBlockElement;

struct DocxTableCell {
    std::vector<DocxBlockElement> blocks;
    std::optional<DocxTableCellProperties> properties;
    bool operator==(const DocxTableCell&) const;
};

struct DocxTableRow {
    std::vector<DocxTableCell> cells;
    std::optional<DocxTableRowProperties> properties;
    bool operator==(const DocxTableRow&) const = default;
};

struct DocxTable {
    std::vector<int32_t> grid; // twips
    std::vector<DocxTableRow> rows;
    std::optional<DocxTableProperties> properties;
    bool operator==(const DocxTable&) const = default;
};

// One block of a body, a table cell, a header or a footer.
struct DocxBlockElement : std::variant<DocxParagraph, DocxTable> {
    using std::variant<DocxParagraph, DocxTable>::variant;
    const DocxParagraph* paragraph() const { return std::get_if<DocxParagraph>(this); }
    const DocxTable* table() const { return std::get_if<DocxTable>(this); }
    DocxParagraph* paragraph() { return std::get_if<DocxParagraph>(this); }
    DocxTable* table() { return std::get_if<DocxTable>(this); }
};

inline bool DocxTableCell::operator==(const DocxTableCell& o) const {
    return blocks == o.blocks && properties == o.properties;
}

// ---- Styles ---------------------------------------------------------------------------------

enum class DocxStyleType : uint8_t { Paragraph, Character, Table, Numbering };

// The parts of a table a table style formats apart (w:tblStylePr's w:type), from the weakest to
// the strongest: where two apply to a cell, the later one wins.
enum class DocxTableRegion : uint8_t {
    Band1Vert,
    Band2Vert,
    Band1Horz,
    Band2Horz,
    FirstColumn,
    LastColumn,
    FirstRow,
    LastRow,
    NeCell,
    NwCell,
    SeCell,
    SwCell,
};

// A table style's format for one region of the table.
struct DocxTableStyleRegion {
    DocxTableRegion region = DocxTableRegion::FirstRow;
    std::optional<DocxRunProperties> run_properties;
    std::optional<DocxTableCellProperties> cell_properties;
    std::optional<DocxParagraphProperties> paragraph_properties;
};

struct DocxStyle {
    std::string style_id;
    std::optional<std::string> name;
    std::optional<std::string> based_on;
    DocxStyleType style_type = DocxStyleType::Paragraph;
    std::optional<DocxParagraphProperties> paragraph_properties;
    std::optional<DocxRunProperties> run_properties;
    std::optional<DocxTableProperties> table_properties; // a table style's w:tblPr
    // A table style's own w:tcPr (every cell's) and its conditional formats, as written.
    std::optional<DocxTableCellProperties> cell_properties;
    std::vector<DocxTableStyleRegion> regions;
};

struct DocxDocDefaults {
    std::optional<DocxParagraphProperties> paragraph_properties;
    std::optional<DocxRunProperties> run_properties;
};

// ---- Numbering ------------------------------------------------------------------------------

struct DocxNumFmt {
    enum class Kind : uint8_t {
        Decimal,
        Bullet,
        LowerLetter,
        UpperLetter,
        LowerRoman,
        UpperRoman,
        None,
        Other,
    };
    Kind kind = Kind::Decimal;
    std::string other; // the value as written, for Other
    bool operator==(const DocxNumFmt&) const = default;
};

struct DocxLevel {
    uint32_t start = 1;
    DocxNumFmt num_fmt;
    std::string lvl_text;
    std::optional<Alignment> alignment;
    // How far in the level's paragraphs start (twips, the w:ind of its w:pPr): the depth a
    // reader sees, where styles number their paragraphs through instances of their own.
    std::optional<int32_t> indent_left;
    // Where the level's first line (its number or bullet) starts against `indent_left`: negative
    // for a hanging indent.
    std::optional<int32_t> indent_first_line;
    bool operator==(const DocxLevel&) const = default;
};

struct DocxAbstractNum {
    uint32_t abstract_num_id = 0;
    std::map<uint8_t, DocxLevel> levels;
};

struct DocxNum {
    uint32_t num_id = 0;
    uint32_t abstract_num_id = 0;
};

// ---- The document ---------------------------------------------------------------------------

using DocxBlocks = std::vector<DocxBlockElement>;

// One footnote or endnote of the notes parts, with its content.
struct DocxNoteBody {
    uint32_t id = 0;
    DocxBlocks blocks;
};

// A header or footer named by a section's reference. The blocks of one part are read once and
// shared by every reference to it, so many sections naming one header cost one copy.
struct LoadedHeaderFooter {
    std::shared_ptr<const DocxBlocks> blocks;
    bool is_header = true;
    HeaderFooterType header_footer_type = HeaderFooterType::Default;
    size_t section = 0; // index in DocxDocument::sections of the section that names it
};

// An image part. Relationships that name the same part share one copy of its bytes.
struct DocxImageData {
    std::shared_ptr<const std::vector<uint8_t>> data;
    std::string extension; // lower case
};

} // namespace office_kiln::docx
