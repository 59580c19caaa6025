/*
 * Bounds pixel buffers before they are allocated and fills them with one colour; since creation
 * goes through the size check, a pixmap's storage never exceeds 2^28 * 4 bytes, or 1 GiB.
 */
#include "rendering/pixmap.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pdf_kiln::rendering {

bool pixmap_size_allowed(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return false;
    if (width > kMaxPixmapSide || height > kMaxPixmapSide) return false;
    // Multiplied in 64 bits: two sides of 1 << 20 pass the checks above, but their product of 2^40
    // would wrap to 0 in 32 bits.
    return uint64_t(width) * height <= kMaxPixmapPixels;
}

std::optional<Pixmap> Pixmap::create(uint32_t width, uint32_t height) {
    if (!pixmap_size_allowed(width, height)) return std::nullopt;
    return Pixmap(width, height);
}

std::array<uint8_t, 4> Pixmap::pixel(uint32_t x, uint32_t y) const {
    const uint8_t* p = row(y) + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

uint8_t unit_to_byte(float v) {
    // Negated so that NaN gives 0 too.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<uint8_t>(std::round(v * 255.0f));
}

void Pixmap::fill(const std::array<float, 4>& c) {
    const float a = c[3];
    const std::array<uint8_t, 4> px{unit_to_byte(c[0] * a), unit_to_byte(c[1] * a),
                                    unit_to_byte(c[2] * a), unit_to_byte(a)};
    uint8_t* out = pixels_.data();
    const size_t n = pixels_.size();
    // Opaque white and clear black are one repeated byte: one memset instead of a pixel loop.
    if (px[0] == px[1] && px[1] == px[2] && px[2] == px[3]) {
        if (n != 0) std::memset(out, px[0], n);
        return;
    }
    for (size_t i = 0; i < n; i += 4) std::memcpy(out + i, px.data(), 4);
}

} // namespace pdf_kiln::rendering
