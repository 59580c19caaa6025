// The text of one page as a small content tree for the editor's page view: a "Document" node
// whose children are the page's text spans, with the box that encloses them.
#pragma once

#include <cstdint>

#include "error.hpp"
#include "writer/content_element.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::compliance {

// The page's laid-out spans, in order, each a text element with its text, font name, box and
// style, under a "Document" structure node whose box is their union (0, 0, 595, 842 when the
// page has no text). Fails with "Page index {} out of range (document has {} pages)" past the
// last page, and with the failures of counting pages, parsing the structure tree and
// extracting the spans.
Result<writer::ContentElement> page_text_elements(const PdfDocument& document,
                                                  uint64_t page_index);

// The part of page_text_elements after its checks.
Result<writer::ContentElement> page_document_element(const PdfDocument& document,
                                                     uint64_t page_index);

} // namespace pdf_kiln::compliance
