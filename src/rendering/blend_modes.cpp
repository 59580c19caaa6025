/*
 * Turns blend-mode names into enum values and computes the separable modes one channel at a time.
 * Separable names come from a table scanned in order, the four others from direct comparisons.
 * Because the separable lookup falls back to source-over, its result cannot tell an unknown name
 * from `Normal` or `Hue`; `nonseparable_blend_mode` and `is_known_blend_mode` make that
 * distinction. `blend_channel` keeps no state and expects inputs in 0..1.
 */
#include "rendering/blend_modes.hpp"

#include <algorithm>
#include <cmath>

namespace pdf_kiln::rendering {

namespace {

struct NamedMode {
    std::string_view name;
    SeparableMode mode;
};

constexpr std::array<NamedMode, 12> kSeparable{{
    {"Normal", SeparableMode::SourceOver},
    {"Multiply", SeparableMode::Multiply},
    {"Screen", SeparableMode::Screen},
    {"Overlay", SeparableMode::Overlay},
    {"Darken", SeparableMode::Darken},
    {"Lighten", SeparableMode::Lighten},
    {"ColorDodge", SeparableMode::ColorDodge},
    {"ColorBurn", SeparableMode::ColorBurn},
    {"HardLight", SeparableMode::HardLight},
    {"SoftLight", SeparableMode::SoftLight},
    {"Difference", SeparableMode::Difference},
    {"Exclusion", SeparableMode::Exclusion},
}};

// The source picks the branch: multiply by 2cs up to 0.5, screen with 2cs - 1 above. Both give cb
// at 0.5, so there is no jump. For cb 0.4 and cs 0.75, s is 0.5 and the result 0.7.
float hard_light(float cb, float cs) {
    if (cs <= 0.5f) return cb * 2.0f * cs;
    const float s = 2.0f * cs - 1.0f;
    return cb + s - cb * s; // screen
}

float soft_light(float cb, float cs) {
    if (cs <= 0.5f) return cb - (1.0f - 2.0f * cs) * cb * (1.0f - cb);
    // The polynomial and the square root meet at cb 0.25, where both give 0.5.
    const float d = cb <= 0.25f ? ((16.0f * cb - 12.0f) * cb + 4.0f) * cb : std::sqrt(cb);
    return cb + (2.0f * cs - 1.0f) * (d - cb);
}

} // namespace

SeparableMode separable_blend_mode(std::string_view name) {
    for (const auto& m : kSeparable)
        if (m.name == name) return m.mode;
    return SeparableMode::SourceOver;
}

std::optional<NonSeparableMode> nonseparable_blend_mode(std::string_view name) {
    if (name == "Hue") return NonSeparableMode::Hue;
    if (name == "Saturation") return NonSeparableMode::Saturation;
    if (name == "Color") return NonSeparableMode::Color;
    if (name == "Luminosity") return NonSeparableMode::Luminosity;
    return std::nullopt;
}

bool is_known_blend_mode(std::string_view name) {
    for (const auto& m : kSeparable)
        if (m.name == name) return true;
    return nonseparable_blend_mode(name).has_value();
}

uint8_t blend_class(std::string_view name) {
    if (name == "Difference" || name == "Exclusion") return 1;
    if (nonseparable_blend_mode(name)) return 2;
    return 0;
}

float blend_channel(SeparableMode mode, float cb, float cs) {
    switch (mode) {
    case SeparableMode::SourceOver: return cs;
    case SeparableMode::Multiply: return cb * cs;
    case SeparableMode::Screen: return cb + cs - cb * cs;
    // Overlay is hard light with the arguments swapped, so the backdrop picks the branch.
    case SeparableMode::Overlay: return hard_light(cs, cb);
    case SeparableMode::Darken: return std::min(cb, cs);
    case SeparableMode::Lighten: return std::max(cb, cs);
    case SeparableMode::ColorDodge:
        // Tested before the source, so a black backdrop stays black even under cs 1; the next test
        // keeps the divisor above zero.
        if (cb <= 0.0f) return 0.0f;
        if (cs >= 1.0f) return 1.0f;
        return std::min(1.0f, cb / (1.0f - cs));
    case SeparableMode::ColorBurn:
        // A white backdrop wins over a black source, and the next test prevents a division by
        // zero.
        if (cb >= 1.0f) return 1.0f;
        if (cs <= 0.0f) return 0.0f;
        return 1.0f - std::min(1.0f, (1.0f - cb) / cs);
    case SeparableMode::HardLight: return hard_light(cb, cs);
    case SeparableMode::SoftLight: return soft_light(cb, cs);
    case SeparableMode::Difference: return std::fabs(cb - cs);
    case SeparableMode::Exclusion: return cb + cs - 2.0f * cb * cs;
    }
    return cs;
}

} // namespace pdf_kiln::rendering
