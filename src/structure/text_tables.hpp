// Tables found from the alignment of text alone: over a page's text columns, and inside one
// column or band of spans.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln::structure {

// The tables of the page's text columns, left column first.
std::vector<ExtractedTable> detect_text_only_tables(std::span<const extractors::TextSpan> spans,
                                                    const TableDetectionConfig& config);

// At most one table from spans of one column or band.
std::vector<ExtractedTable> detect_tables_in_column(std::span<const extractors::TextSpan> spans,
                                                    const TableDetectionConfig& config);

// The tables of blocks of three or more lines close together, each line parted into cells by
// gaps of one and a half font sizes or more, the cells of all the lines standing in columns
// with clear gutters between them: three columns or more, or two with a column of numbers.
// Columns aligned on no edge (a sheet's numbers set right under a header set left) are found
// this way.
std::vector<ExtractedTable> detect_gap_column_tables(std::span<const extractors::TextSpan> spans,
                                                     const TableDetectionConfig& config);

// The page's text columns as x ranges, split only at gaps of at least 20 pt beside which a span
// of 80 pt or more stands; fewer than two entries mean one column.
std::vector<std::pair<float, float>>
detect_page_columns(std::span<const extractors::TextSpan> spans);

// A short number: digits with at most one point, an optional sign and an optional trailing %.
bool numeric_token(std::string_view text);

} // namespace pdf_kiln::structure
