// Bands of spans for tables found from text alignment: rows from vertical centres, columns from
// edges that several text lines share, and spans placed into the cells of a band grid.
#pragma once

#include <span>
#include <vector>

#include "extractors/text_span.hpp"
#include "structure/grid_tables.hpp"

namespace pdf_kiln::structure {

// Row bands of spans whose vertical centres lie closer than `tolerance`; top row first.
std::vector<GridBand> cluster_rows(std::span<const extractors::TextSpan> spans, float tolerance);

// Column bands at left or right edges shared by at least three text lines; each span joins the
// band nearest its left edge; left first, bands without members dropped.
std::vector<GridBand> edge_aligned_columns(std::span<const extractors::TextSpan> spans,
                                           float column_tolerance, float line_tolerance);

// Every span into the cell of its nearest column (by horizontal centre) and row (by vertical
// centre); no span is left out.
CellGrid assign_spans_to_grid(std::span<const extractors::TextSpan> spans,
                              const std::vector<GridBand>& columns,
                              const std::vector<GridBand>& rows);

} // namespace pdf_kiln::structure
