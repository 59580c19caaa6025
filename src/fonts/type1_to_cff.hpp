// A plain Type 1 program (/FontFile) rewritten as a CFF program inside a minimal OpenType
// wrapper, so that an office package can carry it: word processors take TrueType and OpenType
// faces only. The outlines are read through FreeType and written as Type 2 charstrings in
// units of a thousandth of the em, without hints; glyph names, the program's built-in encoding
// and the advance widths are kept.
#pragma once

#include <optional>

#include "object.hpp"

namespace pdf_kiln::fonts {

// True for a program in the Type 1 font format (cleartext "%!" or a PFB segment header).
bool is_type1_program(ByteView program);

// The OpenType file, or nothing when FreeType is missing, cannot read the program, or the
// program holds no glyph. `name` is the font's name in the CFF (characters a PostScript name
// cannot hold are dropped) and the family its name table gives. .notdef is glyph 0; the glyphs the
// built-in encoding names follow in the order of their first code, then the rest in the program's
// order.
std::optional<Bytes> type1_to_opentype(ByteView program, std::string_view name);

} // namespace pdf_kiln::fonts
