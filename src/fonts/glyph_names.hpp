// Glyph names to characters (ISO 32000-1, 9.10.2): the Adobe Glyph List, a supplementary list
// of names that mathematical and symbol fonts use, and the uniXXXX / uXXXX[XX] conventions.
// Used for /Differences names, Type 1 built-in encodings, CFF charsets and embedded glyph
// names. Pure: static tables only, no allocation on a table hit.
#pragma once

#include <optional>
#include <string_view>

namespace pdf_kiln::fonts {

// The full glyph-name lookup, first match wins: the Adobe Glyph List, the supplementary list,
// "uniXXXX", "u" followed by hexadecimal digits, the first piece of a name joined by "_" (f_i
// gives f), and finally `glyph_name_to_text` when it gives a single character. An unknown name
// gives nothing and a debug record.
std::optional<char32_t> glyph_name_to_unicode(std::string_view name);

// The Adobe Glyph List alone.
std::optional<char32_t> adobe_glyph_list_lookup(std::string_view name) noexcept;

} // namespace pdf_kiln::fonts
