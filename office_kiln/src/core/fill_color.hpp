// The colour of one DrawingML fill, gathered from the tags inside it: slides read their shapes'
// backgrounds and runs with it, and charts their frames.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/hex_digit.hpp"
#include "core/theme.hpp"
#include "core/xml.hpp"

namespace office_kiln::core {

// A colour written as six hexadecimal digits, nothing else.
inline std::optional<Rgb> strict_hex_color(std::string_view v) {
    auto parsed = parse_hex_color(v);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// A number as a chart writes it: a decimal, with white space about it and a leading "+"
// allowed.
inline std::optional<double> parse_chart_number(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

namespace fill_color_detail {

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
//
// Slides and charts read the modifiers of an sRGB colour as they always have, and the two
// differ: a slide's values are whole numbers, kept to ±1e6, each applied as it comes and the
// colour rounded to bytes after each; a chart frame's (`chart_values`) are decimals taken to
// their whole part, those past ±1e7 passed over, all applied to the base colour at once.
struct FillColor {
    std::optional<Rgb> rgb; // with the modifiers read so far
    std::optional<SchemeColor> scheme;
    size_t modifiers = 0;
    bool lenient = false;                // a run colour: lenient_hex_color's syntax
    bool chart_values = false;           // a chart frame's colour
    std::optional<Rgb> base;             // the sRGB or system colour as written
    std::vector<ColorModifier> rgb_mods; // with `chart_values`, its modifiers

    bool empty() const { return !rgb && !scheme; }
    bool operator==(const FillColor&) const = default;

    void take(const xml::Event& ev) { take(ev.local_name(), ev.tag()); }

    // The same for a start or empty tag already taken apart.
    void take(std::string_view local, const xml::StartTag& tag) {
        if (local == "srgbClr" || local == "sysClr" || local == "schemeClr") {
            if (!empty()) return;
            auto v = value_of(tag, local == "sysClr" ? "lastClr" : "val");
            if (!v) return;
            if (local == "schemeClr")
                scheme = SchemeColor{std::string(*v), {}};
            else
                rgb = lenient && local == "srgbClr" ? lenient_hex_color(*v) : strict_hex_color(*v);
            base = rgb;
            return;
        }
        const auto kind = color_modifier_kind(local);
        if (!kind || empty() || modifiers >= kMaxColorModifiers) return;
        auto v = value_of(tag, "val");
        if (!v) return;
        std::optional<ColorModifier> mod;
        if (chart_values) {
            if (const auto n = parse_chart_number(*v); n && std::abs(*n) <= 1e7)
                mod = ColorModifier{*kind, static_cast<int32_t>(*n)};
        } else if (const auto n = xml::parse_plain_i64(*v)) {
            mod = ColorModifier{*kind,
                                static_cast<int32_t>(std::clamp<int64_t>(*n, -1000000, 1000000))};
        }
        if (!mod) return;
        ++modifiers;
        if (!rgb) {
            scheme->mods.push_back(*mod);
        } else if (chart_values) {
            rgb_mods.push_back(*mod);
            rgb = apply_color_modifiers(*base, rgb_mods);
        } else {
            rgb = apply_color_modifiers(*rgb, {*mod});
        }
    }

private:
    // An attribute's value; a slide's is none when it is missing or unreadable, a chart's then
    // empty.
    std::optional<std::string> value_of(const xml::StartTag& tag, std::string_view name) const {
        if (chart_values) {
            // A chart's attributes are sought by their local name and unescaped.
            auto v = xml::get_attr_local_unescaped(tag, name);
            if (!v || !*v) return std::string();
            return std::move(**v);
        }
        auto v = xml::get_attr(tag, name);
        if (!v || !*v) return std::nullopt;
        return std::string(**v);
    }
};

} // namespace office_kiln::core
