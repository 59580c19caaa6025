// Rebuilds a TrueType/OpenType file with a new cmap table, a new hmtx table or a name table it
// lacks, so that a subset font carried from a PDF into an office document maps characters again,
// advances by the widths the PDF declared and is known to readers by the name its runs use. Pure
// byte-to-byte functions: a complete new file (fresh table directory, table checksums and head
// checkSumAdjustment) or nothing; the input never changes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "object.hpp"

namespace pdf_kiln::fonts {

// A font file with one Unicode BMP format 4 cmap subtable (platform 0, encoding 3) built from
// `char_to_glyph`, replacing any cmap. Nothing for an unusable file, a map without BMP
// characters, or a map too scattered for one format 4 subtable.
std::optional<Bytes> inject_cmap_table(ByteView font,
                                       const std::map<char32_t, uint16_t>& char_to_glyph);

// A font file whose hmtx gives every glyph the width of `widths` (thousandths of the em; 500 for
// glyphs not in the map) and a left side bearing of 0, with hhea numberOfHMetrics to match.
std::optional<Bytes> rewrite_hmtx_table(ByteView font, const std::map<uint16_t, uint16_t>& widths);

// A font file whose hhea ascender is one em (head unitsPerEm), descender and line gap kept. A
// positional page places each line's frame one font size above its baseline, and a reader puts
// the first baseline the face's ascender under the frame's top: with any other ascender the
// carried face's text stands higher or lower than the page drew it. Nothing for an unusable file
// or one whose ascender already is one em.
std::optional<Bytes> set_ascender_to_em(ByteView font);

// A font file given a name table, appended last, that names it `family` (UTF-8), style Regular,
// when it has none: a bare CFF program from a PDF, wrapped, has no name, and a reader that
// registers an embedded font under the family its name table gives (LibreOffice, through
// fontconfig) would otherwise never find it for the runs that name it. Nothing for an unusable
// file, one that already has a name table, or an empty family; a family is cut at 255 UTF-16
// units.
std::optional<Bytes> add_name_table(ByteView font, std::string_view family);

} // namespace pdf_kiln::fonts
