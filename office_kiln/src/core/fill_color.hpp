// The colour of one DrawingML fill, gathered from the tags inside it: slides read their shapes'
// backgrounds and runs with it, and charts their frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/theme.hpp"
#include "core/xml.hpp"

namespace office_kiln::core {

// A colour written as six hexadecimal digits, nothing else.
inline std::optional<Rgb> strict_hex_color(std::string_view v) {
    if (v.size() != 6) return std::nullopt;
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    auto parsed = parse_hex_color(v);
    if (!parsed) return std::nullopt;
    return *parsed;
}

namespace fill_color_detail {

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One colour component of a run colour: two hexadecimal digits, or "+" and one digit (the
// lenient number syntax some writers' values have been read with).
inline std::optional<uint8_t> hex_pair(char a, char b) {
    if (a == '+') {
        const int v = hex_digit(b);
        if (v < 0) return std::nullopt;
        return static_cast<uint8_t>(v);
    }
    const int hi = hex_digit(a), lo = hex_digit(b);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<uint8_t>(hi * 16 + lo);
}

} // namespace fill_color_detail

inline std::optional<Rgb> lenient_hex_color(std::string_view v) {
    if (v.size() != 6) return std::nullopt;
    using fill_color_detail::hex_pair;
    auto r = hex_pair(v[0], v[1]), g = hex_pair(v[2], v[3]), b = hex_pair(v[4], v[5]);
    if (!r || !g || !b) return std::nullopt;
    return Rgb{*r, *g, *b};
}

// The colour of one fill (an a:solidFill, or the colour of a style reference), gathered from
// the start and empty events inside it: the first readable sRGB or system colour, with the
// modifiers after it applied, or the first scheme colour with its modifiers kept for the
// theme. An unreadable value is passed over, not an error.
struct FillColor {
    std::optional<Rgb> rgb;
    std::optional<SchemeColor> scheme;
    size_t modifiers = 0;
    bool lenient = false; // a run colour: lenient_hex_color's syntax

    bool empty() const { return !rgb && !scheme; }
    bool operator==(const FillColor&) const = default;

    void take(const xml::Event& ev) { take(ev.local_name(), ev.tag()); }

    // The same for a start or empty tag already taken apart.
    void take(std::string_view local, const xml::StartTag& tag) {
        if (local == "srgbClr" || local == "sysClr" || local == "schemeClr") {
            if (!empty()) return;
            auto v = xml::get_attr(tag, local == "sysClr" ? "lastClr" : "val");
            if (!v || !*v) return;
            if (local == "schemeClr")
                scheme = SchemeColor{std::string(**v), {}};
            else
                rgb =
                    lenient && local == "srgbClr" ? lenient_hex_color(**v) : strict_hex_color(**v);
            return;
        }
        const auto kind = color_modifier_kind(local);
        if (!kind || empty() || modifiers >= kMaxColorModifiers) return;
        auto v = xml::get_attr(tag, "val");
        if (!v || !*v) return;
        const auto n = xml::parse_plain_i64(**v);
        if (!n) return;
        const ColorModifier mod{*kind,
                                static_cast<int32_t>(std::clamp<int64_t>(*n, -1000000, 1000000))};
        ++modifiers;
        if (rgb)
            rgb = apply_color_modifiers(*rgb, {mod});
        else
            scheme->mods.push_back(mod);
    }
};

} // namespace office_kiln::core
