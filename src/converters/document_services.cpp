/*
 * Copies the bytes first, so the caller's buffer may go once this returns.
 */
#include "converters/document_services.hpp"

#include "source.hpp"

namespace pdf_kiln {

Result<std::unique_ptr<PdfDocument>> open_document_from_bytes(ByteView bytes) {
    return PdfDocument::open(PdfSource::memory(Bytes(bytes.begin(), bytes.end())));
}

} // namespace pdf_kiln
