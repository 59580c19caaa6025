/*
 * Puts text spans into reading order and sets aside large slanted text that would disturb it. Two
 * coordinates are compared by row key first and by x within a row, and the sort applies that
 * comparison to a small copy of the coordinates. The line tolerance and the watermark removal work
 * independently of the sort.
 */
#include "layout/reading_position.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "layout/span_metrics.hpp"

namespace pdf_kiln::layout {

int32_t row_key(float y) {
    // Rows are fixed bands, not distances: y 698.6 and 700.4 share key 233, while 700.6 already
    // gets 234.
    return detail::round_to_i32(y / 3.0f);
}

bool reading_position_before(float ya, float xa, float yb, float xb) {
    if (std::isfinite(ya) && std::isfinite(yb)) {
        const int32_t ra = row_key(ya), rb = row_key(yb);
        if (ra != rb) return ra > rb;
        return detail::less_nan_last(xa, xb);
    }
    const bool nan_a = std::isnan(ya), nan_b = std::isnan(yb);
    if (nan_a != nan_b) return nan_a;
    // Reached with at least one infinite y or two NaNs; two NaNs or equal infinities fall through
    // to x.
    if (!nan_a && ya != yb) return ya > yb;
    return detail::less_nan_last(xa, xb);
}

void sort_by_reading_position(std::vector<TextSpan>& spans) {
    const size_t n = spans.size();
    if (n < 2) return;
    struct Key {
        float y, x;
    };
    std::vector<Key> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = {spans[i].y, spans[i].x};
    const auto before = [&](size_t a, size_t b) {
        return reading_position_before(keys[a].y, keys[a].x, keys[b].y, keys[b].x);
    };
    // Equal neighbours pass this scan, so duplicates alone never trigger a sort.
    size_t k = 1;
    while (k < n && !before(k, k - 1)) ++k;
    if (k == n) return;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), before);
    std::vector<TextSpan> sorted;
    sorted.reserve(n);
    for (const size_t i : order) sorted.push_back(std::move(spans[i]));
    spans = std::move(sorted);
}

float same_line_tolerance(float size_a, float size_b) {
    // fmin/fmax drop a NaN operand; with both NaN the floor of 1 applies.
    const float small = std::fmin(size_a, size_b);
    const float large = std::fmax(size_a, size_b);
    // Sizes 10 and 10 give max(8, 3) = 8; sizes 10 and 40 give max(8, 12) = 12, so large text
    // widens the tolerance.
    return std::fmax(0.8f * std::fmax(small, 1.0f), 0.3f * std::fmax(large, 1.0f));
}

std::vector<TextSpan> take_out_diagonal_watermarks(std::vector<TextSpan>& spans) {
    std::vector<TextSpan> marks;
    const auto diagonal = [](const TextSpan& s) {
        // Folds all quadrants together: -45 and 135 both give 45, while 180 gives 0. A NaN
        // rotation fails both comparisons.
        const float off_axis = std::fmod(std::fabs(s.rotation), 90.0f);
        return off_axis >= 10.0f && off_axis <= 80.0f;
    };
    // Most pages hold no slanted text at all: the median is only worked out for those that do.
    if (std::none_of(spans.begin(), spans.end(), diagonal)) return marks;
    std::vector<float> heights;
    for (const TextSpan& s : spans)
        if (std::isfinite(s.height) && s.height != 0) heights.push_back(std::fabs(s.height));
    if (heights.empty()) return marks;
    const float h = std::max(detail::upper_median(heights), 1.0f);
    const auto is_mark = [&](const TextSpan& s) { return diagonal(s) && s.font_size >= 3.0f * h; };
    if (std::none_of(spans.begin(), spans.end(), is_mark)) return marks;
    std::vector<TextSpan> rest;
    rest.reserve(spans.size());
    for (TextSpan& s : spans) (is_mark(s) ? marks : rest).push_back(std::move(s));
    spans = std::move(rest);
    return marks;
}

} // namespace pdf_kiln::layout
