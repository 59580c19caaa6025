// Tables found from the alignment of text alone: over a page's text columns, and inside one
// column or band of spans.
#pragma once

#include <span>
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

} // namespace pdf_kiln::structure
