// The bounds that keep a small hostile page from costing gigabytes or minutes: clip masks,
// transparency groups, soft-masked paintings, mesh shadings, Type 3 fonts and Indexed lookup
// tables. Each case checks what the render spent against its bound, and that the pixels drawn
// within the bound are the right ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "log.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/shading.hpp"
#include "support/pdf_builder.hpp"
#include "support/render_fixture.hpp"
#include "support/shading_pages.hpp"

namespace pdf_kiln::rendering {
namespace {

using kiln_test::Px;

RenderOptions raw_at(uint32_t dpi) {
    RenderOptions o;
    o.dpi = dpi;
    o.format = RenderFormat::Raw;
    return o;
}

kiln_test::RawPage render_with(PageRenderer& r, const PdfDocument& doc) {
    auto page = r.render_page(doc, 0);
    if (!page) throw std::runtime_error("render failed: " + page.error().message());
    return {std::move(*page)};
}

// ---- Clips --------------------------------------------------------------------------------

// `levels` nested q, each narrowing the clip around the page's centre by `step` on every side.
std::string nested_rect_clips(int levels, double step, bool paint_each) {
    std::string c;
    for (int i = 0; i < levels; ++i) {
        const double d = i * step;
        c += fmt::format("q {:.3f} {:.3f} {:.3f} {:.3f} re W n ", d, d, 200 - 2 * d, 200 - 2 * d);
        if (paint_each) c += fmt::format("{} 0 0 rg 0 0 200 200 re f\n", (i % 2) * 0.5);
    }
    return c + "0 0 1 rg 0 0 200 200 re f";
}

TEST(ClipBounds, NestedRectangularClipsStayRectangles) {
    // A thousand levels narrowing a rectangle (within the q nesting bound): no level holds a
    // mask of its own, and the one painting at the bottom asks for a single mask.
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf(nested_rect_clips(1000, 0.09, false)));
    PageRenderer r(raw_at(72));
    const auto page = render_with(r, *doc);
    const size_t mask = size_t(200) * 200;
    EXPECT_LE(r.clip_masks.peak, mask);
    EXPECT_EQ(r.clip_masks.bytes, 0u);
    EXPECT_EQ(page.at(100, 100), kiln_test::kBlue);
    for (auto [x, y] : {std::pair{85, 100}, {100, 85}, {115, 100}, {5, 5}})
        EXPECT_EQ(page.at(uint32_t(x), uint32_t(y)), kiln_test::kWhite) << x << "," << y;
}

TEST(ClipBounds, MasksDrawnForPaintingsAreBoundedByBytes) {
    // A painting at each of 1,000 levels draws a mask for each; with room for ten masks the
    // render drops the masks of the levels below and draws them again when needed. The pixels
    // are those of a render with room to spare.
    const std::string pdf = kiln_test::one_page_pdf(nested_rect_clips(1000, 0.05, true));
    auto doc = kiln_test::open_pdf(pdf);
    PageRenderer roomy(raw_at(72));
    const auto expected = render_with(roomy, *doc);
    PageRenderer tight(raw_at(72));
    const size_t mask = size_t(200) * 200;
    tight.clip_masks.limit = 10 * mask;
    const auto page = render_with(tight, *doc);
    EXPECT_LE(tight.clip_masks.peak, 11 * mask);
    EXPECT_GT(roomy.clip_masks.peak, 100 * mask);
    EXPECT_EQ(page.raw.data, expected.raw.data);
}

TEST(ClipBounds, ClippingPathsPastTheBoundClipByTheirBoxes) {
    // Twenty nested triangles with room for five masks: later triangles clip by their boxes,
    // with a warning, and the fill stays inside the last box.
    std::string c;
    for (int i = 0; i < 20; ++i)
        c += fmt::format("q {} {} m {} {} l {} {} l h W n ", 20 + i, 20 + i, 180 - i, 30 + i, 100,
                         180 - i);
    c += "0 0 1 rg 0 0 200 200 re f";
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf(c));
    PageRenderer r(raw_at(72));
    const size_t mask = size_t(200) * 200;
    r.clip_masks.limit = 5 * mask;
    log::Capture logs;
    const auto page = render_with(r, *doc);
    EXPECT_EQ(logs.count(log::Level::Warn, "further clipping paths clip by their bounding boxes"),
              1u);
    EXPECT_LE(r.clip_masks.peak, 6 * mask);
    EXPECT_EQ(page.at(100, 100), kiln_test::kBlue);
    EXPECT_EQ(page.at(10, 10), kiln_test::kWhite);
    EXPECT_EQ(page.at(190, 190), kiln_test::kWhite);
}

TEST(ClipBounds, RectangleClipsDrawLikeTheSameClipAsAPath) {
    // The same clip given by re and as a five-point outline (a mask of its own) paints the
    // same pixels, fractional edges included.
    struct Case {
        const char* clip;
        const char* outline;
    };
    const Case cases[] = {
        {"10.3 20.6 100.25 60.4 re", "10.3 20.6 m 110.55 20.6 l 110.55 81 l 60 81 l 10.3 81 l h"},
        {"150.5 150.5 -40.25 -30 re",
         "110.25 120.5 m 150.5 120.5 l 150.5 150.5 l 130 150.5 l 110.25 150.5 l h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        auto rect = kiln_test::render_raw(*kiln_test::open_pdf(kiln_test::one_page_pdf(
            fmt::format("q {} W n 0 0.5 0 rg 0 0 200 200 re f Q", c.clip))));
        auto path = kiln_test::render_raw(*kiln_test::open_pdf(kiln_test::one_page_pdf(
            fmt::format("q {} W n 0 0.5 0 rg 0 0 200 200 re f Q", c.outline))));
        ASSERT_EQ(rect.data.size(), path.data.size());
        size_t differing = 0;
        for (size_t i = 0; i < rect.data.size(); ++i)
            differing += std::abs(int(rect.data[i]) - int(path.data[i])) > 1;
        EXPECT_EQ(differing, 0u);
    }
}

// ---- Transparency groups ------------------------------------------------------------------

// Forms 10 .. 10 + levels - 1: each isolated group draws the next one `fanout` times; the last
// fills a square.
std::string nested_groups_pdf(int levels, int fanout) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 40 40] /Resources << /XObject "
                "<< /G 10 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", "/G Do");
    for (int level = 0; level < levels; ++level) {
        std::string c;
        for (int k = 0; k < fanout; ++k)
            c += level + 1 == levels ? "1 0 0 rg 5 5 30 30 re f\n" : "/G Do\n";
        b.stream(uint32_t(10 + level),
                 fmt::format("/Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency /I true "
                             ">> /Resources << /XObject << /G {} 0 R >> >>",
                             11 + level),
                 c);
    }
    b.finish_classic();
    return b.str();
}

TEST(GroupBounds, NestedGroupsStopAtThePixelBudget) {
    // Ten levels of three: 59,049 group buffers of the page's size without a bound.
    auto doc = kiln_test::open_pdf(nested_groups_pdf(10, 3));
    PageRenderer r(raw_at(72));
    log::Capture logs;
    const auto page = render_with(r, *doc);
    EXPECT_EQ(logs.count(log::Level::Warn, "further groups are not drawn"), 1u);
    EXPECT_LE(double(r.group_pixels), kGroupPixelBudget * 40 * 40);
    // A small tree stays within the budget and draws.
    auto small = kiln_test::open_pdf(nested_groups_pdf(3, 2));
    PageRenderer s(raw_at(72));
    log::Capture quiet;
    EXPECT_EQ(render_with(s, *small).at(20, 20), kiln_test::kRed);
    EXPECT_FALSE(quiet.contains("further groups are not drawn"));
}

// ---- Soft masks ---------------------------------------------------------------------------

TEST(SoftMaskBounds, PaintingsWorkOnTheirOwnAreaWithThePixelsOfTheWholePage) {
    // Small fills, strokes and text under a luminosity mask: the paintings that keep their work
    // to their own area give the pixels of the same page composited over the whole page.
    std::string c = "/M gs ";
    for (int i = 0; i < 60; ++i)
        c += fmt::format("{} {} {} rg {} {} 9.5 7.25 re f ", (i % 3) * 0.4, 0.3, 1 - (i % 5) * 0.2,
                         (i * 37) % 190, (i * 53) % 190);
    c += "2 w 0 0 1 RG 10 10 m 190 150 l S 1 0 0 rg BT /F1 30 Tf 20 80 Td (Mask) Tj ET";
    const std::string pdf = kiln_test::one_page_pdf(
        c,
        "/ExtGState << /M << /SMask << /S /Luminosity /G 10 0 R >> >> >> /Font << /F1 << /Type "
        "/Font /Subtype /Type1 /BaseFont /Helvetica >> >>",
        "/MediaBox [0 0 200 200]",
        {kiln_test::pdf_stream_object(
            "/Subtype /Form /BBox [0 0 200 200] /Resources << /Shading << /L << /ShadingType 2 "
            "/ColorSpace /DeviceGray /Coords [0 0 200 0] /Function << /FunctionType 2 /Domain [0 "
            "1] /C0 [0] /C1 [1] /N 1 >> >> >> >>",
            "/L sh")});
    auto doc = kiln_test::open_pdf(pdf);
    PageRenderer by_area(raw_at(96));
    const auto area = render_with(by_area, *doc);
    PageRenderer whole(raw_at(96));
    whole.whole_page_compositing = true;
    const auto page = render_with(whole, *doc);
    EXPECT_EQ(area.raw.data, page.raw.data);
    EXPECT_GT(area.count(kiln_test::kWhite), 0u);
    // Sixty-two masked paintings over the whole page would blend 62 pages' worth of pixels; by
    // area, the fills cost little and only the stroke and the text reach across the page.
    const uint64_t page_pixels = uint64_t(area.raw.width) * area.raw.height;
    EXPECT_GE(whole.soft_mask_pixels, 62 * page_pixels);
    EXPECT_LE(by_area.soft_mask_pixels, 3 * page_pixels);
}

// ---- Mesh shadings ------------------------------------------------------------------------

// A type 4 mesh stream: one full triangle, then `strip` triangles that each add one vertex
// (flag 1), 8-bit coordinates over the page and an 8-bit parameter.
std::string strip_mesh(int strip, bool degenerate) {
    std::string data;
    auto vtx = [&](uint8_t flag, uint8_t x, uint8_t y, uint8_t t) {
        data += char(flag);
        data += char(x);
        data += char(y);
        data += char(t);
    };
    vtx(0, 0, 0, 0), vtx(0, 255, 0, 128), vtx(0, 0, 255, 255);
    for (int i = 0; i < strip; ++i) {
        if (degenerate)
            vtx(1, 7, 7, uint8_t(i));
        else
            vtx(1, uint8_t((i * 13) % 256), uint8_t((i * 29) % 256), uint8_t(i));
    }
    return data;
}

std::string mesh_pdf(const std::string& mesh, const std::string& function) {
    return kiln_test::one_page_pdf(
        "/S sh", "/Shading << /S 10 0 R >>", "/MediaBox [0 0 20 20]",
        {kiln_test::pdf_stream_object(
             fmt::format("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                         "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 20 0 20 0 1] /Function "
                         "11 0 R /Filter /FlateDecode"),
             kiln_test::flate(mesh)),
         kiln_test::pdf_stream_object("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
                                      function)});
}

// t → (t, 0, 1 − t) through `padding` pairs of dup pop.
std::string long_function(int padding) {
    std::string f = "{ ";
    for (int i = 0; i < padding; ++i) f += "dup pop ";
    return f + "dup 0 exch 1 exch sub }";
}

TEST(MeshBounds, FunctionWorkIsBoundedAndLargeMeshesUseATable) {
    struct Case {
        const char* name;
        int strip;
        int padding;
        bool within_exact; // evaluated vertex by vertex
    };
    const Case cases[] = {
        {"small mesh, short function", 200, 0, true},
        {"large mesh, long function", 8000, 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc =
            kiln_test::open_pdf(mesh_pdf(strip_mesh(c.strip, false), long_function(c.padding)));
        PageRenderer r(raw_at(72));
        log::Capture logs;
        const auto page = render_with(r, *doc);
        EXPECT_LE(r.shading_function_work, kMeshFunctionBudget);
        EXPECT_EQ(logs.contains("Mesh shading colours sampled into"), !c.within_exact);
        // The first triangle's corner at the origin has t = 0: red 0, blue 255.
        const Px corner = page.at(0, 0);
        EXPECT_LE(corner[0], 20);
        EXPECT_GE(corner[2], 200);
    }
}

TEST(MeshBounds, EveryTriangleSpendsThePixelBudget) {
    // 100,000 triangles without area on a 20 × 20 page: each still costs its share, so the
    // mesh stops long before the last.
    auto doc = kiln_test::open_pdf(mesh_pdf(strip_mesh(100'000, true), long_function(0)));
    PageRenderer r(raw_at(72));
    log::Capture logs;
    (void)render_with(r, *doc);
    EXPECT_TRUE(logs.contains("Mesh shading stopped: pixel budget spent"));
    EXPECT_LE(r.shading_function_work, kMeshFunctionBudget);
}

// ---- Type 3 fonts -------------------------------------------------------------------------

TEST(Type3Bounds, FontResourcesServeEveryStringOfTheRender) {
    // A Type 3 font whose glyph fills in a colour space of its own resources, shown in many
    // strings between which a form with other resources is drawn: every string finds the
    // font's colour space, and the page's own names stay the page's afterwards.
    std::string c = "BT /T3 4 Tf ";
    for (int i = 0; i < 40; ++i) {
        c += fmt::format("1 0 0 1 {} {} Tm (a) Tj ", (i % 8) * 5, (i / 8) * 5);
        if (i % 10 == 9) c += "ET /X Do BT /T3 4 Tf ";
    }
    c += "ET /CS cs 1 sc 0 30 10 10 re f";
    const std::string pdf = kiln_test::one_page_pdf(
        c,
        "/Font << /T3 10 0 R >> /ColorSpace << /CS [/Indexed /DeviceRGB 1 <00000000FF00>] >> "
        "/XObject << /X 13 0 R >>",
        "/MediaBox [0 0 40 40]",
        {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 "
         "0 0] /CharProcs << /a 11 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
         "/FirstChar 97 /LastChar 97 /Widths [1000] /Resources 12 0 R >>",
         kiln_test::pdf_stream_object("", "1000 0 d0 /CS cs 1 sc 0 0 1000 1000 re f"),
         "<< /ColorSpace << /CS [/Indexed /DeviceRGB 1 <000000FF0000>] >> >>",
         kiln_test::pdf_stream_object("/Subtype /Form /BBox [0 0 40 40] /Resources << "
                                      "/ColorSpace << /CS /DeviceGray >> >>",
                                      "")});
    auto doc = kiln_test::open_pdf(pdf);
    PageRenderer r(raw_at(72));
    const auto page = render_with(r, *doc);
    EXPECT_EQ(page.count(kiln_test::kRed), 40u * 16);
    EXPECT_EQ(page.at(5, 35), kiln_test::kGreen);
    // Resources loaded: the page's, each of the four forms' and the font's once, not once per
    // string.
    EXPECT_LE(r.resource_loads, 1u + 4 + 1);
}

// ---- Indexed lookup tables ----------------------------------------------------------------

TEST(PaletteBounds, LookupStreamsKeepOnlyTheBytesThePaletteReads) {
    // A 1 MiB lookup stream behind a two-entry RGB palette: the render keeps six bytes of it.
    const std::string lookup =
        std::string("\xFF\x00\x00\x00\x00\xFF", 6) + std::string(1 << 20, 'x');
    const std::string pdf = kiln_test::one_page_pdf(
        "/P cs 0 sc 0 0 10 20 re f 1 sc 10 0 10 20 re f", "/ColorSpace << /P 10 0 R >>",
        "/MediaBox [0 0 20 20]",
        {"[/Indexed /DeviceRGB 1 11 0 R]",
         kiln_test::pdf_stream_object("/Filter /FlateDecode", kiln_test::flate(lookup))});
    auto doc = kiln_test::open_pdf(pdf);
    PageRenderer r(raw_at(72));
    const auto page = render_with(r, *doc);
    EXPECT_EQ(page.at(5, 10), kiln_test::kRed);
    EXPECT_EQ(page.at(15, 10), kiln_test::kBlue);
    ASSERT_EQ(r.color_streams.palettes.size(), 1u);
    const auto& kept = r.color_streams.palettes.begin()->second;
    ASSERT_TRUE(kept.bytes);
    EXPECT_EQ(kept.bytes->size(), 6u);
    EXPECT_FALSE(kept.complete);
}

// Sets the decompression cap for one scope and puts back what was there.
class CapScope {
public:
    explicit CapScope(const char* mb) {
        if (const char* old = std::getenv(kVar)) old_ = old;
        setenv(kVar, mb, 1);
    }
    ~CapScope() {
        if (old_)
            setenv(kVar, old_->c_str(), 1);
        else
            unsetenv(kVar);
    }
    CapScope(const CapScope&) = delete;
    CapScope& operator=(const CapScope&) = delete;

private:
    static constexpr const char* kVar = "PDF_KILN_MAX_DECOMPRESS_MB";
    std::optional<std::string> old_;
};

std::string ascii_hex(std::string_view data) {
    std::string s;
    for (unsigned char c : data) s += fmt::format("{:02X}", c);
    return s + ">";
}

TEST(PaletteBounds, LookupStreamsPastTheDecompressionCapKeepTheirColours) {
    // Red and blue in front of 8 MiB under a 1 MiB cap: the palette needs six bytes, and a chain
    // ending in FlateDecode inflates no further than that.
    const CapScope cap("1");
    const std::string lookup =
        std::string("\xFF\x00\x00\x00\x00\xFF", 6) + std::string(8 << 20, '\x7F');
    const std::string inflated = kiln_test::flate(lookup);
    const std::pair<const char*, std::string> chains[] = {
        {"/Filter /FlateDecode", inflated},
        {"/Filter [/ASCIIHexDecode /FlateDecode]", ascii_hex(inflated)},
    };
    for (const auto& [filter, data] : chains) {
        SCOPED_TRACE(filter);
        const std::string pdf = kiln_test::one_page_pdf(
            "/P cs 0 sc 0 0 10 20 re f 1 sc 10 0 10 20 re f", "/ColorSpace << /P 10 0 R >>",
            "/MediaBox [0 0 20 20]",
            {"[/Indexed /DeviceRGB 1 11 0 R]", kiln_test::pdf_stream_object(filter, data)});
        auto doc = kiln_test::open_pdf(pdf);
        PageRenderer r(raw_at(72));
        const auto page = render_with(r, *doc);
        EXPECT_EQ(page.at(5, 10), kiln_test::kRed);
        EXPECT_EQ(page.at(15, 10), kiln_test::kBlue);
        ASSERT_EQ(r.color_streams.palettes.size(), 1u);
        const auto& kept = r.color_streams.palettes.begin()->second;
        ASSERT_TRUE(kept.bytes);
        EXPECT_EQ(kept.bytes->size(), 6u);
    }
}

TEST(PaletteBounds, APaletteReadingFurtherThanAnEarlierOneDecodesAgain) {
    // One lookup stream behind a one-entry palette drawn first and a three-entry one drawn
    // after: the second reads its third entry from the stream, not from the first's head. When
    // the stream holds only the first entry, the second reads zeros past its end.
    struct Case {
        const char* what;
        std::string lookup;
        Px third;
    };
    const std::string colours("\xFF\x00\x00\x00\x00\xFF\x00\xFF\x00", 9);
    const Case cases[] = {
        {"long stream", colours + std::string(1 << 20, 'x'), kiln_test::kGreen},
        {"three entries", colours, kiln_test::kGreen},
        {"one entry", colours.substr(0, 3), kiln_test::kBlack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pdf = kiln_test::one_page_pdf(
            "/A cs 0 sc 0 0 10 20 re f /B cs 2 sc 10 0 10 20 re f",
            "/ColorSpace << /A [/Indexed /DeviceRGB 0 11 0 R] /B [/Indexed /DeviceRGB 2 11 0 R] "
            ">>",
            "/MediaBox [0 0 20 20]",
            {"<< >>", kiln_test::pdf_stream_object("/Filter /FlateDecode",
                                                   kiln_test::flate(c.lookup))});
        auto doc = kiln_test::open_pdf(pdf);
        PageRenderer r(raw_at(72));
        const auto page = render_with(r, *doc);
        EXPECT_EQ(page.at(5, 10), kiln_test::kRed);
        EXPECT_EQ(page.at(15, 10), c.third);
        ASSERT_EQ(r.color_streams.palettes.size(), 1u);
        const auto& kept = r.color_streams.palettes.begin()->second;
        ASSERT_TRUE(kept.bytes);
        EXPECT_EQ(kept.bytes->size(), std::min<size_t>(9, c.lookup.size()));
    }
}

} // namespace
} // namespace pdf_kiln::rendering
