// The two cuts of the recursive XY-cut, both found in a projection profile of a region's spans
// (one bin per unit of page space): the band cut through the widest empty band of the vertical
// profile (upper part, lower part), and the column cut through the widest empty strip of the
// horizontal profile, or through the deepest valley of its smoothed form, checked so that the
// two parts really are columns (left part, right part).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pipeline/reading_order/xycut_geometry.hpp"

namespace pdf_kiln::pipeline::reading_order {

class XYCutStrategy;

// Profiles longer than this are never built: the cut is refused. Absurd coordinates (a
// degenerate transformation matrix) would otherwise size the buffer.
inline constexpr uint64_t MAX_PROJECTION_SIZE = 100000;

// A run of bins, start included, end excluded.
struct Gap {
    size_t start = 0;
    size_t end = 0;
    float width() const { return float(end - start); }
    bool operator==(const Gap&) const = default;
};

// Two parts of a region in reading order, each in region order.
using CutParts = std::pair<std::vector<size_t>, std::vector<size_t>>;

// The widest run of bins below `gap_ratio` times the profile maximum that lies between the
// first and the last inked bin, after merging runs less than half of `min_gap` apart; the last
// of equally wide runs wins.
std::optional<Gap> find_widest_gap(std::span<const float> profile, float gap_ratio, float min_gap);

// (upper, lower), or none.
std::optional<CutParts> find_band_cut(std::span<const CutSpan> spans,
                                      std::span<const size_t> indices, float gap_ratio,
                                      float min_gap);
std::optional<CutParts> band_cut(const XYCutStrategy& strategy, std::span<const CutSpan> spans,
                                 std::span<const size_t> indices);
// (left, right), or none.
std::optional<CutParts> column_cut(const XYCutStrategy& strategy, std::span<const CutSpan> spans,
                                   std::span<const size_t> indices);

// The left-column spans whose estimated right edge reaches `reach`.
size_t count_spanning_lines(std::span<const size_t> left, std::span<const CutSpan> spans,
                            float reach);

} // namespace pdf_kiln::pipeline::reading_order
