// The leaf pages of a document as object references, in page order, for readers that meet pages
// by reference (structure elements, article beads) and need their indices.
#pragma once

#include <vector>

#include "error.hpp"
#include "object_ref.hpp"

namespace pdf_kiln {

class PdfDocument;

// Walks the page tree from the catalog's /Pages depth first: /Type /Pages nodes visit the
// references of their /Kids in order, /Type /Page nodes are the pages. Nodes that cannot be
// loaded, are no dictionaries or have another /Type are passed over; a node reached a second
// time (a cyclic or shared /Kids) and nodes deeper than the page-tree depth limit are skipped.
// Fails only when the catalog cannot be read.
Result<std::vector<ObjectRef>> collect_page_refs(const PdfDocument& document);

} // namespace pdf_kiln
