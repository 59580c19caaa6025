// The kinds of handle a lane holds besides documents.
#pragma once

#include "editor/document_editor.hpp"
#include "writer/document_builder.hpp"

namespace pdf_kiln {

// A page-by-page document builder (made by `builderCreate`), created empty.
using writer::DocumentBuilder;
// One recorded page operation of a builder.
using writer::PageOp;

} // namespace pdf_kiln
