// Opening a PDF held in memory, for the callers that have the whole file as bytes (conversions,
// the editor, the PDF/A conversion) and want it back from the document afterwards.
#pragma once

#include "document/document.hpp"
#include "error.hpp"

namespace pdf_kiln {

// The document read from `bytes`; its raw_bytes() hold a copy of exactly those bytes. The error
// of the opening comes back unchanged.
Result<std::unique_ptr<PdfDocument>> open_document_from_bytes(Bytes bytes);

} // namespace pdf_kiln
