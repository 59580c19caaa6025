// Spatial table detection of one page: which detectors run and in which order (the ruled-grid
// detector, grid regions, bands between long horizontal rules, text alignment), and how their
// candidates combine into the page's list of tables.
#pragma once

#include <span>
#include <vector>

#include "extractors/paths.hpp"
#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln::structure {

// Never fails; no spans or detection switched off give no table.
std::vector<ExtractedTable> detect_tables_spatial(std::span<const extractors::TextSpan> spans,
                                                  std::span<const extractors::VectorPath> paths,
                                                  const TableDetectionConfig& config);

// False only when `detect_tables_spatial` finds no table on these paths whatever the spans, so
// that a caller can skip gathering the words of a page that cannot hold a table.
bool spatial_tables_possible(std::span<const extractors::VectorPath> paths,
                             const TableDetectionConfig& config);

// Joins pieces of one table stacked on the page: same column count, left edge and width within
// `x_tolerance`, and a vertical gap of at most `gap_limit` (a small overlap allowed). Tables
// come out top first; tables without a box last and never joined.
std::vector<ExtractedTable> merge_stacked_tables(std::vector<ExtractedTable> tables,
                                                 float x_tolerance, float gap_limit);

// The tables `is_plausible_table` keeps, in order.
std::vector<ExtractedTable> keep_plausible_tables(std::vector<ExtractedTable> tables);

} // namespace pdf_kiln::structure
