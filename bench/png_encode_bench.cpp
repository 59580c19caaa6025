// Writing a rendered page as PNG, apart from drawing it (the time is per page):
//   BM_EncodePhotoPng   a 2400 × 3400 opaque page a photograph fills: smooth colour waves under
//                       noise, so nearly every pixel differs from its neighbours (the filtered,
//                       deflated path); the counter is the PNG's size.
//   BM_EncodeFlatPng    the same page of flat colour with a few bands (the unfiltered path)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "rendering/image_output.hpp"
#include "rendering/pixmap.hpp"

namespace {

using namespace pdf_kiln;

constexpr uint32_t kWidth = 2400, kHeight = 3400;

rendering::Pixmap photo_page() {
    rendering::Pixmap p = *rendering::Pixmap::create(kWidth, kHeight);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 12.0f);
    auto px = p.data();
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const float u = float(x) / kWidth, v = float(y) / kHeight;
            const float wave[3] = {std::sin(6.0f * u + 4.0f * v), std::sin(3.0f * u - 7.0f * v),
                                   std::sin(9.0f * (u + v))};
            uint8_t* q = px.data() + (size_t(y) * kWidth + x) * 4;
            for (int c = 0; c < 3; ++c)
                q[c] = uint8_t(std::clamp(117.5f + 117.5f * wave[c] + noise(rng), 0.0f, 255.0f));
            q[3] = 255;
        }
    return p;
}

rendering::Pixmap flat_page() {
    rendering::Pixmap p = *rendering::Pixmap::create(kWidth, kHeight);
    auto px = p.data();
    for (uint32_t y = 0; y < kHeight; ++y) {
        const uint8_t shade = y / 200 % 5 == 0 ? 40 : 250;
        for (size_t i = size_t(y) * kWidth * 4; i < size_t(y + 1) * kWidth * 4; i += 4) {
            px[i] = px[i + 1] = px[i + 2] = shade;
            px[i + 3] = 255;
        }
    }
    return p;
}

void encode(benchmark::State& state, const rendering::Pixmap& page) {
    size_t bytes = 0;
    for (auto _ : state) {
        auto png = rendering::encode_pixmap_png(page);
        if (!png) {
            state.SkipWithError("PNG encoding failed");
            return;
        }
        bytes = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    state.counters["png_bytes"] = double(bytes);
}

void BM_EncodePhotoPng(benchmark::State& state) {
    static const rendering::Pixmap page = photo_page();
    encode(state, page);
}
BENCHMARK(BM_EncodePhotoPng)->Unit(benchmark::kMillisecond);

void BM_EncodeFlatPng(benchmark::State& state) {
    static const rendering::Pixmap page = flat_page();
    encode(state, page);
}
BENCHMARK(BM_EncodeFlatPng)->Unit(benchmark::kMillisecond);

} // namespace
