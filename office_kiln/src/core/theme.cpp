/*
 * Reads a theme's colours and fonts from XML and works out the final RGB value of a colour named
 * from it. Theme::parse runs the event loop and lends its reader to parse_color_scheme or
 * parse_font_scheme, which read on through the scheme's end tag before the loop resumes. Later,
 * resolve_scheme_color turns a name into a slot, looks the slot up and passes the colour through
 * apply_color_modifiers. That function works on channels from 0 to 1 and rounds to bytes once, at
 * the end.
 */
#include "core/theme.hpp"

#include <algorithm>
#include <cmath>

#include "core/hex_digit.hpp"
#include "core/xml.hpp"

namespace office_kiln::core {

namespace {

// The order must match ThemeColorSlot, because a name's index is cast straight to the enum:
// "accent1" is at index 4, the value of Accent1.
constexpr std::array<std::string_view, 12> kSlotNames = {
    "dk1",     "lt1",     "dk2",     "lt2",     "accent1", "accent2",
    "accent3", "accent4", "accent5", "accent6", "hlink",   "folHlink"};

bool is_start_or_empty(const xml::Event& ev) {
    return ev.kind == xml::EventKind::Start || ev.kind == xml::EventKind::Empty;
}

} // namespace

std::optional<ThemeColorSlot> theme_color_slot_from_element_name(std::string_view name) {
    for (size_t i = 0; i < kSlotNames.size(); ++i)
        if (kSlotNames[i] == name) return static_cast<ThemeColorSlot>(i);
    return std::nullopt;
}

// Uses the fixed default mapping of the four text and background names; resolve_scheme_color takes
// them from a ColorMap instead.
std::optional<ThemeColorSlot> theme_color_slot_from_scheme_name(std::string_view name) {
    if (name == "tx1") return ThemeColorSlot::Dk1;
    if (name == "bg1") return ThemeColorSlot::Lt1;
    if (name == "tx2") return ThemeColorSlot::Dk2;
    if (name == "bg2") return ThemeColorSlot::Lt2;
    return theme_color_slot_from_element_name(name);
}

CoreResult<Rgb> parse_hex_color(std::string_view text) {
    // The length check also keeps the indexing below within bounds. A leading "#" makes seven
    // characters and is refused.
    if (text.size() != 6)
        return core_fail(CoreError::malformed_xml(
            fmt::format("invalid hex color (expected 6 chars): {}", text)));
    uint8_t c[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_digit(text[2 * i]);
        const int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return core_fail(CoreError::parse_int(ParseIntErrorKind::InvalidDigit));
        // Two digits make one channel: "80" gives 8 * 16 + 0 = 128.
        c[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return Rgb{c[0], c[1], c[2]};
}

std::optional<ColorModifier::Kind> color_modifier_kind(std::string_view local) {
    using K = ColorModifier::Kind;
    if (local == "lumMod") return K::LumMod;
    if (local == "lumOff") return K::LumOff;
    if (local == "satMod") return K::SatMod;
    if (local == "tint") return K::Tint;
    if (local == "shade") return K::Shade;
    return std::nullopt;
}

namespace {

// The sRGB curve, from a stored channel value to linear light; from_linear is its inverse. Both
// have a straight segment near black and a power curve above it.
double to_linear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double from_linear(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

struct Hsl {
    double h = 0, s = 0, l = 0;
};

Hsl to_hsl(double r, double g, double b) {
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    Hsl out;
    out.l = (mx + mn) / 2;
    const double d = mx - mn;
    // A grey has no hue, and its zero spread would be a divisor below; hue and saturation stay 0.
    if (d <= 0) return out;
    out.s = out.l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    // Hue is counted in sixths of a turn from the largest channel. Adding 6 keeps it from going
    // negative: (1, 0, 0.5) gives -0.5 + 6 = 5.5, then 5.5 / 6, about 0.917.
    if (mx == r)
        out.h = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g)
        out.h = (b - r) / d + 2;
    else
        out.h = (r - g) / d + 4;
    out.h /= 6;
    return out;
}

// One channel's value at hue position t: it climbs from p to q over the first sixth, holds q until
// one half, falls back by two thirds and then stays at p. Callers shift the hue by a third at
// most, so a single wrap is enough.
double hue_part(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

void from_hsl(const Hsl& c, double& r, double& g, double& b) {
    if (c.s <= 0) {
        r = g = b = c.l;
        return;
    }
    // q is the largest channel and p the smallest, with l halfway between. For l = 0.5 and s = 1,
    // q is 1 and p is 0.
    const double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
    const double p = 2 * c.l - q;
    r = hue_part(p, q, c.h + 1.0 / 3);
    g = hue_part(p, q, c.h);
    b = hue_part(p, q, c.h - 1.0 / 3);
}

} // namespace

Rgb apply_color_modifiers(Rgb c, const std::vector<ColorModifier>& mods) {
    double ch[3] = {c.r / 255.0, c.g / 255.0, c.b / 255.0};
    for (size_t i = 0; i < mods.size() && i < kMaxColorModifiers; ++i) {
        // 100000 stands for 100%, so 75000 becomes 0.75. Negative values survive here because an
        // offset may darken.
        const double v = std::clamp(mods[i].value / 100000.0, -1.0, 10.0);
        switch (mods[i].kind) {
        case ColorModifier::Kind::Tint:
        case ColorModifier::Kind::Shade:
            for (double& x : ch) {
                const double lin = to_linear(x);
                // Tint and shade take f as the share of the colour kept, so it has to lie between
                // 0 and 1. Shading white with 50000 gives 0.5 in linear light, which is stored as
                // about 0.735, or 188.
                const double f = std::clamp(v, 0.0, 1.0);
                x = from_linear(mods[i].kind == ColorModifier::Kind::Tint ? lin * f + (1 - f)
                                                                          : lin * f);
            }
            break;
        // The luminance and saturation kinds go through HSL one at a time, so their order matters.
        // Black with lumMod 75000 then lumOff 25000 ends at l = 0.25, or 64; the other way round
        // it ends at 0.1875, or 48.
        default: {
            Hsl h = to_hsl(ch[0], ch[1], ch[2]);
            if (mods[i].kind == ColorModifier::Kind::LumMod) h.l *= v;
            if (mods[i].kind == ColorModifier::Kind::LumOff) h.l += v;
            if (mods[i].kind == ColorModifier::Kind::SatMod) h.s *= v;
            // Clamping after each modifier means an overshoot is cut off before the next one
            // applies.
            h.l = std::clamp(h.l, 0.0, 1.0);
            h.s = std::clamp(h.s, 0.0, 1.0);
            from_hsl(h, ch[0], ch[1], ch[2]);
        }
        }
    }
    auto byte = [](double x) {
        return static_cast<uint8_t>(std::lround(std::clamp(x, 0.0, 1.0) * 255));
    };
    return Rgb{byte(ch[0]), byte(ch[1]), byte(ch[2])};
}

std::optional<Rgb> resolve_scheme_color(const SchemeColor& c, const ThemeColorScheme& scheme,
                                        const ColorMap& map) {
    // Only these four names go through the map; "dk1", "accent1" and the like name their slot
    // directly.
    std::optional<ThemeColorSlot> slot;
    if (c.name == "tx1")
        slot = map.tx1;
    else if (c.name == "bg1")
        slot = map.bg1;
    else if (c.name == "tx2")
        slot = map.tx2;
    else if (c.name == "bg2")
        slot = map.bg2;
    else
        slot = theme_color_slot_from_element_name(c.name);
    if (!slot) return std::nullopt;
    const auto it = scheme.colors.find(*slot);
    if (it == scheme.colors.end()) return std::nullopt;
    return apply_color_modifiers(it->second, c.mods);
}

CoreResult<ThemeColorScheme> parse_color_scheme(xml::Reader& reader, const xml::StartTag& start) {
    ThemeColorScheme scheme;
    auto name = xml::get_attr(start, "name");
    if (!name) return core_fail(std::move(name.error()));
    if (*name) scheme.name = std::string(**name);
    // The slot element being read, or -1 outside any.
    int current = -1;
    // Runs until the end of "clrScheme" or of the input; at the end of input the colours found so
    // far are returned.
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == xml::EventKind::Eof) break;
        const std::string_view local = ev->local_name();
        if (is_start_or_empty(*ev)) {
            if (auto slot = theme_color_slot_from_element_name(local)) {
                current = static_cast<int>(*slot);
                continue;
            }
            // Colour elements count only once a slot element has been seen, since the slot is the
            // key they are stored under.
            if (current < 0) continue;
            const xml::StartTag tag = ev->tag();
            std::optional<std::string_view> value;
            if (local == "srgbClr") {
                if (auto v = xml::required_attr(tag, "val")) value = *v;
            } else if (local == "sysClr") {
                if (auto v = xml::get_attr(tag, "lastClr"); v && *v) value = **v;
            }
            // A missing or unreadable colour leaves the slot out of the map instead of failing the
            // theme, and resolve_scheme_color then returns nothing for it.
            if (value)
                if (auto rgb = parse_hex_color(*value))
                    scheme.colors[static_cast<ThemeColorSlot>(current)] = *rgb;
        } else if (ev->kind == xml::EventKind::End) {
            if (local == "clrScheme") break;
            if (theme_color_slot_from_element_name(local)) current = -1;
        }
    }
    return scheme;
}

CoreResult<ThemeFontScheme> parse_font_scheme(xml::Reader& reader, const xml::StartTag& start) {
    ThemeFontScheme scheme;
    auto name = xml::get_attr(start, "name");
    if (!name) return core_fail(std::move(name.error()));
    if (*name) scheme.name = std::string(**name);
    // Points at the font set being filled inside the local scheme, and is null outside "majorFont"
    // and "minorFont", where typefaces are ignored.
    ThemeFontSet* current = nullptr;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == xml::EventKind::Eof) break;
        const std::string_view local = ev->local_name();
        if (is_start_or_empty(*ev)) {
            if (local == "majorFont") {
                current = &scheme.major;
            } else if (local == "minorFont") {
                current = &scheme.minor;
            } else if (current && (local == "latin" || local == "ea" || local == "cs")) {
                auto face = xml::get_attr(ev->tag(), "typeface");
                if (!face || !*face) continue;
                const std::string value(**face);
                // The Latin face is stored even when empty, while an empty "ea" or "cs" face
                // leaves its optional unset.
                if (local == "latin")
                    current->latin = value;
                else if (!value.empty())
                    (local == "ea" ? current->ea : current->cs) = value;
            }
        } else if (ev->kind == xml::EventKind::End) {
            if (local == "majorFont" || local == "minorFont")
                current = nullptr;
            else if (local == "fontScheme")
                break;
        }
    }
    return scheme;
}

CoreResult<Theme> Theme::parse(std::string_view text) {
    Theme theme;
    std::optional<ThemeColorScheme> colors;
    std::optional<ThemeFontScheme> fonts;
    xml::Reader reader(text, xml::office_reader_settings());
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == xml::EventKind::Eof) break;
        // Empty elements are passed over: an empty scheme has no end tag, so its parser would read
        // on through what follows.
        if (ev->kind != xml::EventKind::Start) continue;
        const std::string_view local = ev->local_name();
        const xml::StartTag tag = ev->tag();
        if (local == "theme") {
            if (auto n = xml::get_attr(tag, "name"); n && *n) theme.name = std::string(**n);
        } else if (local == "clrScheme") {
            auto s = parse_color_scheme(reader, tag);
            if (!s) return core_fail(std::move(s.error()));
            // If a scheme occurs twice, the later one replaces the earlier.
            colors = std::move(*s);
        } else if (local == "fontScheme") {
            auto s = parse_font_scheme(reader, tag);
            if (!s) return core_fail(std::move(s.error()));
            fonts = std::move(*s);
        }
    }
    if (!colors) return core_fail(CoreError::malformed_xml("theme missing clrScheme"));
    if (!fonts) return core_fail(CoreError::malformed_xml("theme missing fontScheme"));
    theme.color_scheme = std::move(*colors);
    theme.font_scheme = std::move(*fonts);
    return theme;
}

} // namespace office_kiln::core
