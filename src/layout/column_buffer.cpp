/*
 * Puts the spans around one gutter into reading order: the left column, the right column, then a
 * tail of spans lying well below the other column's end. The median height sets how far below that
 * is, and each group is sorted by itself before being appended to the output.
 */
#include "layout/column_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/reading_position.hpp"
#include "layout/span_metrics.hpp"

namespace pdf_kiln::layout {

namespace {

float lowest_y(const std::vector<TextSpan>& spans) {
    // An empty column yields infinity, so sizes are checked before a bottom is used.
    float low = std::numeric_limits<float>::infinity();
    for (const TextSpan& s : spans) low = std::fmin(low, s.y);
    return low;
}

// Moves the spans lying more than `h` below `bottom` from `from` to the end of `tail`.
void move_below(std::vector<TextSpan>& from, float bottom, float h, std::vector<TextSpan>& tail) {
    std::vector<TextSpan> kept;
    kept.reserve(from.size());
    for (TextSpan& s : from) (s.y < bottom - h ? tail : kept).push_back(std::move(s));
    from = std::move(kept);
}

void sort_reading(std::vector<TextSpan>& spans) {
    if (spans.size() > 1) std::stable_sort(spans.begin(), spans.end(), compare_reading_position);
}

} // namespace

void order_column_buffer(float gutter_x, std::vector<TextSpan>& buffer,
                         std::vector<TextSpan>& out) {
    if (buffer.empty()) return;
    std::vector<float> heights;
    heights.reserve(buffer.size());
    for (const TextSpan& s : buffer) heights.push_back(s.height);
    const size_t mid = heights.size() / 2;
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(mid), heights.end(),
                     detail::less_nan_last);
    const float h = std::fmax(heights[mid], 1.0f);

    std::vector<TextSpan> left, right, tail;
    // A span centred exactly on the gutter goes right.
    for (TextSpan& s : buffer)
        (gutter_x > s.x + 0.5f * s.width ? left : right).push_back(std::move(s));
    buffer.clear();

    const float right_bottom = lowest_y(right);
    const float left_bottom = lowest_y(left);
    // A lone span is too little to mark where a column ends. With the right column's lowest y at
    // 300 and h at 12, left spans with y under 288 go to the tail.
    if (right.size() >= 2) move_below(left, right_bottom, h, tail);
    if (left.size() >= 2) {
        if (!right.empty()) move_below(right, left_bottom, h, tail);
        sort_reading(left);
    }
    sort_reading(right);
    sort_reading(tail);

    out.reserve(out.size() + left.size() + right.size() + tail.size());
    for (auto* part : {&left, &right, &tail})
        for (TextSpan& s : *part) out.push_back(std::move(s));
}

} // namespace pdf_kiln::layout
