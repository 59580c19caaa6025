// A PDF as a workbook that looks like its pages: one sheet "Page N" per page with the page's
// paper size, whose drawing holds each line of text as a text shape where it stood and the
// pictures, drawn regions and music staves as pictures in place. No cells are filled.
#pragma once

#include "document/document.hpp"
#include "error.hpp"

namespace pdf_kiln::converters {

Result<Bytes> pdf_to_xlsx_layout(const PdfDocument& doc);

} // namespace pdf_kiln::converters
