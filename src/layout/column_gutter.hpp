// Two columns of running text and the x of the gutter between them: found from one clean gap
// in the projection of the narrower spans (column gutter detection), or from a scan for a
// vertical band that almost no span crosses (the two-column split of plain text).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "extractors/text_span.hpp"
#include "layout/multi_column.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// The gutter x when the page is set in exactly two columns of text, else nothing.
std::optional<float> detect_column_gutter(std::span<const TextSpan> spans);

// Indices, in input order, of the text-bearing spans centred left of the gutter (Left) or at
// or right of it (Right). Text-bearing: visible text, 0 < width < infinity, finite x.
std::vector<size_t> collect_side_span_indices(std::span<const TextSpan> spans, float gutter,
                                              ColumnSide side);

// Row by row, whether both sides of the gutter carry comparable amounts of running text.
bool is_balanced_two_column_text(float gutter, std::span<const TextSpan> spans);

// The gutter to split plain text at: a given one unchanged, else one found by scanning for a
// free vertical band between 30% and 70% of the text width, with both sides checked to be
// columns of text. Nothing when the page is not two columns.
std::optional<float> find_two_column_split(std::optional<float> gutter,
                                           std::span<const TextSpan> spans);

} // namespace pdf_kiln::layout
