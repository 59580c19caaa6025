// An Excel binary workbook as a new workbook package: every cell at its own address with its
// own type (text stays text, a number a number, a date a date cell) and number format.
#pragma once

#include "xls/workbook.hpp"
#include "xlsx/write_model.hpp"

namespace office_kiln {

// Never fails: a workbook without sheets gives a writer without sheets.
xlsx::XlsxWriter xlsx_from_xls(const xls::XlsDocument& book);

} // namespace office_kiln
