// Image pages drawn by us and by the independent renderers (pdftoppm, mutool draw) at 150 dpi:
// photos shrunk to the page, soft-masked and colour-keyed images, stencils in a fill colour,
// turned and mirrored placements and an inline image. We must come about as close to each peer
// as they come to each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/pdf_builder.hpp"
#include "support/raster_compare.hpp"
#include "support/render_fixture.hpp"

namespace {

using namespace kiln_test;

// Smooth colour with some texture, like a photograph.
std::string photo(uint32_t w, uint32_t h) {
    // Packed RGB rows, three bytes per pixel and no padding, as an 8-bit DeviceRGB image expects.
    std::string s(size_t(w) * h * 3, '\0');
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            char* p = &s[(size_t(y) * w + x) * 3];
            // Positions are fractions of the size, so the waves look alike at any resolution; only
            // the small texture term in red depends on pixel numbers.
            const double fx = double(x) / w, fy = double(y) / h;
            // Red stays within 28 to 238, with the other channels inside that span or a little
            // below it. Keep changed amplitudes within 0 to 255, since converting a double outside
            // that range to uint8_t is undefined.
            p[0] = char(uint8_t(128 + 100 * std::sin(fx * 9 + fy * 3) + (x * 7 + y * 3) % 11));
            p[1] = char(uint8_t(120 + 90 * std::cos(fy * 7)));
            p[2] = char(uint8_t(90 + 80 * std::sin(fx * fy * 20)));
        }
    return s;
}

std::string image_page() {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Resources << /XObject << "
                "/P 10 0 R /S 11 0 R /K 13 0 R /M 14 0 R >> >> /Contents 4 0 R >>");
    // Sixteen RGB pixels, 48 bytes, matching the 4 × 4 inline image: red climbs from 0 to 240
    // while green falls from 255 to 15.
    std::string inline_rgb;
    for (int i = 0; i < 16; ++i)
        inline_rgb += std::string{char(i * 16), char(255 - i * 16), '\x80'};
    // Each matrix maps the unit square to a separate area, so no image covers another. The quarter
    // turn starts at (380, 170) and covers x 200 to 380; the negative width of the inline image
    // mirrors it across x 320 to 380. The first photo shrinks 900 samples into 375 pixels at 150
    // dpi, 2.4 to one.
    b.stream(4, "",
             "0.9 0.9 0.7 rg 0 0 400 300 re f "
             "q 180 0 0 120 10 170 cm /P Do Q "               // shrunk photo
             "q 0 120 -180 0 380 170 cm /P Do Q "             // turned a quarter
             "q 120 0 0 80 10 40 cm /S Do Q "                 // soft mask
             "q 100 0 0 75 150 40 cm /K Do Q "                // colour key on indices
             "0.1 0.3 0.8 rg q 110 0 0 90 270 30 cm /M Do Q " // stencil
             "q -60 0 0 30 380 130 cm BI /W 4 /H 4 /CS /RGB /BPC 8 ID " +
                 inline_rgb + "\nEI Q");
    b.flate_stream(10,
                   "/Subtype /Image /Width 900 /Height 600 /ColorSpace /DeviceRGB "
                   "/BitsPerComponent 8",
                   photo(900, 600));
    b.flate_stream(11,
                   "/Subtype /Image /Width 240 /Height 160 /ColorSpace /DeviceRGB "
                   "/BitsPerComponent 8 /SMask 12 0 R",
                   photo(240, 160));
    // Alpha fades from 255 at the centre by 2.5 per pixel and reaches zero at distance 102. The
    // top edge, 80 away, keeps 55. The clamp stops the corners from going negative.
    std::string alpha(240 * 160, '\0');
    for (size_t i = 0; i < alpha.size(); ++i) {
        const double dx = double(i % 240) - 120, dy = double(i / 240) - 80;
        alpha[i] = char(uint8_t(std::clamp(255 - std::sqrt(dx * dx + dy * dy) * 2.5, 0.0, 255.0)));
    }
    b.flate_stream(12,
                   "/Subtype /Image /Width 240 /Height 160 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8",
                   alpha);
    std::string indices(40 * 30, '\0');
    // Blocks of 5 × 5 pixels step through the four palette entries. Pixel 215 is row 5, column 15:
    // (3 + 1) % 4 = 0.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = char((i % 40 / 5 + i / 200) % 4);
    // The colour key matches the index, not the colour it looks up, so blocks with index 3 show
    // the page background instead of white.
    b.flate_stream(13,
                   "/Subtype /Image /Width 40 /Height 30 /ColorSpace [/Indexed /DeviceRGB 3 "
                   "<CC2200 22AA22 2222CC FFFFFF>] /BitsPerComponent 8 /Mask [3 3]",
                   indices);
    // A row of 220 one-bit pixels needs 27.5 bytes and is padded to 28, as PDF rows start on a
    // byte boundary.
    std::string bits(size_t(28) * 90, '\0');
    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. In a stencil, zero bits
    // take the fill colour, so the cells left unset are the painted ones.
    for (uint32_t y = 0; y < 90; ++y)
        for (uint32_t x = 0; x < 220; ++x)
            if ((x / 10 + y / 10) % 2) bits[size_t(y) * 28 + x / 8] |= char(0x80 >> (x % 8));
    b.flate_stream(14, "/Subtype /Image /Width 220 /Height 90 /ImageMask true", bits);
    b.finish_classic();
    return b.str();
}

TEST(RenderPeerComparison, ImagePagesComeAsCloseAsThePeersDo) {
    if (!have_tool("pdftoppm") || !have_tool("mutool")) GTEST_SKIP() << "peers not installed";
    TempDir dir;
    const std::string pdf = image_page();
    const auto path = dir / "images.pdf";
    write_file(path, pdf);
    auto doc = open_pdf(pdf);
    const auto raw = render_raw(*doc);
    const RgbImage ours = rgb_over_white(raw.data.data(), raw.width, raw.height);
    const auto poppler = pdftoppm_render(path, 1, 150, dir, "images");
    const auto mupdf = mutool_render(path, 1, 150, dir, "images");
    ASSERT_TRUE(poppler && mupdf);
    const double peers = psnr(*poppler, *mupdf);
    const double vs_poppler = psnr(ours, *poppler);
    const double vs_mupdf = psnr(ours, *mupdf);
    std::printf("images ours-pdftoppm %.2f dB  ours-mutool %.2f dB  pdftoppm-mutool %.2f dB\n",
                vs_poppler, vs_mupdf, peers);
    // The better of our two figures has to reach the bar. With peers at 27 dB the bar is 26, so 25
    // against one and 26.5 against the other passes.
    EXPECT_GE(std::max(vs_poppler, vs_mupdf), std::min(peers, 30.0) - 1.0);
}

} // namespace
