// Blend-mode names of the graphics state and what they select: one of the separable modes that
// the path and image painters composite with, a class for the ink planes, and the four
// non-separable modes that go through `composite_nonseparable` instead. Names are compared
// exactly and case-sensitively; an unknown name paints with source-over.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pdf_kiln::rendering {

enum class SeparableMode : uint8_t {
    SourceOver,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    ColorDodge,
    ColorBurn,
    HardLight,
    SoftLight,
    Difference,
    Exclusion,
};

enum class NonSeparableMode : uint8_t { Hue = 0, Saturation = 1, Color = 2, Luminosity = 3 };

// SourceOver for every name that is not one of the eleven separable blend names besides Normal
// (the four non-separable names included).
SeparableMode separable_blend_mode(std::string_view name);
// True for exactly the 16 standard names.
bool is_known_blend_mode(std::string_view name);
// 1 for Difference and Exclusion, 2 for the non-separable names, 0 for everything else.
uint8_t blend_class(std::string_view name);
// The non-separable mode a name selects, if any.
std::optional<NonSeparableMode> nonseparable_blend_mode(std::string_view name);

// B(cb, cs) of one separable mode on one channel, both straight colour values in 0..1.
float blend_channel(SeparableMode mode, float cb, float cs);

} // namespace pdf_kiln::rendering
