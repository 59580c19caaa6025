// The character mapper's reading of glyph names: stricter than `glyph_name_to_unicode` (no
// supplementary list, no "_" splitting, no control characters), but it also reads names with a
// suffix such as "a.sc".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pdf_kiln::fonts {

// Text of exactly one character for a glyph name, first match wins: the Adobe Glyph List; the
// part before the first "." of a name with a "." after its first byte, in the Adobe Glyph
// List; "uniXXXX"; "u" followed by 4 to 6 hexadecimal digits. Numbered forms below U+0020 or
// in U+007F-U+009F give nothing. No log.
std::optional<std::string> glyph_name_to_text(std::string_view name);

// The same as a character, without building text.
std::optional<char32_t> glyph_name_to_char(std::string_view name) noexcept;

} // namespace pdf_kiln::fonts
