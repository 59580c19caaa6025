// Cheap tests that let the text entry points skip the text extractor where no text can come
// out of a page or a form XObject.
#pragma once

#include "object.hpp"

namespace pdf_kiln {

// True when the bytes hold a BT or Do token standing between delimiters: a text object or an
// XObject invocation may be there. One forward scan, no allocation.
bool content_may_have_text(ByteView bytes);

} // namespace pdf_kiln
