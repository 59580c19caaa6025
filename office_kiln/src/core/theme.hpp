// A DrawingML theme part: the twelve scheme colours and the major and minor fonts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A colour modifier that follows a DrawingML colour value, in thousandths of a percent.
struct ColorModifier {
    enum class Kind : uint8_t { LumMod, LumOff, SatMod, Tint, Shade };
    Kind kind = Kind::LumMod;
    int32_t value = 0;
    bool operator==(const ColorModifier&) const = default;
};

// The modifier an element of that local name ("lumMod", "tint"...) stands for, when it is one
// this reader applies.
std::optional<ColorModifier::Kind> color_modifier_kind(std::string_view local);

// A colour applies at most this many modifiers; more are passed over.
inline constexpr size_t kMaxColorModifiers = 8;

// `c` with the modifiers applied in order: luminance and saturation in HSL, tint and shade
// towards white and black in linear light.
Rgb apply_color_modifiers(Rgb c, const std::vector<ColorModifier>& mods);

// A colour a fill names from the theme ("accent1", "tx1", "bg2"...), kept with its modifiers
// until the theme and the master's colour map are known.
struct SchemeColor {
    std::string name;
    std::vector<ColorModifier> mods;
    bool operator==(const SchemeColor&) const = default;
};

// What tx1, bg1, tx2 and bg2 stand for on a master (its p:clrMap); by default dk1, lt1, dk2
// and lt2.
struct ColorMap {
    ThemeColorSlot tx1 = ThemeColorSlot::Dk1, bg1 = ThemeColorSlot::Lt1, tx2 = ThemeColorSlot::Dk2,
                   bg2 = ThemeColorSlot::Lt2;
    bool operator==(const ColorMap&) const = default;
};

// The colour `c` names in `scheme` through `map`, modifiers applied; nothing when the scheme
// lacks it.
std::optional<Rgb> resolve_scheme_color(const SchemeColor& c, const ThemeColorScheme& scheme,
                                        const ColorMap& map);

} // namespace office_kiln::core
