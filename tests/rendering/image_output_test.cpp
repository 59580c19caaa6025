#include "rendering/image_output.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <turbojpeg.h>

#include "support/render_fixture.hpp"

namespace pdf_kiln::rendering {
namespace {

Pixmap filled(uint32_t w, uint32_t h, std::array<uint8_t, 4> premul) {
    Pixmap p = *Pixmap::create(w, h);
    for (size_t i = 0; i < p.data().size(); i += 4)
        std::copy(premul.begin(), premul.end(), p.data().begin() + std::ptrdiff_t(i));
    return p;
}

std::vector<uint8_t> decode_png(const Bytes& png, uint32_t& w, uint32_t& h,
                                uint8_t* color_type = nullptr) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    spng_get_ihdr(ctx, &ihdr);
    if (color_type) *color_type = ihdr.color_type;
    size_t size = 0;
    spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    std::vector<uint8_t> out(size);
    EXPECT_EQ(spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0), 0);
    spng_ctx_free(ctx);
    w = ihdr.width;
    h = ihdr.height;
    return out;
}

std::vector<uint8_t> decode_jpeg(const Bytes& jpeg) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, ss = 0, cs = 0;
    tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &ss, &cs);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 3);
    tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), w, 0, h, TJPF_RGB, 0);
    tjDestroy(tj);
    return out;
}

TEST(ImageOutput, PngUndoesPremultiplicationWithIntegerRounding) {
    Pixmap p = *Pixmap::create(3, 1);
    const uint8_t px[] = {128, 64, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255};
    std::copy(std::begin(px), std::end(px), p.data().begin());
    auto png = encode_pixmap_png(p);
    ASSERT_TRUE(png);
    uint32_t w = 0, h = 0;
    const auto rgba = decode_png(*png, w, h);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(rgba, (std::vector<uint8_t>{255, 128, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255}));
}

TEST(ImageOutput, PngOfOpaquePagesHasNoAlphaChannel) {
    // Pages of flat colour and text, photograph-like pages (every pixel unlike its neighbour:
    // filtered rows), pages a photograph fills only in part, and pages with transparent or partly
    // covered pixels: the decoded pixels are the pixmap's straight colour; only a page with any
    // alpha below 255 keeps the channel.
    const uint32_t w = 61, h = 37;
    struct Case {
        const char* name;
        uint8_t alpha_at_corner; // alpha of pixel (0, 0); every other pixel is opaque
        uint32_t busy_columns;   // columns of the photograph-like pattern, from the left
        uint8_t want_type;
    };
    for (const Case c :
         {Case{"flat opaque", 255, 0, SPNG_COLOR_TYPE_TRUECOLOR},
          Case{"busy opaque", 255, w, SPNG_COLOR_TYPE_TRUECOLOR},
          Case{"busy in part, opaque", 255, w * 2 / 3, SPNG_COLOR_TYPE_TRUECOLOR},
          Case{"flat, one transparent pixel", 0, 0, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA},
          Case{"busy, one partly covered pixel", 128, w, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA}}) {
        Pixmap p = filled(w, h, {255, 255, 255, 255});
        auto px = p.data();
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* q = px.data() + (size_t(y) * w + x) * 4;
                if (x < c.busy_columns) {
                    q[0] = uint8_t(x * 37 + y * 11);
                    q[1] = uint8_t(x * y);
                    q[2] = uint8_t(200 - x);
                } else if (x > 10 && x < 20 && y % 5 == 0) {
                    q[0] = q[1] = q[2] = 0;
                }
            }
        px[3] = c.alpha_at_corner;
        px[0] = px[1] = px[2] = uint8_t(std::min<int>(px[0], c.alpha_at_corner));
        std::vector<uint8_t> want(px.begin(), px.end());
        if (c.alpha_at_corner != 0 && c.alpha_at_corner != 255)
            for (int i = 0; i < 3; ++i)
                want[size_t(i)] =
                    uint8_t((want[size_t(i)] * 255u + c.alpha_at_corner / 2) / c.alpha_at_corner);
        auto png = encode_pixmap_png(p);
        ASSERT_TRUE(png) << c.name;
        uint32_t dw = 0, dh = 0;
        uint8_t type = 0;
        EXPECT_EQ(decode_png(*png, dw, dh, &type), want) << c.name;
        EXPECT_EQ(type, c.want_type) << c.name;
        EXPECT_EQ(dw, w);
        EXPECT_EQ(dh, h);
    }
}

// Chunk types of a PNG in file order.
std::vector<std::string> chunk_types(const Bytes& png) {
    std::vector<std::string> types;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 |
                              size_t(png[at + 2]) << 8 | png[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        at += 12 + length;
    }
    return types;
}

TEST(ImageOutput, PhotographLikePagesKeepEveryPixel) {
    // Noise makes every pixel unlike its neighbours, so pages wider than a pixel take the
    // photograph path: filtered rows, compressed output split over chunks. Sizes at and around
    // the filters' one-pixel and sixteen-byte reach, pages too noisy for one chunk, rows that
    // deflate takes in more than one piece, each kind of alpha, and pages where every other
    // pixel repeats its left neighbour (busy, but not filled by a photograph: another filter and
    // deflate setting).
    struct Case {
        const char* name;
        uint32_t w, h;
        uint8_t alpha_every_7th; // alpha of every 7th pixel, the others opaque
        bool several_chunks;
        bool pairs = false; // every odd pixel repeats the one before it
    };
    for (const Case c : {Case{"one pixel", 1, 1, 255, false}, Case{"one column", 1, 40, 255, false},
                         Case{"one row", 40, 1, 255, false}, Case{"opaque", 33, 29, 255, false},
                         Case{"some transparent", 33, 29, 0, false},
                         Case{"some partly covered", 33, 29, 77, false},
                         Case{"opaque, large", 400, 300, 255, true},
                         Case{"partly covered, large", 300, 300, 200, true},
                         Case{"rows longer than a deflate piece", 30000, 2, 255, false},
                         Case{"pairs, opaque", 35, 29, 255, false, true},
                         Case{"pairs, partly covered", 300, 300, 200, true, true}}) {
        Pixmap p = *Pixmap::create(c.w, c.h);
        auto px = p.data();
        uint32_t seed = 12345;
        std::vector<uint8_t> want(px.size());
        for (size_t i = 0; i < px.size(); i += 4) {
            if (c.pairs && (i / 4) % c.w % 2 == 1) {
                std::copy_n(px.begin() + std::ptrdiff_t(i) - 4, 4, px.begin() + std::ptrdiff_t(i));
                std::copy_n(want.begin() + std::ptrdiff_t(i) - 4, 4,
                            want.begin() + std::ptrdiff_t(i));
                continue;
            }
            const uint8_t a = (i / 4) % 7 == 3 ? c.alpha_every_7th : 255;
            px[i + 3] = want[i + 3] = a;
            for (size_t k = 0; k < 3; ++k) {
                seed = seed * 1103515245u + 12345u;
                px[i + k] = uint8_t(uint64_t(seed >> 16 & 0xFF) * a / 255);
                want[i + k] =
                    a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (px[i + k] * 255u + a / 2) / a));
            }
        }
        auto png = encode_pixmap_png(p);
        ASSERT_TRUE(png) << c.name;
        uint32_t dw = 0, dh = 0;
        uint8_t type = 0;
        EXPECT_EQ(decode_png(*png, dw, dh, &type), want) << c.name;
        EXPECT_EQ(type, c.alpha_every_7th == 255 || c.w * c.h < 4 ? SPNG_COLOR_TYPE_TRUECOLOR
                                                                  : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA)
            << c.name;
        EXPECT_EQ(dw, c.w);
        EXPECT_EQ(dh, c.h);
        const auto types = chunk_types(*png);
        ASSERT_GE(types.size(), 3u) << c.name;
        EXPECT_EQ(types.front(), "IHDR") << c.name;
        EXPECT_EQ(types.back(), "IEND") << c.name;
        EXPECT_EQ(std::count(types.begin(), types.end(), "IDAT") > 1, c.several_chunks) << c.name;
    }
}

TEST(ImageOutput, PatternedPagesStillCompressWell) {
    // Every pixel differs from its left neighbour, as in a photograph, yet the page repeats a
    // pattern: its PNG must keep the far smaller size deflate's matches give, not the eighth of
    // the samples that coding each byte alone at best comes to.
    struct Case {
        const char* name;
        uint32_t column_period, row_run; // dark where (x % column_period + y / row_run) is odd
    };
    for (const Case c : {Case{"checkerboard", 2, 1}, Case{"tall checks", 2, 2},
                         Case{"stripes", 2, 1000}, Case{"three-pixel checks", 3, 6}}) {
        const uint32_t w = 400, h = 300;
        Pixmap p = *Pixmap::create(w, h);
        auto px = p.data();
        std::vector<uint8_t> want(size_t(w) * h * 4, 255);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const bool dark = (x % c.column_period + y / c.row_run) % 2;
                const uint8_t rgb[3] = {uint8_t(dark ? 30 : 220), uint8_t(dark ? 60 : 200), 90};
                uint8_t* q = px.data() + (size_t(y) * w + x) * 4;
                std::copy_n(rgb, 3, q);
                q[3] = 255;
                std::copy_n(rgb, 3, want.begin() + std::ptrdiff_t((size_t(y) * w + x) * 4));
            }
        auto png = encode_pixmap_png(p);
        ASSERT_TRUE(png) << c.name;
        uint32_t dw = 0, dh = 0;
        uint8_t type = 0;
        EXPECT_EQ(decode_png(*png, dw, dh, &type), want) << c.name;
        EXPECT_LT(png->size(), size_t(w) * h * 3 / 50) << c.name;
    }
}

TEST(ImageOutput, JpegDropsAlphaByDivision) {
    // Flat areas survive JPEG almost exactly: 128/(128/255) truncates to 254, 64/(128/255) to
    // 127; a transparent pixel turns black.
    const auto half = decode_jpeg(*encode_pixmap_jpeg(filled(16, 16, {128, 64, 0, 128})));
    EXPECT_NEAR(half[0], 254, 2);
    EXPECT_NEAR(half[1], 127, 2);
    EXPECT_NEAR(half[2], 0, 2);
    const auto clear = decode_jpeg(*encode_pixmap_jpeg(filled(16, 16, {0, 0, 0, 0})));
    EXPECT_LE(clear[0] + clear[1] + clear[2], 3);
}

TEST(ImageOutput, FloatTextOfCropRectangles) {
    EXPECT_EQ(float_text(0.0f), "0.0");
    EXPECT_EQ(float_text(10.5f), "10.5");
    EXPECT_EQ(float_text(-2.0f), "-2.0");
    EXPECT_EQ(float_text(0.1f), "0.1");
}

class RegionRender : public ::testing::Test {
protected:
    // A 200 x 100 point page, left half red.
    std::unique_ptr<PdfDocument> doc = kiln_test::open_pdf(
        kiln_test::one_page_pdf("1 0 0 rg 0 0 100 100 re f", "", "/MediaBox [0 0 200 100]"));
    RenderOptions options() {
        RenderOptions o;
        o.dpi = 72;
        return o;
    }
};

TEST_F(RegionRender, CutsTheRectangleInPoints) {
    auto r = render_page_region(*doc, 0, {50, 25, 100, 50}, options());
    ASSERT_TRUE(r);
    uint32_t w = 0, h = 0;
    const auto rgba = decode_png(r->data, w, h);
    EXPECT_EQ(r->width, 100u);
    EXPECT_EQ(r->height, 50u);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(rgba[0], 255); // red on the left
    EXPECT_EQ(rgba[1], 0);
    EXPECT_EQ(rgba[(99) * 4 + 1], 255); // white on the right
}

TEST_F(RegionRender, LimitsAndFailures) {
    auto bad = render_page_region(*doc, 0, {0, 10.5f, 4, -1}, options());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Invalid PDF: invalid crop rect: (0.0, 10.5, 4.0, -1.0)");
    // Wholly to the right of the page: a one-pixel strip at the right edge.
    auto right = render_page_region(*doc, 0, {500, 0, 50, 100}, options());
    ASSERT_TRUE(right);
    EXPECT_EQ(right->width, 1u);
    EXPECT_EQ(right->height, 100u);
    // Reaching beyond the page: cut at the image edge.
    auto wide = render_page_region(*doc, 0, {150, 0, 100, 100}, options());
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 50u);
    RenderOptions raw = options();
    raw.format = RenderFormat::Raw;
    auto r = render_page_region(*doc, 0, {0, 0, 10, 10}, raw);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Invalid PDF: render output decode: "));
    RenderOptions jpeg = options();
    jpeg.format = RenderFormat::Jpeg;
    jpeg.jpeg_quality = 0; // taken as 1
    auto j = render_page_region(*doc, 0, {0, 0, 10, 10}, jpeg);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->data[0], 0xFF);
    EXPECT_EQ(j->format, RenderFormat::Jpeg);
}

} // namespace
} // namespace pdf_kiln::rendering
