/*
 * Lays out text, lists, columns, links, images and simple shapes as positioned page elements,
 * starting new pages where flowing text runs out of room. A PageBuilder holds the DocumentBuilder
 * from start_layout_page until done() hands it back, and works on the page at page_index through a
 * cursor whose y is measured from the bottom edge and falls as text is added. Text is measured
 * first, then appended at the cursor; several of the text calls also leave its box in
 * last_text_box, which the link calls read, so a link comes after its text. Annotations wait in
 * pending_annotations until the page is left or done() is called. Styled paragraphs set each line
 * from its start and then, if need be, move or reorder its pieces.
 */
#include "writer/document_builder.hpp"

#include "writer/builder_fonts.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "fonts/font_dict.hpp"
#include "fonts/text_shaper.hpp"
#include "util/libicuuc.hpp"
#include "util/utf8.hpp"
#include "writer/content_stream.hpp"
#include "writer/writer_page.hpp"

namespace pdf_kiln::writer {

namespace {

// A footnote's mark is 0.65 of the current size, but at least 6 points: at 12 points it is 7.8,
// while at 8 points the result of 5.2 is raised to 6.
constexpr float kFootnoteMarkScale = 0.65f;
constexpr float kMinFootnoteMark = 6;
// More columns than this are never useful on a page and would only cost memory.
constexpr uint32_t kMaxColumns = 4096;

bool contains(std::string_view s, std::string_view needle) {
    return s.find(needle) != s.npos;
}

// A run of white space counts as one separator, so no empty word comes out and blank text gives an
// empty list. The words are views into `text`, which must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t pos = 0, start = std::string_view::npos;
    while (pos < text.size()) {
        // Kept before next_code_point moves `pos` on, because a word ends where the white space
        // begins, not after it.
        const size_t here = pos;
        const char32_t c = util::next_code_point(text, pos);
        if (is_unicode_white_space(c)) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, here - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = here;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

bool starts_with_white(std::string_view s) {
    if (s.empty()) return false;
    size_t pos = 0;
    return is_unicode_white_space(util::next_code_point(s, pos));
}

bool ends_with_white(std::string_view s) {
    if (s.empty()) return false;
    // Step back to the start of the last code point.
    size_t start = s.size() - 1;
    // Bytes of the form 10xxxxxx continue a UTF-8 code point. The step back covers at most four
    // bytes, even in malformed text; for U+3000 (E3 80 80) it goes from the last byte back two, to
    // E3.
    while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4)
        --start;
    size_t pos = start;
    return is_unicode_white_space(util::next_code_point(s, pos));
}

// Where a line `width` wide starts when it stands `align` of its free room right of `line_x`.
float aligned_line_start(float line_x, float right, float width, float align) {
    // At full alignment the line ends exactly at `right`, even if it is too wide and so starts
    // left of `line_x`. A fraction never moves it left: from 72 to 540 with a width of 268 the
    // free room is 200, so 0.5 starts it at 172, and with no room left it stays at 72.
    if (align >= 1) return right - width;
    if (align > 0) return line_x + align * std::max(right - line_x - width, 0.0f);
    return line_x;
}

// Moves an element `dx` points across the page.
void shift_element(ContentElement& element, float dx) {
    // Text and paths are moved; an element of another kind stays where it is.
    if (auto* t = std::get_if<TextContent>(&element.value)) {
        t->x += dx;
    } else if (auto* path = std::get_if<PathContent>(&element.value)) {
        for (PathSegment& segment : path->segments)
            std::visit(
                [dx](auto& seg) {
                    using T = std::decay_t<decltype(seg)>;
                    if constexpr (std::is_same_v<T, op::CurveTo>) {
                        // A curve carries three points, and all of them must move by the same
                        // amount to keep its shape.
                        seg.x1 += dx, seg.x2 += dx, seg.x3 += dx;
                    } else if constexpr (!std::is_same_v<T, op::ClosePath>) {
                        // ClosePath has no coordinates to move. For a rectangle only the corner
                        // shifts, and its width stays.
                        seg.x += dx;
                    }
                },
                segment);
    }
}

} // namespace

// NaN, infinity, zero and negative extents become 1 point, so a custom page has a finite, positive
// size.
float sane_page_extent(float points) {
    return std::isfinite(points) && points > 0 ? points : 1.0f;
}

std::pair<float, float> PageSize::points() const {
    switch (kind) {
    case PageSizeKind::Letter: return {612, 792};
    case PageSizeKind::A4: return {595, 842};
    case PageSizeKind::Legal: return {612, 1008};
    case PageSizeKind::A3: return {842, 1190};
    case PageSizeKind::Custom: return {sane_page_extent(width), sane_page_extent(height)};
    }
    // Reached only when `kind` holds none of the values above; the page is then Letter.
    return {612, 792};
}

// Level 0 and the levels from 4 up share the smallest size.
float heading_size(uint8_t level) {
    switch (level) {
    case 1: return 24;
    case 2: return 20;
    case 3: return 16;
    default: return 14;
    }
}

// Works on the far corners, so both boxes need widths and heights that are not negative;
// normalise_box gives them that form.
BoxRect union_box(const BoxRect& a, const BoxRect& b) {
    const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const float x1 = std::max(a.x + a.width, b.x + b.width);
    const float y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Turns a negative extent round without changing the area covered: x 100 with width -30 becomes x
// 70 with width 30.
BoxRect normalise_box(BoxRect box) {
    if (box.width < 0) {
        box.x += box.width;
        box.width = -box.width;
    }
    if (box.height < 0) {
        box.y += box.height;
        box.height = -box.height;
    }
    return box;
}

// A name that already says bold comes back unchanged, so the call can be repeated. A name outside
// the standard ones gets "-Bold" added, which is the form styled_face looks for among the embedded
// fonts.
std::string bold_font_name(std::string_view name) {
    if (contains(name, "Bold") || contains(name, "bold")) return std::string(name);
    if (name == "Times" || name == "Times-Roman") return "Times-Bold";
    if (name == "Courier") return "Courier-Bold";
    if (name == "Helvetica") return "Helvetica-Bold";
    return fmt::format("{}-Bold", name);
}

std::string italic_font_name(std::string_view name) {
    if (contains(name, "Italic") || contains(name, "italic") || contains(name, "Oblique"))
        return std::string(name);
    if (name == "Times" || name == "Times-Roman") return "Times-Italic";
    if (name == "Courier") return "Courier-Oblique";
    if (name == "Helvetica") return "Helvetica-Oblique";
    // Needed because styled_face makes a name bold first and italic second, so Helvetica arrives
    // here as Helvetica-Bold.
    if (name == "Helvetica-Bold") return "Helvetica-BoldOblique";
    return fmt::format("{}-Italic", name);
}

// Returns item indices per column, in reading order. The next column begins when an item would
// take the running height over `limit`, except in the last column, which takes all that is left.
// Four items of 10 with two columns and a limit of 20 give {0, 1} and {2, 3}.
std::vector<std::vector<size_t>> distribute_into_columns(const std::vector<float>& heights,
                                                         uint32_t count, float limit) {
    std::vector<std::vector<size_t>> columns(count);
    // Without a column there is no columns[0] for the loop to write to.
    if (count == 0) return columns;
    size_t current = 0;
    float running = 0;
    for (size_t i = 0; i < heights.size(); ++i) {
        if (running + heights[i] > limit && current + 1 < count) {
            ++current;
            running = 0;
        }
        columns[current].push_back(i);
        running += heights[i];
    }
    return columns;
}

FontMetrics embedded_font_metrics(std::string name, const fonts::TrueTypeFont& font) {
    FontMetrics m;
    m.name = std::move(name);
    m.form = FontMetrics::Form::WidthTable;
    m.widths.reserve(font.char_to_glyph.size());
    // A character whose glyph has no width entry is left out of the table instead of being entered
    // with a width of zero.
    for (const auto& [c, glyph] : font.char_to_glyph)
        if (const auto w = font.glyph_widths.find(glyph); w != font.glyph_widths.end())
            m.widths.emplace(uint32_t(c), float(w->second));
    m.ascent = float(font.ascent);
    m.descent = float(font.descent);
    m.line_gap = float(font.line_gap);
    m.cap_height = float(font.cap_height);
    m.x_height = float(font.x_height);
    m.bold = font.stem_v > 80;
    m.italic = (font.flags & 64) != 0;
    // Shares the font's shaper, so it has to be set on the font before the metrics are made.
    m.shaper = font.shaper;
    return m;
}

void DocumentBuilder::add_embedded_font(std::string name, fonts::TrueTypeFont font) {
    // A face that draws a complex script gets a shaper, which measuring and writing share.
    if (!font.shaper &&
        std::any_of(font.char_to_glyph.lower_bound(0x0591), font.char_to_glyph.end(),
                    [](const auto& entry) { return fonts::needs_shaping(entry.first); }))
        font.shaper = fonts::TextShaper::create(font.data);
    // Comes after the shaper is set, because the metrics take it over, and before `name` and
    // `font` are moved into the list below.
    metrics.register_font(embedded_font_metrics(name, font));
    fonts.push_back({std::move(name), std::move(font)});
}

// The font name that a bold or italic run is set in. It depends on which faces have been added by
// then, so embedded styles must be registered before the text that uses them.
std::string styled_face(const DocumentBuilder& builder, std::string_view name, bool bold,
                        bool italic) {
    // A font that is not embedded is styled through its name alone, without a check that such a
    // face exists.
    if (!is_embedded_font(builder, name)) {
        std::string face(name);
        if (bold) face = bold_font_name(face);
        if (italic) face = italic_font_name(face);
        return face;
    }
    // For an embedded "Face" in bold italic the candidates are "Face-Bold-Italic", "Face-Bold" and
    // "Face-Italic", in that order. The first one that is embedded wins; if none is, the plain
    // face is used. A style that was not asked for leaves an empty candidate, which is skipped.
    const std::string both = italic_font_name(bold_font_name(name));
    for (const std::string& candidate :
         {bold && italic ? both : std::string(), bold ? bold_font_name(name) : std::string(),
          italic ? italic_font_name(name) : std::string()})
        if (!candidate.empty() && is_embedded_font(builder, candidate)) return candidate;
    return std::string(name);
}

// Adds a page and returns a PageBuilder that owns the document; the caller gets it back from
// done().
PageBuilder start_layout_page(DocumentBuilder builder, PageSize size) {
    const auto [w, h] = size.points();
    BuilderPage page;
    page.width = w;
    page.height = h;
    builder.pages.push_back(std::move(page));
    PageBuilder pb;
    // The page index and the metrics are read from `builder` here, before it is moved into the
    // PageBuilder.
    pb.page_index = builder.pages.size() - 1;
    pb.fonts = builder.metrics;
    pb.builder = std::move(builder);
    pb.x = pb.margin_left;
    // Page coordinates start at the bottom edge, so the first line stands the top margin below the
    // page height.
    pb.y = h - pb.margin_top;
    return pb;
}

// Wraps each note as "marker text" between the page margins. bottom_limit counts these lines, so a
// change in the wrapping here also changes how much room the body text has. The width is kept at 1
// point or more for very narrow pages.
std::vector<std::string> footnote_block_lines(const FontManager& fonts,
                                              const std::vector<PageFootnote>& notes,
                                              float page_width) {
    std::vector<std::string> lines;
    const float width = std::max(page_width - 2 * kPageMargin, 1.0f);
    for (const PageFootnote& note : notes)
        for (WrappedLine& l :
             wrap_text_to_width(fonts, fmt::format("{} {}", note.marker, note.text), "Helvetica",
                                kFootnoteSize, width))
            lines.push_back(std::move(l.text));
    return lines;
}

// No lines means no block at all, not even its fixed 4 points, so a page without notes loses no
// room.
float footnote_block_height(size_t lines) {
    return lines == 0 ? 0 : float(lines) * kFootnoteAdvance + 4;
}

// The width of `text` as it will be written, which can differ from the builder's own measure. An
// embedded font is measured by the font manager. For other fonts each character goes through the
// same steps as the content stream's encoding: folding, then the Windows-1252 code, or "?" when it
// has none.
float PageBuilder::drawn_width(std::string_view font, std::string_view text, float size) const {
    if (is_embedded_font(builder, font)) return fonts.text_width(text, font, size);
    const std::string_view face = standard_font_for(font, 400);
    float sum = 0;
    bool known = true;
    util::for_each_code_point(text, [&](char32_t c) {
        if (const auto folded = fold_math_alphanumeric(c)) c = *folded;
        const auto code = winansi_code(c);
        const auto w = fonts::standard_14_width(face, code ? *code : uint16_t('?'));
        if (w)
            sum += *w;
        else
            known = false;
    });
    // Symbol and ZapfDingbats have no such table: the builder's measure stands.
    if (!known) return measure_text_width(fonts.metrics_or_helvetica(font), text, size);
    // The table's widths are in thousandths of the font size, so a sum of 2500 at 12 points is 30
    // points.
    return sum * size / 1000;
}

// The y below which the flowing text calls start a new page. It is the bottom margin, raised by
// the footnote block and 4 more points once the page has notes, so adding a note shortens the room
// for the lines that follow it.
float PageBuilder::bottom_limit() {
    const std::vector<PageFootnote>& notes = page().footnotes;
    if (notes.empty()) return margin_bottom;
    if (!bottom_limit_cache_ || bottom_limit_cache_->first != notes.size()) {
        const size_t lines = footnote_block_lines(fonts, notes, page().width).size();
        // Room for the descent of the text above the rule.
        bottom_limit_cache_.emplace(notes.size(), footnote_block_height(lines) + 4);
    }
    return margin_bottom + bottom_limit_cache_->second;
}

void PageBuilder::new_page_same_size() {
    BuilderPage& current = page();
    // The waiting annotations belong to the page being left, so they are handed over before
    // page_index changes.
    for (auto& a : pending_annotations) current.annotations.push_back(std::move(a));
    pending_annotations.clear();
    if (tab_order) current.tab_order = tab_order;
    BuilderPage next;
    next.width = current.width;
    next.height = current.height;
    // Growing the vector can move the pages in memory, which would leave `current` dangling. Its
    // size is therefore copied before this, and the code after it goes through page() again.
    builder.pages.push_back(std::move(next));
    page_index = builder.pages.size() - 1;
    x = margin_left;
    y = page().height - margin_top - first_line_drop;
    // The old box and bands are positions on the page just left. If the box stayed, a link made
    // next would land at that place on the new page.
    last_text_box.reset();
    keep_out_bands.clear();
}

void PageBuilder::keep_out(float bottom, float top) {
    // Inserts before the first band with a lower top, which keeps the list sorted from the highest
    // top down; bands with equal tops stay in the order they were added. The single pass in
    // skip_keep_out_bands relies on this order.
    const auto at = std::find_if(keep_out_bands.begin(), keep_out_bands.end(),
                                 [&](const auto& band) { return band.second < top; });
    keep_out_bands.insert(at, {bottom, top});
}

void PageBuilder::skip_keep_out_bands() {
    // The cursor only moves down, and a band it has passed above or been moved below can never
    // be crossed again; with the bands taken from the highest top down, one pass settles it.
    for (const auto& [bottom, top] : keep_out_bands) {
        // A line reaches from its descent below the baseline to its size above it.
        if (y + font_size > bottom && y - 0.25f * font_size < top) y = bottom - font_size - 2;
    }
}

// The name must match exactly, including case and any style suffix.
bool is_embedded_font(const DocumentBuilder& builder, std::string_view name) {
    return std::any_of(builder.fonts.begin(), builder.fonts.end(),
                       [&](const EmbeddedBuilderFont& f) { return f.name == name; });
}

// Finishes the last page as new_page_same_size finishes those before it: annotations still waiting
// are attached and the tab order is set. It is called on an rvalue because it moves the document
// out, which leaves the PageBuilder spent.
DocumentBuilder PageBuilder::done() && {
    BuilderPage& current = page();
    for (auto& a : pending_annotations) current.annotations.push_back(std::move(a));
    pending_annotations.clear();
    if (tab_order) current.tab_order = tab_order;
    return std::move(builder);
}

// Appends text at the given box and moves nothing: the cursor and last_text_box are the caller's
// to update.
void PageBuilder::add_text_element(std::string text, std::string font, float size, BoxRect box,
                                   std::optional<RgbColor> fill) {
    TextContent t;
    t.text = std::move(text);
    t.font_name = std::move(font);
    t.font_size = size;
    t.x = box.x;
    t.y = box.y;
    t.width = box.width;
    t.height = box.height;
    // Without a fill the text gets RgbColor's default value.
    t.color = fill.value_or(RgbColor{});
    // The direction in force now is stored with the element, so it has to be set before the text
    // is added.
    t.direction = direction;
    page().elements.emplace_back(std::move(t));
}

// One line at the cursor, neither wrapped nor checked against the bottom limit. The cursor moves
// down by one line and x stays, so the next call starts under this one.
PageBuilder& PageBuilder::text(std::string_view s) {
    const float w = measure_text_width(fonts.metrics_or_helvetica(font_name), s, font_size);
    const BoxRect box = normalise_box({x, y, w, font_size});
    last_text_box = box;
    add_text_element(std::string(s), font_name, font_size, box, std::nullopt);
    y -= line_advance();
    return *this;
}

// Wraps to the room between the cursor's x and the right margin. The font is read from the
// members, so a caller that wants another one sets them first, as heading does.
void PageBuilder::wrapped_lines(std::string_view s) {
    const float max_width = page().width - x - margin_right;
    // A link made next covers the lines on the page the text ends on.
    std::optional<BoxRect> box;
    for (WrappedLine& l : wrap_text_to_width(fonts, s, font_name, font_size, max_width)) {
        skip_keep_out_bands();
        // Checked again for each line, so a paragraph can run over several pages. The line must
        // have its full advance above the limit.
        if (y - line_advance() < bottom_limit()) {
            new_page_same_size();
            // Boxes on two pages cannot be joined, so the union starts anew with the first line of
            // the new page.
            box.reset();
        }
        const BoxRect line{x, y, l.width, font_size};
        // Looks at the text before the next statement moves it away. Blank lines do not widen the
        // box.
        if (!l.text.empty()) box = box ? union_box(*box, line) : line;
        add_text_element(std::move(l.text), font_name, font_size, line, std::nullopt);
        y -= line_advance();
    }
    // Text that drew nothing leaves the earlier box in place, unless a page break has already
    // cleared it.
    if (box) last_text_box = box;
}

PageBuilder& PageBuilder::paragraph(std::string_view s) {
    wrapped_lines(s);
    y -= font_size / 2;
    return *this;
}

PageBuilder& PageBuilder::heading(uint8_t level, std::string_view s) {
    // The heading's face and size are its own: the text after it goes on in the font that was
    // in force before.
    const std::string body_font = font_name;
    const float body_size = font_size;
    // Set through the members because wrapped_lines measures with them and line_advance() must
    // follow the heading's size; both are put back afterwards.
    font_size = heading_size(level);
    font_name = level <= 2 ? "Helvetica-Bold" : "Helvetica";
    // Room above the heading's taller letters, unless it opens the page.
    if (y < page().height - margin_top) y -= font_size / 2;
    wrapped_lines(s);
    font_name = body_font;
    font_size = body_size;
    return *this;
}

PageBuilder& PageBuilder::horizontal_rule() {
    // The rule lies half a font size above the cursor, and the cursor then drops by a full one,
    // which leaves half a size below the rule as well.
    const float ry = y + font_size / 2;
    const float end = page().width - margin_right;
    PathContent path;
    path.segments = {op::MoveTo{x, ry}, op::LineTo{end, ry}};
    path.stroke_color = RgbColor{0.5f, 0.5f, 0.5f};
    path.line_width = 0.5f;
    page().elements.emplace_back(std::move(path));
    y -= font_size;
    return *this;
}

// Splits the text at blank lines into paragraphs, wraps them to the column width and fills the
// columns one after another from the same top. All columns stay on the current page, and the
// cursor ends half a font size below the tallest.
PageBuilder& PageBuilder::columns(uint32_t count, float gap, std::string_view s) {
    uint32_t n = count == 0 ? 1 : count;
    // Written as a negation so that NaN, which fails every comparison, becomes 0 like a negative
    // gap.
    if (!(gap >= 0)) gap = 0;
    const float available = std::max(page().width - x - margin_right, 0.0f);
    // A count beyond what fits at one point per column (a negative count arrives as a huge
    // unsigned one) is cut to that, so no column list is allocated for nothing.
    const double fitting = std::floor((double(available) + gap) / (1.0 + gap));
    const uint32_t width_limit =
        static_cast<uint32_t>(std::clamp(fitting, 1.0, double(kMaxColumns)));
    n = std::min(n, width_limit);
    // Two columns in 468 points with a gap of 12 are 228 wide each.
    const float column_width = std::max((available - float(n - 1) * gap) / float(n), 1.0f);

    struct Item {
        std::string text;
        float width = 0, height = 0;
    };
    std::vector<Item> items;
    size_t start = 0;
    bool first = true;
    while (true) {
        const size_t brk = s.find("\n\n", start);
        const std::string_view para =
            s.substr(start, brk == std::string_view::npos ? std::string_view::npos : brk - start);
        // The space between paragraphs is an item of its own, with no text and half a font size of
        // height, so it counts when the columns are balanced.
        if (!first) items.push_back({std::string(), 0, font_size / 2});
        first = false;
        for (WrappedLine& l : wrap_text_to_width(fonts, para, font_name, font_size, column_width))
            items.push_back({std::move(l.text), l.width, line_advance()});
        if (brk == std::string_view::npos) break;
        start = brk + 2;
    }
    float total = 0;
    std::vector<float> heights;
    heights.reserve(items.size());
    for (const Item& it : items) {
        total += it.height;
        heights.push_back(it.height);
    }
    // The average height per column, rounded up, and at least one line. Five lines of 14 in two
    // columns total 70, so the limit is 35: two lines fit the first column and the last takes the
    // other three.
    const float limit = std::max(std::ceil(total / float(n)), line_advance());
    const auto cols = distribute_into_columns(heights, n, limit);
    float tallest = 0;
    for (size_t c = 0; c < cols.size(); ++c) {
        const float left = x + float(c) * (column_width + gap);
        float h = 0;
        for (size_t index : cols[c]) {
            Item& it = items[index];
            // Items without text are not drawn, but their height is still added below, so the
            // space they stand for is kept.
            if (!it.text.empty())
                add_text_element(std::move(it.text), font_name, font_size,
                                 normalise_box({left, y - h, it.width, font_size}), std::nullopt);
            h += it.height;
        }
        tallest = std::max(tallest, h);
    }
    y = items.empty() ? y - font_size / 2 : y - tallest - font_size / 2;
    return *this;
}

// Draws the small mark at the cursor and moves x past it, so text added next continues on the same
// line. The note's own text is only stored with the page, where bottom_limit takes its height into
// account.
PageBuilder& PageBuilder::footnote(std::string_view mark, std::string_view note) {
    const float size = std::max(font_size * kFootnoteMarkScale, kMinFootnoteMark);
    const float w = measure_text_width(fonts.metrics_or_helvetica(font_name), mark, size);
    add_text_element(std::string(mark), font_name, size, normalise_box({x, y, w, size}),
                     std::nullopt);
    page().footnotes.push_back(PageFootnote{std::string(mark), std::string(note)});
    x += w;
    return *this;
}

// Links the box of the text before it, and does nothing when there is none, as at the start of a
// page. The box is not used up, so a second call puts another link on the same text.
PageBuilder& PageBuilder::link_url(std::string_view url) {
    if (!last_text_box) return *this;
    const BoxRect& b = *last_text_box;
    pending_annotations.emplace_back(
        LinkAnnotation{link_target::Uri{std::string(url)}, AnnotRect{b.x, b.y, b.width, b.height}});
    return *this;
}

PageBuilder& PageBuilder::link_page(int64_t target_page) {
    if (!last_text_box) return *this;
    const BoxRect& b = *last_text_box;
    pending_annotations.emplace_back(
        LinkAnnotation{link_target::Page{static_cast<uint64_t>(target_page), std::nullopt},
                       AnnotRect{b.x, b.y, b.width, b.height}});
    return *this;
}

// The rectangle is centred on the page: for 612 by 792 it starts at 61.2, 237.6 and is 489.6 wide
// and 316.8 high. The watermark waits with the annotations and so is attached when the page is
// finished.
PageBuilder& PageBuilder::watermark(std::string_view s) {
    TextWatermark wm;
    wm.text = std::string(s);
    const float w = page().width, h = page().height;
    const BoxRect r = normalise_box({0.1f * w, 0.3f * h, 0.8f * w, 0.4f * h});
    wm.rect = AnnotRect{r.x, r.y, r.width, r.height};
    wm.rotation = 45;
    wm.font_size = 72;
    wm.font = "Helvetica";
    pending_annotations.emplace_back(std::move(wm));
    return *this;
}

// Places the image in `box` as given, without moving the cursor.
PageBuilder& PageBuilder::image(const ImageXObjectData& decoded, SharedBytes file, BoxRect box,
                                std::optional<std::string> alt_text, bool decorative) {
    ImageContent img;
    // The file itself travels to the writer, which passes a JPEG through and re-encodes a PNG
    // with its soft mask.
    img.data = std::move(file);
    img.width = decoded.width;
    img.height = decoded.height;
    img.color_space = decoded.color_space;
    img.format = decoded.filter == ImageFilter::Dct ? 0 : 1;
    img.bits_per_component = decoded.bits_per_component;
    // Pixels per inch at the size drawn: 600 pixels across 144 points, which is 2 inches, give
    // 300. With no pixels or no extent the field keeps its initial value, and nothing is divided
    // by zero.
    if (decoded.width != 0 && box.width / 72 > 0)
        img.horizontal_resolution = float(decoded.width) / (box.width / 72);
    if (decoded.height != 0 && box.height / 72 > 0)
        img.vertical_resolution = float(decoded.height) / (box.height / 72);
    img.bbox = {box.x, box.y, box.width, box.height};
    img.alt_text = std::move(alt_text);
    img.decorative = decorative;
    page().elements.emplace_back(std::move(img));
    return *this;
}

// Which way each piece of a right-to-left paragraph's line runs, by the bidirectional
// algorithm over the whole line: right to left (level 1) when the piece holds a right-to-left
// letter (its own characters are ordered as it is drawn) or its characters resolve to no higher
// level, else left to right (level 2). So a neutral piece between two left-to-right pieces runs
// with them, and one between right-to-left text and the line's end runs right to left.
void PageBuilder::resolve_piece_levels(std::vector<LinePiece>& pieces) {
    const std::vector<ContentElement>& elements = page().elements;
    std::u16string units;
    std::vector<size_t> piece_of; // per unit
    std::vector<bool> right_to_left(pieces.size(), false);
    for (size_t k = 0; k < pieces.size(); ++k) {
        // Set for each piece before anything can fail, so that after an early return the whole
        // line still has valid levels and runs right to left.
        pieces[k].level = 1;
        for (size_t e = pieces[k].first; e < pieces[k].end && e < elements.size(); ++e) {
            const auto* t = std::get_if<TextContent>(&elements[e].value);
            if (!t) continue;
            for (size_t pos = 0; pos < t->text.size();) {
                const char32_t c = util::next_code_point(t->text, pos);
                if (fonts::is_right_to_left_char(c)) right_to_left[k] = true;
                util::append_utf16(units, c);
                // A code point adds one or two UTF-16 units. The resize fills just the new places
                // with `k`, which keeps piece_of as long as `units` and lets a level be traced
                // back to its piece.
                piece_of.resize(units.size(), k);
            }
        }
    }
    // There is nothing to resolve, or more than ICU's 32-bit length can express; the pieces keep
    // level 1.
    if (units.empty() || units.size() > size_t(INT32_MAX)) return;
    const util::Libicuuc& icu = util::icu();
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = icu.ubidi_open();
    if (!bidi) return;
    // The 1 sets the paragraph level to right to left. ICU works on `units` without copying it, so
    // the string must stay unchanged until ubidi_close.
    icu.ubidi_setPara(bidi, units.data(), int32_t(units.size()), 1, nullptr, &status);
    const UBiDiLevel* levels = U_SUCCESS(status) ? icu.ubidi_getLevels(bidi, &status) : nullptr;
    // If ICU reports a failure the levels stay at 1. Otherwise one character at level 2 or above
    // is enough to make its piece left to right, as long as the piece holds no right-to-left
    // letter.
    if (levels && U_SUCCESS(status))
        for (size_t u = 0; u < units.size(); ++u)
            if (!right_to_left[piece_of[u]] && levels[u] >= 2) pieces[piece_of[u]].level = 2;
    icu.ubidi_close(bidi);
}

// Moves a finished line as one block. The element range from the first piece to the last also
// takes in the underline and strike paths added between them, so these move with their text.
void PageBuilder::align_line(std::vector<LinePiece>& pieces, float line_x, float right,
                             float align) {
    if (pieces.empty()) return;
    const float end = pieces.back().x + pieces.back().width;
    const float dx = aligned_line_start(line_x, right, end - line_x, align) - line_x;
    auto& elements = page().elements;
    if (dx != 0)
        for (size_t e = pieces.front().first; e < pieces.back().end && e < elements.size(); ++e)
            shift_element(elements[e], dx);
    // Emptied so that the next line records its pieces afresh; without this they would be moved
    // again.
    pieces.clear();
}

void PageBuilder::order_line_from_right(std::vector<LinePiece>& pieces, float line_x, float right,
                                        float align) {
    if (pieces.empty()) return;
    resolve_piece_levels(pieces);
    // The pieces' order on the line: the runs of each level turned round, from the highest
    // level down, so that left-to-right words keep their order inside the line's right-to-left
    // run and everything else stands from the right.
    std::vector<size_t> order(pieces.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // With four pieces at levels 1, 2, 2, 1 the first pass turns the middle pair round, giving 0,
    // 2, 1, 3. The second pass turns the whole line, giving 3, 1, 2, 0 from left to right, in
    // which 1 and 2 are in reading order again.
    for (uint8_t level = 2; level >= 1; --level)
        for (size_t i = 0; i < order.size();) {
            if (pieces[order[i]].level < level) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < order.size() && pieces[order[j]].level >= level) ++j;
            std::reverse(order.begin() + ptrdiff_t(i), order.begin() + ptrdiff_t(j));
            i = j;
        }
    float width = 0;
    for (const LinePiece& piece : pieces) width += piece.width;
    float at = aligned_line_start(line_x, right, width, align);
    auto& elements = page().elements;
    // The space that joins a left-to-right run to right-to-left text before it runs with that
    // text: it stands on the run's right, between the two.
    float gap = 0;
    for (const size_t k : order) {
        const LinePiece& piece = pieces[k];
        // The space taken off a left-to-right run is paid out here, before the next right-to-left
        // piece to its right.
        if (piece.level != 2) at += std::exchange(gap, 0.0f);
        // `k` is the piece's place in the text, not on the line, so this finds the piece that
        // opens a left-to-right run: the first of all, or one that follows right-to-left text.
        const bool joins = piece.level == 2 && (k == 0 || pieces[k - 1].level == 1);
        float taken = 0;
        for (size_t e = piece.first; e < piece.end && e < elements.size(); ++e) {
            auto* t = std::get_if<TextContent>(&elements[e].value);
            // The element was added with the paragraph's right-to-left direction, which would be
            // wrong for a piece that runs left to right.
            if (t && piece.level == 2) t->direction = ParagraphDirection::LeftToRight;
            if (t && joins && e == piece.first && t->text.starts_with(' ')) {
                // find_first_not_of gives npos for a text of spaces only; the minimum turns that
                // into the text's length.
                const size_t n = std::min(t->text.find_first_not_of(' '), t->text.size());
                taken =
                    drawn_width(t->font_name, std::string_view(t->text).substr(0, n), t->font_size);
                t->text.erase(0, n);
                // With its leading space gone the word starts right at `at`, so the position is
                // set directly and the shift below is skipped.
                t->x = at;
                continue;
            }
            // `taken` is subtracted because an underline or strike was drawn from behind the
            // joining space, and the word has moved left by that much.
            shift_element(elements[e], at - piece.x - taken);
        }
        at += piece.width - taken;
        gap += taken;
    }
    pieces.clear();
}

// Sets runs of different styles on shared lines. The words of a run are gathered in `line`, emit()
// places them at x, and the next run goes on from there. While a line is to be moved, each placed
// text is recorded in `pieces`. Whatever ends a line has to call end_line() before it changes y
// and x, since that is what aligns or reorders the line and clears the pieces.
PageBuilder& PageBuilder::styled_paragraph(const std::vector<StyledRun>& runs,
                                           std::optional<float> right_limit, float first_line,
                                           float align) {
    const float start_x = x;
    // Where the line being filled starts: the first one further in (or out) by `first_line`.
    float line_x = start_x;
    // A hanging first line can go left of the paragraph, but not past the page edge: a start of 72
    // with -100 gives 0. A value that is not finite is ignored.
    if (first_line != 0 && std::isfinite(first_line)) line_x = std::max(start_x + first_line, 0.0f);
    x = line_x;
    // The limit is a position on the page, not a width.
    const float right = right_limit.value_or(page().width - margin_right);
    const float lh = line_advance();
    bool gap_pending = false; // white space ended the previous run or began this one
    bool any_drawn = false;
    // A right-to-left paragraph's line is set piece by piece as for any other, then its pieces
    // are put in their order from the right.
    const bool from_right = direction == ParagraphDirection::RightToLeft;
    // A centred or right-aligned line is set from its start like any other, then moved over.
    const bool moved = from_right || align > 0;
    std::vector<LinePiece> pieces;
    const auto record = [&](size_t first, float at, float w) {
        // The piece's end is the present number of elements, so this must be called after all of
        // its elements are added. A plain left-aligned line is never moved and needs no record.
        if (moved) pieces.push_back({first, page().elements.size(), at, w, 1});
    };
    const auto end_line = [&](float line_start) {
        if (from_right)
            order_line_from_right(pieces, line_start, right, align);
        else if (moved)
            align_line(pieces, line_start, right, align);
    };
    // A line break inside a run's text ends the line there, as a run of its own does.
    std::vector<StyledRun> split_runs;
    // Runs are copied only if one of them holds a line feed; otherwise the caller's list is used
    // as it is.
    const bool any_break = std::ranges::any_of(
        runs, [](const StyledRun& r) { return r.text.find('\n') != std::string::npos; });
    if (any_break) {
        for (const StyledRun& run : runs) {
            std::string_view rest = run.text;
            // "ab\ncd" becomes the runs "ab", "\n" and "cd". Each is a copy of the original run,
            // so the style carries over the break.
            for (size_t nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
                if (nl > 0) {
                    split_runs.push_back(run);
                    split_runs.back().text.assign(rest.substr(0, nl));
                }
                split_runs.push_back(run);
                split_runs.back().text = "\n";
                rest.remove_prefix(nl + 1);
            }
            // A text that ends in a line feed leaves no empty run behind it, while a run that was
            // empty from the start is kept.
            if (!rest.empty() || run.text.empty()) {
                split_runs.push_back(run);
                split_runs.back().text.assign(rest);
            }
        }
    }
    for (const StyledRun& run : any_break ? split_runs : runs) {
        if (run.text == "\n") {
            // The line ends here whatever room is left; the next run starts the next line at
            // the paragraph's edge, without the space a white-space boundary would give it.
            end_line(line_x);
            y -= lh;
            x = start_x;
            line_x = start_x;
            gap_pending = false;
            continue;
        }
        if (run.superscript) {
            constexpr float kMarkScale = 0.65f, kMarkRise = 0.35f;
            // At a font size of 12 the mark is 7.8 points high and stands 4.2 above the baseline.
            // It is placed whole, without a check against the right edge.
            const float size = font_size * kMarkScale;
            if (x == line_x && y - lh < bottom_limit()) new_page_same_size();
            const float w = drawn_width(font_name, run.text, size);
            // Taken after a possible page break, because the index counts the elements of the page
            // the mark is drawn on.
            const size_t first = page().elements.size();
            add_text_element(run.text, font_name, size, {x, y + font_size * kMarkRise, w, size},
                             std::nullopt);
            // A note's mark stays after the word it marks, as it runs.
            if (from_right && !pieces.empty()) {
                // The mark is made part of the piece before it, so the reordering cannot separate
                // the two.
                pieces.back().end = page().elements.size();
                pieces.back().width += w;
            } else {
                record(first, x, w);
            }
            // The note is stored once the mark has its page, so both are on the same one.
            if (run.footnote) page().footnotes.push_back({run.text, *run.footnote});
            x += w;
            any_drawn = true;
            continue;
        }
        const bool bold = run.style == StyledRun::Style::Bold || run.bold;
        const bool italic = run.style == StyledRun::Style::Italic || run.italic;
        const std::string font = styled_face(builder, font_name, bold, italic);
        std::optional<RgbColor> fill;
        if (run.style == StyledRun::Style::Colour) fill = run.colour;
        const bool embedded = is_embedded_font(builder, font);
        // Only a scale above 0 and up to 1 is applied. The line height stays that of the
        // paragraph, so a smaller run does not pull its lines together.
        const float size = run.scale > 0 && run.scale <= 1 ? font_size * run.scale : font_size;
        if (starts_with_white(run.text)) gap_pending = true;
        std::string line;
        // Places the text at x and returns its width but does not move past it: x is advanced at
        // the run's end, or reset when a new line starts.
        auto emit = [&](const std::string& text) {
            // A line that would start below the bottom margin starts the next page instead.
            if (x == line_x) skip_keep_out_bands();
            if (x == line_x && y - lh < bottom_limit()) {
                new_page_same_size();
                // The new page starts its lines at the margin; an indented first line keeps its
                // indent there.
                if (first_line != 0) x = line_x;
            }
            const float w = drawn_width(font, text, size);
            // Counted after the page break above, since a new page has an element list of its own.
            const size_t first = page().elements.size();
            add_text_element(text, font, size, {x, y, w, size}, fill);
            if (run.underline || run.strike) {
                LineStyle style;
                // A stroke of about 0.67 points at size 12, and never thinner than 0.5.
                style.width = std::max(font_size / 18, 0.5f);
                if (fill) style.color = *fill;
                // The space that joins the run to the text before it is not the run's own.
                const float from = text.starts_with(' ') ? x + drawn_width(font, " ", size) : x;
                // Under the baseline clear of most descenders, and through the lower-case letters.
                const float under = y - font_size / 8, through = y + font_size / 4;
                // The `this->` is needed because the local string `line` hides the method of that
                // name.
                if (run.underline) this->line(style, from, under, x + w, under);
                if (run.strike) this->line(style, from, through, x + w, through);
            }
            // Called after the strokes are added, so that they belong to the piece and move with
            // its text.
            record(first, x, w);
            return w;
        };
        // The line is measured as it grows, a word at a time, as it will be drawn: an embedded
        // face with its shaped scripts and the letters it borrows from another face, so that a
        // line never runs past the right edge.
        LineWidth width(fonts, font, size, embedded);
        std::string more;
        for (std::string_view word : split_words(run.text)) {
            // A word goes on the line after a space. White space at a run boundary is one space
            // between the runs; runs that split one word stay glued.
            const bool spaced = !line.empty() || (gap_pending && any_drawn && x != line_x);
            more.assign(spaced ? " " : "");
            more.append(word);
            // The pending space concerns only the first word of the run; later words get theirs
            // because `line` is no longer empty.
            gap_pending = false;
            // The width the line would have with this word. Each branch below must treat `width`
            // as it treats `line`, by keep() or restart(), or later words would be measured
            // against a different text.
            const float cw = width.with(more);
            // The line in hand is finished (placed and, right to left, ordered) and the word
            // starts the next one.
            const auto next_line = [&] {
                end_line(line_x);
                y -= lh;
                x = start_x;
                line_x = start_x;
                line.assign(word);
                width.restart(word);
            };
            // This run already has words on the line, so they are placed before the new line
            // begins. With `right` at 540, x at 500 and 45 points in hand including the word, 545
            // is too wide.
            if (cw + x > right && !line.empty()) {
                emit(line);
                next_line();
            } else if (cw + x > right && x != line_x && spaced) {
                // The space before the word pushed it over: it starts the next line instead
                // (a word that goes on an earlier run's word stays with it).
                next_line();
            } else {
                // Also the way for a word wider than a whole line: it is set even though it does
                // not fit, so the loop moves on in every case.
                line += more;
                width.keep();
            }
        }
        if (!line.empty()) {
            // emit() may start a page and change x. The right side of += is evaluated first, so
            // the width is added to the new x.
            x += emit(line);
            any_drawn = true;
        }
        if (ends_with_white(run.text)) gap_pending = true;
    }
    // The last line ends without a break, so it is aligned or reordered here.
    end_line(line_x);
    x = start_x;
    y = y - lh - 0.5f * font_size;
    return *this;
}

PageBuilder& PageBuilder::aligned_wrapped_text(BoxRect rect, std::string_view s, uint8_t mode,
                                               std::optional<RgbColor> fill) {
    return aligned_lines(rect, wrap_text_to_width(fonts, s, font_name, font_size, rect.width), mode,
                         fill);
}

// Sets lines that are already wrapped, the first with its baseline at rect.y and the others below
// it. Mode 0 is left, 1 centred, and any other value right.
PageBuilder& PageBuilder::aligned_lines(BoxRect rect, std::vector<WrappedLine> lines, uint8_t mode,
                                        std::optional<RgbColor> fill) {
    const float lh = line_advance();
    size_t i = 0;
    for (WrappedLine& l : lines) {
        // The counter advances before empty lines are skipped, so a blank line still takes up its
        // height.
        const float ly = rect.y - float(i++) * lh;
        if (l.text.empty()) continue;
        // A left-aligned line starts at the rectangle's edge whatever its width. The other modes
        // need the width as drawn, or the line would stand off its centre or edge.
        const float w = mode == 0 ? l.width : drawn_width(font_name, l.text, font_size);
        // In a rectangle at 100 that is 200 wide, a line of 80 starts at 160 when centred and at
        // 220 on the right.
        const float lx = mode == 0   ? rect.x
                         : mode == 1 ? rect.x + (rect.width - w) * 0.5f
                                     : rect.x + rect.width - w;
        add_text_element(std::move(l.text), font_name, font_size, {lx, ly, l.width, font_size},
                         fill);
    }
    last_text_box = rect;
    return *this;
}

// Takes page coordinates and leaves the cursor and last_text_box alone, so styled_paragraph can
// underline in the middle of a line.
PageBuilder& PageBuilder::line(const LineStyle& style, float x1, float y1, float x2, float y2) {
    PathContent path;
    path.segments = {op::MoveTo{x1, y1}, op::LineTo{x2, y2}};
    path.stroke_color = style.color;
    path.line_width = style.width;
    if (style.dash) path.dash = DashPattern{*style.dash, style.dash_phase};
    page().elements.emplace_back(std::move(path));
    return *this;
}

PageBuilder& PageBuilder::filled_rect(float rx, float ry, float w, float h, float red, float green,
                                      float blue) {
    PathContent path;
    path.segments = {op::Rectangle{rx, ry, w, h}};
    path.fill_color = RgbColor{red, green, blue};
    path.line_width = 1;
    page().elements.emplace_back(std::move(path));
    return *this;
}

PageBuilder& PageBuilder::stroked_rect(const LineStyle& style, float rx, float ry, float w,
                                       float h) {
    PathContent path;
    path.segments = {op::Rectangle{rx, ry, w, h}};
    path.stroke_color = style.color;
    path.line_width = style.width;
    if (style.dash) path.dash = DashPattern{*style.dash, style.dash_phase};
    page().elements.emplace_back(std::move(path));
    return *this;
}

PageBuilder& PageBuilder::code_block(std::string_view code) {
    const float left = std::max(x, margin_left);
    // The box extends 4 points beyond the text area on both sides. On a page 612 wide with margins
    // of 72 it runs from 68 to 544, and the code wraps at 464.
    const float box_width = page().width - left - margin_right + 8;
    const float wrap_width = box_width - 12;
    const std::string saved_font = font_name;
    const float saved_size = font_size;
    font_name = "Courier";
    font_size = 9;
    // Read after the font size is set to 9, as the line height follows it.
    const float lh = line_advance();

    std::vector<WrappedLine> lines;
    size_t start = 0;
    while (true) {
        const size_t nl = code.find('\n', start);
        // Cut at line feeds before wrapping, so each source line starts a new line whatever its
        // length. The last piece runs to the end of the code.
        const std::string_view piece = code.substr(start, nl == code.npos ? code.npos : nl - start);
        for (WrappedLine& l : wrap_text_to_width(fonts, piece, font_name, font_size, wrap_width))
            lines.push_back(std::move(l));
        if (nl == code.npos) break;
        start = nl + 1;
    }
    const float y0 = y;
    const float height = float(lines.size()) * lh + 8;
    // Added before the text so that it comes first in the page's elements and lies under the
    // letters.
    filled_rect(left - 4, y0 - height, box_width, height, 0.96f, 0.96f, 0.96f);
    for (size_t i = 0; i < lines.size(); ++i) {
        x = left;
        // Set for each line from the saved top, because text() moves y down by itself.
        y = y0 - 4 - float(i) * lh;
        text(lines[i].text);
    }
    x = left;
    y = y0 - height - 6;
    font_name = saved_font;
    font_size = saved_size;
    return *this;
}

// Takes the largest value that still fits, again and again. The table holds the subtractive pairs,
// so 14 gives "x" and "iv", and 4 never becomes "iiii". Zero gives an empty string.
std::string to_lower_roman(uint64_t n) {
    static constexpr std::pair<uint64_t, const char*> kPairs[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string out;
    for (const auto& [value, letters] : kPairs)
        for (; n >= value; n -= value) out += letters;
    return out;
}

namespace {

// Bijective base 26: 1 "a", 26 "z", 27 "aa".
std::string lower_letters(uint64_t n) {
    std::string out;
    while (n > 0) {
        // There is no digit for zero, so one is taken off before each division. 28 becomes 27,
        // which gives "b" and leaves 1; that becomes 0 and gives "a", so the result is "ab".
        --n;
        out.insert(out.begin(), char('a' + n % 26));
        n /= 26;
    }
    return out;
}

} // namespace

// Kind 0 numbers in decimal, 1 in Roman numerals, 2 in letters, and any other kind uses bullets. A
// `right_edge` mirrors the layout: markers and lines then end at distances from that edge instead
// of starting at distances from the cursor.
PageBuilder& PageBuilder::list_items(const std::vector<std::string>& items, uint8_t kind,
                                     uint64_t first_number, std::optional<float> right_edge) {
    const float lh = line_advance();
    const float left = x;
    // With the cursor at 72 the markers start at 90 and the text at 112. With a right edge of 540
    // the markers end at 522 and the text at 500.
    const float marker_x = left + 18, text_x = left + 40;
    const float wrap_width =
        right_edge ? *right_edge - 40 - left : page().width - text_x - margin_right;
    // A right-to-left item's marker and lines are ordered from the right (its number reads with
    // its full stop at its left).
    const ParagraphDirection before = direction;
    if (right_edge) direction = ParagraphDirection::RightToLeft;
    for (size_t k = 1; k <= items.size(); ++k) {
        const uint64_t n = first_number + (k - 1);
        std::string number;
        switch (kind) {
        case 0: number = fmt::format("{}", n); break;
        case 1: number = to_lower_roman(n); break;
        case 2: number = lower_letters(n); break;
        default: break;
        }
        // An empty number also becomes a bullet, which happens for item 0 in Roman numerals or
        // letters.
        const std::string marker = number.empty() ? "\u2022" : number + ".";
        const float y0 = y;
        x = marker_x;
        if (right_edge)
            x = *right_edge - 18 -
                measure_text_width(fonts.metrics_or_helvetica(font_name), marker, font_size);
        text(marker);
        // text() moved the cursor down; it is put back so that the item's first line shares the
        // marker's baseline.
        y = y0;
        const auto lines =
            wrap_text_to_width(fonts, items[k - 1], font_name, font_size, wrap_width);
        size_t drawn = 0;
        for (const WrappedLine& l : lines) {
            const float line_x = right_edge ? *right_edge - 40 - l.width : text_x;
            if (!l.text.empty())
                add_text_element(
                    l.text, font_name, font_size,
                    normalise_box({line_x, y0 - float(drawn) * lh, l.width, font_size}),
                    std::nullopt);
            ++drawn;
        }
        // An item without lines still takes one, so that the next marker does not land on this
        // one.
        y = y0 - float(std::max<size_t>(lines.size(), 1)) * lh;
    }
    x = left;
    // Both the cursor's x and the direction are put back, since text added later depends on them.
    direction = before;
    if (!items.empty()) y -= kListGap;
    return *this;
}

PageBuilder& PageBuilder::set_font(std::string_view name, float size) {
    font_name = std::string(name);
    font_size = size;
    return *this;
}

Status PageBuilder::image_from_bytes(SharedBytes bytes, BoxRect box) {
    if (!bytes)
        return std::unexpected(PdfError::image(ImageLoadError::unsupported_format().display()));
    auto decoded = decode_image_bytes(*bytes);
    if (!decoded) return std::unexpected(PdfError::image(decoded.error().display()));
    // The bytes are decoded before they are moved into the page, and a failure returns earlier, so
    // it adds no element.
    image(*decoded, std::move(bytes), box, std::nullopt, false);
    return {};
}

// The format is told from the leading bytes alone. Data shorter than a signature, or with another
// start, is reported as an unsupported format.
ImageResult<ImageXObjectData> decode_image_bytes(ByteView bytes) {
    static constexpr uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        return parse_jpeg_header(make_shared_bytes(Bytes(bytes.begin(), bytes.end())));
    // The length is checked first because std::equal reads eight bytes from the input without
    // knowing its end.
    if (bytes.size() > 7 && std::equal(std::begin(kPng), std::end(kPng), bytes.begin())) {
        auto png = decode_png_for_embedding(bytes);
        if (!png) return std::unexpected(ImageLoadError::invalid_data(png.error().message()));
        return png;
    }
    return std::unexpected(ImageLoadError::unsupported_format());
}

} // namespace pdf_kiln::writer
