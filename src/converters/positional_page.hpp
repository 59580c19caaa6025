// What the positional office layouts share: a page's spans grouped into lines where they stand,
// the page's text prepared for placement (rotated text, music notation and line-end hyphens
// dealt with), the style of a span as office output states it, and the rules that turn page
// points into EMU positions and extents. Every position is in the displayed frame of the page
// (origin at the lower-left corner of the media box, /Rotate applied).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converters/form_xobject_finder.hpp"
#include "converters/ir_paragraph.hpp"
#include "converters/office_font_family.hpp"
#include "converters/page_frame.hpp"
#include "document/document.hpp"
#include "extractors/text_span.hpp"

namespace pdf_kiln::converters {

// One line of a page's spans with its box: x the smallest left edge, width to the largest right
// edge (never negative), height the largest span height, y that of the span that started it.
struct SpanLine {
    std::vector<extractors::TextSpan> spans; // by x ascending
    float x = 0, y = 0, width = 0, height = 0;
};

// The same grouping by position in the input list, so callers can keep data beside each span.
struct SpanIndexLine {
    std::vector<size_t> spans; // by x ascending
    float x = 0, y = 0, width = 0, height = 0;
};

// Top of the page down, then left to right: spans of similar size on one baseline (within 2
// points, sizes within a factor 2, gaps up to 4 font sizes) join the most recently started line.
// Spans empty but for NUL characters are left out. Never fails.
std::vector<SpanIndexLine> group_span_indices(std::span<const extractors::TextSpan> spans);
std::vector<SpanLine> group_spans_into_lines(std::vector<extractors::TextSpan> spans);

// A page's text as the layouts place it, with the page's music regions (kept to decide whether
// the music has to be drawn as pictures).
struct PositionalPage {
    std::vector<extractors::TextSpan> spans;
    std::vector<RegionRect> music_regions;
};

// The page's spans in reading order and in the displayed frame, with the spans that sit on rotated
// characters dropped when at least three quarters of the page's characters are upright. A span
// extraction failure gives no spans.
std::vector<extractors::TextSpan> upright_page_spans(const PdfDocument& doc, uint64_t page,
                                                     const PageFrame& frame);
// Removes the spans whose centre lies in one of the regions, bounds included.
void drop_spans_in_regions(std::vector<extractors::TextSpan>& spans,
                           std::span<const RegionRect> regions);
// Joins a span ending with "-" to the next one of the same size (within 0.01) that starts with
// a lower-case ASCII letter; the joined span keeps the first one's place and adds the widths.
void join_line_end_hyphens(std::vector<extractors::TextSpan>& spans);

// The page prepared for the PPTX and XLSX layouts; `names` is the page's map from the
// once-per-conversion font pre-pass. Never fails.
PositionalPage prepare_positional_spans(const PdfDocument& doc, uint64_t page,
                                        const PageFrame& frame, const PageFontNames& names);

// The pictures a page shows, in its displayed frame and in drawing order: the page's images,
// then the regions drawn by form XObjects that no image already covers, then `music` rendered
// as pictures. Rectangles have a positive width and height.
std::vector<RasterRegion> positional_page_pictures(const PdfDocument& doc, uint64_t page,
                                                   const PageFrame& frame,
                                                   std::span<const RegionRect> music);

// The family a run names: the page map's key for the span's font, else its base name without a
// subset tag when that holds a letter, else Times New Roman (Courier New when monospaced); a
// standard PDF font goes by its office family.
std::string resolve_span_font_family(const extractors::TextSpan& span, const PageFontNames& names);
// Six upper-case hex digits of the fill colour; nothing for black.
std::optional<std::string> span_color_hex(const extractors::TextSpan& span);
std::optional<std::string> rgb_hex(const std::array<float, 3>& rgb);
// The text without NUL characters at either end.
std::string_view trim_nul(std::string_view text);
// The text a run holds for a span's: trimmed of NUL characters, with the letters plain text
// gives for compatibility forms (Arabic presentation forms, CJK radicals), which a reader's
// search would not find.
std::string run_text(std::string_view span_text);
bool is_white_space(char32_t c);
bool starts_with_white_space(std::string_view text);
bool ends_with_white_space(std::string_view text);
// Whether a space goes between `previous` and `span` of one line, whose trimmed text is `text`,
// when the text collected so far is `collected` and `previous_starts_line` tells whether
// `previous` was the line's first: the gap between their boxes, measured the way the line runs,
// is wider than the plain text's word gap, or the page's plain text parts the two otherwise.
bool needs_space_between(const extractors::TextSpan& previous, const extractors::TextSpan& span,
                         std::string_view text, std::string_view collected,
                         bool previous_starts_line);

// Placement in EMU on a page of width `page_width` and height `page_height` (points).
int64_t emu_x(float x, float page_width);
int64_t emu_y(float y, float height, float page_height); // the top edge, from the page top
double picture_extent_points(float extent);              // max(extent, 1)
// Text box extents for a line of width `w` and height `h` whose named font size is `size`.
int64_t text_box_cx(float w);
int64_t text_box_cy(float h, float size);

} // namespace pdf_kiln::converters
