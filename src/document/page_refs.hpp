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
Result<std::vector<ObjectRef>> collect_page_refs_by_type(const PdfDocument& document);

// The leaves of the page tree without consulting /Type: a node with a /Kids array is an inner
// node, anything else a leaf. A node whose /Count equals its number of kids lists its kid
// references as leaves without loading them, so the usual one-level tree costs one load. A
// node reached again is skipped. Fails with the catalog's error, "Catalog missing /Pages entry"
// when /Pages is not a reference, and the first load error met.
Result<std::vector<ObjectRef>> collect_page_refs(const PdfDocument& document);

} // namespace pdf_kiln
