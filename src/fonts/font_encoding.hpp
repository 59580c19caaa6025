// A simple font's encoding as the font record holds it, and the /Differences glyph names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace pdf_kiln::fonts {

// One-byte code -> character.
using CodeCharMap = std::map<uint8_t, char32_t>;

// One-byte code -> glyph name, from /Differences.
using DifferencesNames = std::map<uint8_t, std::string>;

struct FontEncoding {
    enum class Kind : uint8_t {
        Standard, // a named base encoding (`name`)
        Custom,   // an explicit code -> character map (`custom`)
        Identity, // two-byte codes are glyph ids or CIDs
    };

    Kind kind = Kind::Standard;
    std::string name;   // Standard only, e.g. "WinAnsiEncoding"
    CodeCharMap custom; // Custom only

    static FontEncoding standard(std::string name) { return {Kind::Standard, std::move(name), {}}; }
    static FontEncoding custom_map(CodeCharMap map) { return {Kind::Custom, {}, std::move(map)}; }
    static FontEncoding identity() { return {Kind::Identity, {}, {}}; }

    bool operator==(const FontEncoding&) const = default;
};

} // namespace pdf_kiln::fonts
