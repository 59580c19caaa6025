// Image export throughput in megapixels per second: an image XObject read, decoded to 8-bit
// pixels and encoded as PNG, for a large JPEG and a large Flate-compressed RGB image. The peer
// for the same work is `pdfimages -png` on a one-image document (whole process).
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "document/document.hpp"
#include "extractors/images.hpp"
#include "log.hpp"
#include "source.hpp"
#include "support/image_files.hpp"
#include "support/pdf_builder.hpp"

namespace {

using namespace pdf_kiln;

// 3000 by 2000 pixels make 6 megapixels, or 18,000,000 bytes of RGB before encoding.
constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

// A photo-like RGB picture: smooth gradients with a little noise.
std::vector<uint8_t> picture() {
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 3);
    // The fixed seed gives the same picture, and so the same compressed input, in every run.
    uint32_t x = 7;
    for (int y = 0; y < kHeight; ++y)
        for (int i = 0; i < kWidth; ++i) {
            // A linear congruential step; unsigned overflow wraps modulo 2^32, which the generator
            // relies on. Its lowest bits repeat quickly, so the noise below is taken from bits 16
            // and 17.
            x = x * 1103515245 + 12345;
            uint8_t* p = px.data() + (size_t(y) * kWidth + i) * 3;
            p[0] = uint8_t(i * 255 / kWidth + ((x >> 16) & 3));
            p[1] = uint8_t(y * 255 / kHeight);
            // The largest sum, 2999 + 1999, gives 249 and fits a byte.
            p[2] = uint8_t((i + y) / 20);
        }
    return px;
}

// Wraps one image in a single-page document. The data must already be encoded as the /Filter in
// dict says, because the stream is declared with that filter. Returns null when the document does
// not open.
std::unique_ptr<PdfDocument> one_image(const std::string& dict, const std::string& data) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] /Contents 4 0 R "
                "/Resources << /XObject << /Im 5 0 R >> >> >>");
    b.stream(4, "", "q 600 0 0 400 0 0 cm /Im Do Q");
    b.stream(5,
             fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} {}", kWidth, kHeight,
                         dict),
             data);
    b.finish_classic();
    auto doc = PdfDocument::open(PdfSource::memory(b.data()));
    return doc ? std::move(*doc) : nullptr;
}

void run(benchmark::State& state, const PdfDocument& doc) {
    for (auto _ : state) {
        // Listing the image is inside the timed loop, so its cost counts along with the PNG
        // encoding.
        auto images = doc.collect_page_images(0, extractors::ImageListFilter{});
        if (!images || images->size() != 1) {
            state.SkipWithError("image not listed");
            return;
        }
        auto png = images->front().to_png_bytes();
        if (!png) {
            state.SkipWithError(png.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(png->data());
    }
    // A rate counter is divided by the measured time: 10 iterations in 2 seconds are 60
    // megapixels, shown as 30 MP/s.
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

void BM_JpegToPng(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    // The JPEG is made and the document opened before run starts its loop, so neither is timed.
    const auto jpeg = kiln_test::make_jpeg(kWidth, kHeight, TJPF_RGB, picture());
    auto doc = one_image("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                         std::string(jpeg.begin(), jpeg.end()));
    run(state, *doc);
}
BENCHMARK(BM_JpegToPng)->Unit(benchmark::kMillisecond);

void BM_FlateToPng(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    const auto px = picture();
    // Uses the same picture as the JPEG case, so the two rates differ by the image's stored form
    // and not by its content.
    auto doc = one_image("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                         kiln_test::flate(std::string(px.begin(), px.end())));
    run(state, *doc);
}
BENCHMARK(BM_FlateToPng)->Unit(benchmark::kMillisecond);

} // namespace
