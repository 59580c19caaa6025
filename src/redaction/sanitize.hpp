// Sanitising: the document's metadata leaves the edited document (the information dictionary,
// the XMP streams of the catalog, of pages and of other objects, the authors of markup
// annotations and the editor's pending metadata) together with the objects only it used.
// Actions and attachments are content, not metadata, and stay.
#pragma once

#include <cstdint>

#include "editor/document_editor.hpp"
#include "error.hpp"

namespace pdf_kiln {

struct SanitizeReport {
    uint64_t items_removed = 0; // /Metadata entries removed
    uint64_t bytes_removed_estimate = 0;
};

// Fails with "Missing catalog reference" or "Catalog is not a dictionary" before changing
// anything; otherwise stores the changed objects in the editor and marks the dropped ones.
Result<SanitizeReport> sanitize_document(DocumentEditor& editor, const ScrubOptions& options);

} // namespace pdf_kiln
