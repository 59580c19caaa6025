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

// Whether the left part is the line numbers of a code listing, each on the line of its code
// in the right part: at least three of the rows the parts share, and half of them, hold nothing
// but a number on the left (the others may be prose beside the listing). Such a part is no
// column, whatever gap follows it.
inline constexpr size_t kLeastLineNumbers = 3;
bool is_line_number_column(std::span<const CutSpan> spans, const CutParts& parts);

// The left-column spans whose estimated right edge reaches `reach`.
size_t count_spanning_lines(std::span<const size_t> left, std::span<const CutSpan> spans,
                            float reach);

// Of the rows that have spans in both parts (`shared`), those whose text runs on from the left
// part into the right part (`running`): the left part's last span of the row and the right
// part's first one stand no further apart than a word space. A line set in several fonts (a bold
// or code word inside it) is several spans, and the profile, which leaves a line's wide spans
// out, can show a gap between its narrow ones; a real gutter never comes that close. A row whose
// right-part text starts with a page reference (a contents line's number) is not counted.
struct RunningRows {
    size_t shared = 0;
    size_t running = 0;
};
// Without `careful`, overlapping boxes are always measured by the estimate and contents page
// numbers count like any other text.
RunningRows count_rows_running_across(std::span<const CutSpan> spans, const CutParts& parts,
                                      bool careful = true);

} // namespace pdf_kiln::pipeline::reading_order
