// Finding objects that the cross-reference table cannot place: a one-time scan of the file for
// object headers, and a one-time sweep of every object stream in the file.
#pragma once

#include "object.hpp"

namespace pdf_kiln {

// True when the window holds "/Type" followed by optional blanks and "/ObjStm".
bool looks_like_object_stream(ByteView window);

} // namespace pdf_kiln
