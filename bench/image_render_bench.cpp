// Rendering image-heavy pages at 150 dpi, one benchmark per page kind (the time is per page):
//   BM_RenderImagePage/0   a 300 dpi letter scan: a 2550 × 3300 one-bit image over the page
//   BM_RenderImagePage/1   photos: a 3000 × 2000 JPEG and a 600 × 400 image with a soft mask
//   BM_RenderImagePage/2   figures: 24 small images (RGB, Indexed with a colour key, stencils)
//   BM_RenderImagePage/3   the scan page turned a quarter by /Rotate
//   BM_RenderRepeatedImage 200 draws of one 800 × 600 image, decoded once per render
// The document is written to $TMPDIR/kiln_image_pages.pdf, so the whole-process comparison with
// `mutool draw -r 150` and `pdftoppm -r 150 -png` can use the same pages.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "log.hpp"
#include "rendering/image_output.hpp"
#include "rendering/page_renderer.hpp"
#include "support/bench_pages.hpp"
#include "support/pdf_builder.hpp"
#include "support/render_fixture.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;

// Dark blobs in lines, like words on a scanned page; one bit per pixel, 1 white.
std::string scan_bits(uint32_t w, uint32_t h) {
    // The fixed seed gives the same bits on each run, so timings from different runs compare the
    // same page.
    std::mt19937 rng(7);
    // Rows are padded to whole bytes, as PDF image data needs: 2550 pixels take 319 bytes, 480
    // take 60.
    const uint32_t row = (w + 7) / 8;
    std::string bits(size_t(row) * h, char(0xFF));
    // The arithmetic is unsigned, so both sides must be well above 150 or the subtraction wraps.
    // At a height of 360 only the line at 150 fits, since 210 + 40 is past 210.
    for (uint32_t line = 150; line + 40 < h - 150; line += 60)
        for (uint32_t x = 150; x < w - 150;) {
            const uint32_t word = 30 + rng() % 120;
            // Clears bits from the high end of each byte, leftmost pixel first. The random term
            // roughens the pattern, and the min cuts a word off at the right margin.
            for (uint32_t y = line; y < line + 34; ++y)
                for (uint32_t i = x; i < std::min(x + word, w - 150); ++i)
                    if ((i * 7 + y * 13 + rng() % 5) % 9 < 4)
                        bits[size_t(y) * row + i / 8] &= char(~(0x80 >> (i % 8)));
            x += word + 20 + rng() % 20;
        }
    return bits;
}

std::string photo_jpeg(uint32_t w, uint32_t h) {
    auto pix = rendering::Pixmap::create(w, h);
    std::mt19937 rng(3);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* r = pix->row(y);
        for (uint32_t x = 0; x < w; ++x) {
            const double fx = double(x) / w, fy = double(y) / h;
            // The wave spans 28 to 228 and the noise adds at most 15, so the sum stays within a
            // byte. Green and blue keep within it too.
            r[x * 4] = uint8_t(128 + 100 * std::sin(fx * 9 + fy * 3) + rng() % 16);
            r[x * 4 + 1] = uint8_t(120 + 90 * std::cos(fy * 7) + rng() % 16);
            r[x * 4 + 2] = uint8_t(90 + 80 * std::sin(fx * fy * 20) + rng() % 16);
            r[x * 4 + 3] = 255;
        }
    }
    auto jpeg = rendering::encode_pixmap_jpeg(*pix);
    return std::string(jpeg->begin(), jpeg->end());
}

std::string rgb_samples(uint32_t w, uint32_t h, int seed) {
    std::string s(size_t(w) * h * 3, '\0');
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            char* p = &s[(size_t(y) * w + x) * 3];
            // The seed shifts only red, wrapping at 256: with seed 3 the last of 800 columns gives
            // 254 + 120 = 374, stored as 118.
            p[0] = char((x * 255 / w + seed * 40) & 0xFF);
            p[1] = char(y * 255 / h);
            p[2] = char(((x / 16 + y / 16) % 2) * 200);
        }
    return s;
}

std::string image_document() {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The order of Kids fixes the page index that the benchmark argument selects, so a page added
    // or moved here changes what each argument measures.
    b.object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R 14 0 R 16 0 R] /Count 4 >>");
    // Scan.
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject "
                 "<< /S 30 0 R >> >> /Contents 11 0 R >>");
    // An image fills the unit square, so the matrix stretches it over the page: 2550 pixels across
    // 612 points (8.5 inches) is 300 dpi.
    b.stream(11, "", "q 612 0 0 792 0 0 cm /S Do Q");
    // Pages 10 and 16 both draw this object through the same content stream, so they differ only
    // in rotation.
    b.flate_stream(30,
                   "/Type /XObject /Subtype /Image /Width 2550 /Height 3300 /ColorSpace "
                   "/DeviceGray /BitsPerComponent 1",
                   scan_bits(2550, 3300));
    // Photos.
    b.object(12, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject "
                 "<< /P 31 0 R /T 32 0 R >> >> /Contents 13 0 R >>");
    // At 150 dpi the photo shrinks from 3000 to 1125 pixels across, while the masked image grows
    // slightly, from 600 to 625.
    b.stream(13, "", "q 540 0 0 360 36 400 cm /P Do Q q 300 0 0 200 150 120 cm /T Do Q");
    // The samples are already JPEG data, so they go in as a plain stream that names its own
    // filter.
    b.stream(31,
             "/Type /XObject /Subtype /Image /Width 3000 /Height 2000 /ColorSpace /DeviceRGB "
             "/BitsPerComponent 8 /Filter /DCTDecode",
             photo_jpeg(3000, 2000));
    b.flate_stream(32,
                   "/Type /XObject /Subtype /Image /Width 600 /Height 400 /ColorSpace "
                   "/DeviceRGB /BitsPerComponent 8 /SMask 33 0 R",
                   rgb_samples(600, 400, 1));
    std::string alpha(600 * 400, '\0');
    // Opacity rises from 0 at the left edge to 254 at the right, so nearly every column needs
    // blending.
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = char((i % 600) * 255 / 600);
    b.flate_stream(33,
                   "/Type /XObject /Subtype /Image /Width 600 /Height 400 /ColorSpace "
                   "/DeviceGray /BitsPerComponent 8",
                   alpha);
    // Figures.
    b.object(14, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject "
                 "<< /A 34 0 R /B 35 0 R /C 36 0 R >> >> /Contents 15 0 R >>");
    std::string figures;
    for (int i = 0; i < 24; ++i) {
        const int col = i % 4, row = i / 4;
        // Four columns and six rows stay on the page: the last column ends at 580 and the last row
        // starts at 50. Three kinds over four columns shift by one each row, with eight draws of
        // each.
        figures += fmt::format("q {} 0 0 {} {} {} cm /{} Do Q ", 120, 90, 40 + col * 140,
                               650 - row * 120, "ABC"[i % 3]);
    }
    // The red fill is set outside the q/Q pairs, so it holds for every draw; only the stencil uses
    // it.
    b.stream(15, "", "1 0 0 rg " + figures);
    b.flate_stream(34,
                   "/Type /XObject /Subtype /Image /Width 400 /Height 300 /ColorSpace "
                   "/DeviceRGB /BitsPerComponent 8",
                   rgb_samples(400, 300, 2));
    std::string indices(320 * 240, '\0');
    // Indices stay within 0 to 3, the palette's range. Pixel 320, the first of the second row,
    // gets (45 + 1) % 4 = 2.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = char((i / 7 + i / 320) % 4);
    // The colour key hides index 3, so the white palette entry is never painted.
    b.flate_stream(35,
                   "/Type /XObject /Subtype /Image /Width 320 /Height 240 /ColorSpace "
                   "[/Indexed /DeviceRGB 3 <FF0000 00FF00 0000FF FFFFFF>] /BitsPerComponent 8 "
                   "/Mask [3 3]",
                   indices);
    // In a stencil a 0 bit paints and a 1 bit leaves the page alone, so the dark blobs come out in
    // the current fill colour.
    b.flate_stream(36, "/Type /XObject /Subtype /Image /Width 480 /Height 360 /ImageMask true",
                   scan_bits(480, 360));
    // The scan again, turned.
    b.object(16, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Resources << "
                 "/XObject << /S 30 0 R >> >> /Contents 11 0 R >>");
    b.finish_classic();
    return b.str();
}

const std::string& document_bytes() {
    // Built on first use and then kept, so the four page cases share one document and the file is
    // written once per process.
    static const std::string bytes =
        kiln_test::written_to_temp("kiln_image_pages.pdf", image_document());
    return bytes;
}

void BM_RenderImagePage(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    // Opening comes before the state is handed on, which keeps building and parsing out of the
    // timed loop.
    auto doc = kiln_test::open_pdf(document_bytes());
    kiln_test::render_raw_pages(state, *doc, {uint64_t(state.range(0))});
}
// The range includes both ends and must match the four entries in Kids.
BENCHMARK(BM_RenderImagePage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_RenderRepeatedImage(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    std::string content;
    // Twelve draws to a row put the last eight in row 16, whose top edge at 750 is still inside
    // the 792-point page.
    for (int i = 0; i < 200; ++i)
        content += fmt::format("q 40 0 0 30 {} {} cm /I Do Q ", (i % 12) * 50, (i / 12) * 45);
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject "
                "<< /I 5 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", content);
    b.flate_stream(5,
                   "/Type /XObject /Subtype /Image /Width 800 /Height 600 /ColorSpace "
                   "/DeviceRGB /BitsPerComponent 8",
                   rgb_samples(800, 600, 3));
    b.finish_classic();
    auto doc = kiln_test::open_pdf(b.str());
    kiln_test::render_raw_pages(state, *doc, {0});
}
BENCHMARK(BM_RenderRepeatedImage)->Unit(benchmark::kMillisecond);

} // namespace
