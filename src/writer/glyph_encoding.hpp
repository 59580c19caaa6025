// Text to the glyph ids of an embedded TrueType or OpenType font, for hex strings shown with an
// Identity-H composite font. Characters the font lacks fall back to the plain letter or digit of
// a mathematical alphanumeric, then to the ASCII look-alike of typographic punctuation.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fonts/truetype_parser.hpp"

namespace pdf_kiln::writer {

// The glyph of `c` in `font`, with the fallbacks above; nothing when none applies.
std::optional<uint16_t> glyph_for_char(const fonts::TrueTypeFont& font, char32_t c);

// One code per character of `text`: its glyph id, 0 where the font has none. Every character
// that found a glyph is recorded in the font as used (the character as written, with its
// glyph), which later decides the font's subset, widths and ToUnicode map. A character whose
// glyph another character drew first gets a code of its own instead (the font's
// `alias_codes`), so that both extract as themselves.
std::vector<uint16_t> encode_text_glyphs(fonts::TrueTypeFont& font, std::string_view text);

// The code that draws `c`, which the font has no glyph for, with the missing-glyph box
// (glyph 0) while its ToUnicode entry still gives `c`: text that no installed face can show
// is at least not lost.
uint16_t encode_missing_glyph(fonts::TrueTypeFont& font, char32_t c);

} // namespace pdf_kiln::writer
