// The document information dictionary read into its eight texts.
#pragma once

#include "editor/document_editor.hpp"
#include "object.hpp"

namespace pdf_kiln::converters {

// The string entries Title, Author, Subject, Keywords, Creator, Producer, CreationDate and
// ModDate as text; an entry of another kind (a reference included: nothing is loaded here) is
// absent. Anything but a dictionary or a stream gives the empty metadata.
DocumentMetadata parse_info_dict(const Object& info);

} // namespace pdf_kiln::converters
