// Just enough of a Compact Font Format program (Adobe Technical Note 5176), bare or inside an
// OpenType wrapper, to give the font record its built-in encoding as characters and its
// code -> glyph map under the PDF encoding; and a minimal OpenType file around a bare CFF
// program so that a general font parser can read it. Malformed programs give no map, never an
// error: the code-to-Unicode chain then uses its other sources.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fonts/font_encoding.hpp"
#include "object.hpp"

namespace pdf_kiln::fonts {

// One-byte code -> glyph id.
using CodeGlyphMap = std::map<uint8_t, uint16_t>;

// The "CFF " table of an OpenType wrapper ("OTTO" or 00 01 00 00), when it lies inside the
// program.
std::optional<ByteView> find_cff_table(ByteView program);

// The program's built-in encoding as code -> character (glyph names through the glyph list).
// Nothing for the predefined Standard and Expert encodings, unless a custom charset of a
// Standard-encoded program names its glyphs (then the glyph id is taken as the code).
std::optional<CodeCharMap> parse_cff_builtin_encoding(ByteView program);

// The program's own code -> glyph map: its custom encoding, or the Standard encoding resolved
// through a custom charset.
std::optional<CodeGlyphMap> cff_builtin_code_to_gid(ByteView program);

// Code -> glyph under the font's PDF encoding and /Differences names, matched by glyph name
// against the program's charset; falls back to `cff_builtin_code_to_gid`.
std::optional<CodeGlyphMap> cff_code_to_gid(ByteView program, const FontEncoding& encoding,
                                            const DifferencesNames& differences_names);

// Glyph names by glyph id through the charset of a CFF program that names its glyphs (not
// CID-keyed), bare or in an OpenType wrapper, as a font engine answers them: the empty string
// for a glyph whose name is missing. Nothing when the program does not read in full, or uses
// a predefined Expert charset.
std::optional<std::vector<std::string>> cff_glyph_names(ByteView program);

// CID -> glyph id through the charset of a CID-keyed CFF program (one with a ROS entry, bare or
// in an OpenType wrapper), whose charset gives each glyph's CID; a subset keeps a font's CIDs
// under glyph ids of its own. Nothing for a program that is not CID-keyed or does not read in
// full.
std::optional<std::unordered_map<uint16_t, uint16_t>> cff_cid_glyphs(ByteView program);

// A minimal OpenType file (head, hhea, maxp and the CFF table unchanged at offset 176) around
// a bare CFF program: 176 + cff.size() bytes. `glyph_count` goes into maxp: a table rebuilt
// later (hmtx) covers that many glyphs. Without it, the program's own count (its CharStrings
// INDEX), else 256.
Bytes wrap_cff_in_opentype(ByteView cff, std::optional<uint16_t> glyph_count = std::nullopt);

} // namespace pdf_kiln::fonts
