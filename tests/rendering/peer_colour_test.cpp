// Colour pages drawn by us and by pdftoppm and mutool draw at 150 dpi. Where our colour rules
// follow the same conversion as the peers (device RGB and gray, ICC RGB profiles, tint
// transforms into RGB or gray, optional content, Indexed palettes, Lab) we must come as close
// to each peer as the two come to each other; the CMYK formula without a profile is our own,
// so that page only has its figures printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "color_fixture.hpp"
#include "support/raster_compare.hpp"

namespace {

using namespace kiln_test;

// Objects are numbered by hand, and resources and catalog refer to them by that number. An entry
// with a third member is a stream, whose second member holds dictionary entries without the angle
// brackets.
struct ColourPage {
    const char* name;
    std::string content;
    std::string resources;
    std::vector<ExtraObject> objects;
    std::string catalog;
    bool asserted;
};

std::vector<ColourPage> pages() {
    // Two abutting bars that share the edge x = 40, one from the rectangle operator and one from a
    // path that the fill closes by itself. Both use the colour set before them.
    const std::string bars =
        "0 0 40 300 re f 40 0 m 80 0 l 80 300 l 40 300 l f";
    // In "tints", Separation at 0.3 runs 30% of the way from C0 to C1, giving RGB 0.73 0.79 0.94.
    // The DeviceN calculator turns 0.8 and 0.2 into 1 - (0.8 + 0.2) / 2 = 0.5 gray. The palette
    // stream in "indexed" needs its explicit length of 12, three entries of four components,
    // because the string holds zero bytes that would otherwise end it.
    return {
        {"device",
         "1 0 0 rg 0 0 100 300 re f 0.5 g 100 0 100 300 re f 0 0.5 1 rg 200 0 100 150 re f "
         "0.2 G 8 w 20 20 m 380 280 l S 0.9 0.7 0.1 rg 300 150 100 150 re f",
         "",
         {},
         "",
         true},
        {"icc_rgb",
         "/P cs 0.8 0.2 0.1 sc 0 0 200 300 re f 0.1 0.6 0.3 sc 200 0 200 300 re f",
         "/ColorSpace << /P [/ICCBased 10 0 R] >>",
         {{10, "/N 3", lcms_profile(false)}},
         "",
         true},
        {"tints",
         "/S cs 0.3 sc 0 0 130 300 re f 1 sc 130 0 130 150 re f /D cs 0.8 0.2 sc 260 0 140 300 re "
         "f",
         "/ColorSpace << /S [/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 "
         "1 1] /C1 [0.1 0.3 0.8] /N 1 >>] /D [/DeviceN [/A /B] /DeviceGray 10 0 R] >>",
         {{10, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]",
           std::string("{ add 2 div 1 exch sub }")}},
         "",
         true},
        {"optional_content",
         "/OC /L1 BDC 1 0 0 rg 0 0 200 300 re f EMC /OC /L2 BDC 0 0 1 rg 200 0 200 300 re f EMC",
         "/Properties << /L1 10 0 R /L2 11 0 R >>",
         {{10, "<< /Type /OCG /Name (Shown) >>"}, {11, "<< /Type /OCG /Name (Hidden) >>"}},
         "/OCProperties << /OCGs [10 0 R 11 0 R] /D << /OFF [11 0 R] >> >>",
         true},
        {"cmyk",
         "0.1 0.7 0.2 0 k 0 0 200 300 re f 0.6 0 0.1 0.2 k 200 0 200 300 re f",
         "",
         {},
         "",
         false},
        {"indexed",
         "/I cs 1 sc " + bars + " /J cs 2 sc 100 0 150 300 re f 0 sc 250 0 150 300 re f",
         "/ColorSpace << /I [/Indexed /DeviceRGB 1 <00FF00FF0000>] /J [/Indexed /DeviceCMYK 2 "
         "10 0 R] >>",
         {{10, "", std::string("\x00\x00\x00\x40\x10\x80\x20\x00\xC0\x20\x00\x10", 12)}},
         "",
         true},
        {"lab",
         "/L cs 60 40 -20 sc 0 0 200 300 re f /K cs 35 -30 45 sc 200 0 200 300 re f",
         "/ColorSpace << /L [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] "
         "/K [/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>] >>",
         {},
         "",
         true},
    };
}

TEST(RenderPeerComparison, ColourPagesComeAsCloseAsThePeersDo) {
    if (!have_tool("pdftoppm") || !have_tool("mutool")) GTEST_SKIP() << "peers not installed";
    TempDir dir;
    for (const ColourPage& page : pages()) {
        SCOPED_TRACE(page.name);
        const std::string sized =
            colour_pdf(page.content, page.resources, page.objects, page.catalog, 400, 300);
        // Page names become file names in one shared directory, so they must stay unique.
        const auto path = dir / (std::string(page.name) + ".pdf");
        write_file(path, sized);
        // We parse the same bytes the peers read from disk. No resolution is passed below, so the
        // comparison depends on our default matching the 150 dpi given to the tools.
        auto doc = open_pdf(sized);
        const auto ours_raw = render_raw(*doc);
        // Our raw pixels carry alpha while the compared images are plain RGB, so ours are laid
        // over white first.
        const RgbImage ours = rgb_over_white(ours_raw.data.data(), ours_raw.width, ours_raw.height);
        const auto poppler = pdftoppm_render(path, 1, 150, dir, page.name);
        const auto mupdf = mutool_render(path, 1, 150, dir, page.name);
        // A tool that yields no image ends the whole test here, before the results are
        // dereferenced.
        ASSERT_TRUE(poppler && mupdf);
        const double peers = psnr(*poppler, *mupdf);
        const double vs_poppler = psnr(ours, *poppler);
        const double vs_mupdf = psnr(ours, *mupdf);
        std::printf("%-17s ours-pdftoppm %.2f dB  ours-mutool %.2f dB  pdftoppm-mutool %.2f dB\n",
                    page.name, vs_poppler, vs_mupdf, peers);
        // The skip comes after the printing, so a page that is not asserted still reports its
        // figures.
        if (!page.asserted) continue;
        // Peers at 42 dB set the bar at 29, peers at 25 dB set it at 24. The cap keeps
        // near-identical peers from demanding the same closeness of us, and the 1 dB allows a
        // small shortfall.
        const double bar = std::min(peers, 30.0) - 1.0;
        EXPECT_GE(vs_poppler, bar);
        EXPECT_GE(vs_mupdf, bar);
    }
}

} // namespace
