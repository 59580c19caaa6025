// The non-separable blend modes Hue, Saturation, Color and Luminosity, composited pixel by pixel
// from a scratch pixmap that holds only the new shape onto the backdrop. The rasteriser's own
// compositing knows only the separable modes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "rendering/blend_modes.hpp"

namespace pdf_kiln::rendering {

using Rgb = std::array<float, 3>;

// Blends `source` onto `backdrop` in place; both are premultiplied RGBA of the same layout, and
// pixels are taken over the backdrop's length in steps of 4 (a shorter tail is left alone).
// Source pixels with alpha 0 leave the backdrop untouched.
void composite_nonseparable(std::span<uint8_t> backdrop, std::span<const uint8_t> source,
                            NonSeparableMode mode);

// The same for a source that covers only a rectangle of the backdrop: `source` holds `width`
// by `height` pixels without row padding, placed at (`x`, `y`) in a backdrop whose rows are
// `backdrop_stride` bytes apart.
void composite_nonseparable_region(std::span<uint8_t> backdrop, size_t backdrop_stride,
                                   std::span<const uint8_t> source, uint32_t x, uint32_t y,
                                   uint32_t width, uint32_t height, NonSeparableMode mode);

// SetSat: the colour with its saturation replaced by `s`.
Rgb set_saturation(const Rgb& c, float s);

} // namespace pdf_kiln::rendering
