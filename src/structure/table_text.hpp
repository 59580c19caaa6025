// Tables as plain text: columns padded to their widest cell, numeric columns right-aligned, two
// spaces between columns; and the text one span gives a table cell.
#pragma once

#include <string>

#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln::structure {

// One line per row, each ended by a line feed; empty when the table has no non-empty cell.
std::string format_table_as_text(const ExtractedTable& table);

// The span's text, or, for a decimal number whose box is much wider than its glyphs (two
// numbers of neighbouring columns joined by a point), the two numbers with a space between.
std::string cell_span_text(const extractors::TextSpan& span);

} // namespace pdf_kiln::structure
