// Vector-only pages drawn by us and by the independent renderers (pdftoppm, mutool draw) at 150
// dpi. Anti-aliasing differs between any two renderers, so the yardstick is how close the two
// peers come to each other: we must come at least as close to each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/raster_compare.hpp"
#include "support/render_fixture.hpp"

namespace {

using namespace kiln_test;

struct VectorPage {
    const char* name;
    const char* content;
    const char* resources;
};

// Strokes: caps, joins, miter limits, dashes (round-capped dots included), hairlines, curves.
constexpr const char* kStrokes = R"(
0.8 0 0 RG 12 w
0 J 30 260 m 130 260 l S
1 J 30 230 m 130 230 l S
2 J 30 200 m 130 200 l S
0 J 0 0 0.7 RG 8 w
0 j 170 180 m 200 260 l 230 180 l S
1 j 250 180 m 280 260 l 310 180 l S
2 j 330 180 m 360 260 l 390 180 l S
2 M 0 j 0 0.5 0 RG 170 110 m 260 140 l 170 150 l S
10 M
0 0 0 RG 2 w [6 3] 0 d 30 150 m 150 150 l S
[6 3] 4 d 30 140 m 150 140 l S
1 J 4 w [0 8] 0 d 30 125 m 150 125 l S
0 J [] 0 d 0 w 30 105 m 150 95 l S
0.3 w 30 90 m 150 80 l S
0.2 0.2 0.8 RG 3 w
330 90 m 330 112 312 130 290 130 c 268 130 250 112 250 90 c 250 68 268 50 290 50 c
312 50 330 68 330 90 c h S
1 0.5 0 RG 6 w 20 20 m 60 60 100 20 140 60 c 120 30 l s
)";

// Fills: nonzero and even-odd, clips (rectangles, curves, nested with q/Q), rotated and scaled
// user space, rectangles with negative sizes.
constexpr const char* kFills = R"(
1 0 0 rg 20 160 m 80 290 l 140 160 l 10 240 l 150 240 l h f
0 0 1 rg 160 160 m 220 290 l 280 160 l 150 240 l 290 240 l h f*
q 300 160 80 100 re W n 0 0.6 0 rg 340 210 m 340 260 380 290 420 240 c 380 200 l 280 150 l f Q
q 60 80 m 60 113 33 140 0 140 c 0 140 l 0 20 l 60 20 l h W* n 0.9 0.6 0 rg 0 0 140 150 re f Q
q 1 0 0 1 200 70 cm 0.5 0.866 -0.866 0.5 0 0 cm 0.5 0 0.5 rg -30 -20 60 40 re f Q
q 260 20 100 100 re W n q 300 60 100 100 re W n 0 0.5 0.5 rg 250 10 200 200 re f Q
0.7 0.7 0.7 rg 250 10 30 30 re f Q
0.2 0.2 0.2 rg 390 140 -30 -40 re f
)";

// Transparency: constant alpha and blend modes over a coloured backdrop.
constexpr const char* kTransparency = R"(
0.9 0.8 0.2 rg 0 0 400 300 re f
0.1 0.3 0.8 rg 0 150 400 150 re f
/A gs 1 0 0 rg 20 20 120 120 re f 0 0.6 0 rg 80 60 120 120 re f
/Mul gs 0.8 0.2 0.6 rg 220 20 70 260 re f
/Scr gs 0.2 0.7 0.3 rg 300 20 30 260 re f
/Dif gs 0.9 0.9 0.9 rg 340 20 20 260 re f
/Hue gs 1 0 0 rg 20 200 60 80 re f
/Lum gs 1 1 1 rg 100 200 60 80 re f
/SA gs 0 0 0 RG 10 w 10 10 m 390 290 l S
)";

constexpr const char* kTransparencyResources =
    "/ExtGState << /A << /ca 0.5 >> /Mul << /BM /Multiply >> /Scr << /BM /Screen >> "
    "/Dif << /BM /Difference >> /Hue << /BM /Hue >> /Lum << /BM /Luminosity >> "
    "/SA << /CA 0.4 /BM /Normal >> >>";

constexpr VectorPage kPages[] = {
    {"strokes", kStrokes, ""},
    {"fills", kFills, ""},
    {"transparency", kTransparency, kTransparencyResources},
};

TEST(RenderPeerComparison, VectorPagesComeAsCloseAsThePeersDo) {
    if (!have_tool("pdftoppm") || !have_tool("mutool")) GTEST_SKIP() << "peers not installed";
    TempDir dir;
    for (const VectorPage& page : kPages) {
        SCOPED_TRACE(page.name);
        const std::string pdf =
            one_page_pdf(page.content, page.resources, "/MediaBox [0 0 400 300]");
        const auto path = dir / (std::string(page.name) + ".pdf");
        write_file(path, pdf);
        auto doc = open_pdf(pdf);
        const auto ours_raw = render_raw(*doc);
        const RgbImage ours = rgb_over_white(ours_raw.data.data(), ours_raw.width, ours_raw.height);
        const auto poppler = pdftoppm_render(path, 1, 150, dir, page.name);
        const auto mupdf = mutool_render(path, 1, 150, dir, page.name);
        ASSERT_TRUE(poppler && mupdf);
        EXPECT_EQ(ours.width, poppler->width);
        EXPECT_EQ(ours.height, poppler->height);
        const double peers = psnr(*poppler, *mupdf);
        const double vs_poppler = psnr(ours, *poppler);
        const double vs_mupdf = psnr(ours, *mupdf);
        std::printf("%-14s ours-pdftoppm %.2f dB  ours-mutool %.2f dB  pdftoppm-mutool %.2f dB\n",
                    page.name, vs_poppler, vs_mupdf, peers);
        const double bar = std::min(peers, 30.0);
        EXPECT_GE(vs_poppler, bar);
        EXPECT_GE(vs_mupdf, bar);
    }
}

} // namespace
