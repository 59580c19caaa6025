// The two symbolic standard fonts, Symbol and ZapfDingbats: which characters they draw and under
// which one-byte code of their built-in encodings. Text in these fonts is written in those codes
// (WinAnsiEncoding would select the wrong glyphs), and a character a font lacks is drawn in
// Helvetica instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pdf_kiln::writer {

enum class SymbolicFont : uint8_t { Symbol = 1, ZapfDingbats = 2 };

// Symbol or ZapfDingbats for those two standard names, nothing for any other.
std::optional<SymbolicFont> symbolic_font(std::string_view standard_name);
std::string_view symbolic_font_name(SymbolicFont font);

// The code of `c` in the font's built-in encoding, or nothing when the font has no glyph for it.
// Symbol also takes the private-use characters U+F020-U+F0FF that word processors store for
// text in their Symbol font.
std::optional<uint8_t> symbolic_font_code(SymbolicFont font, char32_t c);

} // namespace pdf_kiln::writer
