// Two small services on an opened document that the editor, the PDF/A repairs and the host's page
// operations share: the reference of a page by its position in the page tree, and the number from
// which an editor numbers the objects it adds.
#pragma once

#include <cstdint>

#include "error.hpp"
#include "object_ref.hpp"

namespace pdf_kiln {

class PdfDocument;

// The reference of the leaf page at `page_index` (from 0, in the order of the page tree's /Kids),
// so that a caller can load the dictionary or store a replacement under its number. Fails with the
// catalog's error, InvalidObjectType when the catalog is no dictionary, "Catalog missing /Pages
// entry", "/Pages is not a reference", or the page-tree walk's failure (page not found, a cycle, a
// malformed node).
Result<ObjectRef> lookup_page_dict(const PdfDocument& document, uint64_t page_index);

// The trailer's /Size when it is an integer that fits in 32 bits and is above every object number
// of the cross-reference data; otherwise the highest such number + 1 (1 for a document without
// any). Callers number new objects from here on, so a /Size that is missing, damaged or too small
// must never hand out the number of an object that exists. Never fails.
uint32_t trailer_size(const PdfDocument& document);

} // namespace pdf_kiln
