#include "pipeline/reading_order/xycut.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "pipeline/reading_order/xycut_headings.hpp"
#include "pipeline/reading_order/xycut_projection.hpp"
#include "pipeline/reading_order/xycut_prose.hpp"
#include "pipeline/span_order.hpp"

namespace pdf_kiln::pipeline::reading_order {

namespace {

constexpr size_t kProseMinSpans = 6;
constexpr size_t kDensityMinSpans = 3;
constexpr float kNarrowRegion = 10.0f;
constexpr size_t kDensityMinRows = 3;
constexpr size_t kShortBlockRows = 7;
constexpr float kLeftAlignTolerance = 10.0f;
constexpr float kGutterClusterRadius = 20.0f;
constexpr float kDenseRowExtent = 0.6f;
constexpr float kDenseRowCoverage = 0.8f;

// How many sorted values lie within `radius` of the value that gathers the most of them.
size_t most_within(std::vector<float> values, float radius) {
    std::sort(values.begin(), values.end(), x_reads_before); // ascending, NaN last
    size_t best = 0, lo = 0, hi = 0;
    for (size_t k = 0; k < values.size() && !std::isnan(values[k]); ++k) {
        const float v = values[k];
        while (values[lo] < v - radius) ++lo;
        if (hi < k) hi = k;
        while (hi < values.size() && values[hi] <= v + radius) ++hi;
        best = std::max(best, hi - lo);
    }
    return best;
}

enum class Density { Leaf, Cut };

// Whether a region is one block of text that must not be cut: a narrow strip, a short block
// whose lines share no left edge, or a paragraph whose lines mostly run across the region
// (unless its rows show a consistent gutter).
Density density_test(const XYCutStrategy& strategy, const Region& region) {
    const float width = region.box.width();
    if (width <= kNarrowRegion) return Density::Leaf;
    const RowTable& rows = region.rows;
    const size_t n_rows = rows.size();
    if (n_rows < kDensityMinRows) return Density::Cut;

    std::vector<float> gutters, row_lefts;
    for (size_t r = 0; r < n_rows; ++r) {
        const std::span<const RowEntry> row = rows.row(r);
        float least = FLT_MAX;
        for (const RowEntry& e : row) least = std::fmin(least, e.x);
        row_lefts.push_back(least);
        for (size_t k = 1; k < row.size(); ++k) {
            const RowEntry& prev = row[k - 1];
            const RowEntry& next = row[k];
            if (prev.leads_numbered_line(k - 1)) continue;
            // Boxes that overlap may still leave a gap after the text they really hold.
            float edge = prev.right;
            float gap = next.x - edge;
            if (gap < 0) {
                edge = prev.est;
                gap = next.x - edge;
            }
            if (gap >= strategy.min_gap) gutters.push_back((edge + next.x) * 0.5f);
        }
    }

    const size_t aligned = most_within(row_lefts, kLeftAlignTolerance);
    const float half = float(n_rows) * 0.5f;
    if (n_rows < kShortBlockRows && half > float(aligned)) return Density::Leaf;
    if (!gutters.empty() && float(aligned) >= half) {
        const size_t threshold = std::max<size_t>(n_rows / 5, 3);
        if (most_within(gutters, kGutterClusterRadius) >= threshold) return Density::Cut;
    }

    size_t dense = 0;
    for (size_t r = 0; r < n_rows; ++r) {
        const std::span<const RowEntry> row = rows.row(r);
        float least = FLT_MAX, greatest = -FLT_MAX;
        for (const RowEntry& e : row) {
            least = std::fmin(least, e.x);
            greatest = std::fmax(greatest, e.right);
        }
        const float extent = greatest - least;
        if (!(extent >= kDenseRowExtent * width)) continue;
        float covered = 0, coverage_end = -FLT_MAX;
        for (const RowEntry& e : row) {
            const float start = std::max(e.x, coverage_end);
            const float end = std::min(e.est, greatest);
            if (end > start) {
                covered += end - start;
                coverage_end = end;
            }
        }
        if (covered >= kDenseRowCoverage * extent) ++dense;
    }
    return 2 * dense < n_rows ? Density::Cut : Density::Leaf;
}

// How one level divides its region; decided before the recursion so that the level's row
// tables are gone by then.
std::optional<CutParts> divide(const XYCutStrategy& strategy, std::span<const CutSpan> spans,
                               const RegionIndices& indices) {
    const size_t n = indices.size();
    const Region region(spans, indices);
    if (n >= kProseMinSpans) {
        const bool prose = prose_flag(region);
        if (std::optional<CutParts> parts = prose_split(strategy, region, prose)) return parts;
    }
    if (n >= kDensityMinSpans && density_test(strategy, region) == Density::Leaf)
        return std::nullopt;

    std::optional<CutParts> parts = strategy.column_cut_first ? column_cut(strategy, spans, indices)
                                                              : band_cut(strategy, spans, indices);
    if (!parts)
        parts = strategy.column_cut_first ? band_cut(strategy, spans, indices)
                                          : column_cut(strategy, spans, indices);
    return parts;
}

// Each level owns its indices and lets them go once they are divided, so the lists alive along
// the recursion are the parts still waiting, which are disjoint: memory stays linear in the
// page however lopsided the cuts.
void cut_region(const XYCutStrategy& strategy, std::span<const CutSpan> spans,
                RegionIndices indices, uint32_t depth, Leaves& out) {
    const size_t n = indices.size();
    if (n == 0) return;
    std::optional<CutParts> parts;
    if (n >= strategy.min_region_spans && depth < kMaxCutDepth)
        parts = divide(strategy, spans, indices);
    if (!parts) {
        out.push_back(sort_leaf_indices(spans, indices));
        return;
    }
    indices = RegionIndices();
    cut_region(strategy, spans, std::move(parts->first), depth + 1, out);
    cut_region(strategy, spans, std::move(parts->second), depth + 1, out);
}

} // namespace

RegionIndices sort_leaf_indices(std::span<const CutSpan> spans, const RegionIndices& indices) {
    RegionIndices sorted = indices;
    std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
        if (y_reads_before(spans[a].y, spans[b].y)) return true;
        if (y_reads_before(spans[b].y, spans[a].y)) return false;
        return x_reads_before(spans[a].x, spans[b].x);
    });
    return sorted;
}

Leaves xy_cut_region(const XYCutStrategy& strategy, std::span<const CutSpan> spans,
                     const RegionIndices& indices, uint32_t depth) {
    Leaves out;
    cut_region(strategy, spans, RegionIndices(indices), depth, out);
    return out;
}

Leaves XYCutStrategy::page_leaves(std::span<const TextSpan> spans) const {
    std::vector<CutSpan> cut = cut_spans_of(spans);
    if (!careful_columns)
        for (CutSpan& s : cut) s.line_number = false;
    const std::vector<HeadingBlock> blocks = group_heading_blocks(spans);
    if (blocks.empty()) {
        RegionIndices all(cut.size());
        std::iota(all.begin(), all.end(), size_t{0});
        Leaves leaves;
        cut_region(*this, cut, std::move(all), 0, leaves);
        return leaves;
    }

    // Cut the page with each heading stood in for by one span, then put the heading's own
    // spans back in its place, in the order they were grouped.
    const CollapsedPage<CutSpan> collapsed = collapse_heading_blocks(cut, blocks);
    RegionIndices all(collapsed.spans.size());
    std::iota(all.begin(), all.end(), size_t{0});
    Leaves leaves;
    cut_region(*this, collapsed.spans, std::move(all), 0, leaves);
    for (RegionIndices& leaf : leaves) {
        RegionIndices expanded;
        expanded.reserve(leaf.size());
        for (size_t c : leaf)
            expanded.insert(expanded.end(), collapsed.mapping[c].begin(),
                            collapsed.mapping[c].end());
        leaf = std::move(expanded);
    }
    return leaves;
}

Result<std::vector<OrderedSpan>> XYCutStrategy::apply(std::vector<TextSpan> spans,
                                                      const ReadingOrderContext&) const {
    const Leaves leaves = page_leaves(spans);
    std::vector<OrderedSpan> out;
    out.reserve(spans.size());
    std::vector<bool> taken(spans.size(), false);
    for (size_t k = 0; k < leaves.size(); ++k) {
        for (size_t i : leaves[k]) {
            if (taken[i]) continue;
            taken[i] = true;
            OrderedSpan o =
                OrderedSpan::make(std::move(spans[i]), out.size(), OrderingSource::XYCut);
            o.block_id = k;
            out.push_back(std::move(o));
        }
    }
    return out;
}

} // namespace pdf_kiln::pipeline::reading_order
