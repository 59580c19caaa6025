/*
 * Turns one PDF page into material for positional office layouts: cleaned spans grouped into
 * lines, run text, family and colour, EMU extents, and the page's pictures. Text starts in
 * prepare_positional_spans, which orders, filters and joins the spans, and the grouping functions
 * then build lines with boxes from a span list. Pictures take a separate path that combines image
 * pixels, page renderings, form regions and music regions. The two paths meet in the music
 * regions, whose text is removed from the spans and which can be handed back to be drawn.
 * Everything works in the displayed frame, so the PageFrame conversion has to come before any
 * geometric comparison.
 */
#include "converters/positional_page.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <numeric>

#include "converters/music_region_finder.hpp"
#include "converters/nan_bounds.hpp"
#include "converters/office_units.hpp"
#include "converters/pdf_to_ir.hpp"
#include "converters/reading_flow.hpp"
#include "extractors/span_colors.hpp"
#include "text/page_cleanup.hpp"
#include "util/libicuuc.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::converters {

using extractors::TextChar;
using extractors::TextSpan;

namespace {

// y descending with NaN first, then x ascending with NaN last.
bool page_order(const TextSpan& a, const TextSpan& b) {
    // NaN needs a fixed place here: std::stable_sort requires a strict weak ordering, which plain
    // comparisons with NaN would break.
    const bool an = std::isnan(a.y), bn = std::isnan(b.y);
    if (an != bn) return an;
    if (!an && a.y != b.y) return a.y > b.y;
    const bool xa = std::isnan(a.x), xb = std::isnan(b.x);
    if (xa != xb) return xb;
    return !xa && a.x < b.x;
}

bool x_order(const TextSpan& a, const TextSpan& b) {
    const bool xa = std::isnan(a.x), xb = std::isnan(b.x);
    if (xa != xb) return xb;
    return !xa && a.x < b.x;
}

// A line still taking spans. The size range covers its members so far and decides whether the next
// span is close enough in size.
struct OpenLine {
    SpanIndexLine line;
    float max_size = NAN;
    float min_size = NAN;
};

} // namespace

// Sorts indices rather than spans and compares each one with the last open line only, so the page
// order of the sort is what makes the grouping work.
std::vector<SpanIndexLine> group_span_indices(std::span<const TextSpan> spans) {
    std::vector<size_t> order(spans.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return page_order(spans[a], spans[b]); });
    std::vector<OpenLine> lines;
    for (const size_t i : order) {
        const TextSpan& s = spans[i];
        if (trim_nul(s.text).empty()) continue;
        bool start = lines.empty();
        float largest = NAN, smallest = NAN;
        if (!start) {
            const OpenLine& open = lines.back();
            // The line's y stays that of its first span, so small steps cannot add up: in a line
            // begun at 700, 698.5 joins but 697.5 starts a new line, though it is only 1 point
            // below its neighbour.
            if (std::fabs(s.y - open.line.y) > 2.0f) start = true;
            largest = std::max(nan_max(open.max_size, s.font_size), 0.0f);
            smallest = nan_min(open.min_size, s.font_size);
            // Sizes 12 and 6 still share a line (ratio 2), 13 and 6 do not. The 0.1 floor keeps a
            // zero size from dividing by zero.
            if (!start && largest / std::max(smallest, 0.1f) > 2.0f) start = true;
            // At size 10 a line ending at x = 100 takes a span at 140 but not one at 141, which
            // keeps columns on one baseline apart. A span further left gives a negative gap and
            // passes.
            if (!start && s.x - (open.line.x + open.line.width) > 4.0f * largest) start = true;
        }
        if (start) {
            OpenLine open;
            open.line = {{i}, s.x, s.y, nan_max(s.width, 0.0f), s.height};
            open.max_size = open.min_size = s.font_size;
            lines.push_back(std::move(open));
            continue;
        }
        OpenLine& open = lines.back();
        // The right edge has to be taken before x moves. With a line at x 50, width 30 and a span
        // at x 40, width 5, it stays 80 and the width becomes 40.
        const float right = nan_max(open.line.x + open.line.width, s.x + s.width);
        open.line.x = nan_min(open.line.x, s.x);
        open.line.width = nan_max(right - open.line.x, 0.0f);
        open.line.height = nan_max(open.line.height, s.height);
        open.max_size = nan_max(open.max_size, s.font_size);
        open.min_size = nan_min(open.min_size, s.font_size);
        open.line.spans.push_back(i);
    }
    std::vector<SpanIndexLine> out;
    out.reserve(lines.size());
    for (OpenLine& open : lines) {
        // Spans arrived by y first, so slightly uneven baselines can leave them out of x order.
        // This sort comes before the right-to-left pass, which then arranges the indices for
        // reading.
        std::stable_sort(open.line.spans.begin(), open.line.spans.end(),
                         [&](size_t a, size_t b) { return x_order(spans[a], spans[b]); });
        read_right_to_left_line(open.line.spans,
                                [&](size_t i) -> const std::string& { return spans[i].text; });
        out.push_back(std::move(open.line));
    }
    return out;
}

std::vector<SpanLine> group_spans_into_lines(std::vector<TextSpan> spans) {
    std::vector<SpanLine> out;
    for (SpanIndexLine& l : group_span_indices(spans)) {
        SpanLine line{{}, l.x, l.y, l.width, l.height};
        line.spans.reserve(l.spans.size());
        // Moving is sound because grouping has finished reading the texts and puts each index in
        // at most one line.
        for (const size_t i : l.spans) line.spans.push_back(std::move(spans[i]));
        out.push_back(std::move(line));
    }
    return out;
}

std::vector<TextSpan> upright_page_spans(const PdfDocument& doc, uint64_t page,
                                         const PageFrame& frame) {
    auto spans = doc.extract_spans_cached(page);
    if (!spans) return {};
    order_spans_for_reading(doc, page, *spans);
    spans_to_display_frame(*spans, frame);
    if (!spans->empty())
        if (auto chars = doc.extract_chars(page, {}, {})) {
            // The rotated-text test measures distances between spans and characters, so both must
            // be in the displayed frame. If the characters cannot be extracted, the spans are kept
            // unfiltered.
            chars_to_display_frame(*chars, frame);
            drop_rotated_text(*spans, *chars);
        }
    return std::move(*spans);
}

void drop_spans_in_regions(std::vector<TextSpan>& spans, std::span<const RegionRect> regions) {
    if (regions.empty()) return;
    std::erase_if(spans, [&](const TextSpan& s) {
        const float cx = s.x + s.width / 2, cy = s.y + s.height / 2;
        return std::any_of(regions.begin(), regions.end(), [&](const RegionRect& r) {
            return r.x <= cx && cx <= r.x + r.width && r.y <= cy && cy <= r.y + r.height;
        });
    });
}

// Only neighbours in the list are considered, so the spans must already be in reading order. A
// joined span stays current and can join again: "in-", "ter-", "nal" become "internal".
void join_line_end_hyphens(std::vector<TextSpan>& spans) {
    if (spans.size() < 2) return;
    std::vector<TextSpan> out;
    out.reserve(spans.size());
    TextSpan current = std::move(spans[0]);
    for (size_t i = 1; i < spans.size(); ++i) {
        TextSpan& next = spans[i];
        if (!current.text.empty() && current.text.back() == '-' && !next.text.empty() &&
            next.text.front() >= 'a' && next.text.front() <= 'z' &&
            std::fabs(current.font_size - next.font_size) < 0.01f) {
            // Taken before the cut, as it is both the hyphen's byte and the place where the next
            // text begins: 5 for "inter-". The colour bookkeeping needs the same offset.
            const size_t at = current.text.size() - 1;
            extractors::cut_span_text(current, at);
            current.text += next.text;
            extractors::note_joined_colors(current, at, next);
            current.width += next.width;
            continue;
        }
        out.push_back(std::move(current));
        current = std::move(next);
    }
    out.push_back(std::move(current));
    spans = std::move(out);
}

PositionalPage prepare_positional_spans(const PdfDocument& doc, uint64_t page,
                                        const PageFrame& frame, const PageFontNames& names) {
    PositionalPage out;
    out.spans = upright_page_spans(doc, page, frame);
    // Music is looked for while its spans are still present. Hyphens are joined last because
    // joining widens a span and shifts its centre, which the region test relies on.
    out.music_regions = find_music_regions(doc, page, frame, out.spans, names);
    drop_spans_in_regions(out.spans, out.music_regions);
    join_line_end_hyphens(out.spans);
    return out;
}

std::string resolve_span_font_family(const TextSpan& span, const PageFontNames& names) {
    if (const auto it = names.find(span.font_name); it != names.end())
        return office_run_family(it->second);
    std::string_view name = span.font_name;
    if (const size_t plus = name.find('+'); plus != std::string_view::npos)
        name = name.substr(plus + 1);
    // A name without a single letter, such as one of digits only, names no usable family and falls
    // through to the defaults.
    bool letter = false;
    util::for_each_code_point(name, [&](char32_t c) {
        if (c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
                     : c != 0xFFFD && util::icu().u_isUAlphabetic(static_cast<UChar32>(c)))
            letter = true;
    });
    if (letter) return office_run_family(std::string(name));
    return span.is_monospace ? "Courier New" : "Times New Roman";
}

std::optional<std::string> span_color_hex(const TextSpan& span) {
    return rgb_hex(span.fill_color);
}

std::optional<std::string> rgb_hex(const std::array<float, 3>& c) {
    // Only exact zeros count as black; a very dark colour still gets a string.
    if (c[0] == 0 && c[1] == 0 && c[2] == 0) return std::nullopt;
    return fmt::format("{:06X}", rgb_bytes(c));
}

// NULs inside the text stay. The result is a view into the caller's storage and must not outlive
// it.
std::string_view trim_nul(std::string_view text) {
    while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return text;
}

std::string run_text(std::string_view span_text) {
    return text::normalize_compatibility_forms(trim_nul(span_text));
}

bool is_white_space(char32_t c) {
    return util::icu().u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool starts_with_white_space(std::string_view text) {
    if (text.empty()) return false;
    size_t pos = 0;
    return is_white_space(util::next_code_point(text, pos));
}

// Steps back over at most three UTF-8 continuation bytes to the start of the last character, so a
// multi-byte space such as U+3000 (E3 80 80) is decoded from its first byte.
bool ends_with_white_space(std::string_view text) {
    if (text.empty()) return false;
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80 &&
           text.size() - start < 4)
        --start;
    size_t pos = start;
    return is_white_space(util::next_code_point(text, pos));
}

bool needs_space_between(const TextSpan& previous, const TextSpan& span, std::string_view text,
                         std::string_view collected, bool previous_starts_line) {
    if (ends_with_white_space(collected) || starts_with_white_space(text)) return false;
    // The word gap of the page's plain text and of the IR: a serif face's space is a quarter of
    // the size or a little less, so the gap of such a space must already count, and a span set
    // in a smaller size (a Latin word in Arabic text) is measured by the larger.
    const float size = nan_max(nan_max(previous.font_size, span.font_size), 1.0f);
    // Between sizes 12 and 8 the larger counts, so a gap above 1.8 points gives a space.
    if (box_gap(previous, span) > 0.15f * size) return true;
    return plain_text_parts(previous, span, collected.empty() ? 0 : collected.back(),
                            previous_starts_line);
}

int64_t emu_x(float x, float page_width) {
    return to_i64(double(nan_min(nan_max(x, 0.0f), page_width)) * kEmuPerPoint);
}

// PDF y grows upwards from the bottom, so the top edge is measured down from the page height: on
// an 800 point page, y 700 with height 12 gives 88 points.
int64_t emu_y(float y, float height, float page_height) {
    return to_i64(double(nan_min(nan_max(page_height - y - height, 0.0f), page_height)) *
                  kEmuPerPoint);
}

double picture_extent_points(float extent) {
    return double(nan_max(extent, 1.0f));
}

// Leaves slack beyond the measured width. The fixed 16 points rule up to a width of 32, the factor
// above it: 20 gives 36, 100 gives 150.
int64_t text_box_cx(float w) {
    return to_i64(double(nan_max(nan_max(1.5f * w, w + 16.0f), 8.0f)) * kEmuPerPoint);
}

int64_t text_box_cy(float h, float size) {
    return to_i64(double(nan_max(h, 1.4f * size)) * kEmuPerPoint);
}

namespace {

// Mask placements and image boxes come from separate lookups, so they are matched with half a
// point of tolerance.
bool same_rect(const PageRect& a, const PageRect& b) {
    return std::fabs(a.x - b.x) <= 0.5f && std::fabs(a.y - b.y) <= 0.5f &&
           std::fabs(a.width - b.width) <= 0.5f && std::fabs(a.height - b.height) <= 0.5f;
}

} // namespace

std::vector<RasterRegion> positional_page_pictures(const PdfDocument& doc, uint64_t page,
                                                   const PageFrame& frame,
                                                   std::span<const RegionRect> music) {
    std::vector<RasterRegion> out;
    std::vector<RegionRect> placed;
    std::vector<RegionRect> masked = collect_masked_image_placements(doc, page);
    for (RegionRect& r : masked) r = normalised(frame.rect(r));
    // Pictures that the image's own pixels would show wrongly are cut from a rendering of the
    // page instead: masked ones (the PNG has no alpha, so masked-out parts would show the
    // colour beneath the mask) and turned or mirrored ones (the PNG fills its box upright).
    std::vector<size_t> rendered_at;
    // Runs parallel to rendered_at: entry k of both belongs to the k-th placeholder in the output.
    std::vector<RegionRect> to_render;
    auto images = doc.extract_images(page);
    if (images)
        for (const extractors::PdfImage& image : *images) {
            if (!image.bbox) continue;
            const auto& b = *image.bbox;
            const PageRect r = normalised(frame.rect({b[0], b[1], b[2], b[3]}));
            const auto& m = image.matrix;
            const bool turned = frame.rotation != 0 || m.b != 0 || m.c != 0 || m.a < 0 || m.d < 0;
            const bool is_masked = std::any_of(
                masked.begin(), masked.end(), [&](const RegionRect& k) { return same_rect(k, r); });
            if (turned || is_masked) {
                // Recorded even though the pixels are still to come, so that the form search below
                // treats the area as covered.
                placed.push_back(r);
                rendered_at.push_back(&image - images->data());
                to_render.push_back(r);
                // The empty PNG is a placeholder that holds the picture's place in the drawing
                // order. Entries with their own pixels are never empty, so emptiness marks what is
                // pending.
                out.push_back({r, {}});
                continue;
            }
            auto png = image.to_png_bytes();
            if (!png || png->empty()) continue;
            placed.push_back(r);
            out.push_back({r, std::move(*png)});
        }
    if (!to_render.empty()) {
        // The regions come back in order, less those that could not be cut; those fall back to
        // the image's own pixels.
        auto cut = rasterize_page_regions(doc, page, to_render, frame.height);
        size_t next = 0, slot = 0;
        for (RasterRegion& r : out) {
            if (!r.png.empty()) continue;
            // `slot` advances with each placeholder, `next` only on a match. If B of A, B, C could
            // not be cut, the list is A, C: B meets C, falls back to its own pixels, and C then
            // matches its own slot.
            if (next < cut.size() && cut[next].rect == to_render[slot]) {
                r.png = std::move(cut[next++].png);
            } else if (auto png = (*images)[rendered_at[slot]].to_png_bytes()) {
                r.png = std::move(*png);
            }
            ++slot;
        }
        // Removes placeholders for which neither the rendering nor the image's own pixels gave a
        // PNG.
        std::erase_if(out, [](const RasterRegion& r) { return r.png.empty(); });
    }
    for (RasterRegion& r : find_form_xobject_regions(doc, page, placed, frame.height))
        out.push_back({normalised(r.rect), std::move(r.png)});
    if (!music.empty())
        for (RasterRegion& r : rasterize_page_regions(doc, page, music, frame.height))
            out.push_back({normalised(r.rect), std::move(r.png)});
    return out;
}

} // namespace pdf_kiln::converters
