// The page-by-page document builder: its pages, the page builder that is the cursor over the
// page being filled with its drawing primitives, the recorded page operations the host sends and
// their replay.
//
//   PageBuilder pb = start_layout_page(DocumentBuilder{}, PageSize{PageSizeKind::A4});
//   pb.heading(1, "Title").paragraph("Some text that wraps and flows onto new pages…");
//   DocumentBuilder doc = std::move(pb).done();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "fonts/truetype_parser.hpp"
#include "writer/annotation_model.hpp"
#include "writer/content_element.hpp"
#include "writer/font_manager.hpp"
#include "writer/image_handler.hpp"
#include "writer/outline_builder.hpp"
#include "writer/structure_tree.hpp"

namespace pdf_kiln::writer {

enum class PageSizeKind : uint8_t { Letter, A4, Legal, A3, Custom };
struct PageSize {
    PageSizeKind kind = PageSizeKind::Letter;
    float width = 0, height = 0; // Custom only
    // Points, width × height. A custom extent that is not finite and positive reads as 1 pt:
    // no page is ever written with an invalid MediaBox.
    std::pair<float, float> points() const;
};
float sane_page_extent(float points);

// (x, y) is the lower-left corner.
struct BoxRect {
    float x = 0, y = 0, width = 0, height = 0;
};
// A negative width or height moves the corner by it and becomes positive.
BoxRect normalise_box(BoxRect box);
// The smallest box holding both.
BoxRect union_box(const BoxRect& a, const BoxRect& b);
// Points: 24, 20, 16 for levels 1 to 3, else 14.
float heading_size(uint8_t level);

namespace form_field_spec {
struct TextField {
    std::string name;
    std::optional<std::string> default_value;
    BoxRect box;
};
struct Checkbox {
    std::string name;
    BoxRect box;
    bool checked = false;
};
struct ComboBox {
    std::string name;
    std::vector<std::string> options;
    std::optional<std::string> selected;
    BoxRect box;
};
struct RadioOption {
    std::string export_value;
    BoxRect box;
};
struct RadioGroup {
    std::string name;
    std::vector<RadioOption> options;
    std::optional<std::string> selected;
};
struct PushButton {
    std::string name;
    std::string caption;
    BoxRect box;
};
struct ListBox {
    std::string name;
    std::vector<std::string> options;
    std::optional<std::string> selected;
    BoxRect box;
    bool multiple = false;
};
struct SignatureField {
    std::string name;
    BoxRect box;
};
} // namespace form_field_spec
// One form field recorded on a page, in tag order.
using BuilderFormField =
    std::variant<form_field_spec::TextField, form_field_spec::Checkbox, form_field_spec::ComboBox,
                 form_field_spec::RadioGroup, form_field_spec::PushButton, form_field_spec::ListBox,
                 form_field_spec::SignatureField>;

// What a form field carries besides its kind: tooltip, scripts and the two flags. Each kind
// honours only some of them (a push button has no required flag, for instance).
struct FieldOptions {
    std::optional<std::string> tooltip;
    std::optional<std::string> keystroke, format, validate, calculate;
    bool required = false;
    bool read_only = false;
};

struct PageFootnote {
    std::string marker;
    std::string text;
};

inline constexpr float kFootnoteSize = 8;
inline constexpr float kFootnoteAdvance = 9.6f; // an 8 pt line at line height 1.2

// The lines a page's footnote block shows: each note as its marker, a space and its text,
// wrapped in Helvetica at 8 pt to the width between 72 pt margins of a page `page_width` wide.
std::vector<std::string> footnote_block_lines(const FontManager& fonts,
                                              const std::vector<PageFootnote>& notes,
                                              float page_width);
// Points from the bottom margin up to the block's rule: 4 above its lines; 0 without notes.
float footnote_block_height(size_t lines);

// One recorded page of a DocumentBuilder, composed into a writer page at the end.
struct BuilderPage {
    std::vector<ContentElement> elements; // page coordinates, drawn in order
    std::vector<WriterAnnotation> annotations;
    std::vector<BuilderFormField> form_fields;
    std::vector<FieldOptions> field_options; // entry i belongs to field i; may be shorter
    std::vector<PageFootnote> footnotes;
    std::optional<std::string> open_script;
    std::optional<std::string> close_script;
    float width = 0, height = 0;
    std::optional<uint8_t> tab_order; // 0 R, 1 C, 2 S
};

struct TextStyle {
    std::string font_name = "Helvetica";
    float font_size = 10;
    RgbColor color;
    bool bold = false;
};

struct HeaderFooterPart {
    std::string text; // template: {page} {pages} {date} {time} {title} {author}
    std::optional<TextStyle> style;
    uint8_t alignment = 0; // 0 left, 1 centre, 2 right
};

struct HeaderFooterBand {
    TextStyle style;
    std::optional<HeaderFooterPart> parts[3];
    // Header: from the top edge down to the text box; footer: the box's height above the
    // bottom edge.
    float distance = 36;
};

struct HeaderFooterSettings {
    std::optional<HeaderFooterBand> header, footer;
    std::optional<HeaderFooterBand> first_header, first_footer;
    float margin_left = 72, margin_right = 72;
    bool different_first_page = false;
};

struct EmbeddedBuilderFont {
    std::string name;
    fonts::TrueTypeFont font;
};

class DocumentBuilder {
public:
    std::vector<BuilderPage> pages;
    std::vector<std::pair<std::string, std::string>> custom_info;
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    std::optional<std::string> keywords;
    std::optional<std::string> creator;
    std::optional<std::string> version;
    std::optional<std::string> language;
    std::optional<std::string> open_script;
    bool tagged = false;
    bool compress = false;
    std::vector<EmbeddedBuilderFont> fonts;
    std::optional<std::vector<OutlineItem>> outline;
    std::optional<std::vector<PageLabelRange>> page_labels;
    std::optional<HeaderFooterSettings> header_footer;
    // The standard fonts and, under their names, the embedded ones: what every page started
    // on this builder measures text with.
    FontManager metrics;

    // Text later drawn with font `name` is drawn with this program, and measured with its
    // widths.
    void add_embedded_font(std::string name, fonts::TrueTypeFont font);
};

// The widths and vertical metrics of an embedded font program, under `name`.
FontMetrics embedded_font_metrics(std::string name, const fonts::TrueTypeFont& font);

// The face a run in `name` is set in when bold and/or italic: a standard font's own face, an
// embedded font's variant registered under bold_font_name / italic_font_name of its name, else
// the name itself (an embedded font has no other face to switch to).
std::string styled_face(const DocumentBuilder& builder, std::string_view name, bool bold,
                        bool italic);

struct StyledRun {
    enum class Style : uint8_t { Plain, Bold, Italic, Colour };
    std::string text;
    Style style = Style::Plain;
    RgbColor colour; // Colour only
    // A coloured run's weight and slant (the other styles say them themselves).
    bool bold = false, italic = false;
    // A note mark: smaller, raised and glued to the text before it; with `footnote`, the note
    // joins the footnotes of the page the mark lands on.
    bool superscript = false;
    std::optional<std::string> footnote = std::nullopt;
    // A line under the run's text, or through it, in the text's colour.
    bool underline = false, strike = false;
    // The run's size as a share of the paragraph's (a small capital's lower-case letters print
    // as smaller capitals).
    float scale = 1;
};

struct LineStyle {
    std::optional<std::vector<float>> dash;
    float dash_phase = 0;
    float width = 1;
    RgbColor color;
};

// "Helvetica" -> "Helvetica-Bold" and so on; other names get "-Bold".
std::string bold_font_name(std::string_view name);
// "Helvetica" -> "Helvetica-Oblique" and so on; other names get "-Italic".
std::string italic_font_name(std::string_view name);

// Splits items into at most `count` columns in order, moving on when the next item would pass
// `limit`; the last column takes the rest.
std::vector<std::vector<size_t>> distribute_into_columns(const std::vector<float>& heights,
                                                         uint32_t count, float limit);

inline constexpr float kPageMargin = 72;
inline constexpr float kListGap = 6;

// The cursor over the page being filled. Owns the builder while it exists.
class PageBuilder {
public:
    std::string font_name = "Helvetica";
    float font_size = 12;
    float line_height = 1.2f;
    std::vector<WriterAnnotation> pending_annotations;
    DocumentBuilder builder;
    FontManager fonts;
    size_t page_index = 0;
    std::optional<uint8_t> tab_order; // copied into each page as it is finished
    std::optional<BoxRect> last_text_box;
    float x = kPageMargin, y = 0;
    // The page's margins: text starts at the left and top ones (on every new page too), wraps
    // at the right one, and no baseline goes below the bottom one.
    float margin_left = kPageMargin, margin_right = kPageMargin;
    float margin_top = kPageMargin, margin_bottom = kPageMargin;
    // Bands of the current page (bottom, top) that flowing lines keep out of: floating boxes
    // the text goes above and below, highest top first (add them with keep_out). A new page
    // starts with none.
    std::vector<std::pair<float, float>> keep_out_bands;
    // The direction of the paragraph whose lines are added next: their bidirectional ordering
    // starts from it.
    ParagraphDirection direction = ParagraphDirection::Auto;
    // How far below the top margin a new page's first baseline stands: a word processor's line
    // hangs its box from the margin, its baseline as far below as its letters and line gap
    // reach above it.
    float first_line_drop = 0;
    // How far above its baseline the last line of a word processor's flowing text reached, its
    // line gap in, when the cursor was left a whole line of that line's below it: the next line
    // takes its own instead. 0 when the last block left the cursor otherwise.
    float line_above = 0;

    BuilderPage& page() { return builder.pages.at(page_index); }
    float line_advance() const { return font_size * line_height; }
    // The lowest a baseline of flowing text may go: the bottom margin, raised above the block
    // of the page's footnotes.
    float bottom_limit();
    // How wide `text` comes out on the page in `font` at `size`: a standard font by its
    // published widths (the builder's compact tables only approximate them), an embedded one
    // by its own. Runs continued on one line and aligned text are placed by it.
    float drawn_width(std::string_view font, std::string_view text, float size) const;

    void new_page_same_size();
    // Adds a keep-out band in its place among the others.
    void keep_out(float bottom, float top);
    // Lowers the cursor below every keep-out band that a line set at it would cross.
    void skip_keep_out_bands();
    // Moves the pending annotations onto the page and gives the builder back.
    DocumentBuilder done() &&;

    // One line at the cursor, no wrapping.
    PageBuilder& text(std::string_view text);
    // Wrapped to the right margin, breaking to new pages at the bottom margin; a link made
    // next covers its lines on the page it ends on.
    PageBuilder& paragraph(std::string_view text);
    // Wrapped like a paragraph in the level's size (levels 1 and 2 bold), below a little room
    // unless it opens the page; the font in force before is in force again after it.
    PageBuilder& heading(uint8_t level, std::string_view text);
    PageBuilder& horizontal_rule();
    PageBuilder& columns(uint32_t count, float gap, std::string_view text);
    PageBuilder& footnote(std::string_view mark, std::string_view note);
    PageBuilder& link_url(std::string_view url);
    PageBuilder& link_page(int64_t target_page);
    PageBuilder& watermark(std::string_view text);
    PageBuilder& image(const ImageXObjectData& image, SharedBytes file, BoxRect box,
                       std::optional<std::string> alt_text, bool decorative);

    // Wraps at `right` when given, else at the right margin; the first line starts
    // `first_line` further right (left, when negative) than the rest. `align` is the share of
    // each line's free room that stands left of it: 0 sets the line at its start, 0.5 centres
    // it, 1 sets it against the right edge. In a right-to-left paragraph (`direction`) each
    // line's runs stand in their order from the right.
    PageBuilder& styled_paragraph(const std::vector<StyledRun>& runs,
                                  std::optional<float> right = std::nullopt, float first_line = 0,
                                  float align = 0);
    // In `fill` when given, else black.
    PageBuilder& aligned_wrapped_text(BoxRect rect, std::string_view text, uint8_t mode,
                                      std::optional<RgbColor> fill = std::nullopt);
    // Lines already wrapped in the font in force to `rect`'s width, drawn as
    // aligned_wrapped_text draws its own: for a caller that counts them first.
    PageBuilder& aligned_lines(BoxRect rect, std::vector<WrappedLine> lines, uint8_t mode,
                               std::optional<RgbColor> fill = std::nullopt);
    PageBuilder& line(const LineStyle& style, float x1, float y1, float x2, float y2);
    PageBuilder& filled_rect(float x, float y, float width, float height, float red, float green,
                             float blue);
    PageBuilder& stroked_rect(const LineStyle& style, float x, float y, float width, float height);

    // Code in Courier 9 on a light grey block; the font in force before comes back after.
    PageBuilder& code_block(std::string_view code);
    // Items with markers by `kind`: 0 decimal, 1 lower roman, 2 lower letters, else a bullet;
    // the first item is number `first_number`. No page break is taken inside a list. The list
    // ends `kListGap` below its last line. With `right_edge`, the items run right to left: each
    // is the mirror image of a left-to-right one, its marker and lines ending as far in from
    // `right_edge` as they would start from `x`, its lines wrapped before `x` and ordered from
    // the right.
    PageBuilder& list_items(const std::vector<std::string>& items, uint8_t kind,
                            uint64_t first_number = 1,
                            std::optional<float> right_edge = std::nullopt);
    PageBuilder& set_font(std::string_view name, float size);
    // Decodes a JPEG or PNG file and places it in `box`; fails with the decoder's message.
    Status image_from_bytes(SharedBytes bytes, BoxRect box);

private:
    // What one run put on a line: the page's elements [first, end) drawn from `x`, `width` wide,
    // and the way it runs (1 right to left, 2 left to right).
    struct LinePiece {
        size_t first = 0, end = 0;
        float x = 0, width = 0;
        uint8_t level = 1;
    };
    // Sets the level each piece of a right-to-left line runs at.
    void resolve_piece_levels(std::vector<LinePiece>& pieces);
    // Moves a right-to-left line's pieces into their order from the right, the line standing
    // `align` of its free room between `line_x` and `right` right of `line_x`; empties `pieces`.
    void order_line_from_right(std::vector<LinePiece>& pieces, float line_x, float right,
                               float align);
    // Moves a left-to-right line's pieces, set from `line_x`, right by `align` of the room the
    // line leaves before `right`; empties `pieces`.
    void align_line(std::vector<LinePiece>& pieces, float line_x, float right, float align);
    // The lines of `text` wrapped to the right margin at the cursor, one line advance apart.
    void wrapped_lines(std::string_view text);
    void add_text_element(std::string text, std::string font, float size, BoxRect box,
                          std::optional<RgbColor> fill);
    // The footnote count of the page bottom_limit last measured, and its limit.
    std::optional<std::pair<size_t, float>> bottom_limit_cache_;
};

// Lower-case roman numerals; 0 gives the empty text.
std::string to_lower_roman(uint64_t n);

// Appends an empty page of `size` and returns a page builder on it.
PageBuilder start_layout_page(DocumentBuilder builder, PageSize size);

// ---- Recorded page operations -----------------------------------------------------------------

namespace page_op {
struct Font {
    std::string name;
    float size = 12;
};
struct At {
    float x = 0, y = 0;
};
struct Text {
    std::string text;
};
struct Heading {
    std::string text;
    uint8_t level = 1;
};
struct Paragraph {
    std::string text;
};
struct Space {
    float points = 12;
};
struct HorizontalRule {};
struct Image {
    SharedBytes bytes;
    std::string alt_text;
    float x = 0, y = 0, width = 0, height = 0;
};
struct Watermark {
    std::string text;
};
struct TextField {
    std::string name;
    std::optional<std::string> default_value;
    float x = 0, y = 0, width = 0, height = 0;
};
struct Checkbox {
    std::string name;
    float x = 0, y = 0, width = 0, height = 0;
    bool checked = false;
};
struct ComboBox {
    std::string name;
    std::vector<std::string> options;
    std::optional<std::string> selected;
    float x = 0, y = 0, width = 0, height = 0;
};
struct PushButton {
    std::string name;
    std::string caption;
    float x = 0, y = 0, width = 0, height = 0;
};
struct SignatureField {
    std::string name;
    float x = 0, y = 0, width = 0, height = 0;
};
enum class ScriptKind : uint8_t { Keystroke, Format, Validate, Calculate };
struct FieldScript {
    ScriptKind kind = ScriptKind::Keystroke;
    std::string script;
};
struct LinkUrl {
    std::string url;
};
struct LinkPage {
    int64_t target_page = 0;
};
struct Footnote {
    std::string mark;
    std::string note;
};
struct Columns {
    std::string text;
    uint32_t count = 2;
    float gap = 12;
};
struct Newline {};
struct NewPageSameSize {};
struct AddPage {
    float width = 595, height = 842;
};
struct PageDone {};
} // namespace page_op

using PageOp =
    std::variant<page_op::Font, page_op::At, page_op::Text, page_op::Heading, page_op::Paragraph,
                 page_op::Space, page_op::HorizontalRule, page_op::Image, page_op::Watermark,
                 page_op::TextField, page_op::Checkbox, page_op::ComboBox, page_op::PushButton,
                 page_op::SignatureField, page_op::FieldScript, page_op::LinkUrl, page_op::LinkPage,
                 page_op::Footnote, page_op::Columns, page_op::Newline, page_op::NewPageSameSize,
                 page_op::AddPage, page_op::PageDone>;

// Replays `ops` in order into `builder`; a drawing operation with no page open opens one of
// `default_size`. Every page it opened is closed at the end. Never fails: an undecodable image,
// a script without a field and a link without a text box are skipped.
void replay_page_ops(DocumentBuilder& builder, PageSize default_size, std::vector<PageOp> ops);

// A JPEG or PNG file ready to embed.
ImageResult<ImageXObjectData> decode_image_bytes(ByteView bytes);

} // namespace pdf_kiln::writer
