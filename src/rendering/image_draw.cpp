// Placing decoded images on the page: the sampler (nearest, bilinear, bicubic) behind an inverse
// mapping of every device pixel the image covers, compositing with opacity, blend mode and clip,
// and the shrink that turns an image drawn much smaller than its samples into one sample per
// device pixel before it is sampled.
#include "rendering/image_draw.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STBIR_ASSERT(x) ((void)0)
#include <stb/stb_image_resize.h>

#include "document/document.hpp"
#include "log.hpp"
#include "rendering/page_renderer.hpp"

namespace pdf_kiln::rendering {

namespace {

uint64_t ref_key(ObjectRef r) {
    return (uint64_t(r.id) << 16) | r.gen;
}

// Enlargements of at least this factor keep hard sample edges unless the image asks for
// smoothing: enlarged pixel art, codes and charts would blur otherwise.
constexpr double kCrispEnlargement = 4;

struct Inverse {
    double a, b, c, d, e, f;
};

std::optional<Inverse> invert(const Matrix& m) {
    const double det = double(m.a) * m.d - double(m.b) * m.c;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
    Inverse r;
    r.a = m.d / det;
    r.b = -m.b / det;
    r.c = -m.c / det;
    r.d = m.a / det;
    r.e = (double(m.c) * m.f - double(m.d) * m.e) / det;
    r.f = (double(m.b) * m.e - double(m.a) * m.f) / det;
    if (!std::isfinite(r.e) || !std::isfinite(r.f)) return std::nullopt;
    return r;
}

inline uint32_t div255(uint32_t v) {
    v += 128;
    return (v + (v >> 8)) >> 8;
}

// Catmull-Rom weights for a fractional position t in 0..1.
inline void cubic_weights(float t, float w[4]) {
    const float t2 = t * t, t3 = t2 * t;
    w[0] = 0.5f * (-t3 + 2 * t2 - t);
    w[1] = 0.5f * (3 * t3 - 5 * t2 + 2);
    w[2] = 0.5f * (-3 * t3 + 4 * t2 + t);
    w[3] = 0.5f * (t3 - t2);
}

// One source pixel sampled at image position (u, v) as premultiplied RGBA in 0..255 floats. Grey
// and RGB samples are opaque; coverage is the paint colour at that coverage.
template <ImageSamples S, bool Packed> struct Sampler {
    const uint8_t* px;
    int64_t w, h;
    size_t stride;              // bytes per row
    std::array<float, 4> color; // premultiplied paint colour of a stencil, 0..1

    inline void fetch(int64_t x, int64_t y, float out[4]) const {
        x = std::clamp<int64_t>(x, 0, w - 1);
        y = std::clamp<int64_t>(y, 0, h - 1);
        if constexpr (S == ImageSamples::Rgba) {
            const uint8_t* p = px + (size_t(y) * size_t(w) + size_t(x)) * 4;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            out[3] = p[3];
        } else if constexpr (S == ImageSamples::Rgb) {
            const uint8_t* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            out[3] = 255.0f;
        } else {
            const uint8_t* row = px + size_t(y) * stride;
            float v;
            if constexpr (Packed)
                v = row[size_t(x) >> 3] & (0x80u >> (x & 7)) ? 255.0f : 0.0f;
            else
                v = row[x];
            if constexpr (S == ImageSamples::Gray) {
                out[0] = out[1] = out[2] = v;
                out[3] = 255.0f;
            } else {
                for (int i = 0; i < 4; ++i) out[i] = color[size_t(i)] * v;
            }
        }
    }

    inline void nearest(double u, double v, float out[4]) const {
        fetch(int64_t(u), int64_t(v), out);
    }

    inline void bilinear(double u, double v, float out[4]) const {
        const double fu = u - 0.5, fv = v - 0.5;
        const double x0 = std::floor(fu), y0 = std::floor(fv);
        const float tx = float(fu - x0), ty = float(fv - y0);
        float p00[4], p10[4], p01[4], p11[4];
        fetch(int64_t(x0), int64_t(y0), p00);
        fetch(int64_t(x0) + 1, int64_t(y0), p10);
        fetch(int64_t(x0), int64_t(y0) + 1, p01);
        fetch(int64_t(x0) + 1, int64_t(y0) + 1, p11);
        for (int i = 0; i < 4; ++i) {
            const float top = p00[i] + (p10[i] - p00[i]) * tx;
            const float bottom = p01[i] + (p11[i] - p01[i]) * tx;
            out[i] = top + (bottom - top) * ty;
        }
    }

    inline void bicubic(double u, double v, float out[4]) const {
        const double fu = u - 0.5, fv = v - 0.5;
        const double x0 = std::floor(fu), y0 = std::floor(fv);
        float wx[4], wy[4];
        cubic_weights(float(fu - x0), wx);
        cubic_weights(float(fv - y0), wy);
        float acc[4] = {0, 0, 0, 0};
        for (int j = 0; j < 4; ++j) {
            float row[4] = {0, 0, 0, 0};
            for (int i = 0; i < 4; ++i) {
                float p[4];
                fetch(int64_t(x0) + i - 1, int64_t(y0) + j - 1, p);
                for (int k = 0; k < 4; ++k) row[k] += p[k] * wx[i];
            }
            for (int k = 0; k < 4; ++k) acc[k] += row[k] * wy[j];
        }
        // The cubic overshoots at edges; premultiplied colour never exceeds its alpha.
        out[3] = std::clamp(acc[3], 0.0f, 255.0f);
        for (int k = 0; k < 3; ++k) out[k] = std::clamp(acc[k], 0.0f, out[3]);
    }
};

// Composites one premultiplied source pixel (0..255 floats) scaled by k (opacity × clip).
inline void composite(uint8_t* d, const float s[4], float k, SeparableMode mode) {
    const float sa = s[3] * k;
    if (sa <= 0) return;
    if (mode == SeparableMode::SourceOver) {
        const float inv = 1 - sa / 255.0f;
        for (int i = 0; i < 4; ++i) d[i] = uint8_t(std::min(255.0f, s[i] * k + d[i] * inv + 0.5f));
        return;
    }
    const float as = sa / 255.0f;
    const float ab = d[3] / 255.0f;
    const float ar = as + ab - as * ab;
    for (int i = 0; i < 3; ++i) {
        const float cs = std::min(1.0f, s[i] / std::max(s[3], 1e-6f));
        const float db = d[i] / 255.0f;
        const float cb = ab > 0 ? std::min(1.0f, db / ab) : 0.0f;
        const float mixed = blend_channel(mode, cb, cs);
        const float v = (1 - as) * db + (1 - ab) * as * cs + as * ab * mixed;
        d[i] = unit_to_byte(std::min(v, ar));
    }
    d[3] = unit_to_byte(ar);
}

template <ImageSamples S, bool Packed>
void draw_with(Pixmap& target, const DecodedImage& image, const Inverse& inv, const PixelRect& area,
               const ImagePaint& paint, const CoverageMask* clip,
               const std::array<float, 4>& color) {
    Sampler<S, Packed> s{image.pixels.data(), image.width, image.height, image.row_bytes(), {}};
    const float a = std::clamp(color[3], 0.0f, 1.0f);
    s.color = {std::clamp(color[0], 0.0f, 1.0f) * a, std::clamp(color[1], 0.0f, 1.0f) * a,
               std::clamp(color[2], 0.0f, 1.0f) * a, a};
    const double W = image.width, H = image.height;
    const float opacity = std::clamp(paint.opacity, 0.0f, 1.0f);
    for (uint32_t y = area.y0; y < area.y1; ++y) {
        uint8_t* row = target.row(y);
        const uint8_t* clip_row = clip ? clip->coverage.data() + size_t(y) * clip->width : nullptr;
        const double py = y + 0.5;
        double u = inv.a * (area.x0 + 0.5) + inv.c * py + inv.e;
        double v = inv.b * (area.x0 + 0.5) + inv.d * py + inv.f;
        for (uint32_t x = area.x0; x < area.x1; ++x, u += inv.a, v += inv.b) {
            if (!(u >= 0 && u < W && v >= 0 && v < H)) continue;
            float k = opacity;
            if (clip_row) {
                if (clip_row[x] == 0) continue;
                k *= clip_row[x] / 255.0f;
            }
            float px[4] = {0, 0, 0, 0};
            switch (paint.filter) {
            case ImageFilter::Nearest: s.nearest(u, v, px); break;
            case ImageFilter::Bilinear: s.bilinear(u, v, px); break;
            case ImageFilter::Bicubic: s.bicubic(u, v, px); break;
            }
            composite(row + size_t(x) * 4, px, k, paint.mode);
        }
    }
}

// Where one axis of the image runs along the device rows and the other along the columns, the
// bicubic taps and weights of a column are the same in every row and those of a row the same in
// every column: they are worked out once each, with the same arithmetic as the per-pixel path,
// so the pixels come out identical.
using Lanes = float __attribute__((vector_size(16)));
using ByteLanes = uint8_t __attribute__((vector_size(4)));
using IntLanes = int32_t __attribute__((vector_size(16)));

struct CubicTaps {
    bool inside = false;
    int64_t at[4] = {0, 0, 0, 0};
    float w[4] = {0, 0, 0, 0};
};

inline CubicTaps cubic_taps(double p, double n) {
    CubicTaps t;
    t.inside = p >= 0 && p < n;
    const double f = p - 0.5;
    const double p0 = std::floor(f);
    cubic_weights(float(f - p0), t.w);
    for (int i = 0; i < 4; ++i)
        t.at[i] = std::clamp<int64_t>(int64_t(p0) + i - 1, 0, int64_t(n) - 1);
    return t;
}

// `composite` in source-over mode on the four channels of `s` at once, each lane doing the scalar
// path's operations in its order, so the bytes come out the same.
// The four bytes of a pixel as floats, and back with truncation (the values lie in 0..255):
// SSE2 widens and packs all four at once where the generic conversions go a byte at a time.
inline Lanes lanes_of_pixel(const uint8_t* p) {
#if defined(__SSE2__)
    int32_t word;
    std::memcpy(&word, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(word);
    const __m128i ints = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
    return Lanes(_mm_cvtepi32_ps(ints));
#else
    ByteLanes b;
    std::memcpy(&b, p, 4);
    return __builtin_convertvector(b, Lanes);
#endif
}

inline void store_pixel(uint8_t* p, Lanes v) {
#if defined(__SSE2__)
    const __m128i ints = _mm_cvttps_epi32(__m128(v));
    const __m128i words = _mm_packs_epi32(ints, ints);
    const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(p, &word, 4);
#else
    const ByteLanes b = __builtin_convertvector(__builtin_convertvector(v, IntLanes), ByteLanes);
    std::memcpy(p, &b, 4);
#endif
}

inline void composite_over(uint8_t* d, Lanes s, float k) {
    const float sa = s[3] * k;
    if (sa <= 0) return;
    // A fully covering source leaves the backdrop a weight of exactly 0: the sum is the same
    // without reading it.
    Lanes v = sa == 255.0f ? s * k + 0.5f : s * k + lanes_of_pixel(d) * (1 - sa / 255.0f) + 0.5f;
    const Lanes top = {255.0f, 255.0f, 255.0f, 255.0f};
    v = top < v ? top : v;
    store_pixel(d, v);
}

// Two pixels side by side in eight lanes.
using Lanes8 = float __attribute__((vector_size(32)));
using IntLanes8 = int32_t __attribute__((vector_size(32)));

// (Results come back through references: a 32-byte vector returned by value would have
// another calling convention with AVX than without.)
inline void load_two(const Lanes* p, Lanes8& v) {
    std::memcpy(&v, p, sizeof v);
}

inline void lanes_of_two_pixels(const uint8_t* p, Lanes8& v) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i shorts =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    const Lanes lo = Lanes(_mm_cvtepi32_ps(_mm_unpacklo_epi16(shorts, zero)));
    const Lanes hi = Lanes(_mm_cvtepi32_ps(_mm_unpackhi_epi16(shorts, zero)));
    // Joined in registers: two stores and a wider load would stall the load.
    v = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#else
    v = Lanes8{float(p[0]), float(p[1]), float(p[2]), float(p[3]),
               float(p[4]), float(p[5]), float(p[6]), float(p[7])};
#endif
}

inline void store_two_pixels(uint8_t* p, const Lanes8& v) {
#if defined(__SSE2__)
    const Lanes lo = __builtin_shufflevector(v, v, 0, 1, 2, 3);
    const Lanes hi = __builtin_shufflevector(v, v, 4, 5, 6, 7);
    const __m128i words =
        _mm_packs_epi32(_mm_cvttps_epi32(__m128(lo)), _mm_cvttps_epi32(__m128(hi)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
#else
    const IntLanes8 ints = __builtin_convertvector(v, IntLanes8);
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(ints[i]);
#endif
}

// The vertical pass and source-over compositing of `n` device pixels of one row, every one
// inside the image: `lines` are the horizontal passes of the four source rows, `w` their
// weights, `at` the first pixel's column in them. Each lane does the per-pixel path's operations
// in its order, so the bytes come out the same. A pixel the scalar path leaves alone (no
// coverage) gets its own bytes back: its colour weighs 0 and its backdrop 1. With the backdrop
// weighing exactly 0 the sum is the same without it, so the backdrop is read only where a pixel
// does not cover it fully.
__attribute__((target_clones("avx2", "default"))) void
bicubic_over_run(uint8_t* d, const Lanes* const lines[4], const float w[4], size_t at, size_t n,
                 const uint8_t* clip, float opacity) {
    Lanes8 weights[4];
    for (int j = 0; j < 4; ++j) weights[j] = Lanes8{w[j], w[j], w[j], w[j], w[j], w[j], w[j], w[j]};
    const Lanes8 zero = {0, 0, 0, 0, 0, 0, 0, 0};
    const Lanes8 top = {255, 255, 255, 255, 255, 255, 255, 255};
    const Lanes8 half = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const Lanes8 one = {1, 1, 1, 1, 1, 1, 1, 1};
    const IntLanes8 is_alpha = {0, 0, 0, -1, 0, 0, 0, -1};
    const Lanes8 constant_k = {opacity, opacity, opacity, opacity,
                               opacity, opacity, opacity, opacity};
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        Lanes8 k = constant_k;
        if (clip) {
            if ((clip[i] | clip[i + 1]) == 0) continue;
            const float k0 = opacity * (clip[i] / 255.0f), k1 = opacity * (clip[i + 1] / 255.0f);
            k = Lanes8{k0, k0, k0, k0, k1, k1, k1, k1};
        }
        Lanes8 acc = zero;
        for (int j = 0; j < 4; ++j) {
            Lanes8 line;
            load_two(lines[j] + at + i, line);
            acc += line * weights[j];
        }
        // The cubic overshoots at edges; premultiplied colour never exceeds its alpha.
        Lanes8 alpha = __builtin_shufflevector(acc, acc, 3, 3, 3, 3, 7, 7, 7, 7);
        alpha = alpha < zero ? zero : alpha;
        alpha = top < alpha ? top : alpha;
        Lanes8 px = acc < zero ? zero : acc;
        px = alpha < px ? alpha : px;
        px = is_alpha ? alpha : px;
        const Lanes8 sa = alpha * k;
        const IntLanes8 covers = sa > zero;
        if (!(covers[0] | covers[4])) continue;
        Lanes8 v = px * k;
        const IntLanes8 full = sa == top;
        if (!(full[0] & full[4])) {
            Lanes8 backdrop;
            lanes_of_two_pixels(d + i * 4, backdrop);
            v += backdrop * (one - sa / top);
        }
        v += half;
        v = top < v ? top : v;
        store_two_pixels(d + i * 4, v);
    }
    if (i < n) {
        float k = opacity;
        if (clip) {
            if (clip[i] == 0) return;
            k *= clip[i] / 255.0f;
        }
        const Lanes weights4[4] = {{w[0], w[0], w[0], w[0]},
                                   {w[1], w[1], w[1], w[1]},
                                   {w[2], w[2], w[2], w[2]},
                                   {w[3], w[3], w[3], w[3]}};
        Lanes acc = {0, 0, 0, 0};
        for (int j = 0; j < 4; ++j) acc += lines[j][at + i] * weights4[j];
        const float alpha = std::clamp(acc[3], 0.0f, 255.0f);
        const Lanes zero4 = {0, 0, 0, 0}, limit = {alpha, alpha, alpha, alpha};
        Lanes px = acc < zero4 ? zero4 : acc;
        px = limit < px ? limit : px;
        px[3] = alpha;
        composite_over(d + i * 4, px, k);
    }
}

template <ImageSamples S>
void draw_upright_bicubic(Pixmap& target, const DecodedImage& image, const Inverse& inv,
                          const PixelRect& area, const ImagePaint& paint,
                          const CoverageMask* clip) {
    static_assert(S == ImageSamples::Rgb || S == ImageSamples::Rgba);
    constexpr size_t kChannels = S == ImageSamples::Rgba ? 4 : 3;
    const double W = image.width, H = image.height;
    const float opacity = std::clamp(paint.opacity, 0.0f, 1.0f);
    // The columns' positions advance exactly as the per-pixel path steps them.
    std::vector<CubicTaps> columns(area.x1 - area.x0);
    {
        double u = inv.a * (area.x0 + 0.5) + inv.c * (area.y0 + 0.5) + inv.e;
        for (CubicTaps& c : columns) {
            c = cubic_taps(u, W);
            u += inv.a;
        }
    }
    const size_t row_bytes = size_t(image.width) * kChannels;
    // A source row's samples as floats, made once per row instead of once per tap.
    std::vector<Lanes> samples(image.width);
    // The horizontal pass of a source row is the same for every device row that takes it as
    // one of its four: an enlarged image reuses it for several rows.
    struct Pass {
        int64_t source_row = -1;
        std::vector<Lanes> lanes;
    };
    std::array<Pass, 4> passes;
    auto horizontal = [&](int64_t source_row, const CubicTaps& r) -> const std::vector<Lanes>& {
        for (Pass& p : passes)
            if (p.source_row == source_row) return p.lanes;
        Pass* free = &passes[0];
        for (Pass& p : passes)
            if (std::find(std::begin(r.at), std::end(r.at), p.source_row) == std::end(r.at))
                free = &p;
        free->source_row = source_row;
        free->lanes.resize(columns.size());
        const uint8_t* line = image.pixels.data() + size_t(source_row) * row_bytes;
        for (size_t x = 0; x < samples.size(); ++x) {
            if constexpr (kChannels == 4) {
                samples[x] = lanes_of_pixel(line + x * 4);
            } else {
                const uint8_t* p = line + x * 3;
                samples[x] = Lanes{float(p[0]), float(p[1]), float(p[2]), 255.0f};
            }
        }
        for (size_t x = 0; x < columns.size(); ++x) {
            const CubicTaps& c = columns[x];
            // The four channels side by side: each lane does the per-pixel path's operations
            // in its order.
            Lanes sum = {0, 0, 0, 0};
            for (int i = 0; i < 4; ++i) sum += samples[size_t(c.at[i])] * c.w[i];
            free->lanes[x] = sum;
        }
        return free->lanes;
    };
    const bool over = paint.mode == SeparableMode::SourceOver;
    // The columns inside the image, as runs (one, as their positions only grow or only shrink):
    // two pixels go at a time there.
    std::vector<std::pair<size_t, size_t>> inside_runs;
    for (size_t at = 0; at < columns.size(); ++at) {
        if (!columns[at].inside) continue;
        if (!inside_runs.empty() && inside_runs.back().second == at)
            inside_runs.back().second = at + 1;
        else
            inside_runs.emplace_back(at, at + 1);
    }
    for (uint32_t y = area.y0; y < area.y1; ++y) {
        const double py = y + 0.5;
        const CubicTaps r = cubic_taps(inv.b * (area.x0 + 0.5) + inv.d * py + inv.f, H);
        if (!r.inside) continue;
        const Lanes* lines[4];
        Lanes weights[4]; // each row weight in all four lanes, as the scalar product spreads it
        for (int j = 0; j < 4; ++j) {
            lines[j] = horizontal(r.at[j], r).data();
            weights[j] = Lanes{r.w[j], r.w[j], r.w[j], r.w[j]};
        }
        uint8_t* row = target.row(y);
        const uint8_t* clip_row = clip ? clip->coverage.data() + size_t(y) * clip->width : nullptr;
        if (over) {
            for (const auto& [at, end] : inside_runs) {
                const size_t x = area.x0 + at;
                bicubic_over_run(row + x * 4, lines, r.w, at, end - at,
                                 clip_row ? clip_row + x : nullptr, opacity);
            }
            continue;
        }
        for (uint32_t x = area.x0; x < area.x1; ++x) {
            const size_t at = x - area.x0;
            if (!columns[at].inside) continue;
            float k = opacity;
            if (clip_row) {
                if (clip_row[x] == 0) continue;
                k *= clip_row[x] / 255.0f;
            }
            Lanes acc = {0, 0, 0, 0};
            for (int j = 0; j < 4; ++j) acc += lines[j][at] * weights[j];
            // The cubic overshoots at edges; premultiplied colour never exceeds its alpha.
            const float alpha = std::clamp(acc[3], 0.0f, 255.0f);
            const Lanes zero = {0, 0, 0, 0}, limit = {alpha, alpha, alpha, alpha};
            Lanes px = acc < zero ? zero : acc;
            px = limit < px ? limit : px;
            px[3] = alpha;
            const float channels[4] = {px[0], px[1], px[2], px[3]};
            composite(row + size_t(x) * 4, channels, k, paint.mode);
        }
    }
}

// Shrinks the image when it is drawn much smaller than its samples; `placement` and `paint`
// follow the shrunk image. Upright placements end one sample per device pixel.
SharedDecodedImage shrink_for_placement(const DecodedImage& image, Matrix& placement,
                                        ImagePaint& paint, ImageCache& cache,
                                        std::optional<ObjectRef> ref) {
    const Matrix t = placement;
    const bool upright =
        std::fabs(t.b) <= 0.0001f && std::fabs(t.c) <= 0.0001f && t.a > 0 && t.d > 0;
    const double su = std::hypot(double(t.a), double(t.b));
    const double sv = std::hypot(double(t.c), double(t.d));
    if (!(su < 0.9 || sv < 0.9) || !std::isfinite(su) || !std::isfinite(sv)) return nullptr;
    auto side = [](double scale, uint32_t n) {
        const double v = std::round(std::min(scale, 1.0) * n);
        return v < 1 ? 1u : v >= 4294967295.0 ? 4294967295u : uint32_t(v);
    };
    const uint32_t nw = side(su, image.width), nh = side(sv, image.height);
    if (nw == image.width && nh == image.height) return nullptr;
    // An image drawn many times at one size (pattern cells, repeated figures) shrinks once.
    SharedDecodedImage shrunk = ref ? cache.find(*ref, nw, nh) : nullptr;
    if (!shrunk) {
        auto fresh = resize_decoded_image(image, nw, nh);
        if (!fresh) return nullptr;
        shrunk = std::make_shared<const DecodedImage>(std::move(*fresh));
        if (ref) cache.insert(*ref, shrunk, nw, nh);
    }
    if (upright && su < 0.9 && sv < 0.9) {
        placement = Matrix{1, 0, 0, 1, t.e, t.f};
        placement.a = float(double(t.a) * image.width / nw);
        placement.d = float(double(t.d) * image.height / nh);
        paint.filter = std::fabs(placement.a - 1) < 0.02f && std::fabs(placement.d - 1) < 0.02f
                           ? ImageFilter::Nearest
                           : ImageFilter::Bilinear;
    } else {
        placement =
            Matrix{float(double(image.width) / nw), 0, 0, float(double(image.height) / nh), 0, 0}
                .multiply(t);
        paint.filter = ImageFilter::Bilinear;
    }
    return shrunk;
}

// Keeps enlarged samples hard-edged unless the image asks for smoothing.
void choose_enlarged_filter(const DecodedImage& image, const Matrix& placement, ImagePaint& paint) {
    if (paint.filter != ImageFilter::Bicubic) return;
    const double su = std::hypot(double(placement.a), double(placement.b));
    const double sv = std::hypot(double(placement.c), double(placement.d));
    if (image.interpolate) return;
    if (su >= kCrispEnlargement || sv >= kCrispEnlargement) paint.filter = ImageFilter::Nearest;
}

} // namespace

SharedDecodedImage ImageCache::find(ObjectRef ref, uint32_t width, uint32_t height) const {
    auto it = images_.find({ref_key(ref), width, height});
    return it == images_.end() ? nullptr : it->second;
}

void ImageCache::insert(ObjectRef ref, SharedDecodedImage image, uint32_t width, uint32_t height) {
    if (!image) return;
    const size_t size = image->pixels.size();
    const Key key{ref_key(ref), width, height};
    if (size > kMaxImageCacheBytes - bytes_ || images_.contains(key)) return;
    bytes_ += size;
    images_.emplace(key, std::move(image));
}

void draw_image_placed(Pixmap& target, const DecodedImage& image, Matrix placement,
                       ImagePaint paint, const CoverageMask* clip,
                       const std::array<float, 4>& color, ImageCache& cache,
                       std::optional<ObjectRef> ref) {
    SharedDecodedImage shrunk = shrink_for_placement(image, placement, paint, cache, ref);
    const DecodedImage& drawn = shrunk ? *shrunk : image;
    if (!shrunk) choose_enlarged_filter(drawn, placement, paint);
    draw_decoded_image(target, drawn, placement, paint, clip, color);
}

void ImageCache::clear() {
    images_.clear();
    bytes_ = 0;
}

Matrix image_placement_transform(const Matrix& ctm, uint32_t width, uint32_t height) {
    const float w = width ? float(width) : 1.0f, h = height ? float(height) : 1.0f;
    return Matrix{1 / w, 0, 0, -1 / h, 0, 0}.multiply(Matrix{1, 0, 0, 1, 0, 1}).multiply(ctm);
}

ImagePaint image_pixmap_paint(const Matrix& t, std::string_view blend_mode, float opacity) {
    ImagePaint p;
    p.opacity = opacity;
    p.mode = separable_blend_mode(blend_mode);
    const bool enlarged =
        std::hypot(double(t.a), double(t.c)) >= 1 || std::hypot(double(t.b), double(t.d)) >= 1;
    p.filter = enlarged ? ImageFilter::Bicubic : ImageFilter::Bilinear;
    return p;
}

std::optional<PixelRect> image_device_area(const Matrix& t, uint32_t width, uint32_t height,
                                           uint32_t target_width, uint32_t target_height) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& [u, v] : {std::pair<double, double>{0, 0},
                               {double(width), 0},
                               {0, double(height)},
                               {double(width), double(height)}}) {
        const double x = t.a * u + t.c * v + t.e, y = t.b * u + t.d * v + t.f;
        if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    const double fx0 = std::clamp(std::floor(x0), 0.0, double(target_width));
    const double fy0 = std::clamp(std::floor(y0), 0.0, double(target_height));
    const double fx1 = std::clamp(std::ceil(x1), 0.0, double(target_width));
    const double fy1 = std::clamp(std::ceil(y1), 0.0, double(target_height));
    if (fx1 <= fx0 || fy1 <= fy0) return std::nullopt;
    return PixelRect{uint32_t(fx0), uint32_t(fy0), uint32_t(fx1), uint32_t(fy1)};
}

void draw_decoded_image(Pixmap& target, const DecodedImage& image, const Matrix& placement,
                        const ImagePaint& paint, const CoverageMask* clip,
                        const std::array<float, 4>& color) {
    if (image.width == 0 || image.height == 0) return;
    if (image.pixels.size() < image.row_bytes() * image.height) return;
    if (clip && (clip->width != target.width() || clip->height != target.height())) clip = nullptr;
    const auto inv = invert(placement);
    if (!inv) return;
    const auto area =
        image_device_area(placement, image.width, image.height, target.width(), target.height());
    if (!area) return;
    const bool packed = image.bits == 1;
    const bool upright_cubic = paint.filter == ImageFilter::Bicubic && inv->b == 0 && inv->c == 0;
    if (upright_cubic && !packed && image.samples == ImageSamples::Rgb && image.channels == 3)
        return draw_upright_bicubic<ImageSamples::Rgb>(target, image, *inv, *area, paint, clip);
    if (upright_cubic && !packed && image.samples == ImageSamples::Rgba && image.channels == 4)
        return draw_upright_bicubic<ImageSamples::Rgba>(target, image, *inv, *area, paint, clip);
    switch (image.samples) {
    case ImageSamples::Rgba:
        if (image.channels == 4 && !packed)
            draw_with<ImageSamples::Rgba, false>(target, image, *inv, *area, paint, clip, color);
        break;
    case ImageSamples::Rgb:
        if (image.channels == 3 && !packed)
            draw_with<ImageSamples::Rgb, false>(target, image, *inv, *area, paint, clip, color);
        break;
    case ImageSamples::Gray:
        if (packed)
            draw_with<ImageSamples::Gray, true>(target, image, *inv, *area, paint, clip, color);
        else
            draw_with<ImageSamples::Gray, false>(target, image, *inv, *area, paint, clip, color);
        break;
    case ImageSamples::Coverage:
        if (packed)
            draw_with<ImageSamples::Coverage, true>(target, image, *inv, *area, paint, clip, color);
        else
            draw_with<ImageSamples::Coverage, false>(target, image, *inv, *area, paint, clip,
                                                     color);
        break;
    }
}

namespace {

// Averages boxes of kx × ky pixels (smaller at the right and bottom edges): the bulk of a large
// reduction done cheaply before the filtered resize finishes it.
DecodedImage box_reduce(const DecodedImage& image, uint32_t kx, uint32_t ky) {
    DecodedImage out;
    out.channels = image.channels;
    out.samples = image.samples;
    out.interpolate = image.interpolate;
    out.width = (image.width + kx - 1) / kx;
    out.height = (image.height + ky - 1) / ky;
    const uint32_t c = image.channels;
    out.pixels.resize(size_t(out.width) * out.height * c);
    std::vector<uint32_t> sums(size_t(out.width) * c);
    for (uint32_t oy = 0; oy < out.height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const uint32_t y0 = oy * ky, y1 = std::min(image.height, y0 + ky);
        for (uint32_t y = y0; y < y1; ++y) {
            const uint8_t* row = image.pixels.data() + size_t(y) * image.width * c;
            for (uint32_t x = 0; x < image.width; ++x)
                for (uint32_t i = 0; i < c; ++i) sums[size_t(x / kx) * c + i] += row[x * c + i];
        }
        uint8_t* dst = out.pixels.data() + size_t(oy) * out.width * c;
        for (uint32_t ox = 0; ox < out.width; ++ox) {
            const uint32_t n = (std::min(image.width, (ox + 1) * kx) - ox * kx) * (y1 - y0);
            for (uint32_t i = 0; i < c; ++i)
                dst[ox * c + i] = uint8_t((sums[size_t(ox) * c + i] + n / 2) / n);
        }
    }
    return out;
}

// Set bits among bits [from, to) of a packed row that has at least 8 readable bytes past its
// last bit's byte.
uint32_t count_bits(const uint8_t* row, uint64_t from, uint64_t to) {
    uint32_t n = 0;
    while (from < to) {
        const uint64_t len = std::min<uint64_t>(to - from, 56);
        uint64_t word;
        std::memcpy(&word, row + (from >> 3), 8);
        word = __builtin_bswap64(word) << (from & 7);
        n += uint32_t(__builtin_popcountll(word >> (64 - len)));
        from += len;
    }
    return n;
}

// The box average of packed one-bit rows, counted straight from the bits: the same bytes
// `box_reduce` gives for the rows widened to 0 and 255, without widening a whole scan.
DecodedImage box_reduce_bits(const DecodedImage& image, uint32_t kx, uint32_t ky) {
    DecodedImage out;
    out.channels = 1;
    out.samples = image.samples;
    out.interpolate = image.interpolate;
    out.width = (image.width + kx - 1) / kx;
    out.height = (image.height + ky - 1) / ky;
    out.pixels.resize(size_t(out.width) * out.height);
    const size_t stride = image.row_bytes();
    std::vector<uint8_t> row(stride + 8, 0);
    std::vector<uint32_t> ones(out.width);
    for (uint32_t oy = 0; oy < out.height; ++oy) {
        std::fill(ones.begin(), ones.end(), 0);
        const uint32_t y0 = oy * ky, y1 = std::min(image.height, y0 + ky);
        for (uint32_t y = y0; y < y1; ++y) {
            const uint8_t* src = image.pixels.data() + size_t(y) * stride;
            if (std::all_of(src, src + stride, [](uint8_t b) { return b == 0; })) continue;
            std::memcpy(row.data(), src, stride);
            for (uint32_t ox = 0; ox < out.width; ++ox)
                ones[ox] += count_bits(row.data(), uint64_t(ox) * kx,
                                       std::min<uint64_t>(image.width, uint64_t(ox + 1) * kx));
        }
        uint8_t* dst = out.pixels.data() + size_t(oy) * out.width;
        for (uint32_t ox = 0; ox < out.width; ++ox) {
            const uint32_t n = (std::min(image.width, (ox + 1) * kx) - ox * kx) * (y1 - y0);
            dst[ox] = uint8_t((uint64_t(ones[ox]) * 255 + n / 2) / n);
        }
    }
    return out;
}

} // namespace

DecodedImage unpacked_image(const DecodedImage& image) {
    if (image.bits != 1) return image;
    DecodedImage out;
    out.width = image.width;
    out.height = image.height;
    out.channels = 1;
    out.samples = image.samples;
    out.interpolate = image.interpolate;
    const size_t stride = image.row_bytes();
    if (image.pixels.size() < stride * image.height) return out;
    out.pixels.resize(size_t(image.width) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* src = image.pixels.data() + size_t(y) * stride;
        uint8_t* dst = out.pixels.data() + size_t(y) * image.width;
        for (uint32_t x = 0; x < image.width; ++x)
            dst[x] = src[x >> 3] & (0x80u >> (x & 7)) ? 255 : 0;
    }
    return out;
}

std::optional<DecodedImage> resize_decoded_image(const DecodedImage& image, uint32_t width,
                                                 uint32_t height) {
    if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return std::nullopt;
    const bool packed = image.bits == 1;
    if (packed && image.pixels.size() < image.row_bytes() * image.height) return std::nullopt;
    {
        const uint32_t kx = std::max(1u, image.width / width);
        const uint32_t ky = std::max(1u, image.height / height);
        if (kx > 1 || ky > 1) {
            DecodedImage reduced =
                packed ? box_reduce_bits(image, kx, ky) : box_reduce(image, kx, ky);
            if (reduced.width == width && reduced.height == height) return reduced;
            if (reduced.width >= width && reduced.height >= height)
                return resize_decoded_image(reduced, width, height);
        }
    }
    if (packed) return resize_decoded_image(unpacked_image(image), width, height);
    if (width > INT32_MAX / 4 || height > INT32_MAX / 4 || image.width > INT32_MAX / 4 ||
        image.height > INT32_MAX)
        return std::nullopt;
    if (!pixmap_size_allowed(width, height)) return std::nullopt;
    DecodedImage out;
    out.width = width;
    out.height = height;
    out.channels = image.channels;
    out.samples = image.samples;
    out.interpolate = image.interpolate;
    out.pixels.resize(size_t(width) * height * image.channels);
    const int c = int(image.channels);
    // The pixels are premultiplied already, which is what alpha-aware filtering asks for.
    const int ok = stbir_resize_uint8_generic(
        image.pixels.data(), int(image.width), int(image.height), int(image.width) * c,
        out.pixels.data(), int(width), int(height), int(width) * c, c,
        c == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE, c == 4 ? STBIR_FLAG_ALPHA_PREMULTIPLIED : 0,
        STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) return std::nullopt;
    return out;
}

Status draw_image_xobject(PageRenderer& renderer, Pixmap& target, const Object& image,
                          std::optional<ObjectRef> ref, const Matrix& ctm, const PdfDocument& doc,
                          const CoverageMask* clip, const content::GraphicsState& state) {
    SharedDecodedImage decoded = ref ? renderer.image_cache.find(*ref) : nullptr;
    if (!decoded) {
        auto fresh = decode_image_for_drawing(renderer, doc, image, ref, state);
        if (!fresh) return fail(fresh.error());
        decoded = std::make_shared<const DecodedImage>(std::move(*fresh));
        if (ref) renderer.image_cache.insert(*ref, decoded);
    }
    if (decoded->width == 0 || decoded->height == 0) return {};
    const Matrix t = image_placement_transform(ctm, decoded->width, decoded->height);
    const ImagePaint paint = image_pixmap_paint(t, state.blend_mode, state.fill_alpha);
    draw_image_placed(target, *decoded, t, paint, clip, {0, 0, 0, 1}, renderer.image_cache, ref);
    return {};
}

Status draw_image_mask(PageRenderer& renderer, Pixmap& target, const Object& image,
                       std::optional<ObjectRef> ref, const Matrix& ctm, const PdfDocument& doc,
                       const CoverageMask* clip, const content::GraphicsState& state) {
    SharedDecodedImage decoded = ref ? renderer.image_cache.find(*ref) : nullptr;
    if (!decoded || decoded->samples != ImageSamples::Coverage) {
        auto fresh = decode_stencil_for_drawing(doc, image, ref);
        if (!fresh) return fail(fresh.error());
        decoded = std::make_shared<const DecodedImage>(std::move(*fresh));
        if (ref) renderer.image_cache.insert(*ref, decoded);
    }
    if (decoded->width == 0 || decoded->height == 0) return {};
    const Matrix t = image_placement_transform(ctm, decoded->width, decoded->height);
    // The opacity lies in the colour, so the paint itself is opaque.
    const ImagePaint paint = image_pixmap_paint(t, state.blend_mode, 1);
    const std::array<float, 4> color{state.fill_rgb[0], state.fill_rgb[1], state.fill_rgb[2],
                                     state.fill_alpha};
    draw_image_placed(target, *decoded, t, paint, clip, color, renderer.image_cache, ref);
    return {};
}

} // namespace pdf_kiln::rendering
