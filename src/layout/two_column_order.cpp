#include "layout/two_column_order.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "layout/reading_position.hpp"
#include "layout/span_metrics.hpp"

namespace pdf_kiln::layout {

namespace {

// Half the width of the strip around the gutter that a full-width row must cross.
constexpr float kGutterHalfWidth = 8.0f;
// Spans whose baselines lie within this of a row's first span belong to that row.
constexpr float kRowTolerance = 3.0f;

void sort_reading(std::vector<TextSpan>& v) {
    if (v.size() > 1) std::stable_sort(v.begin(), v.end(), compare_reading_position);
}

float min_y(const std::vector<TextSpan>& v) {
    float m = std::numeric_limits<float>::infinity();
    for (const TextSpan& s : v) m = std::fmin(m, s.y);
    return m;
}

// Lines follow one another down a column at most this many line heights apart; a footnote or
// a caption under the column stands further off.
constexpr float kColumnLineStep = 1.5f;

// The lowest baseline the left column reaches: `floor` (the other column's foot) or, where the
// column runs on below it line after line, as a longer first column does beside a figure in the
// second, the last of those lines. Whatever lies below is the band's tail.
float left_column_end(const std::vector<TextSpan>& left, float floor, float h) {
    float last = std::numeric_limits<float>::infinity();
    std::vector<float> below;
    for (const TextSpan& s : left) {
        if (!(s.y < floor))
            last = std::fmin(last, s.y);
        else
            below.push_back(s.y);
    }
    if (!std::isfinite(last)) return floor;
    std::sort(below.begin(), below.end(), std::greater<>());
    for (const float y : below) {
        if (!(last - y <= kColumnLineStep * h)) break;
        last = std::fmin(last, y);
    }
    return std::fmin(last, floor);
}

} // namespace

void order_column_buffer(float gutter, std::vector<TextSpan>& buffer, std::vector<TextSpan>& out) {
    if (buffer.empty()) return;
    std::vector<float> heights;
    heights.reserve(buffer.size());
    for (const TextSpan& s : buffer) heights.push_back(s.height);
    std::sort(heights.begin(), heights.end(), detail::less_nan_last);
    float h = heights[heights.size() / 2];
    h = std::isnan(h) ? 1.0f : std::max(h, 1.0f);

    std::vector<TextSpan> left, right, tail;
    for (TextSpan& s : buffer) {
        if (gutter > s.x + 0.5f * s.width)
            left.push_back(std::move(s));
        else
            right.push_back(std::move(s));
    }
    buffer.clear();
    const float right_bottom = min_y(right), left_bottom = min_y(left);

    if (right.size() >= 2) {
        const float last = left_column_end(left, right_bottom - h, h);
        std::vector<TextSpan> kept;
        for (TextSpan& s : left) (s.y < last ? tail : kept).push_back(std::move(s));
        left = std::move(kept);
    }
    if (left.size() >= 2) {
        if (!right.empty()) {
            std::vector<TextSpan> kept;
            for (TextSpan& s : right) (s.y < left_bottom - h ? tail : kept).push_back(std::move(s));
            right = std::move(kept);
        }
        sort_reading(left);
    }
    sort_reading(right);
    sort_reading(tail);
    for (auto* part : {&left, &right, &tail})
        for (TextSpan& s : *part) out.push_back(std::move(s));
}

void reorder_two_column_spans(std::vector<TextSpan>& spans, float gutter) {
    if (spans.size() < 2) return;
    std::stable_sort(spans.begin(), spans.end(), compare_reading_position);
    const float lo = gutter - kGutterHalfWidth, hi = gutter + kGutterHalfWidth;
    std::vector<TextSpan> out, buffer;
    out.reserve(spans.size());
    size_t i = 0;
    while (i < spans.size()) {
        const float y0 = spans[i].y;
        size_t end = i + 1;
        while (end < spans.size() && std::fabs(spans[end].y - y0) <= kRowTolerance) ++end;
        bool full_width = false;
        for (size_t k = i; k < end && !full_width; ++k)
            full_width = spans[k].x < lo && spans[k].x + spans[k].width > hi;
        if (full_width) {
            order_column_buffer(gutter, buffer, out);
            std::vector<TextSpan> row(std::make_move_iterator(spans.begin() + std::ptrdiff_t(i)),
                                      std::make_move_iterator(spans.begin() + std::ptrdiff_t(end)));
            std::stable_sort(row.begin(), row.end(), [](const TextSpan& a, const TextSpan& b) {
                return detail::less_nan_last(a.x, b.x);
            });
            for (TextSpan& s : row) out.push_back(std::move(s));
        } else {
            for (size_t k = i; k < end; ++k) buffer.push_back(std::move(spans[k]));
        }
        i = end;
    }
    order_column_buffer(gutter, buffer, out);
    spans = std::move(out);
}

} // namespace pdf_kiln::layout
