// Making a document smaller by its fonts: the embedded programs of the fourteen standard fonts,
// which every reader provides, are dropped from their descriptors.
#pragma once

#include <cstdint>

#include "document/document.hpp"
#include "editor/document_editor.hpp"
#include "error.hpp"

namespace pdf_kiln::host {

// Every font descriptor whose /FontName, without a subset tag, is a standard-14 name and that
// carries /FontFile, /FontFile2 or /FontFile3 is stored in `replacements` without those keys.
// `replacements` is read first for every object. Answers the number of descriptors changed;
// objects that cannot be loaded are passed over.
Result<uint64_t> unembed_standard_fonts(const PdfDocument& document, ObjectMap& replacements);

} // namespace pdf_kiln::host
