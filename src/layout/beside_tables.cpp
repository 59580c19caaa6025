/*
 * Judges the column layout from where rows of text begin. Spans centred outside every table box
 * are grouped into rows, each row keeps its leftmost edge, and the sorted edges are split into
 * clusters. Too little text to judge counts as a single column.
 */
#include "layout/beside_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "layout/span_metrics.hpp"

namespace pdf_kiln::layout {

namespace {

// A table's box widened by 2 on three sides and by 14 above, where its caption stands.
bool inside(const PageRect& t, float cx, float cy) {
    return cx >= t.x - 2.0f && cx <= t.x + t.width + 2.0f && cy >= t.y - 2.0f &&
           cy <= t.y + t.height + 14.0f;
}

} // namespace

bool is_single_column_outside_boxes(std::span<const TextSpan> spans,
                                    std::span<const PageRect> table_boxes) {
    // Row (two units high) to the smallest left edge in it.
    std::map<int32_t, float> row_left;
    size_t outside = 0;
    for (const TextSpan& s : spans) {
        // Written as a negation so that a NaN width is skipped too.
        if (!(s.width > 0) || !detail::has_visible_text(s.text)) continue;
        const float cx = s.x + 0.5f * s.width, cy = s.y + 0.5f * s.height;
        if (std::any_of(table_boxes.begin(), table_boxes.end(),
                        [&](const PageRect& t) { return inside(t, cx, cy); }))
            continue;
        ++outside;
        // Baselines 700.4 and 699.6 halve to 350.2 and 349.8 and share row 350.
        auto [it, fresh] = row_left.try_emplace(detail::round_to_i32(s.y * 0.5f),
                                                std::numeric_limits<float>::infinity());
        if (s.x < it->second) it->second = s.x;
    }
    if (outside < 8) return true;

    std::vector<float> lefts;
    for (const auto& [row, left] : row_left)
        if (std::isfinite(left)) lefts.push_back(left);
    if (lefts.size() < 6) return true;

    std::sort(lefts.begin(), lefts.end());
    size_t largest = 0, run = 0;
    // Each edge is compared with its neighbour, so edges 50, 60, 70, 300 give runs 1, 2, 3, 1.
    for (size_t i = 0; i < lefts.size(); ++i) {
        run = (i > 0 && lefts[i] - lefts[i - 1] > 12.0f) ? 1 : run + 1;
        largest = std::max(largest, run);
    }
    // Of ten rows, eight in one cluster pass and six do not.
    return float(largest) >= 0.7f * float(lefts.size());
}

} // namespace pdf_kiln::layout
