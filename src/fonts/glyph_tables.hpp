// Fixed one-byte tables that need no font data: the Symbol and dingbat character tables used
// for symbolic fonts without a usable ToUnicode map, and the Latin glyph names used to name
// the glyphs of a standard-encoded code. These are the engine's own tables: they follow the
// Adobe Symbol, ITC Zapf Dingbats and Windows Latin layouts with a few deliberate departures
// (for example 0xB4 of Symbol is the division sign and 39 of the Latin names is quoteright).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pdf_kiln::fonts {

// The Symbol font's character for the low byte of a code.
std::optional<char32_t> symbol_code_to_unicode(uint8_t byte) noexcept;

// The dingbat font's character for the low byte of a code.
std::optional<char32_t> dingbat_code_to_unicode(uint8_t byte) noexcept;

// The Latin glyph name of values 32-255; nothing for every other value.
std::optional<std::string_view> latin_glyph_name(uint16_t value) noexcept;

// The glyph name at `index` (0-257) of the Macintosh standard glyph order; nothing past it.
std::optional<std::string_view> mac_standard_glyph_name(uint32_t index) noexcept;

} // namespace pdf_kiln::fonts
