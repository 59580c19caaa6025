/*
 * Sorts the selected spans by position, gathers them into lines and reduces those to counts: wide
 * lines, numbered lines, lines with a wide gap, characters and left margins. The median height
 * sets the scale for joining lines and judging indents, while the region's width sets it for gaps
 * and wide lines. The kinds are then tested in a fixed order and the first match wins, so moving a
 * test changes results.
 */
#include "layout/region_classifier.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <string_view>
#include <utility>

#include "layout/span_metrics.hpp"

namespace pdf_kiln::layout {

namespace {

using detail::less_nan_last;
using detail::max_ignoring_nan;
using detail::min_ignoring_nan;

// "[1", "(2", or one to three digits and "." or ")".
bool is_numbered(std::string_view text) {
    if (text.size() >= 2 && (text[0] == '[' || text[0] == '(') && detail::is_ascii_digit(text[1]))
        return true;
    return detail::starts_with_number_marker(text);
}

// Zero and NaN heights are left out and negative ones count by magnitude. The floor of 1 keeps the
// tolerances derived from this from collapsing when there is no usable height.
float median_line_height(std::span<const TextSpan> spans, std::span<const size_t> selected) {
    std::vector<float> heights;
    heights.reserve(selected.size());
    for (const size_t i : selected) {
        const float h = spans[i].height;
        if (h != 0 && !std::isnan(h)) heights.push_back(std::fabs(h));
    }
    const float h = heights.empty() ? 1.0f : detail::upper_median(heights);
    return std::max(h, 1.0f);
}

std::vector<RegionLine> build_lines(std::span<const TextSpan> spans,
                                    std::span<const size_t> selected, float h) {
    std::vector<size_t> order(selected.begin(), selected.end());
    // x only breaks ties between equal y values, so spans of one line whose baselines differ
    // slightly can arrive out of x order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const TextSpan &sa = spans[a], &sb = spans[b];
        if (less_nan_last(sa.y, sb.y)) return true;
        if (less_nan_last(sb.y, sa.y)) return false;
        return less_nan_last(sa.x, sb.x);
    });

    std::vector<RegionLine> lines;
    for (const size_t i : order) {
        const TextSpan& s = spans[i];
        const float right = s.x + s.width;
        const uint64_t chars = detail::non_whitespace_count(s.text);
        // Only the line opened last can take a span.
        if (!lines.empty() && std::fabs(s.y - lines.back().y) <= 0.6f * h) {
            // The distance is taken from the y that opened the line, which stays fixed so that
            // lines cannot drift. With h 10, spans at y 100, 105 and 107 give two lines: 105 joins
            // the first, 107 is 7 away and opens another. A span with a NaN y always opens its
            // own.
            RegionLine& line = lines.back();
            line.min_x = min_ignoring_nan(line.min_x, s.x);
            line.max_right = max_ignoring_nan(line.max_right, right);
            line.char_count += chars;
            if (s.x < line.lefts.front()) line.text = s.text;
            line.lefts.push_back(s.x);
            line.rights.push_back(right);
            continue;
        }
        RegionLine line;
        line.text = s.text;
        line.lefts.push_back(s.x);
        line.rights.push_back(right);
        line.char_count = chars;
        line.y = s.y;
        line.min_x = s.x;
        line.max_right = right;
        lines.push_back(std::move(line));
    }

    // Edges were appended in y order, but the gap test in classify_region compares neighbours, so
    // they must run left to right. Each left and right move as a pair to stay aligned.
    for (RegionLine& line : lines) {
        if (line.lefts.size() < 2) continue;
        std::vector<std::pair<float, float>> pieces(line.lefts.size());
        for (size_t k = 0; k < pieces.size(); ++k) pieces[k] = {line.lefts[k], line.rights[k]};
        std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) {
            return less_nan_last(a.first, b.first);
        });
        for (size_t k = 0; k < pieces.size(); ++k) {
            line.lefts[k] = pieces[k].first;
            line.rights[k] = pieces[k].second;
        }
    }
    return lines;
}

} // namespace

bool has_indentation_pattern(std::span<const float> margins, float h) {
    const size_t n = margins.size();
    if (n < 6) return false;
    float m = std::numeric_limits<float>::quiet_NaN();
    for (const float v : margins) m = min_ignoring_nan(m, v);
    size_t flush = 0, indented = 0;
    for (const float v : margins) {
        const float d = v - m;
        // With h 10, margins up to 5 from the leftmost are flush and those 8 to 50 away are
        // indented; one at 6 counts as neither.
        flush += std::fabs(d) <= 0.5f * h;
        indented += d >= 0.8f * h && d <= 5.0f * h;
    }
    return 4 * indented >= n && 4 * flush >= n;
}

RegionKind classify_region(std::span<const TextSpan> spans, std::span<const size_t> indices) {
    std::vector<size_t> selected;
    selected.reserve(indices.size());
    for (const size_t i : indices)
        if (i < spans.size()) selected.push_back(i);
    // Six lines need at least six spans, so smaller selections can stop before any measuring.
    if (selected.size() < 6) return RegionKind::Unclassified;

    float min_x = FLT_MAX, max_right = -FLT_MAX;
    for (const size_t i : selected) {
        min_x = min_ignoring_nan(min_x, spans[i].x);
        max_right = max_ignoring_nan(max_right, spans[i].x + spans[i].width);
    }
    const float width = max_right - min_x;
    // The negated form also rejects a NaN width.
    if (!(width > 10.0f)) return RegionKind::Unclassified;

    const float h = median_line_height(spans, selected);
    const std::vector<RegionLine> lines = build_lines(spans, selected, h);
    const size_t n = lines.size();
    if (n < 6) return RegionKind::Unclassified;

    size_t wide = 0, numbered = 0, gapped = 0;
    uint64_t total_chars = 0;
    std::vector<float> margins;
    margins.reserve(n);
    for (const RegionLine& line : lines) {
        // The extent includes gaps between pieces, so a table row can count as wide too.
        wide += std::max(line.max_right - line.min_x, 0.0f) >= 0.6f * width;
        numbered += is_numbered(line.text);
        for (size_t k = 0; k + 1 < line.lefts.size(); ++k) {
            if (line.lefts[k + 1] - line.rights[k] >= 0.25f * width) {
                ++gapped;
                // A line counts once however many wide gaps it has. In a region 400 wide, one gap
                // of 100 is enough.
                break;
            }
        }
        total_chars += line.char_count;
        margins.push_back(line.min_x);
    }

    const float nf = static_cast<float>(n);
    const float avg = static_cast<float>(total_chars) / nf;
    // Tested before the gaps, so a table whose rows average 9 characters is reported as short
    // lines.
    if (avg < 10.0f) return RegionKind::ShortLines;
    if (static_cast<float>(gapped) / nf >= 0.4f) return RegionKind::Tabular;
    // Averages from 10 to 12 skip this test and cannot reach the prose one either.
    if (avg > 12.0f &&
        (static_cast<float>(numbered) / nf >= 0.3f || has_indentation_pattern(margins, h)))
        return RegionKind::ListLike;
    // More than half the lines must be wide: 6 of 10 pass, 5 do not.
    if (2 * wide > n && avg > 20.0f) return RegionKind::Prose;
    return RegionKind::Unclassified;
}

} // namespace pdf_kiln::layout
