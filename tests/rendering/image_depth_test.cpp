// Grey and one-bit images are drawn from their own depth (a byte or a bit per sample) instead of
// being widened to RGBA first: every placement, shrink, filter, clip and blend gives the pixels
// their RGB form gives, and one-bit stencils read as packed rows cover what the byte coverage
// covers.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "extractors/images.hpp"
#include "rendering/image_draw.hpp"
#include "support/pdf_builder.hpp"
#include "support/render_fixture.hpp"

namespace pdf_kiln::rendering {
namespace {

std::string fixture(const std::string& name) {
    std::ifstream f(std::string(KILN_SOURCE_DIR) + "/tests/fixtures/decoders/" + name,
                    std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One image stream (object 10, and an /SMask as object 11 when given) drawn by `content` on a
// coloured page of 120 × 120 pixels; the premultiplied pixels.
std::vector<uint8_t> render_image(const std::string& dict, const std::string& data,
                                  const std::string& content,
                                  const std::optional<std::string>& smask = std::nullopt) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 120] /Resources << /XObject "
                "<< /Im 10 0 R >> /ExtGState << /G << /ca 0.6 /BM /Multiply >> >> >> "
                "/Contents 4 0 R >>");
    b.stream(4, "", "0.2 0.5 0.9 rg 0 0 120 60 re f " + content);
    b.stream(10, dict + (smask ? " /SMask 11 0 R" : ""), data);
    if (smask)
        b.stream(11,
                 "/Subtype /Image /Width 4 /Height 3 /ColorSpace /DeviceGray "
                 "/BitsPerComponent 8",
                 *smask);
    b.finish_classic();
    auto doc = kiln_test::open_pdf(b.str());
    RenderOptions o;
    o.scale = 1.0f;
    o.background = std::array<float, 4>{1, 1, 1, 1};
    return kiln_test::render_raw(*doc, o).data;
}

std::string rgb_of_gray(const std::string& gray) {
    std::string rgb;
    for (char g : gray) rgb.append(3, g);
    return rgb;
}

// The samples of packed one-bit rows, 0 or 255 each.
std::string widen_bits(const std::string& rows, uint32_t width, uint32_t height) {
    std::string out;
    const size_t stride = (width + 7) / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            out.push_back(char((uint8_t(rows[y * stride + x / 8]) >> (7 - x % 8)) & 1 ? 255 : 0));
    return out;
}

std::string image_dict(uint32_t w, uint32_t h, std::string_view space, int bpc,
                       std::string_view more = "") {
    return fmt::format("/Subtype /Image /Width {} /Height {} /ColorSpace /{} /BitsPerComponent {} "
                       "{}",
                       w, h, space, bpc, more);
}

// Placements that take every road: much smaller (box average and filter), a little smaller
// (filter only), one to one, enlarged smoothly and as hard blocks, turned, and under a clip
// with opacity and a blend mode.
const char* const kPlacements[] = {
    "q 30 0 0 20 10 10 cm /Im Do Q",       "q 70 0 0 45 10 10 cm /Im Do Q",
    "q 64 0 0 40 10 10 cm /Im Do Q",       "q 110 0 0 100 5 5 cm /Im Do Q",
    "q 485 0 0 305 -100 -100 cm /Im Do Q", "q 0 40 -60 0 80 10 cm /Im Do Q",
    "q 24 18 -18 24 60 20 cm /Im Do Q",    "q 15 15 80 80 re W n /G gs 90 0 0 70 10 20 cm /Im Do Q",
};

TEST(ImageDepth, GreyAndOneBitImagesDrawAsTheirRgbForm) {
    // 8-bit grey with a gradient and edges, one-bit grey rows of an odd width, and a Group 4
    // fax (Ghostscript's, BlackIs1 true; its raw file holds the decoded bits).
    std::string grey(97 * 61, '\0');
    for (uint32_t y = 0; y < 61; ++y)
        for (uint32_t x = 0; x < 97; ++x)
            grey[y * 97 + x] = char((x * 7 + y * 3) % 256 ^ ((x / 5 + y / 4) % 2 ? 0x80 : 0));
    std::string bits((53 + 7) / 8 * 37, '\0');
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = char((i * 37 + i / 7) % 251);
    const std::string fax = fixture("fax_64x40.g4"), fax_raw = fixture("fax_64x40.raw");
    ASSERT_EQ(fax_raw.size(), 8u * 40);
    // With BlackIs1 the fax's black pixels decode to samples of 1, which a grey image shows
    // white.
    const std::string fax_grey = widen_bits(fax_raw, 64, 40);

    struct Case {
        const char* name;
        std::string dict, data;
        std::string rgb_dict, rgb_data;
        std::optional<std::string> smask;
    };
    const std::string smask = "\x00\x40\x80\xff\xff\x80\x40\x00\x20\x60\xa0\xe0";
    const std::vector<Case> cases = {
        {"grey",
         image_dict(97, 61, "DeviceGray", 8, "/Filter /FlateDecode"),
         kiln_test::flate(grey),
         image_dict(97, 61, "DeviceRGB", 8),
         rgb_of_gray(grey),
         {}},
        {"one-bit",
         image_dict(53, 37, "DeviceGray", 1),
         bits,
         image_dict(53, 37, "DeviceRGB", 8),
         rgb_of_gray(widen_bits(bits, 53, 37)),
         {}},
        {"fax",
         image_dict(64, 40, "DeviceGray", 1,
                    "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 64 /Rows 40 "
                    "/BlackIs1 true >>"),
         fax,
         image_dict(64, 40, "DeviceRGB", 8),
         rgb_of_gray(fax_grey),
         {}},
        {"one-bit with a soft mask", image_dict(53, 37, "DeviceGray", 1), bits,
         image_dict(53, 37, "DeviceRGB", 8), rgb_of_gray(widen_bits(bits, 53, 37)), smask},
    };
    for (const Case& c : cases)
        for (const char* place : kPlacements) {
            const auto ours = render_image(c.dict, c.data, place, c.smask);
            const auto rgb = render_image(c.rgb_dict, c.rgb_data, place, c.smask);
            ASSERT_EQ(ours.size(), rgb.size());
            size_t differ = 0;
            for (size_t i = 0; i < ours.size(); ++i) differ += ours[i] != rgb[i];
            EXPECT_EQ(differ, 0u) << c.name << ": " << place;
            // The image was drawn at all: some pixel differs from the plain page.
            EXPECT_NE(ours, render_image(c.dict, c.data, "")) << c.name << ": " << place;
        }
}

TEST(ImageDepth, PackedRowsDrawAsTheirBytes) {
    // Coverage and grey of 61 × 45 samples, as packed rows and as a byte each, drawn through the
    // page's path for images (shrunk first where drawn small) at device placements.
    const uint32_t w = 61, h = 45;
    DecodedImage packed;
    packed.width = w;
    packed.height = h;
    packed.channels = 1;
    packed.bits = 1;
    packed.pixels.resize((w + 7) / 8 * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if ((x * x + 3 * y) % 7 < 3 || (x > 20 && x < 40 && y > 10 && y < 30))
                packed.pixels[y * ((w + 7) / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
    const std::vector<Matrix> placements = {
        {0.25f, 0, 0, 0.3f, 5, 7},        {0.7f, 0, 0, 0.8f, 3, 2}, {1, 0, 0, 1, 10, 10},
        {1.6f, 0, 0, 1.4f, 0, 0},         {5, 0, 0, 5, -40, -30},   {0, 0.4f, -0.3f, 0, 60, 5},
        {0.2f, 0.1f, -0.1f, 0.2f, 50, 40}};
    for (ImageSamples kind : {ImageSamples::Coverage, ImageSamples::Gray}) {
        packed.samples = kind;
        const DecodedImage bytes = unpacked_image(packed);
        ASSERT_EQ(bytes.bits, 8);
        ASSERT_EQ(bytes.pixels.size(), size_t(w) * h);
        for (const Matrix& m : placements)
            for (ImageFilter filter : {ImageFilter::Bilinear, ImageFilter::Bicubic}) {
                auto draw = [&](const DecodedImage& image) {
                    auto target = Pixmap::create(100, 80);
                    target->fill({1, 1, 1, 1});
                    ImageCache cache;
                    ImagePaint paint;
                    paint.filter = filter;
                    draw_image_placed(*target, image, m, paint, nullptr, {0.8f, 0.1f, 0.3f, 0.9f},
                                      cache, std::nullopt);
                    return std::vector<uint8_t>(target->data().begin(), target->data().end());
                };
                const auto a = draw(packed), b = draw(bytes);
                EXPECT_EQ(a, b) << int(kind) << " at " << m.a << " " << m.b << " " << m.c << " "
                                << m.d;
                std::vector<uint8_t> blank(a.size(), 255);
                EXPECT_NE(a, blank);
            }
    }
}

TEST(ImageDepth, RgbSamplesDrawAsTheirOpaqueRgbaForm) {
    // 173 × 109 colour samples with edges and gradients, as three bytes a pixel and as opaque
    // RGBA, drawn much smaller (box average then filter), a little smaller (filter only), one
    // to one, enlarged under every filter, turned, and through a clip with opacity and a blend
    // mode.
    const uint32_t w = 173, h = 109;
    DecodedImage rgb;
    rgb.width = w;
    rgb.height = h;
    rgb.channels = 3;
    rgb.samples = ImageSamples::Rgb;
    DecodedImage rgba = rgb;
    rgba.channels = 4;
    rgba.samples = ImageSamples::Rgba;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t px[3] = {uint8_t(x * 3 + y), uint8_t((x / 9 + y / 7) % 2 ? 250 : 5),
                                   uint8_t((x * y) % 256)};
            rgb.pixels.insert(rgb.pixels.end(), px, px + 3);
            rgba.pixels.insert(rgba.pixels.end(), px, px + 3);
            rgba.pixels.push_back(255);
        }
    const std::vector<Matrix> placements = {{17, 0, 0, 11, 5, 7},     {40, 0, 0, 25, 3, 2},
                                            {120, 0, 0, 90, 3, 2},    {173, 0, 0, 109, -5, -5},
                                            {600, 0, 0, 400, -9, -9}, {0, 50, -70, 0, 90, 5},
                                            {30, 20, -20, 30, 50, 10}};
    CoverageMask clip = CoverageMask::zero(160, 120);
    for (uint32_t y = 0; y < 120; ++y)
        for (uint32_t x = 0; x < 160; ++x) clip.coverage[y * 160 + x] = uint8_t((x + 2 * y) % 256);
    for (const Matrix& m : placements)
        for (ImageFilter filter :
             {ImageFilter::Nearest, ImageFilter::Bilinear, ImageFilter::Bicubic})
            for (bool clipped : {false, true}) {
                auto draw = [&](const DecodedImage& image) {
                    auto target = Pixmap::create(160, 120);
                    target->fill({0.2f, 0.5f, 0.9f, 1});
                    ImageCache cache;
                    ImagePaint paint;
                    paint.filter = filter;
                    if (clipped) {
                        paint.opacity = 0.6f;
                        paint.mode = SeparableMode::Multiply;
                    }
                    draw_image_placed(*target, image, m, paint, clipped ? &clip : nullptr,
                                      {0, 0, 0, 1}, cache, std::nullopt);
                    return std::vector<uint8_t>(target->data().begin(), target->data().end());
                };
                const auto a = draw(rgb), b = draw(rgba);
                EXPECT_EQ(a, b) << m.a << " " << m.b << " " << m.c << " " << m.d << " filter "
                                << int(filter) << (clipped ? " clipped" : "");
            }
    // Shrunk alone, the three channels are the RGBA form's colour and that form stays opaque.
    for (auto [nw, nh] : {std::pair{17u, 11u}, {40u, 25u}, {150u, 100u}, {173u, 30u}}) {
        const auto small3 = resize_decoded_image(rgb, nw, nh);
        const auto small4 = resize_decoded_image(rgba, nw, nh);
        ASSERT_TRUE(small3 && small4);
        ASSERT_EQ(small3->channels, 3u);
        ASSERT_EQ(small3->pixels.size() / 3, small4->pixels.size() / 4);
        for (size_t i = 0; i < small3->pixels.size() / 3; ++i) {
            ASSERT_EQ(small4->pixels[i * 4 + 3], 255) << nw << "x" << nh << " pixel " << i;
            for (size_t c = 0; c < 3; ++c)
                ASSERT_EQ(small3->pixels[i * 3 + c], small4->pixels[i * 4 + c])
                    << nw << "x" << nh << " pixel " << i;
        }
    }
}

TEST(ImageDepth, UprightSmoothEnlargementsMatchThePerPixelSampler) {
    // Colour samples drawn upright with the smooth filter take a path that works out each
    // column's and each source row's share once; grey samples always go pixel by pixel. Grey
    // drawn as its RGB and RGBA forms must give the same pixels, mirrored or not, at whole and
    // fractional scales and offsets, past the page edges, through a clip with opacity, over and
    // with a blend mode, on an opaque and a half transparent backdrop. A stencil in black
    // (pixel by pixel) and RGBA of black at the stencil's coverage check the same for samples
    // of every alpha, none among them.
    const uint32_t w = 37, h = 23;
    DecodedImage grey;
    grey.width = w;
    grey.height = h;
    grey.channels = 1;
    grey.samples = ImageSamples::Gray;
    DecodedImage rgb = grey, rgba = grey, stencil = grey, black = grey;
    rgb.channels = 3;
    rgb.samples = ImageSamples::Rgb;
    rgba.channels = 4;
    rgba.samples = ImageSamples::Rgba;
    stencil.samples = ImageSamples::Coverage;
    black.channels = 4;
    black.samples = ImageSamples::Rgba;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t v = (x / 3 + y / 2) % 2 ? uint8_t(x * 7 + y * 3) : uint8_t(250 - x);
            grey.pixels.push_back(v);
            rgb.pixels.insert(rgb.pixels.end(), 3, v);
            rgba.pixels.insert(rgba.pixels.end(), {v, v, v, 255});
            const uint8_t a = x / 4 % 3 == 0 ? 0 : v;
            stencil.pixels.push_back(a);
            black.pixels.insert(black.pixels.end(), {0, 0, 0, a});
        }
    const std::vector<Matrix> placements = {
        {2, 0, 0, 2, 3, 2},           {3, 0, 0, 3, 0.3f, 0.7f}, {-2.5f, 0, 0, 1.5f, 120, 9},
        {2.2f, 0, 0, -4.1f, 11, 100}, {8, 0, 0, 9, -40, -33},   {1.12f, 0, 0, 1.01f, 140, 110},
    };
    CoverageMask clip = CoverageMask::zero(160, 120);
    for (uint32_t y = 0; y < 120; ++y)
        for (uint32_t x = 0; x < 160; ++x) clip.coverage[y * 160 + x] = uint8_t((3 * x + y) % 256);
    for (const Matrix& m : placements)
        for (bool clipped : {false, true})
            for (SeparableMode mode : {SeparableMode::SourceOver, SeparableMode::Multiply})
                for (float backdrop_alpha : {1.0f, 0.5f}) {
                    auto draw = [&](const DecodedImage& image) {
                        auto target = Pixmap::create(160, 120);
                        target->fill({0.2f, 0.5f, 0.9f, backdrop_alpha});
                        ImagePaint paint;
                        paint.filter = ImageFilter::Bicubic;
                        paint.mode = mode;
                        if (clipped) paint.opacity = 0.6f;
                        draw_decoded_image(*target, image, m, paint, clipped ? &clip : nullptr,
                                           {0, 0, 0, 1});
                        return std::vector<uint8_t>(target->data().begin(), target->data().end());
                    };
                    const auto want = draw(grey);
                    const std::string name =
                        fmt::format("{} {}{} mode {} backdrop {}", m.a, m.d,
                                    clipped ? " clipped" : "", int(mode), backdrop_alpha);
                    EXPECT_EQ(draw(rgb), want) << name;
                    EXPECT_EQ(draw(rgba), want) << name;
                    EXPECT_EQ(draw(black), draw(stencil)) << name << " alpha";
                }
}

TEST(ImageDepth, ColourImagesKeepThreeSamplesUnlessMasked) {
    // A DeviceRGB image is decoded as three bytes a pixel and draws as before; with a soft mask
    // it is widened to RGBA for the mask; samples past the last pixel are left out.
    std::string rgb;
    for (int i = 0; i < 4 * 3; ++i)
        rgb += std::string{char(20 * i), char(200 - 10 * i), char(7 * i)};
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.stream(10, image_dict(4, 3, "DeviceRGB", 8), rgb);
    b.stream(11, image_dict(4, 3, "DeviceRGB", 8, "/SMask 12 0 R"), rgb);
    b.stream(12, image_dict(4, 3, "DeviceGray", 8), std::string(12, '\x80'));
    b.stream(13, image_dict(4, 3, "DeviceRGB", 8), rgb + "\x01\x02\x03\x04");
    b.finish_classic();
    auto doc = kiln_test::open_pdf(b.str());
    PageRenderer renderer{RenderOptions{}};
    auto decode = [&](uint32_t id) {
        auto image = doc->load_object(ObjectRef{id, 0});
        EXPECT_TRUE(image);
        auto out = decode_image_for_drawing(renderer, *doc, *image, ObjectRef{id, 0}, {});
        EXPECT_TRUE(out) << id;
        return *out;
    };
    const DecodedImage plain = decode(10);
    EXPECT_EQ(plain.samples, ImageSamples::Rgb);
    EXPECT_EQ(plain.channels, 3u);
    EXPECT_EQ(plain.pixels, std::vector<uint8_t>(rgb.begin(), rgb.end()));

    const DecodedImage masked = decode(11);
    EXPECT_EQ(masked.samples, ImageSamples::Rgba);
    ASSERT_EQ(masked.pixels.size(), 4u * 12);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(masked.pixels[i * 4 + 3], 0x80) << i;
        EXPECT_EQ(masked.pixels[i * 4], uint8_t((uint8_t(rgb[i * 3]) * 0x80 + 127) / 255)) << i;
    }

    const DecodedImage long_data = decode(13);
    EXPECT_EQ(long_data.pixels, plain.pixels);
}

TEST(ImageDepth, StencilRowsCoverWhatTheMaskReaderCovers) {
    // Stencils read as packed rows against the image reader's byte coverage: flate and fax
    // data, /Decode either way, and data too short for the size (refused by both).
    const std::string fax = fixture("fax_64x40.g4");
    const std::string fax_parms =
        "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 64 /Rows 40 /BlackIs1 true >>";
    std::string rows(2 * 7, '\0');
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = char(0x5A ^ (i * 29));
    struct Case {
        const char* name;
        std::string dict, data;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"flate", "/Width 13 /Height 7 /Filter /FlateDecode", kiln_test::flate(rows), true},
        {"flate, decode 1 0", "/Width 13 /Height 7 /Decode [1 0] /Filter /FlateDecode",
         kiln_test::flate(rows), true},
        {"fax", "/Width 64 /Height 40 " + fax_parms, fax, true},
        {"fax, decode 1 0", "/Width 64 /Height 40 /Decode [1 0] " + fax_parms, fax, true},
        {"short", "/Width 13 /Height 9", rows, false},
    };
    for (const Case& c : cases) {
        kiln_test::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        b.stream(10, "/Subtype /Image /ImageMask true /BitsPerComponent 1 " + c.dict, c.data);
        b.finish_classic();
        auto doc = kiln_test::open_pdf(b.str());
        const ObjectRef ref{10, 0};
        auto image = doc->load_object(ref);
        ASSERT_TRUE(image) << c.name;
        auto ours = decode_stencil_for_drawing(*doc, *image, ref);
        auto reader = extractors::decode_image_mask(
            doc.get(), extractors::ImageMask{*image, ref, false}, uint64_t(1) << 30);
        ASSERT_EQ(bool(ours), c.decodes) << c.name;
        ASSERT_EQ(bool(reader), c.decodes) << c.name;
        if (!c.decodes) continue;
        EXPECT_EQ(ours->bits, 1) << c.name;
        EXPECT_EQ(ours->samples, ImageSamples::Coverage) << c.name;
        const DecodedImage bytes = unpacked_image(*ours);
        EXPECT_EQ(bytes.width, reader->width) << c.name;
        EXPECT_EQ(bytes.height, reader->height) << c.name;
        EXPECT_EQ(bytes.pixels, reader->pixels) << c.name;
    }
}

} // namespace
} // namespace pdf_kiln::rendering
