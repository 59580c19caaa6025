// Embedded fonts of WordprocessingML packages are stored obfuscated: the first 32 bytes of the
// font program XORed with a 16-byte key that the font table gives as a GUID ("w:fontKey").
// The operation is its own inverse, so the same routine writes and reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/opc.hpp"

namespace office_kiln::docx {

using FontKey = std::array<uint8_t, 16>;

// The key of a GUID text, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, hex
// digits in either case): the bytes of its 32 hexadecimal digits taken from the last pair to
// the first. None for any other text.
std::optional<FontKey> parse_font_key(std::string_view guid);
// A braced upper-case GUID for the font, derived from its name and program, so the same
// document is written to the same bytes.
std::string make_font_key(std::string_view name, std::span<const uint8_t> data);
// XORs the first 32 bytes (fewer for a shorter program) with the key, twice over.
void xor_font_header(std::span<uint8_t> data, const FontKey& key);

using FontKeyMap = std::unordered_map<core::PartName, FontKey, core::PartNameHash>;

// The keys of the package's obfuscated fonts by font part, from the "w:fontKey" of the embed
// elements of the font table that the main part's relationships name. Fonts are optional to a
// reader: a missing or unreadable font table, or an entry whose key or part does not resolve,
// gives no key.
FontKeyMap read_font_keys(core::OpcPackage& package, const core::PartName& main,
                          const core::Relationships& main_rels);

} // namespace office_kiln::docx
