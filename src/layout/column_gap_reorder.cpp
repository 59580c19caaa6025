/*
 * Finds the boundary between a narrow left column and a wide one, then returns copies of the spans
 * with the left column last. Spans are grouped into lines, and the left edges of those lines vote
 * in a histogram for the x where the main column starts. Around that boundary the spans are
 * divided into index lists for spanning, main and sidebar text, which are checked for rows, width
 * and keywords before a span is copied. A failed check ends the work with no result.
 */
#include "layout/column_gap_reorder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "layout/span_metrics.hpp"

namespace pdf_kiln::layout {

namespace {

using detail::less_nan_last;
using detail::max_ignoring_nan;
using detail::min_ignoring_nan;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr size_t kMaxBins = 4096;

// The y axis points up: y is the lower edge, and a larger top stands higher on the page.
float top_of(const TextSpan& s) {
    return s.y + s.height;
}
float right_of(const TextSpan& s) {
    return s.x + s.width;
}

// Top of the page first, then left to right; NaN keys last.
bool reads_before(const TextSpan& a, const TextSpan& b) {
    const float ta = top_of(a), tb = top_of(b);
    if (detail::greater_nan_last(ta, tb)) return true;
    if (detail::greater_nan_last(tb, ta)) return false;
    return less_nan_last(a.x, b.x);
}

// A line is a run of the spans in reading order: positions [begin, end) of that order.
struct Line {
    size_t begin = 0, end = 0;
    float top = 0, left = 0, right = 0;
};

// The spans in reading order, and the lines they fall into as runs of that order, so that a
// page's lines cost one index list rather than one per line.
struct Lines {
    std::vector<size_t> order;
    std::vector<Line> lines;

    // The view points into `order`, so it holds only while this object lives and `order` keeps its
    // storage.
    std::span<const size_t> spans_of(const Line& line) const {
        return std::span<const size_t>(order).subspan(line.begin, line.end - line.begin);
    }
};

// Walks the spans in sorted order and either extends the last line or starts a new one, which is
// what makes each line a contiguous run.
Lines group_lines(std::span<const TextSpan> spans) {
    Lines out;
    std::vector<size_t>& order = out.order;
    order.resize(spans.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorted on the two keys alone, and not at all when the spans come in this order already.
    struct Key {
        float top, x;
    };
    std::vector<Key> keys(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) keys[i] = {top_of(spans[i]), spans[i].x};
    const auto before = [&](size_t a, size_t b) {
        if (detail::greater_nan_last(keys[a].top, keys[b].top)) return true;
        if (detail::greater_nan_last(keys[b].top, keys[a].top)) return false;
        return less_nan_last(keys[a].x, keys[b].x);
    };
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::stable_sort(order.begin(), order.end(), before);
    std::vector<Line>& lines = out.lines;
    for (size_t k = 0; k < order.size(); ++k) {
        const TextSpan& s = spans[order[k]];
        const float top = top_of(s);
        // The tolerance is 0.6 of the span's height and at least 0.6, so a height of 10 allows 6
        // units. It is measured from the top of the line's first span, which stays fixed, so a
        // staircase of slightly lower spans cannot drift into one line. A NaN top fails the
        // comparison and gets a line of its own.
        const float tolerance = 0.6f * std::fmax(std::fabs(s.height), 1.0f);
        if (!lines.empty() && std::fabs(lines.back().top - top) <= tolerance) {
            Line& line = lines.back();
            line.end = k + 1;
            line.left = min_ignoring_nan(line.left, s.x);
            line.right = max_ignoring_nan(line.right, right_of(s));
            continue;
        }
        lines.push_back(Line{k, k + 1, top, s.x, right_of(s)});
    }
    return out;
}

// The widest gap at the boundary between the spans of a line: a title that merely crosses the
// boundary has none, two column lines that happen to align have one.
float gap_at_boundary(std::span<const TextSpan> spans, std::span<const size_t> line,
                      float boundary) {
    std::vector<std::pair<float, float>> pieces;
    pieces.reserve(line.size());
    for (const size_t i : line) pieces.emplace_back(spans[i].x, right_of(spans[i]));
    // A line's spans are ordered by top before x, so they may not run left to right; the sweep
    // below needs them to.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const auto& a, const auto& b) { return less_nan_last(a.first, b.first); });
    float reach = -kInf, widest = 0.0f;
    for (const auto& [left, right] : pieces) {
        // The boundary must lie strictly inside the gap, and the first piece has nothing to its
        // left to measure from. With the boundary at 200, pieces 50 to 190 and 215 to 500 give 25,
        // while a single piece 50 to 500 gives 0.
        if (std::isfinite(reach) && reach < boundary && boundary < left)
            widest = std::max(widest, left - reach);
        reach = max_ignoring_nan(reach, right);
    }
    return widest;
}

// The space after each span lets a two-word keyword match across two spans and keeps neighbouring
// spans from fusing into a false hit. Bytes outside A to Z pass through unchanged.
std::string lowered_text(std::span<const TextSpan> spans, std::span<const size_t> indices) {
    std::string text;
    for (const size_t i : indices) {
        for (const char c : spans[i].text) text += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        text += ' ';
    }
    return text;
}

} // namespace

size_t count_distinct_rows(std::span<const TextSpan> spans, std::span<const size_t> indices) {
    std::vector<float> tops;
    tops.reserve(indices.size());
    // A span without a finite top stands on no row.
    for (const size_t i : indices)
        if (const float t = top_of(spans[i]); std::isfinite(t)) tops.push_back(t);
    std::sort(tops.begin(), tops.end());
    size_t rows = 0;
    float last = 0;
    for (const float t : tops) {
        // Compared with the first top of the row, not the previous one: 100, 101.5 and 103 make
        // two rows, since 103 is 3 above 100.
        if (rows == 0 || t - last > 2.0f) {
            ++rows;
            last = t;
        }
    }
    return rows;
}

float column_extent_width(std::span<const TextSpan> spans, std::span<const size_t> indices) {
    if (indices.empty()) return 0.0f;
    float left = kInf, right = -kInf;
    for (const size_t i : indices) {
        left = min_ignoring_nan(left, spans[i].x);
        right = max_ignoring_nan(right, right_of(spans[i]));
    }
    // When no listed span has a usable coordinate the difference is minus infinity, which becomes
    // 0 here.
    return std::fmax(right - left, 0.0f);
}

size_t count_keyword_hits(std::span<const std::string_view> keywords, std::string_view text) {
    size_t hits = 0;
    for (const std::string_view k : keywords) hits += text.find(k) != std::string_view::npos;
    return hits;
}

std::optional<std::vector<TextSpan>> reorder_spans_by_column_gaps(std::span<const TextSpan> spans) {
    if (spans.size() < 30) return std::nullopt;

    float x_min = kInf, x_max = -kInf, y_min = kInf, y_max = -kInf;
    for (const TextSpan& s : spans) {
        x_min = min_ignoring_nan(x_min, s.x);
        x_max = max_ignoring_nan(x_max, right_of(s));
        y_min = min_ignoring_nan(y_min, s.y);
        y_max = max_ignoring_nan(y_max, top_of(s));
    }
    // A minimum stays infinite when no span has a usable coordinate; an infinite maximum shows up
    // in W or H below.
    if (!std::isfinite(x_min) || !std::isfinite(y_min)) return std::nullopt;
    const float W = std::max(x_max - x_min, 1.0f);
    const float H = std::max(y_max - y_min, 1.0f);
    if (!std::isfinite(W) || !std::isfinite(H)) return std::nullopt;

    const Lines grouped = group_lines(spans);
    const std::vector<Line>& lines = grouped.lines;
    if (lines.size() < 12) return std::nullopt;

    // Where the main column's lines start: the most common left edge past the first tenth.
    const size_t bins = std::clamp<uint64_t>(detail::ceil_to_count(W / 5.0f), 1, kMaxBins);
    std::vector<uint32_t> hist(bins, 0);
    for (const Line& line : lines) {
        // Lines starting further left belong to the left column or to full-width text and could
        // outvote the main column. The negated form also drops a NaN edge, which must not reach
        // the cast below.
        if (!(line.left > x_min + 0.1f * W)) continue;
        const float pos = std::trunc((line.left - x_min) / 5.0f);
        ++hist[pos >= float(bins - 1) ? bins - 1 : static_cast<size_t>(pos)];
    }
    size_t peak = 0;
    // On a tie the rightmost bin wins.
    for (size_t b = 1; b < bins; ++b)
        if (hist[b] >= hist[peak]) peak = b;
    if (hist[peak] < 5) return std::nullopt;

    // Set slightly left of the peak bin so that main lines start clear of it. With x_min 40, W 500
    // and peak 30 it is 40 + 150 - 10 = 180, inside the accepted range of 100 to 265.
    const float boundary = x_min + 5.0f * float(peak) - 0.02f * W;
    if (!(boundary > x_min + 0.12f * W && boundary < x_min + 0.45f * W)) return std::nullopt;

    float main_top = -kInf;
    for (const Line& line : lines)
        if (line.left >= boundary) main_top = max_ignoring_nan(main_top, line.top);
    std::vector<bool> spanning_set(spans.size(), false);
    for (const Line& line : lines) {
        const bool crosses =
            line.left < boundary && boundary < line.right && line.right - line.left > 0.4f * W;
        if (!crosses) continue;
        // A wide line lower than the top of the main column is not taken as a whole. If no line
        // starts right of the boundary there is no such height, and this test is passed over.
        if (std::isfinite(main_top) && !(main_top <= line.top)) continue;
        if (!(gap_at_boundary(spans, grouped.spans_of(line), boundary) < 0.06f * W)) continue;
        for (const size_t i : grouped.spans_of(line)) spanning_set[i] = true;
    }

    std::vector<size_t> spanning, main, sidebar;
    for (size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& s = spans[i];
        const float right = right_of(s);
        // One wide span across the boundary is spanning at any height. A narrow one that straddles
        // it falls through to main unless its line was marked above.
        if (spanning_set[i] || (s.x < boundary && boundary < right && s.width > 0.4f * W))
            spanning.push_back(i);
        else if (right <= boundary)
            sidebar.push_back(i);
        else
            main.push_back(i);
    }

    if (count_distinct_rows(spans, sidebar) < 5 || count_distinct_rows(spans, main) < 8)
        return std::nullopt;
    const float sidebar_width = column_extent_width(spans, sidebar);
    // With W 500 and a main column 300 wide, the sidebar must stay under 210, the tighter of the
    // two limits.
    if (!(sidebar_width < 0.45f * W && sidebar_width < 0.7f * column_extent_width(spans, main)))
        return std::nullopt;
    if (count_keyword_hits(sidebar_keywords, lowered_text(spans, sidebar)) < 2) return std::nullopt;

    std::vector<size_t> order = std::move(spanning);
    order.insert(order.end(), main.begin(), main.end());
    const auto by_position = [&](size_t a, size_t b) { return reads_before(spans[a], spans[b]); };
    // Each index went to exactly one list, so the joined order holds every span once. Spans with
    // equal keys keep their list order, spanning ones first.
    std::stable_sort(order.begin(), order.end(), by_position);
    std::stable_sort(sidebar.begin(), sidebar.end(), by_position);
    order.insert(order.end(), sidebar.begin(), sidebar.end());

    std::vector<TextSpan> out;
    out.reserve(order.size());
    for (const size_t i : order) out.push_back(spans[i]);
    return out;
}

} // namespace pdf_kiln::layout
