// The built-in encoding of an embedded Type 1 font program (/FontFile): the "dup code /name put"
// entries of its /Encoding array, as characters.
#pragma once

#include <optional>

#include "fonts/font_encoding.hpp"
#include "object.hpp"

namespace pdf_kiln::fonts {

// The program's built-in encoding, read from its first 64 KiB: nothing when it declares
// StandardEncoding, has no /Encoding there, or no entry names a known glyph. Never fails.
std::optional<CodeCharMap> parse_type1_builtin_encoding(ByteView program);

} // namespace pdf_kiln::fonts
