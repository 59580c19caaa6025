/*
 * Composites the four non-separable modes on 8-bit premultiplied RGBA. For each pixel,
 * `composite_pixel` divides out the alpha, lets `blend` combine the two straight colours, weights
 * the result by both alphas and writes it back premultiplied. `blend` builds the modes from
 * saturation and luminosity swaps, setting saturation first because that step shifts the
 * luminosity which `set_lum` then restores. The two public compositing functions differ in how
 * they walk the pixels.
 */
#include "rendering/blend_nonsep.hpp"

#include <algorithm>
#include <cmath>

namespace pdf_kiln::rendering {

namespace {

float lum(const Rgb& c) {
    return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}

float sat(const Rgb& c) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

Rgb clip_color(Rgb c) {
    const float l = lum(c);
    const float n = std::min({c[0], c[1], c[2]});
    const float x = std::max({c[0], c[1], c[2]});
    // Scaling the distances from l pulls channels into range while keeping the luminosity. With l
    // 0.2 and n -0.2, the lowest channel becomes 0.2 - 0.4 * 0.2 / 0.4 = 0. The tolerance avoids
    // dividing by almost nothing.
    if (n < 0.0f && std::fabs(l - n) > 1e-9f)
        for (float& v : c) v = l + (v - l) * l / (l - n);
    if (x > 1.0f && std::fabs(x - l) > 1e-9f)
        for (float& v : c) v = l + (v - l) * (1.0f - l) / (x - l);
    return c;
}

Rgb set_lum(const Rgb& c, float l) {
    // The weights in `lum` add up to 1, so adding d to all three channels moves the luminosity by
    // d.
    const float d = l - lum(c);
    return clip_color({c[0] + d, c[1] + d, c[2] + d});
}

Rgb blend(NonSeparableMode mode, const Rgb& cb, const Rgb& cs) {
    switch (mode) {
    case NonSeparableMode::Hue: return set_lum(set_saturation(cs, sat(cb)), lum(cb));
    case NonSeparableMode::Saturation: return set_lum(set_saturation(cb, sat(cs)), lum(cb));
    case NonSeparableMode::Color: return set_lum(cs, lum(cb));
    case NonSeparableMode::Luminosity: return set_lum(cb, lum(cs));
    }
    return cs;
}

uint8_t to_byte(float v) {
    const float r = std::round(v * 255.0f); // halves away from zero
    return static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

void composite_pixel(uint8_t* b, const uint8_t* s, NonSeparableMode mode) {
    if (s[3] == 0) return;
    const float as = static_cast<float>(s[3]) / 255.0f;
    // The return for alpha 0 keeps this division finite. The cap below handles colour bytes larger
    // than their alpha, which would give a straight value above 1.
    const float inv_as = 1.0f / as;
    Rgb cs;
    for (int i = 0; i < 3; ++i)
        cs[static_cast<size_t>(i)] = std::min(1.0f, static_cast<float>(s[i]) / 255.0f * inv_as);
    const float ab = static_cast<float>(b[3]) / 255.0f;
    Rgb cb{0.0f, 0.0f, 0.0f};
    if (ab > 0.0f) {
        const float inv_ab = 1.0f / ab;
        for (int i = 0; i < 3; ++i)
            cb[static_cast<size_t>(i)] = std::min(1.0f, static_cast<float>(b[i]) / 255.0f * inv_ab);
    }
    const Rgb mixed = blend(mode, cb, cs);
    // Two half-covering layers give 0.5 + 0.5 * 0.5 = 0.75.
    const float ar = as + (1.0f - as) * ab;
    for (size_t i = 0; i < 3; ++i) {
        // The blended colour counts only as far as the backdrop covers: over a transparent
        // backdrop ab is 0 and the plain source colour remains. Multiplying by ar below makes the
        // result premultiplied again.
        float cr = 0.0f;
        if (ar > 0.0f)
            cr = (as * ((1.0f - ab) * cs[i] + ab * mixed[i]) + (1.0f - as) * ab * cb[i]) / ar;
        b[i] = to_byte(std::min(1.0f, std::max(0.0f, std::clamp(cr, 0.0f, 1.0f) * ar)));
    }
    b[3] = to_byte(std::clamp(ar, 0.0f, 1.0f));
}

} // namespace

Rgb set_saturation(const Rgb& c, float s) {
    // Sorting indices instead of values lets the results go back to their own channels. For {0.2,
    // 0.6, 1.0} and s 0.4 the result is {0, 0.2, 0.4}; a gray input has no spread to scale and
    // gives zeros.
    std::array<size_t, 3> order{0, 1, 2};
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return c[a] < c[b]; });
    const size_t lo = order[0], mid = order[1], hi = order[2];
    Rgb out{};
    if (c[hi] > c[lo]) {
        out[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo]);
        out[hi] = s;
    } else {
        out[mid] = 0.0f;
        out[hi] = 0.0f;
    }
    out[lo] = 0.0f;
    return out;
}

void composite_nonseparable(std::span<uint8_t> backdrop, std::span<const uint8_t> source,
                            NonSeparableMode mode) {
    // The shorter span sets the count, so neither is indexed past its end.
    const size_t n = std::min(backdrop.size(), source.size()) / 4;
    for (size_t i = 0; i < n; ++i) composite_pixel(&backdrop[i * 4], &source[i * 4], mode);
}

void composite_nonseparable_region(std::span<uint8_t> backdrop, size_t backdrop_stride,
                                   std::span<const uint8_t> source, uint32_t x, uint32_t y,
                                   uint32_t width, uint32_t height, NonSeparableMode mode) {
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    for (uint32_t r = 0; r < height; ++r) {
        const size_t b_off = (static_cast<size_t>(y) + r) * backdrop_stride + size_t(x) * 4;
        const size_t s_off = static_cast<size_t>(r) * row_bytes;
        // Stops at the first row that would pass the end of either buffer; rows already composited
        // stay changed.
        if (b_off + row_bytes > backdrop.size() || s_off + row_bytes > source.size()) return;
        for (uint32_t c = 0; c < width; ++c)
            composite_pixel(&backdrop[b_off + size_t(c) * 4], &source[s_off + size_t(c) * 4], mode);
    }
}

} // namespace pdf_kiln::rendering
