/*
 * Copies the buffer before the open moves it away, then hands the copy to the opened document.
 */
#include "document/open_from_bytes.hpp"

namespace pdf_kiln {

Result<std::unique_ptr<PdfDocument>> open_document_from_bytes(Bytes bytes) {
    Bytes copy = bytes;
    auto doc = PdfDocument::open(PdfSource::memory(std::move(bytes)));
    if (!doc) return fail(std::move(doc.error()));
    (*doc)->set_raw_bytes(std::move(copy));
    return std::move(*doc);
}

} // namespace pdf_kiln
