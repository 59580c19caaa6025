// The renderer's pixel buffers: premultiplied RGBA, 8 bits per channel, rows from the top
// without padding (the layout of AGG's pixfmt_rgba32_pre). Sizes are bounded here, before any
// allocation, so a page or a scratch buffer never takes its size from file numbers unchecked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rendering/pixel_buffer.hpp"

namespace pdf_kiln::rendering {

// Largest side and largest pixel count of any pixmap or mask. The pixel bound keeps a page at
// 150 dpi on A0 (about 35 million pixels) far inside the limit while refusing gigabyte buffers.
inline constexpr uint32_t kMaxPixmapSide = 1u << 20;
inline constexpr uint64_t kMaxPixmapPixels = uint64_t(1) << 28;

// True when a buffer of w × h pixels may be made: both sides non-zero and within the bounds.
bool pixmap_size_allowed(uint32_t width, uint32_t height);

class Pixmap {
public:
    // A fully transparent pixmap, or nothing when the size is not allowed.
    static std::optional<Pixmap> create(uint32_t width, uint32_t height);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    size_t stride() const { return static_cast<size_t>(width_) * 4; }
    std::span<uint8_t> data() { return pixels_.span(); }
    std::span<const uint8_t> data() const { return pixels_.span(); }
    uint8_t* row(uint32_t y) { return pixels_.data() + y * stride(); }
    const uint8_t* row(uint32_t y) const { return pixels_.data() + y * stride(); }
    // The premultiplied bytes of pixel (x, y).
    std::array<uint8_t, 4> pixel(uint32_t x, uint32_t y) const;

    // Fills every pixel with a straight-alpha colour (components 0..1).
    void fill(const std::array<float, 4>& straight_rgba);

private:
    Pixmap(uint32_t w, uint32_t h) : width_(w), height_(h), pixels_(size_t(w) * h * 4) {}
    uint32_t width_;
    uint32_t height_;
    PixelBuffer pixels_;
};

// A colour byte from a 0..1 value: rounded, halves away from zero, limited to 0..255.
uint8_t unit_to_byte(float v);

} // namespace pdf_kiln::rendering
