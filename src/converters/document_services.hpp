// Opening a document held in memory, shared by the converters and the editor.
#pragma once

#include <memory>

#include "document/document.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln {

// A document over its own copy of `bytes`, opened without a password.
Result<std::unique_ptr<PdfDocument>> open_document_from_bytes(ByteView bytes);

} // namespace pdf_kiln
