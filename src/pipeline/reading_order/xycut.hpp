// Reading order by recursive XY-cut: the page is divided by vertical and horizontal cuts into
// regions; regions that cannot or must not be cut further become leaves; the reading order is
// the leaves in cut order, each read top to bottom and left to right. Multi-line headings are
// collapsed into one span before cutting so that no cut separates their lines, and two columns
// of prose on shared baselines, which leave no empty strip for a projection, are split along
// their computed gutter first.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pipeline/ordered_span.hpp"
#include "pipeline/reading_order/xycut_geometry.hpp"

namespace pdf_kiln::pipeline::reading_order {

// A region of a page: positions in the span list, in region order.
using RegionIndices = std::vector<size_t>;
using Leaves = std::vector<RegionIndices>;

// Recursion below this depth gives a leaf whatever the region holds.
inline constexpr uint32_t kMaxCutDepth = 64;

class XYCutStrategy final : public ReadingOrderStrategy {
public:
    XYCutStrategy() = default;
    XYCutStrategy(uint64_t min_region_spans_, float gap_ratio_, float min_gap_,
                  bool column_cut_first_)
        : min_region_spans(min_region_spans_), gap_ratio(gap_ratio_), min_gap(min_gap_),
          column_cut_first(column_cut_first_) {}

    // One record per span, in reading order, `block_id` the number of its leaf. The context is
    // not read; never fails.
    Result<std::vector<OrderedSpan>> apply(std::vector<TextSpan> spans,
                                           const ReadingOrderContext& context) const override;
    std::string_view name() const override { return "XYCutStrategy"; }

    // The leaves of the whole page, heading blocks kept together.
    Leaves page_leaves(std::span<const TextSpan> spans) const;

    uint64_t min_region_spans = 5; // a smaller region is one leaf
    float gap_ratio = 0.3f;        // a bin below this share of the profile maximum is empty
    float min_gap = 15.0f;         // least width of an accepted projection gap
    bool column_cut_first = true;  // try the column cut before the band cut
    // Asks more of a gutter: the numbers of a code listing's lines stay with their lines, a
    // contents line's page number says nothing of columns, and boxes that overlap by less than
    // a word space are one line running on. The plain-text page post-pass, tuned on the looser
    // rule, turns it off.
    bool careful_columns = true;
};

// Divides one region into leaves whose concatenation is its reading order. Every index must be
// below spans.size(). Never fails.
Leaves xy_cut_region(const XYCutStrategy& strategy, std::span<const CutSpan> spans,
                     const RegionIndices& indices, uint32_t depth);

// A copy of the indices sorted top of the page first (a NaN y first), then left to right (a NaN
// x last); stable.
RegionIndices sort_leaf_indices(std::span<const CutSpan> spans, const RegionIndices& indices);

} // namespace pdf_kiln::pipeline::reading_order
