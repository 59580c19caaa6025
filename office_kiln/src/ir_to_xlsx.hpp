// A document's IR as a workbook: one sheet per section, headings and paragraphs down column A,
// tables cell by cell with their spans merged, pictures at fixed places.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ir.hpp"
#include "xlsx/write_model.hpp"

namespace office_kiln {

// Never fails: an IR without sections gives a workbook without sheets.
xlsx::XlsxWriter xlsx_from_ir(const DocumentIR& ir);

// The sheet name of the section at one-based `position`, given the names already used.
std::string sheet_name_for_section(const IrSection& section, size_t position,
                                   const std::set<std::string>& used);

// A paragraph's text cut into the texts of consecutive rows, at sentence ends or spaces.
std::vector<std::string> split_long_text(std::string_view text);

// The value of a table cell's whole text as a number, when it is one.
std::optional<double> parse_cell_number(std::string_view text);

} // namespace office_kiln
