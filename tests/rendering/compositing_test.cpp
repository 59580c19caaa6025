// Overprint, output-intent recolouring and the spot-ink side planes, on small pages; overprint
// and the ink list are also checked against Ghostscript's simulation and separations.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "color_fixture.hpp"
#include "log.hpp"
#include "support/raster_compare.hpp"

namespace {

using namespace kiln_test;
using namespace pdf_kiln;
using namespace pdf_kiln::rendering;

constexpr const char* kIntent =
    "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /DestOutputProfile 20 0 R >>]";

struct Rendered {
    RenderedPage page;
    std::optional<Sidecar> sidecar;
};

Rendered render_keeping_side_output(const PdfDocument& doc) {
    RenderOptions o;
    o.scale = 1.0f;
    o.format = RenderFormat::Raw;
    PageRenderer r(o);
    auto page = r.render_page(doc, 0);
    if (!page) throw std::runtime_error(page.error().message());
    return {std::move(*page), std::move(r.sidecar)};
}

std::array<uint8_t, 3> icc_cmyk(const std::string& profile, std::array<uint8_t, 4> cmyk) {
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_CMYK_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::array<uint8_t, 3> rgb{};
    cmsDoTransform(t, cmyk.data(), rgb.data(), 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return rgb;
}

// Cyan on the left half, then magenta over the whole page with the given ExtGState.
std::string overprint_pdf(const std::string& gs) {
    return colour_pdf("1 0 0 0 k 0 0 10 20 re f /G gs 0 1 0 0 k 0 0 20 20 re f",
                      "/ExtGState << /G " + gs + " >>");
}

TEST(Compositing, OverprintSimulationMatchesGhostscript) {
    struct Case {
        const char* gs;
        std::array<int, 3> left; // cyan under magenta
    };
    const Case cases[] = {
        {"<< /OP true /op true /OPM 1 >>", {0, 0, 255}},   // zero cyan keeps the cyan below
        {"<< /OP true /op true /OPM 0 >>", {255, 0, 255}}, // the paint replaces all four
        {"<< /OP false >>", {255, 0, 255}},
    };
    const bool have_gs = have_tool("gs");
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gs);
        const std::string pdf = overprint_pdf(c.gs);
        auto doc = open_pdf(pdf);
        const auto page = render_at_scale_one(*doc);
        const auto px = pixel_at(page, 5, 10);
        EXPECT_EQ((std::array<int, 3>{px[0], px[1], px[2]}), c.left);
        const auto right = pixel_at(page, 15, 10);
        EXPECT_EQ((std::array<int, 3>{right[0], right[1], right[2]}),
                  (std::array<int, 3>{255, 0, 255}));
        if (!have_gs) continue;
        const auto path = dir / "op.pdf";
        write_file(path, pdf);
        const std::string out = dir.file("op.ppm");
        ASSERT_EQ(run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 "
                              "-dOverprint=/simulate -o " +
                              shell_quote(out) + " " + shell_quote(path.string()))
                      .status,
                  0);
        auto gs_img = read_ppm(out);
        ASSERT_TRUE(gs_img);
        const size_t i = (size_t(10) * gs_img->width + 5) * 3;
        // Ghostscript converts through its own default CMYK profile: compare the hue, which
        // overprint decides, not the exact shade.
        const int gr = gs_img->rgb[i], gg = gs_img->rgb[i + 1], gb = gs_img->rgb[i + 2];
        EXPECT_EQ(gr > 128, c.left[0] > 128) << gr << " " << gg << " " << gb;
        EXPECT_EQ(gg > 128, c.left[1] > 128);
        EXPECT_EQ(gb > 128, c.left[2] > 128);
    }
}

TEST(Compositing, SpotOverprintKeepsTheProcessPlaneAndFillsItsInk) {
    auto profile = system_cmyk_profile();
    if (!profile) GTEST_SKIP() << "no CMYK profile installed";
    const std::string sep =
        "[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C1 [0 0.2 1 0] >>]";
    const std::string pdf = colour_pdf(
        "0 0 0 0.5 k 0 0 10 20 re f /G gs /S cs 0.6 sc 0 0 20 20 re f "
        "/T cs 1 sc 0 15 20 5 re f",
        "/ExtGState << /G << /OP true /op true >> >> /ColorSpace << /S " + sep +
            " /T [/Separation /Absent /DeviceGray << /FunctionType 2 /Domain [0 1] >>] >>",
        {{20, "/N 4", *profile}}, kIntent);
    auto doc = open_pdf(pdf);
    const Rendered r = render_keeping_side_output(*doc);
    ASSERT_TRUE(r.sidecar);
    // Absent is named by the page too, so it has a plane; it is painted only at the top.
    ASSERT_EQ(r.sidecar->inks, (std::vector<std::string>{"Absent", "Gold"}));
    const size_t w = r.sidecar->width, plane = size_t(w) * r.sidecar->height;
    auto process = [&](size_t x, size_t y) {
        const uint8_t* p = r.sidecar->process_plane.data() + (y * w + x) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    auto ink = [&](size_t k, size_t x, size_t y) { return int(r.sidecar->ink_planes[k * plane + y * w + x]); };
    EXPECT_EQ(process(5, 10), (std::array<int, 4>{0, 0, 0, 128})); // the black, kept
    EXPECT_EQ(process(15, 10), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(ink(1, 5, 10), 153);
    EXPECT_EQ(ink(1, 15, 10), 153);
    EXPECT_EQ(ink(0, 5, 10), 0);
    EXPECT_EQ(ink(0, 5, 2), 255);
    // The page shows the spot colour as painted (its alternate through the output intent),
    // not the unchanged process inks, which would erase it.
    const auto gold = icc_cmyk(*profile, {0, 31, 153, 0});
    const auto px = pixel_at(r.page, 15, 10);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(px[i], gold[i], 2) << i;

    if (!have_tool("gs")) return;
    // Ghostscript's separations show the same inks (its older PDF interpreter lists the spot
    // inks of the page resources; the newer one in 10.0 does not).
    TempDir dir;
    write_file(dir / "spot.pdf", pdf);
    ASSERT_EQ(run_command("cd " + shell_quote(dir.path().string()) +
                          " && gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffsep -dNEWPDF=false -r72 -o sep.tif "
                          "spot.pdf")
                  .status,
              0);
    std::set<std::string> separations;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        const size_t open = name.find('('), close = name.rfind(')');
        if (open != std::string::npos && close != std::string::npos && close > open)
            separations.insert(name.substr(open + 1, close - open - 1));
    }
    EXPECT_TRUE(separations.contains("Gold"));
}

// A shading in a spot space lays its ink down where it paints, at the tints of its function's
// C0, unless the fill colour already carries one of the page's inks.
TEST(Compositing, ShadingInASpotSpaceFillsItsInkPlane) {
    auto profile = system_cmyk_profile();
    if (!profile) GTEST_SKIP() << "no CMYK profile installed";
    const std::string resources =
        "/ExtGState << /G << /ca 1 /OP true >> >> /ColorSpace << /S [/Separation /Gold "
        "/DeviceCMYK << /FunctionType 2 /Domain [0 1] /C1 [0 0.2 1 0] >>] /T [/Separation "
        "/Absent /DeviceGray << /FunctionType 2 /Domain [0 1] >>] /D [/DeviceN [/Cyan /Gold] "
        "/DeviceCMYK 10 0 R] >> /Shading << /Sh << /ShadingType 2 /ColorSpace /S /Coords [0 0 "
        "20 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0.6] /C1 [1] >> >> /Dn << "
        "/ShadingType 2 /ColorSpace /D /Coords [0 0 20 0] /Function 11 0 R >> /Rgb << "
        "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 20 0] /Function << /FunctionType 2 "
        "/C0 [1 0 0] /C1 [0 0 1] >> >> >>";
    const std::vector<ExtraObject> objects = {
        {10, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]",
         std::string("{ 0 0 4 2 roll 0.2 mul exch 0.9 mul exch }")},
        {11, "<< /FunctionType 2 /Domain [0 1] /C0 [0.1 0.4] /C1 [1 1] >>"},
        {20, "/N 4", *profile}};
    struct Case {
        const char* name;
        const char* content;
        std::array<int, 3> inks; // Absent, Cyan, Gold inside the painted half
    };
    const Case cases[] = {
        {"Separation shading", "q 0 0 10 20 re W n /Sh sh Q", {0, 0, 153}},
        {"DeviceN shading", "q 0 0 10 20 re W n /Dn sh Q", {0, 26, 102}},
        {"fill already names an ink", "/T cs 1 sc q 0 0 10 20 re W n /Sh sh Q", {255, 0, 0}},
        {"process shading", "q 0 0 10 20 re W n /Rgb sh Q", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open_pdf(colour_pdf(c.content, resources, objects, kIntent));
        const Rendered r = render_keeping_side_output(*doc);
        ASSERT_TRUE(r.sidecar);
        ASSERT_EQ(r.sidecar->inks, (std::vector<std::string>{"Absent", "Cyan", "Gold"}));
        const size_t w = r.sidecar->width, plane = size_t(w) * r.sidecar->height;
        auto ink = [&](size_t k, size_t x, size_t y) {
            return int(r.sidecar->ink_planes[k * plane + y * w + x]);
        };
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(ink(k, 5, 10), c.inks[k]) << r.sidecar->inks[k];
            EXPECT_EQ(ink(k, 15, 10), 0) << r.sidecar->inks[k] << " outside the clip";
        }
    }
}

TEST(Compositing, TransparentCmykRecolouredThroughTheOutputIntent) {
    auto profile = system_cmyk_profile();
    if (!profile) GTEST_SKIP() << "no CMYK profile installed";
    auto doc =
        open_pdf(colour_pdf("/G gs 1 0 0 0 k 0 0 20 20 re f", "/ExtGState << /G << /ca 0.5 >> >>",
                            {{20, "/N 4", *profile}}, kIntent));
    const Rendered r = render_keeping_side_output(*doc);
    ASSERT_TRUE(r.sidecar);
    const auto px = pixel_at(r.page, 10, 10);
    const auto want = icc_cmyk(*profile, {128, 0, 0, 0});
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(px[i], want[i], 1) << i;
    EXPECT_EQ(r.sidecar->process_plane[(10 * 20 + 10) * 4], 128);
}

TEST(Compositing, NothingChangesWithoutSideOutputOrIntent) {
    // A half-transparent CMYK fill on a document without an output intent blends in RGB.
    auto doc =
        open_pdf(colour_pdf("/G gs 1 0 0 0 k 0 0 20 20 re f", "/ExtGState << /G << /ca 0.5 >> >>"));
    const Rendered r = render_keeping_side_output(*doc);
    EXPECT_FALSE(r.sidecar);
    const auto px = pixel_at(r.page, 10, 10);
    EXPECT_NEAR(px[0], 128, 1);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[2], 255);
}

TEST(Compositing, RgbFallbackWarnsOncePerRender) {
    auto profile = system_cmyk_profile();
    if (!profile) GTEST_SKIP() << "no CMYK profile installed";
    auto doc = open_pdf(colour_pdf("/G gs 1 0 0 rg 0 0 5 5 re f 0 1 0 rg 5 5 5 5 re f",
                                   "/ExtGState << /G << /ca 0.9 >> >>", {{20, "/N 4", *profile}},
                                   kIntent));
    for (int render = 0; render < 2; ++render) {
        pdf_kiln::log::Capture cap;
        const Rendered r = render_keeping_side_output(*doc);
        EXPECT_EQ(cap.count("rgb→cmyk fallback fired with K=0"), 1u);
        // The red fill's naive inverse lands in the process plane at 90 %.
        const uint8_t* p = r.sidecar->process_plane.data() + (17 * 20 + 2) * 4;
        EXPECT_EQ(p[1], 230);
        EXPECT_EQ(p[2], 230);
    }
}

} // namespace

namespace {

// Many overlapping paints of every kind the side planes follow: process, RGB, spot and DeviceN
// colours, overprint, transparency, fills, wide mitred and square-capped strokes, dashes,
// combined fill-and-stroke, shapes that leave the page, under a clip for part of the page.
std::string busy_colour_content() {
    std::string c = "q 10 10 170 170 re W n ";
    const char* colours[] = {"0.1 0.7 0.2 0 k",  "0.8 0.1 0.1 rg", "/S cs 0.6 sc",
                             "/D cs 0.3 0.9 sc", "0 0 0.9 0.1 K",  "0.2 0.3 0.9 RG"};
    const char* states[] = {"/O gs", "/T gs", "/N gs", "/M gs"};
    for (int i = 0; i < 60; ++i) {
        if (i == 30) c += "Q ";
        const int x = (i * 37) % 230 - 20, y = (i * 53) % 230 - 20;
        c += fmt::format("{} {} ", colours[i % 6], states[i % 4]);
        c += fmt::format("/S CS 0.{} SCN ", i % 10);
        switch (i % 5) {
        case 0: c += fmt::format("{} {} 40 25 re f\n", x, y); break;
        case 1:
            c += fmt::format("6 w 0 j 10 M 2 J {} {} m {} {} l {} {} l S\n", x, y, x + 30, y + 5, x,
                             y + 20);
            break;
        case 2: c += fmt::format("3 w [4 2] 0 d {} {} 30 30 re B [] 0 d\n", x, y); break;
        case 3:
            c += fmt::format("{} {} m {} {} {} {} {} {} c h f*\n", x, y, x + 60, y, x, y + 60,
                             x + 30, y - 10);
            break;
        default: c += fmt::format("0 w {} {} m {} {} l S\n", x, y, x + 50, y + 45); break;
        }
    }
    return c;
}

TEST(Compositing, PaintAreasGiveTheSamePixelsAsWholePageSnapshots) {
    auto profile = system_cmyk_profile();
    if (!profile) GTEST_SKIP() << "no CMYK profile installed";
    const std::string pdf = colour_pdf(
        busy_colour_content(),
        "/ColorSpace << /S [/Separation /Gold /DeviceCMYK 10 0 R] /D [/DeviceN [/Gold /Cyan] "
        "/DeviceCMYK 11 0 R] >> /ExtGState << /O << /OP true /op true /OPM 1 >> /T << /ca 0.6 "
        "/CA 0.7 >> /M << /BM /Multiply /ca 0.8 >> /N << /OP false /op false /ca 1 /CA 1 /BM "
        "/Normal >> >>",
        {{10, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.2 0.9 0] /N 1 >>"},
         {11, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]",
          std::string("{ 0 0 4 2 roll 0.2 mul exch 0.9 mul exch }")},
         {20, "/N 4", *profile}},
        kIntent, 200);
    auto doc = open_pdf(pdf);
    auto render = [&](bool whole_page) {
        RenderOptions o;
        o.scale = 1.0f;
        o.format = RenderFormat::Raw;
        PageRenderer r(o);
        r.whole_page_compositing = whole_page;
        auto page = r.render_page(*doc, 0);
        if (!page) throw std::runtime_error(page.error().message());
        return Rendered{std::move(*page), std::move(r.sidecar)};
    };
    const Rendered bounded = render(false), whole = render(true);
    ASSERT_TRUE(bounded.sidecar && whole.sidecar);
    EXPECT_EQ(bounded.page.data, whole.page.data);
    EXPECT_EQ(bounded.sidecar->process_plane, whole.sidecar->process_plane);
    EXPECT_EQ(bounded.sidecar->ink_planes, whole.sidecar->ink_planes);
    // The page is not blank, and the spot ink was laid down.
    EXPECT_TRUE(std::any_of(bounded.sidecar->ink_planes.begin(), bounded.sidecar->ink_planes.end(),
                            [](uint8_t v) { return v != 0; }));
}

} // namespace
