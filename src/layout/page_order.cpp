/*
 * Picks a reading order for a page's spans and returns them rearranged. The vertical and rotated
 * paths sort lists of indices, since the comparisons still read the spans, and move each span out
 * only when its place is settled. The horizontal path tries its orderings in turn and stops at the
 * first that applies. Rotated text is handled by a separate pass that keeps the incoming order of
 * unrotated spans, so that order must already be settled.
 */
#include "layout/page_order.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "layout/column_gap_reorder.hpp"
#include "layout/multi_column.hpp"
#include "layout/reading_position.hpp"
#include "layout/row_snapping.hpp"
#include "layout/span_metrics.hpp"
#include "pipeline/reading_order/xycut.hpp"

namespace pdf_kiln::layout {

namespace {

// Sweeps span centres from right to left and opens a new column where the step to the next centre
// exceeds the median width. With a median of 10, centres 500, 498 and 470 give columns 0, 0 and 1.
std::vector<TextSpan> order_vertical_columns(std::vector<TextSpan> spans) {
    const size_t n = spans.size();
    if (n < 2) return spans;
    std::vector<float> widths(n), centres(n);
    for (size_t i = 0; i < n; ++i) {
        // A NaN width fails the comparison and also becomes 1, so the median is never NaN or below
        // 1.
        widths[i] = spans[i].width > 1.0f ? spans[i].width : 1.0f;
        centres[i] = spans[i].x + 0.5f * spans[i].width;
    }
    const float median = detail::upper_median(widths);

    std::vector<size_t> walk(n);
    std::iota(walk.begin(), walk.end(), size_t{0});
    std::stable_sort(walk.begin(), walk.end(), [&](size_t a, size_t b) {
        return detail::greater_nan_first(centres[a], centres[b]);
    });
    std::vector<uint64_t> column(n, 0);
    for (size_t k = 1; k < n; ++k) {
        const float drop = centres[walk[k - 1]] - centres[walk[k]];
        column[walk[k]] = column[walk[k - 1]] + ((drop > median || std::isnan(drop)) ? 1 : 0);
    }
    // Being stable, this keeps the right-to-left order of the first sort for spans of equal y in
    // one column.
    std::stable_sort(walk.begin(), walk.end(), [&](size_t a, size_t b) {
        if (column[a] != column[b]) return column[a] < column[b];
        return detail::greater_nan_first(spans[a].y, spans[b].y);
    });
    std::vector<TextSpan> out;
    out.reserve(n);
    for (const size_t i : walk) out.push_back(std::move(spans[i]));
    return out;
}

std::vector<TextSpan> order_horizontal(std::vector<TextSpan> spans) {
    if (auto reordered = reorder_spans_by_column_gaps(spans)) return std::move(*reordered);
    if (is_multi_column_page(spans)) {
        pipeline::reading_order::XYCutStrategy xycut(5, 0.3f, 15.0f, true);
        xycut.careful_columns = false;
        // The spans leaf by leaf, each once, moved rather than copied into the cut's own
        // ordered records.
        const pipeline::reading_order::Leaves leaves = xycut.page_leaves(spans);
        std::vector<TextSpan> out;
        out.reserve(spans.size());
        std::vector<uint8_t> taken(spans.size(), 0);
        for (const auto& leaf : leaves)
            for (const size_t i : leaf) {
                // A second move of the same index would emit a moved-from span.
                if (taken[i]) continue;
                taken[i] = 1;
                out.push_back(std::move(spans[i]));
            }
        return out;
    }
    sort_by_reading_position(spans);
    snap_side_spans_to_rows(spans);
    return spans;
}

bool is_unrotated(const TextSpan& s) {
    return s.rotation == 0.0f;
}

} // namespace

std::vector<TextSpan> order_page_spans(std::vector<TextSpan> spans) {
    const size_t n = spans.size();
    // Half the spans are enough for the vertical path: of 10 spans, 5 vertical give 9 >= 10, which
    // fails, while 4 give 9 >= 8 and stay horizontal.
    const size_t vertical = static_cast<size_t>(
        std::count_if(spans.begin(), spans.end(), [](const TextSpan& s) { return s.wmode == 1; }));
    // Unsigned on purpose: an empty page takes the horizontal path.
    if (n - 1 >= 2 * vertical) return order_horizontal(std::move(spans));
    return order_vertical_columns(std::move(spans));
}

std::vector<TextSpan> order_rotated_spans(std::vector<TextSpan> spans) {
    if (std::all_of(spans.begin(), spans.end(), is_unrotated)) return spans;
    std::vector<TextSpan> main, rotated;
    main.reserve(spans.size());
    for (TextSpan& s : spans) (is_unrotated(s) ? main : rotated).push_back(std::move(s));

    struct Group {
        float angle;
        std::vector<size_t> members;
    };
    std::vector<Group> groups;
    for (size_t i = 0; i < rotated.size(); ++i) {
        const float angle = rotated[i].rotation;
        // The angle compared is that of the group's first span, so groups don't drift: after 10,
        // 10.4 joins but 10.8 opens another. A NaN angle matches nothing and gets its own group.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return std::fabs(g.angle - angle) < 0.5f; });
        if (it == groups.end()) {
            groups.push_back({angle, {}});
            // The push may reallocate the vector, so the iterator is taken afresh.
            it = groups.end() - 1;
        }
        it->members.push_back(i);
    }
    for (Group& g : groups) {
        // Degrees to radians, negated to turn the text level. At 90 degrees the point (100, 200)
        // becomes (200, -100).
        const float c = std::cos(-g.angle * 0.017453292f);
        const float s = std::sin(-g.angle * 0.017453292f);
        const auto turned_x = [&](const TextSpan& t) { return t.x * c - t.y * s; };
        const auto turned_y = [&](const TextSpan& t) { return t.y * c + t.x * s; };
        std::stable_sort(g.members.begin(), g.members.end(), [&](size_t a, size_t b) {
            const TextSpan &sa = rotated[a], &sb = rotated[b];
            return reading_position_before(turned_y(sa), turned_x(sa), turned_y(sb), turned_x(sb));
        });
        for (const size_t i : g.members) main.push_back(std::move(rotated[i]));
    }
    return main;
}

} // namespace pdf_kiln::layout
