// Two small services on an opened document: the reference of a page by its position in the page
// tree, and the trailer's /Size, from which editors number their new objects.
#pragma once

#include <cstdint>

#include "error.hpp"
#include "object_ref.hpp"

namespace pdf_kiln {

class PdfDocument;

// The reference of the page at `index` (0-based, in page-tree order), walked from the catalog's
// /Pages. Fails with InvalidObjectType for a catalog that is no dictionary, "Catalog missing
// /Pages entry", "/Pages is not a reference", or the walk's own failure (page not found,
// circular tree, malformed node).
Result<ObjectRef> lookup_page_dict(const PdfDocument& document, uint64_t index);

// The low 32 bits of the trailer's integer /Size; 100 when the trailer is empty or its /Size is
// missing or not an integer. Never fails.
uint32_t trailer_size(const PdfDocument& document);

} // namespace pdf_kiln
