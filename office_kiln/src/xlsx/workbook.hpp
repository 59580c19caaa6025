// The workbook part: the sheet list, the defined names and the date system.
#pragma once

#include <string_view>

#include "lib/errors.hpp"
#include "xlsx/model.hpp"

namespace office_kiln::xlsx {

CoreResult<WorkbookInfo> parse_workbook_xml(std::string_view xml);

// True exactly for "true" and "1".
bool parse_bool_attr(std::string_view text);

} // namespace office_kiln::xlsx
