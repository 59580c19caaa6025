// A short PDF as a presentation that looks like its pages: one slide per page, each line of
// text a text box of styled runs where it stood, pictures, drawn regions and music staves as
// pictures in place.
#pragma once

#include "document/document.hpp"
#include "error.hpp"
#include "lib/errors.hpp"

namespace pdf_kiln::converters {

Result<Bytes> pdf_to_pptx_layout(const PdfDocument& doc);

// A writer failure as InvalidOperation "PPTX layout export: {writer's message}".
PdfError wrap_pptx_layout_error(const office_kiln::PptxError& error);

} // namespace pdf_kiln::converters
