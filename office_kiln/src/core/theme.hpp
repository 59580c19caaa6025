// A DrawingML theme part: the twelve scheme colours and the major and minor fonts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/xml/reader.hpp"
#include "lib/errors.hpp"

namespace office_kiln::core {

enum class ThemeColorSlot : uint8_t {
    Dk1,
    Lt1,
    Dk2,
    Lt2,
    Accent1,
    Accent2,
    Accent3,
    Accent4,
    Accent5,
    Accent6,
    Hlink,
    FolHlink,
};

// The names that document markup uses ("accent1", also "tx1", "bg1", "tx2", "bg2").
std::optional<ThemeColorSlot> theme_color_slot_from_scheme_name(std::string_view name);
// The element names inside "clrScheme" ("dk1" ... "folHlink").
std::optional<ThemeColorSlot> theme_color_slot_from_element_name(std::string_view name);

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct ThemeColorScheme {
    std::string name;
    std::map<ThemeColorSlot, Rgb> colors; // only the slots the part defines readably
};

struct ThemeFontSet {
    std::string latin;
    std::optional<std::string> ea;
    std::optional<std::string> cs;
};

struct ThemeFontScheme {
    std::string name;
    ThemeFontSet major;
    ThemeFontSet minor;
};

struct Theme {
    std::string name;
    ThemeColorScheme color_scheme;
    ThemeFontScheme font_scheme;

    static CoreResult<Theme> parse(std::string_view xml);
};

// Read the scheme whose start tag was just read.
CoreResult<ThemeColorScheme> parse_color_scheme(xml::Reader& reader, const xml::StartTag& start);
CoreResult<ThemeFontScheme> parse_font_scheme(xml::Reader& reader, const xml::StartTag& start);

// "RRGGBB" in hexadecimal digits of either case.
CoreResult<Rgb> parse_hex_color(std::string_view text);

} // namespace office_kiln::core
