// The format-neutral office document: every office conversion passes through it. A tree of
// plain values: each node owns its children outright and nothing refers to a parent, so a value
// can be copied, moved and destroyed like any other. The one thing shared is an image's bytes,
// which are immutable: a picture drawn many times is held once. The producers fill it field by
// field; nothing here validates it.
//
// Field names are those of the JSON form, and lengths carry their unit in the name (twips,
// EMU, half-points).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/chart.hpp"
#include "lib/format.hpp"

namespace office_kiln {

// How deep element lists may nest (table cells, list items, text boxes, notes). Every walk of
// the tree recurses once per level on the caller's stack, so producers stop there and the
// writers do not descend further.
inline constexpr uint32_t kMaxIrDepth = 96;

// An owned value behind a pointer, copied deeply: lets a record hold an optional value of its
// own type (a list item's nested list).
template <class T> class Box {
public:
    Box() = default;
    explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
    Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    explicit operator bool() const { return p_ != nullptr; }
    bool has_value() const { return p_ != nullptr; }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    void reset() { p_.reset(); }
    bool operator==(const Box& o) const {
        if (!p_ || !o.p_) return !p_ && !o.p_;
        return *p_ == *o.p_;
    }

private:
    std::unique_ptr<T> p_;
};

// An optional text held behind one pointer: 8 bytes where std::optional<std::string> takes 40.
// A run's rarely set texts (link, faces, languages) use it, so a document of millions of runs
// stays small. It reads and assigns like std::optional<std::string>.
class OptString {
    template <class U>
    static constexpr bool kText =
        std::is_constructible_v<std::string, U&&> &&
        !std::is_same_v<std::remove_cvref_t<U>, OptString> &&
        !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
        !std::is_same_v<std::remove_cvref_t<U>, std::optional<std::string>>;

public:
    OptString() noexcept = default;
    OptString(std::nullopt_t) noexcept {}
    template <class U>
    requires kText<U>
    explicit(!std::is_convertible_v<U&&, std::string>) OptString(U&& v)
        : p_(std::make_unique<std::string>(std::forward<U>(v))) {}
    OptString(const std::optional<std::string>& o)
        : p_(o ? std::make_unique<std::string>(*o) : nullptr) {}
    OptString(std::optional<std::string>&& o)
        : p_(o ? std::make_unique<std::string>(std::move(*o)) : nullptr) {}
    OptString(const OptString& o) : p_(o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr) {}
    OptString(OptString&&) noexcept = default;
    OptString& operator=(const OptString& o) {
        if (this != &o) assign(o.p_.get());
        return *this;
    }
    OptString& operator=(OptString&&) noexcept = default;
    OptString& operator=(std::nullopt_t) noexcept {
        p_.reset();
        return *this;
    }
    OptString& operator=(const std::optional<std::string>& o) {
        assign(o ? &*o : nullptr);
        return *this;
    }
    OptString& operator=(std::optional<std::string>&& o) {
        if (o)
            *this = std::move(*o);
        else
            p_.reset();
        return *this;
    }
    template <class U>
    requires kText<U> OptString& operator=(U&& v) {
        if (p_)
            *p_ = std::forward<U>(v);
        else
            p_ = std::make_unique<std::string>(std::forward<U>(v));
        return *this;
    }
    ~OptString() = default;

    operator std::optional<std::string>() const {
        return p_ ? std::optional<std::string>(*p_) : std::nullopt;
    }

    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool has_value() const noexcept { return p_ != nullptr; }
    std::string& operator*() { return *p_; }
    const std::string& operator*() const { return *p_; }
    std::string* operator->() { return p_.get(); }
    const std::string* operator->() const { return p_.get(); }
    std::string& value() {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    const std::string& value() const {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    template <class U> std::string value_or(U&& d) const {
        return p_ ? *p_ : std::string(std::forward<U>(d));
    }
    template <class... A> std::string& emplace(A&&... a) {
        p_ = std::make_unique<std::string>(std::forward<A>(a)...);
        return *p_;
    }
    void reset() noexcept { p_.reset(); }

    friend bool operator==(const OptString& a, const OptString& b) {
        if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
        return *a.p_ == *b.p_;
    }
    friend bool operator==(const OptString& a, std::nullopt_t) { return !a.p_; }
    friend bool operator==(const OptString& a, const std::optional<std::string>& b) {
        if (!a.p_ || !b) return !a.p_ && !b;
        return *a.p_ == *b;
    }
    template <class U>
    requires(!std::is_same_v<U, OptString> && !std::is_same_v<U, std::nullopt_t> &&
             !std::is_same_v<U, std::optional<std::string>> &&
             std::is_convertible_v<const U&, std::string_view>) friend bool
    operator==(const OptString& a, const U& b) {
        return a.p_ && *a.p_ == std::string_view(b);
    }

private:
    void assign(const std::string* s) {
        if (!s)
            p_.reset();
        else if (p_)
            *p_ = *s;
        else
            p_ = std::make_unique<std::string>(*s);
    }
    std::unique_ptr<std::string> p_;
};
static_assert(sizeof(OptString) == sizeof(void*));

// An optional value held behind one pointer, copied deeply: 8 bytes for a rarely set record
// (a cell's borders or margins) that std::optional would hold inline in every record. It reads
// and assigns like std::optional<T>.
template <class T> class OptBox {
public:
    OptBox() noexcept = default;
    OptBox(std::nullopt_t) noexcept {}
    OptBox(T v) : p_(std::make_unique<T>(std::move(v))) {}
    OptBox(const std::optional<T>& o) : p_(o ? std::make_unique<T>(*o) : nullptr) {}
    OptBox(std::optional<T>&& o) : p_(o ? std::make_unique<T>(std::move(*o)) : nullptr) {}
    OptBox(const OptBox& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    OptBox(OptBox&&) noexcept = default;
    OptBox& operator=(const OptBox& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    OptBox& operator=(OptBox&&) noexcept = default;
    OptBox& operator=(std::nullopt_t) noexcept {
        p_.reset();
        return *this;
    }
    OptBox& operator=(T v) {
        if (p_)
            *p_ = std::move(v);
        else
            p_ = std::make_unique<T>(std::move(v));
        return *this;
    }
    OptBox& operator=(std::optional<T> o) {
        if (o)
            *this = std::move(*o);
        else
            p_.reset();
        return *this;
    }
    ~OptBox() = default;

    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool has_value() const noexcept { return p_ != nullptr; }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    template <class... A> T& emplace(A&&... a) {
        p_ = std::make_unique<T>(std::forward<A>(a)...);
        return *p_;
    }
    void reset() noexcept { p_.reset(); }

    friend bool operator==(const OptBox& a, const OptBox& b) {
        if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
        return *a.p_ == *b.p_;
    }
    friend bool operator==(const OptBox& a, std::nullopt_t) { return !a.p_; }

private:
    std::unique_ptr<T> p_;
};

// Immutable bytes that several values may share (an image's payload). Compares by content;
// copying shares.
class SharedBytes {
public:
    using Pointer = std::shared_ptr<const std::vector<uint8_t>>;
    SharedBytes() = default;
    SharedBytes(std::vector<uint8_t> v) // takes the bytes over, implicit like an optional's
        : p_(std::make_shared<const std::vector<uint8_t>>(std::move(v))) {}
    SharedBytes(Pointer p) : p_(std::move(p)) {}

    explicit operator bool() const { return p_ != nullptr; }
    bool has_value() const { return p_ != nullptr; }
    const std::vector<uint8_t>& operator*() const { return *p_; }
    const std::vector<uint8_t>* operator->() const { return p_.get(); }
    void reset() { p_.reset(); }
    const Pointer& shared() const { return p_; }
    bool operator==(const SharedBytes& o) const {
        if (p_ == o.p_) return true;
        return p_ && o.p_ && *p_ == *o.p_;
    }

private:
    Pointer p_;
};

// ---- Enumerations ---------------------------------------------------------------------------

enum class SectionBreakType : uint8_t { Continuous, NextPage, EvenPage, OddPage };
enum class Alignment : uint8_t { Left, Center, Right, Justify, Distribute };
enum class TableAlignment : uint8_t { Left, Center, Right };
enum class CellVerticalAlign : uint8_t { Top, Center, Bottom };
enum class TextDirection : uint8_t { LrTb, TbRl, BtLr };
enum class BorderLineStyle : uint8_t {
    None,
    Single,
    Thick,
    Double,
    Dotted,
    Dashed,
    Wave,
    DashSmallGap,
    Outset,
    Inset
};
enum class ListStyle : uint8_t {
    Bullet,
    Decimal,
    LowerRoman,
    UpperRoman,
    LowerAlpha,
    UpperAlpha,
    Dash,
    Square,
    Circle
};
enum class ImageFormat : uint8_t { Png, Jpeg, Gif, Tiff, Bmp, Emf, Wmf };
enum class AnchorRelativeTo : uint8_t { Page, Margin, Column, Paragraph };
enum class TextWrap : uint8_t { Square, Tight, Through, TopAndBottom, Behind, InFront };
enum class ShapeKind : uint8_t { Line, Rect, Ellipse, Polygon };
enum class UnderlineStyle : uint8_t {
    Single,
    Double,
    Thick,
    Dotted,
    Dash,
    DotDash,
    DotDotDash,
    Wave,
    Words,
    None
};
enum class RunVerticalAlign : uint8_t { Superscript, Subscript, Baseline };

// ---- Small records --------------------------------------------------------------------------

struct RgbColor {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const RgbColor&) const = default;
};

struct FramePosition {
    int32_t x_twips = 0, y_twips = 0, width_twips = 0, height_twips = 0;
    bool operator==(const FramePosition&) const = default;
};

struct BorderSide {
    BorderLineStyle style = BorderLineStyle::Single;
    std::optional<RgbColor> color;
    std::optional<uint32_t> size;  // eighths of a point
    std::optional<uint32_t> space; // points
    bool operator==(const BorderSide&) const = default;
};

struct ParagraphBorders {
    std::optional<BorderSide> top, bottom, left, right, between;
    bool operator==(const ParagraphBorders&) const = default;
};

struct TableBorders {
    std::optional<BorderSide> top, bottom, left, right, inside_h, inside_v;
    bool operator==(const TableBorders&) const = default;
};

struct CellPadding {
    std::optional<uint32_t> top_twips, bottom_twips, left_twips, right_twips;
    bool operator==(const CellPadding&) const = default;
};

struct LineSpacing {
    enum class Rule : uint8_t { Auto, Multiple, Exact, AtLeast };
    Rule rule = Rule::Auto;
    uint32_t value = 240; // 240ths of a line for Auto and Multiple, twips otherwise
    bool operator==(const LineSpacing&) const = default;
};

struct PageSetup {
    uint32_t width_twips = 12240;
    uint32_t height_twips = 15840;
    uint32_t margin_top_twips = 1440;
    uint32_t margin_bottom_twips = 1440;
    uint32_t margin_left_twips = 1800;
    uint32_t margin_right_twips = 1800;
    bool landscape = false;
    uint32_t header_distance_twips = 720;
    uint32_t footer_distance_twips = 720;
    bool operator==(const PageSetup&) const = default;
};

struct SectionColumns {
    uint32_t count = 1;
    std::optional<uint32_t> space_twips;
    bool separator = false;
    std::vector<uint32_t> column_widths_twips;
    bool operator==(const SectionColumns&) const = default;
};

// ---- Inline content -------------------------------------------------------------------------

// Date and Time stand for when the pages are printed.
enum class PageField : uint8_t { Number, Count, Date, Time };

struct TextRun {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool strikethrough = false;
    OptString hyperlink;
    std::optional<uint32_t> font_size_half_pt;
    std::optional<RgbColor> color;
    std::optional<UnderlineStyle> underline;
    OptString font_name;
    std::optional<RgbColor> highlight;
    std::optional<RunVerticalAlign> vertical_align;
    bool all_caps = false;
    bool small_caps = false;
    std::optional<int32_t> char_spacing_half_pt;
    // The face for the run's East Asian characters when `font_name` cannot be counted on to
    // show them, and the languages of its East Asian and right-to-left text (BCP 47 tags), by
    // which readers choose faces and shaping.
    OptString east_asia_font_name;
    OptString east_asia_language;
    OptString bidi_language;
    // A run that stands for the number of the page it is printed on, the document's page count,
    // or the date or time of printing (a header's or footer's field); `text` is what shows where
    // pages are not known.
    std::optional<PageField> page_field;
    bool operator==(const TextRun&) const = default;

    static TextRun plain(std::string t) {
        TextRun r;
        r.text = std::move(t);
        return r;
    }
};

struct LineBreak {
    bool operator==(const LineBreak&) const = default;
};

struct NoteRef {
    uint32_t note_id = 0;
    std::optional<std::string> marker;
    bool operator==(const NoteRef&) const = default;
};
struct FootnoteRef : NoteRef {
    bool operator==(const FootnoteRef&) const = default;
};
struct EndnoteRef : NoteRef {
    bool operator==(const EndnoteRef&) const = default;
};

struct InlineContent {
    using Text = TextRun;
    std::variant<TextRun, LineBreak, FootnoteRef, EndnoteRef> value;
    bool operator==(const InlineContent&) const = default;

    const TextRun* text() const { return std::get_if<TextRun>(&value); }
};

// The runs of a paragraph of very many, held packed: their texts one after another and, per run,
// where its text ends and which of a few formats it has. A run record is large, and millions of
// them would cost far more than their text. Only a reader asked to pack makes it (Markdown read
// for a DOCX, for a top-level paragraph or heading of more than kPackedInlineOver items); its
// `content` is then empty.
struct PackedInline {
    std::string text;                    // a line break is a "\n" of its own
    std::vector<size_t> ends;            // per run, the end of its text in `text`
    std::vector<uint32_t> formats;       // per run, its format: an index into `distinct`
    std::vector<InlineContent> distinct; // the formats: runs without text, and line breaks
    bool operator==(const PackedInline&) const = default;

    size_t size() const { return ends.size(); }
};
constexpr size_t kPackedInlineOver = 4096;

// ---- Blocks ---------------------------------------------------------------------------------

struct Element;
using Elements = std::vector<Element>;

struct HeaderFooter {
    Elements content;
    bool operator==(const HeaderFooter&) const;
};

struct IrHeading {
    uint8_t level = 1;
    std::vector<InlineContent> content;
    std::optional<FramePosition> frame_position;
    std::optional<Alignment> alignment;
    OptBox<PackedInline> packed; // in place of `content`, when a reader packs it
    // The heading's style turns bold off: its text keeps its runs' own weight instead of being
    // set bold as a heading.
    bool plain_weight = false;
    // The heading runs right to left, whatever its first letter: its lines start at the right.
    bool right_to_left = false;
    // The heading's frame, with its text, turns clockwise about the frame's centre by this much
    // (a slide's turned title), in 60000ths of a degree within one full turn.
    int32_t rotation = 0;
    bool operator==(const IrHeading&) const = default;
};

struct IrParagraph {
    std::vector<InlineContent> content;
    std::optional<Alignment> alignment;
    std::optional<int32_t> indent_left_twips;
    std::optional<int32_t> indent_right_twips;
    std::optional<int32_t> first_line_indent_twips;
    std::optional<uint32_t> space_before_twips;
    std::optional<uint32_t> space_after_twips;
    std::optional<LineSpacing> line_spacing;
    std::optional<RgbColor> background_color;
    OptBox<ParagraphBorders> border; // rarely set: held apart, so a paragraph stays small
    bool keep_with_next = false;
    bool keep_together = false;
    bool page_break_before = false;
    std::optional<uint8_t> outline_level;
    std::optional<FramePosition> frame_position;
    OptBox<PackedInline> packed; // in place of `content`, when a reader packs it
    // The paragraph runs right to left, whatever its first letter: its lines are ordered from
    // the right and start there unless `alignment` (which names the sides as they print) says
    // otherwise.
    bool right_to_left = false;
    bool operator==(const IrParagraph&) const = default;
};

// How a sheet's cell prints beyond its one run of text: the face and size its format names where
// they are not the workbook's default font's, and the runs of its rich text, each in its own
// look, their texts joined making the cell's text. Only the printing of sheets reads it.
struct SheetCellText {
    OptString font_name;
    std::optional<uint32_t> font_size_half_pt;
    std::vector<TextRun> runs;
    bool operator==(const SheetCellText&) const = default;
};

struct IrTableCell {
    Elements content;
    uint32_t col_span = 1;
    uint32_t row_span = 1;
    std::optional<RgbColor> background_color;
    // Rarely set: held apart, so a table of many cells stays small.
    OptBox<TableBorders> border;
    std::optional<CellVerticalAlign> vertical_align;
    std::optional<Alignment> text_align;
    std::optional<uint32_t> width_twips;
    OptBox<CellPadding> padding;
    std::optional<TextDirection> text_direction;
    // A sheet's cell whose format wraps its text over lines inside its column; a sheet's other
    // text stays on one line, running into empty neighbours and cut off at the next filled one.
    bool wrap_text = false;
    // A sheet's cell holding a number, wherever its format places it: it stays in its own
    // column and gives up decimals to fit it, where text would run into empty neighbours.
    bool sheet_number = false;
    // Rarely set: held apart, so a table of many cells stays small.
    OptBox<SheetCellText> sheet_text;
    bool operator==(const IrTableCell&) const;
};

struct IrTableRow {
    std::vector<IrTableCell> cells;
    bool is_header = false;
    // A sheet's row of height 0 is hidden and does not print.
    std::optional<uint32_t> height_twips;
    bool allow_break = true;
    bool repeat_as_header = false;
    bool operator==(const IrTableRow&) const = default;
};

// How a spreadsheet prints a sheet's table. The columns keep their widths at `scale_percent`
// of full size, or at the scale that fits them into `fit_width_pages` pages across and
// `fit_height_pages` down (0: as many as they take); columns that do not fit the page go on
// further pages, down the rows first and then over (or over first). Only the rows
// [first_row, end_row) and columns [first_column, end_column) of the table print, with the
// gridlines between the cells only where the sheet asks for them, its text in the size of the
// workbook's default font where it gives one.
struct SheetPrint {
    uint32_t scale_percent = 100;
    bool fit_to_pages = false;
    uint32_t fit_width_pages = 1;
    uint32_t fit_height_pages = 1;
    bool over_then_down = false;
    // The print area's rows and columns as the table's; rows past the table's last count on
    // from it, one a sheet row (an area reaching below the stored cells). UINT32_MAX: open.
    uint32_t first_row = 0, end_row = UINT32_MAX;
    uint32_t first_column = 0, end_column = UINT32_MAX;
    bool gridlines = false;
    // Each page's cells centred between the side margins, and between the top and bottom ones.
    bool centered_across = false;
    bool centered_down = false;
    std::optional<uint32_t> font_size_half_pt;
    // The family of the workbook's default font, which its cells are set in.
    std::optional<std::string> font_name;
    // The height of a row the sheet holds nothing for (twips): what the rows past its last one
    // take, where a chart stands over them. Absent: 15 points.
    std::optional<uint32_t> default_row_twips;
    // The row numbers and column letters print left of and atop every page. They name the
    // sheet's rows and columns: `row_numbers` holds the one-based sheet row of each table row
    // (empty: table row r is sheet row r + 1) and `first_column_number` the zero-based sheet
    // column of the table's first column.
    bool headings = false;
    std::vector<uint32_t> row_numbers;
    uint32_t first_column_number = 0;
    // Manual page breaks: the table's rows and columns that start a new page, ascending.
    std::vector<uint32_t> row_breaks, column_breaks;
    // Print titles: the table's rows [title_first_row, title_end_row) printed atop every page
    // and its columns [title_first_column, title_end_column) left of every page (empty ranges
    // when the sheet repeats none).
    uint32_t title_first_row = 0, title_end_row = 0;
    uint32_t title_first_column = 0, title_end_column = 0;
    // The further blocks of a print area of several, each printed on pages of its own after
    // the first block, in the same terms as that block.
    struct Block {
        uint32_t first_row = 0, end_row = 0;
        uint32_t first_column = 0, end_column = 0;
        bool operator==(const Block&) const = default;
    };
    std::vector<Block> further_blocks;
    bool operator==(const SheetPrint&) const = default;
};

struct IrTable {
    std::vector<IrTableRow> rows;
    std::vector<uint32_t> column_widths_twips;
    OptBox<TableBorders> border;
    std::optional<TableAlignment> alignment;
    std::optional<uint32_t> cell_padding_twips;
    // A word processor's margins around every cell's text, side by side, where it gives them.
    OptBox<CellPadding> cell_margins;
    std::optional<std::string> caption;
    std::optional<uint32_t> width_twips;
    std::optional<int32_t> indent_left_twips;
    // Set for a spreadsheet's sheet: how it prints.
    std::optional<SheetPrint> sheet_print;
    bool operator==(const IrTable&) const = default;
};

struct IrList;

struct IrListItem {
    Elements content;
    Box<IrList> nested;
    bool operator==(const IrListItem&) const;
};

struct IrList {
    bool ordered = false;
    std::vector<IrListItem> items;
    std::optional<uint32_t> start_number;
    std::optional<ListStyle> style;
    uint8_t level = 0;
    // The character an unnumbered list's items are marked with and its colour, where the
    // document gives them; else a bullet in the text's colour.
    std::optional<char32_t> marker;
    std::optional<RgbColor> marker_color;
    bool operator==(const IrList&) const = default;
};

// A chart read for drawing, shared by every image that draws it (a document may show one chart
// in many frames); compares by content.
class SharedChart {
public:
    SharedChart() = default;
    SharedChart(std::shared_ptr<const core::Chart> p) : p_(std::move(p)) {}
    explicit operator bool() const { return p_ != nullptr; }
    const core::Chart& operator*() const { return *p_; }
    const core::Chart* operator->() const { return p_.get(); }
    void reset() { p_.reset(); }
    bool operator==(const SharedChart& o) const {
        return p_ == o.p_ || (p_ && o.p_ && *p_ == *o.p_);
    }

private:
    std::shared_ptr<const core::Chart> p_;
};

struct FloatingPosition {
    int64_t x_emu = 0;
    int64_t y_emu = 0;
    uint64_t width_emu = 0;
    uint64_t height_emu = 0;
    AnchorRelativeTo h_anchor = AnchorRelativeTo::Page;
    AnchorRelativeTo v_anchor = AnchorRelativeTo::Page;
    TextWrap text_wrap = TextWrap::Square;
    bool allow_overlap = false;
    bool operator==(const FloatingPosition&) const = default;
};

// Inline when absent.
using ImagePositioning = std::optional<FloatingPosition>;

struct IrImage {
    OptString alt_text;
    SharedBytes data; // absent when null; shared with every other image of the same picture
    std::optional<ImageFormat> format;
    std::optional<uint64_t> display_width_emu;
    std::optional<uint64_t> display_height_emu;
    std::optional<uint32_t> pixel_width;
    std::optional<uint32_t> pixel_height;
    bool decorative = false;
    ImagePositioning positioning;
    // A chart drawn from its cached values in the picture's frame (with no picture data); the
    // alt text holds its words for the outputs that cannot draw it.
    SharedChart chart;
    bool operator==(const IrImage&) const = default;
};

struct ThematicBreak {
    bool operator==(const ThematicBreak&) const = default;
};
struct PageBreak {
    bool operator==(const PageBreak&) const = default;
};
struct ColumnBreak {
    bool operator==(const ColumnBreak&) const = default;
};

struct IrTextBox {
    Elements content;
    std::optional<uint64_t> width_emu;
    std::optional<uint64_t> height_emu;
    std::optional<int64_t> x_emu;
    std::optional<int64_t> y_emu;
    AnchorRelativeTo h_anchor = AnchorRelativeTo::Page;
    AnchorRelativeTo v_anchor = AnchorRelativeTo::Page;
    TextWrap wrap = TextWrap::Square;
    // The box's own fill and outline, where its shape gives them.
    std::optional<RgbColor> fill_rgb;
    std::optional<RgbColor> stroke_rgb;
    std::optional<int64_t> stroke_w_emu;
    // The box turns clockwise about its centre by `rotation`, and its text's lines further by
    // `text_rotation` (a quarter turn either way sets them along the box's height); both in
    // 60000ths of a degree within one full turn.
    int32_t rotation = 0;
    int32_t text_rotation = 0;
    bool operator==(const IrTextBox&) const;
};

struct IrNote {
    uint32_t id = 0;
    Elements content;
    std::optional<std::string> marker;
    bool operator==(const IrNote&) const;
};
struct Footnote : IrNote {
    bool operator==(const Footnote&) const = default;
};
struct Endnote : IrNote {
    bool operator==(const Endnote&) const = default;
};

struct IrCodeBlock {
    std::optional<std::string> language;
    std::string content;
    bool operator==(const IrCodeBlock&) const = default;
};

struct IrShape {
    ShapeKind kind = ShapeKind::Rect;
    int64_t x_emu = 0;
    int64_t y_emu = 0;
    uint64_t width_emu = 0;
    uint64_t height_emu = 0;
    AnchorRelativeTo h_anchor = AnchorRelativeTo::Page;
    AnchorRelativeTo v_anchor = AnchorRelativeTo::Page;
    std::optional<RgbColor> stroke_rgb;
    std::optional<RgbColor> fill_rgb;
    std::optional<int64_t> stroke_w_emu;
    // Clockwise about the shape's centre, in 60000ths of a degree within one full turn.
    int32_t rotation = 0;
    // A polygon's corners as fractions of the box from its top left, in order; two points are
    // an open line between them.
    std::vector<std::pair<float, float>> outline = {};
    // A polygon's outline stops at its last corner instead of closing: its line is not drawn
    // back to the first corner (a fill still covers the closed area).
    bool open = false;
    // The outline's dash pattern, in multiples of its width (on, off, …); none for solid.
    std::vector<float> dash = {};
    // The paint a slide's framed title goes down on: its title shape's own, or that of the shape
    // it was laid on; not another that merely stands in its box.
    bool title_fill = false;
    bool operator==(const IrShape&) const = default;
};

// A block of a section, a cell, a list item, a note, a text box, a header or a footer. The
// alternatives keep the order of their tags.
struct Element {
    using Heading = IrHeading;
    using Paragraph = IrParagraph;
    using Table = IrTable;
    using List = IrList;
    using Image = IrImage;
    using TextBox = IrTextBox;
    using CodeBlock = IrCodeBlock;
    using Shape = IrShape;

    std::variant<IrHeading, IrParagraph, IrTable, IrList, IrImage, ThematicBreak, IrTextBox,
                 PageBreak, ColumnBreak, Footnote, Endnote, IrCodeBlock, IrShape>
        value;

    template <class T> const T* get() const { return std::get_if<T>(&value); }
    template <class T> T* get() { return std::get_if<T>(&value); }
    bool operator==(const Element&) const = default;
};

inline bool HeaderFooter::operator==(const HeaderFooter& o) const {
    return content == o.content;
}
inline bool IrTableCell::operator==(const IrTableCell& o) const {
    return content == o.content && col_span == o.col_span && row_span == o.row_span &&
           background_color == o.background_color && border == o.border &&
           vertical_align == o.vertical_align && text_align == o.text_align &&
           width_twips == o.width_twips && padding == o.padding &&
           text_direction == o.text_direction && wrap_text == o.wrap_text &&
           sheet_number == o.sheet_number && sheet_text == o.sheet_text;
}
inline bool IrListItem::operator==(const IrListItem& o) const {
    return content == o.content && nested == o.nested;
}
inline bool IrTextBox::operator==(const IrTextBox& o) const {
    return content == o.content && width_emu == o.width_emu && height_emu == o.height_emu &&
           x_emu == o.x_emu && y_emu == o.y_emu && h_anchor == o.h_anchor &&
           v_anchor == o.v_anchor && wrap == o.wrap && fill_rgb == o.fill_rgb &&
           stroke_rgb == o.stroke_rgb && stroke_w_emu == o.stroke_w_emu && rotation == o.rotation &&
           text_rotation == o.text_rotation;
}
inline bool IrNote::operator==(const IrNote& o) const {
    return id == o.id && content == o.content && marker == o.marker;
}

// ---- Document -------------------------------------------------------------------------------

struct IrMetadata {
    DocumentFormat format = DocumentFormat::Docx;
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    std::vector<std::string> keywords;
    std::optional<std::string> created;
    std::optional<std::string> modified;
    std::optional<std::string> description;
    bool operator==(const IrMetadata&) const = default;
};

struct IrSection {
    std::optional<std::string> title;
    Elements elements;
    std::optional<PageSetup> page_setup;
    std::optional<SectionColumns> columns;
    SectionBreakType break_type = SectionBreakType::Continuous;
    std::optional<HeaderFooter> header;
    std::optional<HeaderFooter> footer;
    std::optional<HeaderFooter> first_page_header;
    std::optional<HeaderFooter> first_page_footer;
    std::optional<HeaderFooter> even_page_header;
    std::optional<HeaderFooter> even_page_footer;
    std::optional<RgbColor> background_rgb;
    // The last this many elements are a slide's speaker notes: read with its text, left off
    // its printed page.
    uint32_t speaker_notes = 0;
    // Read with the document's text, left off its printed pages (a workbook's chart summaries
    // where its sheets draw the charts themselves).
    bool printed = true;
    bool operator==(const IrSection&) const = default;
};

struct DocumentIR {
    IrMetadata metadata;
    std::vector<IrSection> sections;
    bool operator==(const DocumentIR&) const = default;
};

// ---- Helpers shared by the conversions ------------------------------------------------------

template <class T> Element make_element(T v) {
    return Element{std::move(v)};
}
inline InlineContent inline_text(TextRun r) {
    return InlineContent{std::move(r)};
}

// Moves every element of `from` to the end of `to`; `from` is left empty.
void append_elements(Elements& to, Elements& from);

// One flat list item before nesting: its level and its inline content.
struct FlatListItem {
    uint8_t level = 0;
    std::vector<InlineContent> content;
    // The item's paragraph runs right to left.
    bool right_to_left = false;
    // The item's paragraph's margin from its start side and its first line's indent from there.
    std::optional<int32_t> indent_start_twips{}, first_line_indent_twips{};
    // The side the item's lines are set to, where its document names one.
    std::optional<Alignment> alignment{};
};

// Nests flat items: an item at or above `base_level` takes the deeper items that follow it as
// its nested list. Every list made is unnumbered in style, level 0, with `ordered` as given.
IrList build_nested_list(std::vector<FlatListItem> items, bool ordered, uint8_t base_level);

// The content of one list item: nothing for empty inline content, else one paragraph.
Elements list_item_content(std::vector<InlineContent> content);

// The concatenated text of the text runs.
std::string inline_plain_text(const std::vector<InlineContent>& content);

} // namespace office_kiln
