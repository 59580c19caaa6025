// Shadings, meshes, pattern fills and soft masks drawn by us and by the independent renderers
// (pdftoppm, mutool draw) at 150 dpi: we must come about as close to each of them as they come
// to each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/raster_compare.hpp"
#include "support/render_fixture.hpp"
#include "support/shading_pages.hpp"

namespace {

using namespace kiln_test;

TEST(RenderPeerComparison, ShadingPagesComeAsCloseAsThePeersDo) {
    if (!have_tool("pdftoppm") || !have_tool("mutool")) GTEST_SKIP() << "peers not installed";
    TempDir dir;
    int n = 0;
    for (const ShadingPage& page : shading_pages()) {
        SCOPED_TRACE(page.name);
        const std::string pdf = shading_page_pdf(page);
        const std::string stem = "shading" + std::to_string(n++);
        const auto path = dir / (stem + ".pdf");
        write_file(path, pdf);
        auto doc = open_pdf(pdf);
        const auto raw = render_raw(*doc);
        const RgbImage ours = rgb_over_white(raw.data.data(), raw.width, raw.height);
        const auto poppler = pdftoppm_render(path, 1, 150, dir, stem);
        const auto mupdf = mutool_render(path, 1, 150, dir, stem);
        ASSERT_TRUE(poppler && mupdf);
        const double peers = psnr(*poppler, *mupdf);
        const double vs_poppler = psnr(ours, *poppler);
        const double vs_mupdf = psnr(ours, *mupdf);
        std::printf("%-20s ours-pdftoppm %.2f dB  ours-mutool %.2f dB  pdftoppm-mutool %.2f dB\n",
                    page.name, vs_poppler, vs_mupdf, peers);
        const double bar = std::min(peers, 30.0) - 1.0;
        EXPECT_GE(std::max(vs_poppler, vs_mupdf), bar);
    }
}

// Large text filled with a coloured tiling pattern, an uncoloured one and a shading, in the
// standard Helvetica that we and both peers take from the same installed face.
TEST(RenderPeerComparison, PatternFilledTextComesAsCloseAsThePeersDo) {
    if (!have_tool("pdftoppm") || !have_tool("mutool")) GTEST_SKIP() << "peers not installed";
    const std::string pdf = one_page_pdf(
        "BT /F 54 Tf 20 210 Td /Pattern cs /T scn (Tiling) Tj 0 -90 Td /UP cs 0.1 0.3 0.8 /U scn "
        "(Uncoloured) Tj 0 -90 Td /Pattern cs /S scn (Shading) Tj ET",
        "/Font << /F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >> >> /ColorSpace "
        "<< /UP [/Pattern /DeviceRGB] >> /Pattern << /T 10 0 R /U 11 0 R /S << /PatternType 2 "
        "/Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 380 0] /Function << "
        "/FunctionType 2 /Domain [0 1] /C0 [0.9 0.1 0.1] /C1 [0.1 0.2 0.9] /N 1 >> >> >> >>",
        "/MediaBox [0 0 400 300]",
        {pdf_stream_object("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 12 12] /XStep "
                           "12 /YStep 12 /Resources << >>",
                           "0.9 0.2 0.2 rg 0 0 6 12 re f 0.2 0.6 0.2 rg 6 0 6 12 re f"),
         pdf_stream_object("/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 12 12] /XStep "
                           "12 /YStep 12 /Resources << >>",
                           "0 0 12 6 re f")});
    TempDir dir;
    const auto path = dir / "pattern_text.pdf";
    write_file(path, pdf);
    auto doc = open_pdf(pdf);
    const auto raw = render_raw(*doc);
    const RgbImage ours = rgb_over_white(raw.data.data(), raw.width, raw.height);
    const auto poppler = pdftoppm_render(path, 1, 150, dir, "pt");
    const auto mupdf = mutool_render(path, 1, 150, dir, "pt");
    ASSERT_TRUE(poppler && mupdf);
    const double peers = psnr(*poppler, *mupdf);
    const double vs_poppler = psnr(ours, *poppler), vs_mupdf = psnr(ours, *mupdf);
    std::printf(
        "pattern text ours-pdftoppm %.2f dB  ours-mutool %.2f dB  pdftoppm-mutool %.2f dB\n",
        vs_poppler, vs_mupdf, peers);
    EXPECT_GE(std::max(vs_poppler, vs_mupdf), std::min(peers, 30.0) - 1.0);
}

// Luminosity soft masks whose backdrop is given in a DeviceN group space: the tint transform (a
// calculator into RGB, an exponential into CMYK) gives the backdrop. pdftoppm shows these
// backdrops as we do; mutool leaves them black, so only pdftoppm is the reference here.
TEST(RenderPeerComparison, DeviceNSoftMaskBackdropsMatchPdftoppm) {
    if (!have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
    const std::string group =
        "/Type /XObject /Subtype /Form /BBox [0 0 400 300] /Group << /S /Transparency /CS "
        "[/DeviceN [/A /B /C /D /E] {} {} 0 R] >>";
    const std::string pdf = one_page_pdf(
        "q /M1 gs 0.9 0.1 0.1 rg 20 20 170 260 re f Q q /M2 gs 0.1 0.3 0.8 rg 210 20 170 260 re f "
        "Q",
        "/ExtGState << /M1 << /SMask << /S /Luminosity /BC [0.2 0 0 0 0] /G 10 0 R >> >> /M2 << "
        "/SMask << /S /Luminosity /BC [0.6 0.1 0 0 0] /G 11 0 R >> >> >>",
        "/MediaBox [0 0 400 300]",
        {pdf_stream_object(fmt::format(fmt::runtime(group), "/DeviceRGB", 12),
                           "0 g 60 60 80 80 re f"),
         pdf_stream_object(fmt::format(fmt::runtime(group), "/DeviceCMYK", 13),
                           "0 g 250 100 90 100 re f"),
         pdf_stream_object("/FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1]",
                           "{ pop pop pop pop 1 exch sub dup dup }"),
         "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>"});
    TempDir dir;
    const auto path = dir / "devicen_backdrop.pdf";
    write_file(path, pdf);
    auto doc = open_pdf(pdf);
    const auto raw = render_raw(*doc);
    const RgbImage ours = rgb_over_white(raw.data.data(), raw.width, raw.height);
    const auto poppler = pdftoppm_render(path, 1, 150, dir, "bd");
    ASSERT_TRUE(poppler);
    const double vs_poppler = psnr(ours, *poppler);
    std::printf("DeviceN backdrops ours-pdftoppm %.2f dB\n", vs_poppler);
    EXPECT_GE(vs_poppler, 28.0);
}

// A reportlab page of linear and radial gradients with several stops (stitching functions),
// clipped to rectangles and a circle.
TEST(RenderPeerComparison, ReportlabGradientsComeAsCloseAsThePeersDo) {
    if (!have_tool("pdftoppm") || !have_tool("mutool")) GTEST_SKIP() << "peers not installed";
    TempDir dir;
    const std::string path =
        std::string(KILN_SOURCE_DIR) + "/tests/fixtures/shading/reportlab_gradients.pdf";
    const auto bytes = read_file(path);
    auto doc = open_pdf(std::string(bytes.begin(), bytes.end()));
    const auto raw = render_raw(*doc);
    const RgbImage ours = rgb_over_white(raw.data.data(), raw.width, raw.height);
    const auto poppler = pdftoppm_render(path, 1, 150, dir, "rl");
    const auto mupdf = mutool_render(path, 1, 150, dir, "rl");
    ASSERT_TRUE(poppler && mupdf);
    const double peers = psnr(*poppler, *mupdf);
    const double vs_poppler = psnr(ours, *poppler), vs_mupdf = psnr(ours, *mupdf);
    std::printf("reportlab gradients ours-pdftoppm %.2f dB  ours-mutool %.2f dB  "
                "pdftoppm-mutool %.2f dB\n",
                vs_poppler, vs_mupdf, peers);
    EXPECT_GE(std::max(vs_poppler, vs_mupdf), std::min(peers, 30.0) - 1.0);
}

} // namespace
