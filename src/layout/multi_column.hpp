// Whether the spans of a page stand in two or more side-by-side columns. A cascade of cheap
// geometric tests first (a clean vertical gap in the projection, peaks of line starts), then
// statistical ones (a centre histogram with aligned left edges, a gutter that recurs row after
// row). It only answers; spans are never changed.
#pragma once

#include <cstdint>
#include <span>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

bool is_multi_column_page(std::span<const TextSpan> spans);

// The last stage: a gap at one x position, row after row, that splits the text in two.
// `median_centre` is the median of the span centres; spans centred more than 5000 away from it
// are left out.
bool has_consistent_row_gutter(float median_centre, std::span<const TextSpan> spans);

// A side of a vertical line x: Left holds the spans centred before it, Right the rest.
enum class ColumnSide : uint8_t { Left = 0, Right = 1 };

// Over the spans of one side of the midline (outliers left out), the share of their left edges
// that form the longest chain of sorted edges in which each step is at most `tolerance`: 1.0
// for a single edge, 0.0 for none.
float left_edge_alignment_share(std::span<const TextSpan> spans, float median_centre, float midline,
                                ColumnSide side, float tolerance);

// Spans (outliers left out) whose centre lies left of the midline.
uint64_t count_left_of_midline(std::span<const TextSpan> spans, float median_centre, float midline);

} // namespace pdf_kiln::layout
