// Images on small pages at one pixel per point: colour spaces and /Decode, placement, filtering
// and shrinking, every kind of mask, stencil masks (CCITT-coded ones included), inline images,
// and images that fail without taking the page with them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "log.hpp"
#include "support/pdf_builder.hpp"
#include "support/render_fixture.hpp"

namespace pdf_kiln::rendering {
namespace {

using kiln_test::kBlack;
using kiln_test::kBlue;
using kiln_test::kGreen;
using kiln_test::kRed;
using kiln_test::kWhite;
using kiln_test::Px;

using Page = kiln_test::RawPage;

struct Obj {
    uint32_t num;
    std::string dict; // entries of a stream dictionary, or a whole object when `data` is absent
    std::optional<std::string> data;
};

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(char(uint8_t(b)));
    return s;
}

std::string image_pdf(std::string_view content, std::string_view resources,
                      const std::vector<Obj>& objects, int size) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {0} {0}] /Resources << "
                            "{1} >> /Contents 4 0 R >>",
                            size, resources));
    b.stream(4, "", content);
    for (const Obj& o : objects) {
        if (o.data)
            b.stream(o.num, o.dict, *o.data);
        else
            b.object(o.num, o.dict);
    }
    b.finish_classic();
    return b.str();
}

Page draw(std::string_view content, std::string_view resources, const std::vector<Obj>& objects,
          int size = 40) {
    auto doc = kiln_test::open_pdf(image_pdf(content, resources, objects, size));
    RenderOptions o;
    o.scale = 1.0f;
    o.background = std::array<float, 4>{1, 1, 1, 1};
    return Page{kiln_test::render_raw(*doc, o)};
}

// The image XObject 10 drawn into the square (10, 10)–(30, 30).
Page draw_image(const Obj& image, std::vector<Obj> more = {}, std::string_view extra_res = "",
                std::string_view before = "") {
    more.insert(more.begin(), image);
    return draw(fmt::format("{} q 20 0 0 20 10 10 cm /Im Do Q", before),
                fmt::format("/XObject << /Im 10 0 R >> {}", extra_res), more);
}

bool near(const Px& a, const Px& b, int tolerance) {
    for (size_t i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

TEST(ImageDraw, ColourSpacesAndDecodeArrays) {
    // Two samples side by side, drawn ten times enlarged: the left half at x 15, the right at
    // x 25. Each space goes through the colour conversion the renderer uses for fills.
    struct Case {
        const char* name;
        std::string dict;
        std::string data;
        Px left, right;
        int tolerance = 0;
    };
    const std::string sep_red = "/ColorSpace [/Separation /Spot /DeviceRGB << /FunctionType 2 "
                                "/Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>]";
    const std::vector<Case> cases = {
        {"rgb", "/ColorSpace /DeviceRGB /BitsPerComponent 8", bytes({255, 0, 0, 0, 0, 255}), kRed,
         kBlue},
        {"gray", "/ColorSpace /DeviceGray /BitsPerComponent 8", bytes({0, 255}), kBlack, kWhite},
        {"gray 1-bit", "/ColorSpace /DeviceGray /BitsPerComponent 1", bytes({0x40}), kBlack,
         kWhite},
        {"gray decode [1 0]", "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
         bytes({0x40}), kWhite, kBlack},
        {"rgb decode inverted", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [1 0 1 0 1 0]",
         bytes({0, 255, 255, 255, 255, 0}), kRed, kBlue},
        {"cmyk", "/ColorSpace /DeviceCMYK /BitsPerComponent 8", bytes({0, 0, 0, 255, 0, 0, 0, 0}),
         kBlack, kWhite, 1},
        {"indexed 4-bit", "/ColorSpace [/Indexed /DeviceRGB 1 <00FF00FF0000>] /BitsPerComponent 4",
         bytes({0x10}), kRed, kGreen},
        {"separation", sep_red + " /BitsPerComponent 8", bytes({255, 0}), kRed, kWhite, 1},
        {"devicen",
         "/ColorSpace [/DeviceN [/A /B] /DeviceRGB << /FunctionType 2 /Domain [0 1 0 1]"
         " /C0 [0 0 1] /C1 [0 1 0] /N 1 >>] /BitsPerComponent 8",
         bytes({255, 0, 0, 0}), kGreen, kBlue, 1},
        {"separation decode [1 0]", sep_red + " /BitsPerComponent 8 /Decode [1 0]", bytes({255, 0}),
         kWhite, kRed, 1},
        {"indexed over separation",
         "/ColorSpace [/Indexed " + sep_red.substr(12) + " 1 <00FF>] /BitsPerComponent 8",
         bytes({1, 0}), kRed, kWhite, 1},
        {"lab", "/ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] >>] /BitsPerComponent 8",
         bytes({255, 128, 128, 0, 128, 128}), kWhite, kBlack, 3},
    };
    for (const Case& c : cases) {
        const Page p =
            draw_image({10, "/Type /XObject /Subtype /Image /Width 2 /Height 1 " + c.dict, c.data});
        EXPECT_TRUE(near(p.at(15, 20), c.left, c.tolerance)) << c.name;
        EXPECT_TRUE(near(p.at(25, 20), c.right, c.tolerance)) << c.name;
        EXPECT_EQ(p.at(5, 20), kWhite) << c.name; // outside the image
    }
}

TEST(ImageDraw, PlacementFollowsTheCurrentMatrix) {
    // 2 × 2 samples: top row red, blue; bottom row green, black. Sample row 0 is the top.
    const Obj image{10,
                    "/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                    bytes({255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0})};
    const Page upright =
        draw("q 20 0 0 20 10 10 cm /Im Do Q", "/XObject << /Im 10 0 R >>", {image});
    EXPECT_EQ(upright.at(15, 25), kRed);
    EXPECT_EQ(upright.at(25, 25), kBlue);
    EXPECT_EQ(upright.at(15, 15), kGreen);
    EXPECT_EQ(upright.at(25, 15), kBlack);
    EXPECT_EQ(upright.count(kWhite), 40u * 40 - 400);

    // Mirrored left to right, and turned a quarter (the image's top edge on the left).
    const Page mirrored =
        draw("q -20 0 0 20 30 10 cm /Im Do Q", "/XObject << /Im 10 0 R >>", {image});
    EXPECT_EQ(mirrored.at(15, 25), kBlue);
    EXPECT_EQ(mirrored.at(25, 15), kGreen);
    const Page turned =
        draw("q 0 20 -20 0 30 10 cm /Im Do Q", "/XObject << /Im 10 0 R >>", {image});
    EXPECT_EQ(turned.at(15, 15), kRed);
    EXPECT_EQ(turned.at(15, 25), kBlue);
    EXPECT_EQ(turned.at(25, 15), kGreen);

    // A clip limits the image; a name the resources lack paints nothing.
    const Page clipped = draw("q 10 10 10 20 re W n 20 0 0 20 10 10 cm /Im Do /Missing Do Q",
                              "/XObject << /Im 10 0 R >>", {image});
    EXPECT_EQ(clipped.at(15, 25), kRed);
    EXPECT_EQ(clipped.at(25, 25), kWhite);
}

TEST(ImageDraw, EnlargedSamplesStayHardUnlessInterpolated) {
    const std::string dict = "/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8";
    const Page hard = draw_image({10, dict, bytes({0, 255})});
    const Page smooth = draw_image({10, dict + " /Interpolate true", bytes({0, 255})});
    // Ten times enlarged: without /Interpolate the edge at x 20 is a step.
    EXPECT_EQ(hard.at(19, 20), kBlack);
    EXPECT_EQ(hard.at(20, 20), kWhite);
    EXPECT_GT(smooth.at(19, 20)[0], 60);
    EXPECT_LT(smooth.at(20, 20)[0], 200);
    // Twice enlarged: smoothed anyway (a sample is more than a pixel but not a block).
    const Page twice = draw("q 4 0 0 2 10 10 cm /Im Do Q", "/XObject << /Im 10 0 R >>",
                            {{10, dict, bytes({0, 255})}});
    EXPECT_GT(twice.at(11, 10)[0], 20);
    EXPECT_LT(twice.at(12, 10)[0], 235);
}

TEST(ImageDraw, ImagesDrawnSmallAreAveragedNotAliased) {
    // A one-sample checkerboard of 200 × 200 drawn into 20 × 20 pixels, upright and turned:
    // shrunk first, every pixel is close to the mean grey instead of a random black or white.
    std::string checker(200 * 200, '\0');
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) checker[size_t(y * 200 + x)] = char((x + y) % 2 ? 255 : 0);
    const Obj image{10,
                    "/Subtype /Image /Width 200 /Height 200 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8 /Filter /FlateDecode",
                    kiln_test::flate(checker)};
    for (const char* cm : {"20 0 0 20 10 10 cm", "0 20 -20 0 30 10 cm", "14 14 -14 14 20 6 cm"}) {
        const Page p = draw(fmt::format("q {} /Im Do Q", cm), "/XObject << /Im 10 0 R >>", {image});
        for (uint32_t y = 14; y < 26; y += 3)
            for (uint32_t x = 14; x < 26; x += 3)
                EXPECT_NEAR(p.at(x, y)[0], 128, 24) << cm << " at " << x << "," << y;
        // Shrunk, it still fills its square and nothing beyond.
        EXPECT_EQ(p.at(5, 20), kWhite) << cm;
        EXPECT_EQ(p.at(35, 20), kWhite) << cm;
        EXPECT_EQ(p.at(20, 36), kWhite) << cm;
    }
}

TEST(ImageDraw, ColourKeyMasks) {
    const std::string rgb = "/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
                            "/BitsPerComponent 8";
    const std::string red_blue = bytes({255, 0, 0, 0, 0, 255});
    log::Capture logs;
    // Every sample within range: the whole image vanishes (bounds above 255 match all).
    const Page all = draw_image({10, rgb + " /Mask [0 255 0 300 0 255]", red_blue});
    EXPECT_EQ(all.count(kWhite), 40u * 40);
    // Only blue keyed out.
    const Page blue = draw_image({10, rgb + " /Mask [0 0 0 0 200 255]", red_blue});
    EXPECT_EQ(blue.at(15, 20), kRed);
    EXPECT_EQ(blue.at(25, 20), kWhite);
    // A key with the wrong number of entries is ignored.
    const Page malformed = draw_image({10, rgb + " /Mask [10 20 30]", red_blue});
    EXPECT_EQ(malformed.at(25, 20), kBlue);
    EXPECT_TRUE(logs.contains("Ignoring malformed color-key /Mask array (ncomp=3)"));
    // Indexed images are keyed on their indices, at their own bit depth.
    const Page indexed =
        draw_image({10,
                    "/Subtype /Image /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 "
                    "<FF000000FF00>] /BitsPerComponent 4 /Mask [1 1]",
                    bytes({0x01})});
    EXPECT_EQ(indexed.at(15, 20), kRed);
    EXPECT_EQ(indexed.at(25, 20), kWhite);
}

TEST(ImageDraw, StencilAndImageMasksMultiplyTheAlpha) {
    const std::string red2x2 = "/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                               "/BitsPerComponent 8";
    const std::string red = bytes({255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0});
    // A stencil /Mask of 1 × 2: the top row paints (sample 0), the bottom is masked (sample 1);
    // its single column covers both image columns.
    const Obj stencil{11, "/Subtype /Image /Width 1 /Height 2 /ImageMask true",
                      bytes({0x00, 0x80})};
    const Page masked = draw_image({10, red2x2 + " /Mask 11 0 R", red}, {stencil});
    EXPECT_EQ(masked.at(15, 25), kRed);
    EXPECT_EQ(masked.at(25, 25), kRed);
    EXPECT_EQ(masked.at(15, 15), kWhite);
    EXPECT_EQ(masked.at(25, 15), kWhite);

    // An /SMask of 2 × 1 grey levels: opaque on the left, clear on the right.
    const Obj soft{12,
                   "/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8",
                   bytes({255, 0})};
    const Page smasked = draw_image({10, red2x2 + " /SMask 12 0 R", red}, {soft});
    EXPECT_EQ(smasked.at(15, 25), kRed);
    EXPECT_EQ(smasked.at(25, 25), kWhite);

    // Both: only the top-left quarter survives (the product of the two).
    const Page both =
        draw_image({10, red2x2 + " /Mask 11 0 R /SMask 12 0 R", red}, {stencil, soft});
    EXPECT_EQ(both.at(15, 25), kRed);
    EXPECT_EQ(both.count(kRed), 100u);

    // Half grey: the image is half transparent over the white page.
    const Obj half{12,
                   "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8",
                   bytes({128})};
    const Page translucent = draw_image({10, red2x2 + " /SMask 12 0 R", red}, {half});
    EXPECT_TRUE(near(translucent.at(20, 20), Px{255, 127, 127, 255}, 1));

    // An /SMask that refers to a missing object leaves the image opaque.
    const Page missing = draw_image({10, red2x2 + " /SMask 99 0 R", red});
    EXPECT_EQ(missing.count(kRed), 400u);
}

TEST(ImageDraw, StencilMasksPaintTheFillColour) {
    // 2 × 2 bits, rows "01" and "10": the 0 samples paint by default, the 1 samples with
    // /Decode [1 0].
    const std::string dict = "/Subtype /Image /Width 2 /Height 2 /ImageMask true";
    const std::string bits = bytes({0x40, 0x80});
    const Page plain = draw_image({10, dict, bits}, {}, "", "1 0 0 rg");
    EXPECT_EQ(plain.at(15, 25), kRed);
    EXPECT_EQ(plain.at(25, 25), kWhite);
    EXPECT_EQ(plain.at(15, 15), kWhite);
    EXPECT_EQ(plain.at(25, 15), kRed);
    const Page inverted = draw_image({10, dict + " /Decode [1 0]", bits}, {}, "", "0 0 1 rg");
    EXPECT_EQ(inverted.at(15, 25), kWhite);
    EXPECT_EQ(inverted.at(25, 25), kBlue);

    // The fill alpha is applied once: half-transparent red over white.
    const Page alpha =
        draw_image({10, dict, bits}, {}, "/ExtGState << /H << /ca 0.5 >> >>", "1 0 0 rg /H gs");
    EXPECT_TRUE(near(alpha.at(15, 25), Px{255, 127, 127, 255}, 1));
    EXPECT_EQ(alpha.at(25, 25), kWhite);

    // The fill colour goes through the colour model (a spot colour's alternate).
    const Page spot = draw_image(
        {10, dict, bits}, {},
        "/ColorSpace << /S [/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 "
        "[1 1 1] /C1 [0 0 1] /N 1 >>] >>",
        "/S cs 1 scn");
    EXPECT_TRUE(near(spot.at(15, 25), kBlue, 1));
}

TEST(ImageDraw, BrokenImagesCostTheImageNotThePage) {
    log::Capture logs;
    struct Case {
        const char* name;
        std::string dict;
        std::string data;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"stencil of 8 bits",
         "/Subtype /Image /Width 2 /Height 2 /ImageMask true "
         "/BitsPerComponent 8",
         bytes({0, 0}), "ImageMask requires BitsPerComponent 1, got 8"},
        {"beyond the pixel limit",
         "/Subtype /Image /Width 100000 /Height 100000 /ColorSpace "
         "/DeviceRGB /BitsPerComponent 8",
         bytes({0}), "exceeds the limit"},
        {"undecodable",
         "/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
         "/BitsPerComponent 8 /Filter /FlateDecode",
         "not zlib", "Skipping"},
        {"no colour space", "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8",
         bytes({0, 0, 0, 0}), "Skipping unrenderable image XObject 'Im'"},
    };
    for (const Case& c : cases) {
        logs.clear();
        const Page p =
            draw("q 20 0 0 20 10 10 cm /Im Do Q 0 0 1 rg 0 0 5 5 re f q 1 0 0 1 0 0 cm /Gone Do Q",
                 "/XObject << /Im 10 0 R /Gone 77 0 R >>", {{10, c.dict, c.data}});
        EXPECT_EQ(p.at(2, 2), kBlue) << c.name; // what follows still runs
        EXPECT_EQ(p.at(20, 20), kWhite) << c.name;
        EXPECT_TRUE(logs.contains(c.message)) << c.name;
    }
    // A stencil of width 0 draws nothing and reports nothing.
    logs.clear();
    const Page empty = draw_image({10, "/Subtype /Image /Width 0 /Height 2 /ImageMask true", ""});
    EXPECT_EQ(empty.count(kWhite), 40u * 40);
    EXPECT_FALSE(logs.contains("Skipping"));
}

std::string fixture(const std::string& name) {
    std::ifstream f(std::string(KILN_SOURCE_DIR) + "/tests/fixtures/decoders/" + name,
                    std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(ImageDraw, CcittCodedStencilsAreDecoded) {
    // A Group 4 fax of 64 × 40 encoded by Ghostscript with BlackIs1 true; the raw file holds its
    // bits, 1 for black. A stencil paints its 0 samples: the white fax pixels.
    const std::string coded = fixture("fax_64x40.g4"), raw = fixture("fax_64x40.raw");
    ASSERT_EQ(raw.size(), 8u * 40);
    const std::string parms = "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 64 /Rows 40 "
                              "/BlackIs1 true >>";
    auto black = [&](uint32_t x, uint32_t row) {
        return (uint8_t(raw[row * 8 + x / 8]) >> (7 - x % 8)) & 1;
    };
    const Page stencil =
        draw("1 0 0 rg 64 0 0 40 0 0 cm /Im Do", "/XObject << /Im 10 0 R >>",
             {{10, "/Subtype /Image /Width 64 /Height 40 /ImageMask true " + parms, coded}}, 64);
    // As an explicit /Mask of a green image: the same pixels show green.
    const Page mask =
        draw("64 0 0 40 0 0 cm /Im Do", "/XObject << /Im 10 0 R >>",
             {{10,
               "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
               "/Mask 11 0 R",
               bytes({0, 255, 0})},
              {11, "/Subtype /Image /Width 64 /Height 40 /ImageMask true " + parms, coded}},
             64);
    size_t wrong_stencil = 0, wrong_mask = 0;
    for (uint32_t row = 0; row < 40; ++row)
        for (uint32_t x = 0; x < 64; ++x) {
            const uint32_t y_up = 39 - row;
            wrong_stencil += stencil.at(x, y_up) != (black(x, row) ? kWhite : kRed);
            wrong_mask += mask.at(x, y_up) != (black(x, row) ? kWhite : kGreen);
        }
    EXPECT_EQ(wrong_stencil, 0u);
    EXPECT_EQ(wrong_mask, 0u);
}

TEST(ImageDraw, InlineImagesAreDrawn) {
    // RGB with abbreviated keys; a stencil with /IM; a colour space named in the resources.
    const Page rgb = draw("q 20 0 0 20 10 10 cm BI /W 2 /H 1 /CS /RGB /BPC 8 ID " +
                              bytes({255, 0, 0, 0, 0, 255}) + "\nEI Q",
                          "", {});
    EXPECT_EQ(rgb.at(15, 20), kRed);
    EXPECT_EQ(rgb.at(25, 20), kBlue);
    const Page stencil =
        draw("0 1 0 rg q 20 0 0 20 10 10 cm BI /W 2 /H 1 /IM true ID " + bytes({0x40}) + "\nEI Q",
             "", {});
    EXPECT_EQ(stencil.at(15, 20), kGreen);
    EXPECT_EQ(stencil.at(25, 20), kWhite);
    const Page named =
        draw("q 20 0 0 20 10 10 cm BI /W 2 /H 1 /CS /P /BPC 8 ID " + bytes({1, 0}) + "\nEI Q",
             "/ColorSpace << /P [/Indexed /DeviceRGB 1 <FF000000FF00>] >>", {});
    EXPECT_EQ(named.at(15, 20), kGreen);
    EXPECT_EQ(named.at(25, 20), kRed);
}

} // namespace
} // namespace pdf_kiln::rendering
