// Rebuilding the cross-reference table by scanning the whole file, for files whose
// cross-reference data is missing, unreadable or leads nowhere.
#pragma once

#include <utility>

#include "error.hpp"
#include "object.hpp"
#include "source.hpp"
#include "xref.hpp"

namespace pdf_kiln {

struct ReconstructedXref {
    XrefTable table; // its own trailer stays empty
    Object trailer;  // a Dictionary, or the stream whose dictionary serves as trailer
};

// Finds every object header in the file and the last trailer that names a /Root (or builds a
// minimal trailer around the catalog found by loading the lowest-numbered objects).
Result<ReconstructedXref> reconstruct_xref(PdfSource& source);

// True for a Dictionary, or a Stream, whose /Type is the name Catalog.
bool is_catalog_dict(const Object& object);

} // namespace pdf_kiln
