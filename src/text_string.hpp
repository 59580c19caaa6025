// PDF text strings (ISO 32000-1, 7.9.2.2) to UTF-8: byte-order marks select UTF-16 or UTF-8,
// valid UTF-8 passes unchanged, anything else is PDFDocEncoding. Never fails.
#pragma once

#include <string>

#include "object.hpp"

namespace pdf_kiln {

std::string decode_text_string(ByteView bytes);

} // namespace pdf_kiln
