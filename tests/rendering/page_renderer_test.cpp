/*
 * Checks page rendering from small PDFs built in memory: pixel sizes, rotation, backgrounds,
 * fitting to a box, the pixel bound, font loading and joined page contents. Most tests build a
 * document, open it, render it through a renderer or a helper, and compare sizes, single pixels or
 * the error text. Exact messages are compared in places, so rewording an error breaks tests here.
 * Pixel checks render at 72 dpi, where one point is one pixel and PDF coordinates can be read as
 * pixel distances.
 */
#include "rendering/page_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "log.hpp"
#include "support/render_fixture.hpp"

namespace pdf_kiln::rendering {
namespace {

using kiln_test::one_page_pdf;
using kiln_test::open_pdf;

RenderOptions at_dpi(uint32_t dpi) {
    RenderOptions o;
    o.dpi = dpi;
    return o;
}

// Rows are packed with four bytes per pixel and no padding, so at width 100 pixel (99, 0) starts
// at byte 396. Nothing checks the range: x and y must lie inside the page. The widening to size_t
// comes before the multiplication, so large pages do not overflow 32 bits.
std::array<uint8_t, 4> pixel(const RenderedPage& p, uint32_t x, uint32_t y) {
    const size_t i = (size_t(y) * p.width + x) * 4;
    return {p.data[i], p.data[i + 1], p.data[i + 2], p.data[i + 3]};
}

TEST(PageRender, PixelSizesFromBoxesRotationAndScale) {
    struct Case {
        const char* page;
        std::optional<float> scale;
        uint32_t width, height;
    };
    // Without a scale the default of 150 dpi applies: 612 × 150 / 72 = 1275. A given scale counts
    // pixels per point instead, so 2.0 gives 1224. Part pixels round up: 100 points are 208.33
    // pixels, hence 209. Only whole-number quarter turns swap the sides; 45 and the real number
    // 90.0 leave the page upright.
    const Case cases[] = {
        {"/MediaBox [0 0 612 792]", std::nullopt, 1275, 1650},
        {"", std::nullopt, 1275, 1650}, // no media box: Letter
        {"/MediaBox [0 0 612 792]", 2.0f, 1224, 1584},
        {"/MediaBox [0 0 612 792] /Rotate 90", std::nullopt, 1650, 1275},
        {"/MediaBox [0 0 612 792] /Rotate -90", std::nullopt, 1650, 1275},
        {"/MediaBox [0 0 612 792] /Rotate 45", std::nullopt, 1275, 1650},
        {"/MediaBox [0 0 612 792] /Rotate 90.0", std::nullopt, 1275, 1650},
        {"/MediaBox [0 0 100]", std::nullopt, 209, 1650}, // the top defaults to 792
        {"/MediaBox [100 0 0 792]", 1.0f, 1, 792},        // reversed: one pixel wide
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        auto doc = open_pdf(one_page_pdf("", "", c.page));
        RenderOptions o;
        o.scale = c.scale;
        o.format = RenderFormat::Raw;
        auto r = PageRenderer(o).render_page(*doc, 0);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->width, c.width);
        EXPECT_EQ(r->height, c.height);
    }
    // The same reversed box that gives one pixel at scale 1 is an error under default options. The
    // message is compared whole, so it carries no detail after the colon, unlike the one for pages
    // over the limit.
    auto reversed = open_pdf(one_page_pdf("", "", "/MediaBox [100 0 0 792]"));
    auto r = PageRenderer(RenderOptions{}).render_page(*reversed, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Invalid PDF: Failed to create pixmap");
}

TEST(PageRender, QuarterTurnMapsCorners) {
    // At 72 dpi on a 90-degree page the lower-left corner lands at pixel (0, 0) and the
    // upper-left corner at the top right.
    auto doc = open_pdf(one_page_pdf("1 0 0 rg 0 0 2 2 re f 0 0 1 rg 0 98 2 2 re f", "",
                                     "/MediaBox [0 0 50 100] /Rotate 90"));
    // The 50 × 100 point box turns into 100 × 50 pixels. The red square at the origin and the blue
    // one at y = 98 tell a clockwise turn from a counter-clockwise one, which the size alone
    // cannot.
    const auto p = kiln_test::render_raw(*doc, at_dpi(72));
    ASSERT_EQ(p.width, 100u);
    ASSERT_EQ(p.height, 50u);
    EXPECT_EQ(pixel(p, 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(p, 99, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(p, 50, 25), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

TEST(PageRender, Backgrounds) {
    auto doc = open_pdf(one_page_pdf("", "", "/MediaBox [0 0 10 10]"));
    RenderOptions o = at_dpi(72);
    // Output is premultiplied: blue 1 at alpha 0.5 is stored as 128, not 255, beside an alpha of
    // 128.
    o.background = std::array<float, 4>{0, 0, 1, 0.5f};
    EXPECT_EQ(pixel(kiln_test::render_raw(*doc, o), 3, 3),
              (std::array<uint8_t, 4>{0, 0, 128, 128}));
    // One component out of range or NaN discards the whole colour, and the page falls back to
    // opaque white.
    for (float bad : {1.5f, std::nanf("")}) {
        o.background = std::array<float, 4>{0, bad, 0, 1};
        EXPECT_EQ(pixel(kiln_test::render_raw(*doc, o), 3, 3),
                  (std::array<uint8_t, 4>{255, 255, 255, 255}));
    }
    // No background means a transparent page, so each byte stays zero, alpha included.
    o.background.reset();
    const auto clear = kiln_test::render_raw(*doc, o);
    EXPECT_TRUE(
        std::all_of(clear.data.begin(), clear.data.end(), [](uint8_t b) { return b == 0; }));
}

TEST(PageRender, FitRender) {
    auto doc = open_pdf(one_page_pdf("", "", "/MediaBox [0 0 612 792]"));
    RenderOptions o;
    o.format = RenderFormat::Raw;
    auto zero = render_page_to_fit(*doc, 0, 0, 100, o);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), "Invalid PDF: fit width/height must be positive");
    // The tighter side sets the scale: 1000/792 is smaller than 1000/612, so the height fills the
    // box and the width follows.
    auto fit = render_page_to_fit(*doc, 0, 1000, 1000, o);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->width, 773u); // 612 × 1000/792, rounded
    EXPECT_EQ(fit->height, 1000u);
    // A box far beyond the pixel bound is shrunk to it instead of allocating from it.
    auto huge = render_page_to_fit(*doc, 0, 4'000'000'000u, 4'000'000'000u, o);
    ASSERT_TRUE(huge) << huge.error().message();
    // The product is taken in 64 bits because it could overflow 32. The lower bound of half the
    // limit catches a result shrunk far more than needed.
    EXPECT_LE(uint64_t(huge->width) * huge->height, kMaxPixmapPixels);
    EXPECT_GT(uint64_t(huge->width) * huge->height, kMaxPixmapPixels / 2);
}

TEST(PageRender, PixelBoundRefusesHugePagesBeforeAllocating) {
    // At 150 dpi each side would be about 20.8 million pixels, over 4 × 10^14 in total. Unlike the
    // fit path, plain rendering refuses such a page and does not shrink it.
    auto doc = open_pdf(one_page_pdf("", "", "/MediaBox [0 0 10000000 10000000]"));
    auto r = PageRenderer(RenderOptions{}).render_page(*doc, 0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Invalid PDF: Failed to create pixmap: "));
    EXPECT_NE(r.error().message().find("limit"), std::string::npos);
}

TEST(PageRender, ResourcesAndFonts) {
    // /F1 points to a missing object: a warning, and the other font loads. Both entries of /F2
    // and /F3 are one object, built once.
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    auto doc = open_pdf(one_page_pdf("", "/Font << /F1 99 0 R /F2 10 0 R /F3 10 0 R >>",
                                     "/MediaBox [0 0 10 10]", {font}));
    PageRenderer renderer(at_dpi(72));
    log::Capture logs;
    auto res = page_resources(*doc, 0);
    ASSERT_TRUE(res);
    ASSERT_TRUE(renderer.load_resources(*doc, *res));
    EXPECT_EQ(renderer.fonts().size(), 2u);
    // Comparing the pointers shows that both names share one font object; equal contents would not
    // prove that.
    EXPECT_EQ(renderer.fonts().at("F2").get(), renderer.fonts().at("F3").get());
    EXPECT_FALSE(renderer.fonts().contains("F1"));

    // Resources given as a stream load nothing and succeed.
    EXPECT_TRUE(renderer.load_resources(*doc, Object::stream({}, Bytes{})));
}

TEST(PageRender, ContentsArraysAndBlankPages) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
    // The array mixes a good stream, one whose data does not inflate and a reference to an object
    // that does not exist. Decoding must still succeed.
    b.object(
        3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents [4 0 R 5 0 R 99 0 R] >>");
    b.stream(4, "", "0 0 1 rg");
    b.stream(5, "/Filter /FlateDecode", "not flate");
    b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    b.finish_classic();
    auto doc = kiln_test::open_pdf(b.str());
    auto contents = doc->decode_page_contents(0);
    ASSERT_TRUE(contents);
    // The eight characters of the first stream are followed by a newline, which keeps tokens of
    // neighbouring streams apart. Only this prefix is compared, so what the broken parts add is
    // left open.
    EXPECT_EQ(as_text(*contents).substr(0, 9), "0 0 1 rg\n");
    auto blank = doc->decode_page_contents(1);
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());
    // A page without contents still renders at its full size.
    EXPECT_EQ(kiln_test::render_raw(*doc, at_dpi(72), 1).width, 10u);
}

} // namespace
} // namespace pdf_kiln::rendering
