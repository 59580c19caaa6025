// Shadings, pattern fills and soft masks on small pages at one pixel per point.
#include <gtest/gtest.h>

#include <cmath>

#include "rendering/shading.hpp"
#include "support/render_fixture.hpp"

namespace pdf_kiln::rendering {
namespace {

using kiln_test::kRed;
using kiln_test::kWhite;
using kiln_test::Px;

using Page = kiln_test::RawPage;

// Renders a one-page document whose page box starts at the origin and returns its pixels. The
// entries of `objects` are numbered from 10, so a test's first extra object is "10 0 R" and its
// second "11 0 R". Pixel rows are read from the bottom, as in PDF user space: a square filled at 0
// 0 is found at at(2, 2).
Page draw(std::string_view content, std::string_view resources,
          const std::vector<std::string>& objects = {}, int w = 40, int h = 40) {
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf(
        content, resources, fmt::format("/MediaBox [0 0 {} {}]", w, h), objects));
    RenderOptions o;
    // At this scale a pixel index is also a page coordinate, and the colour is that of the pixel's
    // centre: at(150, 5) stands for x = 150.5. The expected values below are worked out that way.
    o.scale = 1.0f;
    return Page{kiln_test::render_raw(*doc, o)};
}

// Compares all four channels, alpha included. The tolerance is an absolute difference per channel,
// so 0 asks for an exact match.
void expect_px(const Px& got, const Px& want, int tolerance, const char* what) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

// A stream object as the builder's object list takes it.
std::string stream_object(std::string_view dict, std::string_view data) {
    // /Length is taken from the view's size, so sample tables and mesh data holding zero bytes go
    // in whole, as long as the caller built the string with an explicit length.
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data);
}

// The bare entries of a function dictionary; callers add the << >>. With exponent 1 the colour at
// t is (255(1 - t), 0, 255t), which is where the expected reds and blues of the ramps come from.
constexpr const char* kRedToBlue = "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1";

TEST(Shading, AxialBandAndExtend) {
    // Formatted twice. This pass fills in the function and turns the doubled braces into a plain
    // {}, which each draw below fills with its /Extend entry or with nothing. The result is a
    // run-time string, hence fmt::runtime.
    const std::string shading =
        fmt::format("/Shading << /S << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 0 200 0] "
                    "/Function << {} >> {{}} >> >>",
                    kRedToBlue);
    const Page plain = draw("/S sh", fmt::format(fmt::runtime(shading), ""), {}, 300, 10);
    expect_px(plain.at(50, 5), kWhite, 0, "before the axis");
    expect_px(plain.at(250, 5), kWhite, 0, "after the axis");
    // The centre 101.5 lies at t = 0.015 on the axis from 100 to 200, so red has already fallen to
    // about 251 and blue risen to about 4. The tolerances here and at the far end allow for that.
    expect_px(plain.at(101, 5), kRed, 4, "start");
    expect_px(plain.at(150, 5), Px{127, 0, 128, 255}, 3, "middle");
    expect_px(plain.at(198, 5), Px{0, 0, 255, 255}, 6, "end");

    const Page extended =
        draw("/S sh", fmt::format(fmt::runtime(shading), "/Extend [true true]"), {}, 300, 10);
    // Beyond the axis the colour is constant, the end colour itself, so no tolerance is needed,
    // unlike on the axis.
    expect_px(extended.at(10, 5), kRed, 0, "extended start");
    expect_px(extended.at(290, 5), Px{0, 0, 255, 255}, 0, "extended end");

    // The two flags count separately: the same shading stays unpainted before its start and goes
    // on past its end.
    const Page half =
        draw("/S sh", fmt::format(fmt::runtime(shading), "/Extend [false true]"), {}, 300, 10);
    expect_px(half.at(50, 5), kWhite, 0, "start not extended");
    expect_px(half.at(290, 5), Px{0, 0, 255, 255}, 0, "end extended");
}

// The colours between the ends come from the function itself, whatever its type.
TEST(Shading, AxialEvaluatesEveryFunctionType) {
    struct Case {
        const char* name;
        std::string function;
        std::vector<std::string> objects;
        Px at_quarter;
    };
    // Three RGB samples of one byte per channel: green, red, blue. The explicit length of 9 is
    // needed because the data begins with a zero byte, at which a plain C string would end.
    const std::string gray_ramp = stream_object(
        "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [3] /BitsPerSample 8",
        std::string("\x00\xff\x00"
                    "\xff\x00\x00"
                    "\x00\x00\xff",
                    9));
    // Each function gives a colour at a quarter that blending its two end colours would miss or
    // that needs its own evaluation. Stitching is black at both ends and green between 0.2 and
    // 0.8. The calculator turns t into (1 - t, 0, t), about (191, 0, 64). The array computes one
    // channel per function: t, 1 and 0.
    const Case cases[] = {
        // green at 0, red at 0.5, blue at 1: a quarter of the way is half green, half red.
        {"sampled", "10 0 R", {gray_ramp}, Px{128, 128, 0, 255}},
        {"stitching with a middle piece",
         "<< /FunctionType 3 /Domain [0 1] /Bounds [0.2 0.8] /Encode [0 1 0 1 0 1] /Functions "
         "[<< /FunctionType 2 /C0 [0 0 0] /C1 [0 0 0] >> << /FunctionType 2 /C0 [0 1 0] /C1 [0 1 "
         "0] >> << /FunctionType 2 /C0 [0 0 0] /C1 [0 0 0] >>] >>",
         {},
         Px{0, 255, 0, 255}},
        {"calculator",
         "10 0 R",
         {stream_object("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
                        "{ dup 1 exch sub exch 0 exch }")},
         Px{191, 0, 64, 255}},
        {"array of one-output functions",
         "[<< /FunctionType 2 /C0 [0] /C1 [1] >> << /FunctionType 2 /C0 [1] /C1 [1] >> "
         "<< /FunctionType 2 /C0 [0] /C1 [0] >>]",
         {},
         Px{64, 255, 0, 255}},
    };
    for (const Case& c : cases) {
        const std::string res = fmt::format(
            "/Shading << /S << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] "
            "/Function {} >> >>",
            c.function);
        // The axis is 200 long and so is the page, so the pixel at x = 50 is sampled at 50.5 / 200
        // = 0.2525. The tolerance of 3 covers the small step past a quarter.
        const Page page = draw("/S sh", res, c.objects, 200, 10);
        expect_px(page.at(50, 5), c.at_quarter, 3, c.name);
    }
}

TEST(Shading, RadialPaintsBetweenTheCircles) {
    // Both shadings use concentric circles around (50, 50). /S grows from a point to radius 40
    // without extension; /E runs from radius 20 to 30 and extends outwards but not inwards.
    const std::string res = fmt::format(
        "/Shading << /S << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 0 50 50 40] "
        "/Function << {} >> >> /E << /ShadingType 3 /ColorSpace /DeviceRGB "
        "/Coords [50 50 20 50 50 30] /Extend [false true] /Function << {} >> >> >>",
        kRedToBlue, kRedToBlue);
    const Page inner = draw("/S sh", res, {}, 100, 100);
    expect_px(inner.at(50, 50), kRed, 8, "centre");
    // The pixel centre is about 20.5 from the middle, so t = 20.5 / 40 = 0.51, giving red 124 and
    // blue 131, within 4 of the values asked for.
    expect_px(inner.at(70, 50), Px{128, 0, 127, 255}, 4, "half radius");
    expect_px(inner.at(95, 50), kWhite, 0, "outside the end circle");
    expect_px(inner.at(2, 2), kWhite, 0, "corner");

    const Page outer = draw("/E sh", res, {}, 100, 100);
    // The centre lies within the start circle of radius 20, and the first /Extend flag is false,
    // so nothing is painted there. The corner, about 67 away, is past radius 30 and takes the end
    // colour.
    expect_px(outer.at(50, 50), kWhite, 0, "inside the start circle");
    expect_px(outer.at(2, 2), Px{0, 0, 255, 255}, 0, "extended beyond the end circle");
}

TEST(Shading, FunctionBasedAndClipped) {
    // No function: the x coordinate is the gray level; the shading is clipped to a square.
    const Page page =
        draw("5 5 30 30 re W n /S sh", "/Shading << /S << /ShadingType 1 /ColorSpace /DeviceGray "
                                       "/Domain [0 1 0 1] /Matrix [40 0 0 40 0 0] >> >>");
    // Without the clip this pixel would be a dark grey of about 16 (2.5 / 40 × 255), so white here
    // shows that the clip held.
    expect_px(page.at(2, 20), kWhite, 0, "outside the clip");
    // The matrix stretches the unit domain over the 40-point page, so the level is 10.5 / 40 × 255
    // = 67, and 30.5 / 40 × 255 = 194 for the next check.
    expect_px(page.at(10, 20), Px{67, 67, 67, 255}, 4, "x = 10.5");
    expect_px(page.at(30, 20), Px{195, 195, 195, 255}, 4, "x = 30.5");
}

// A shading under clipping paths paints exactly where all of them let it through, however the
// paths and rectangles nest.
TEST(Shading, ShadesOnlyWhereNestedClipsAllow) {
    // A circle of radius 10 around (20, 20), made of four Bézier curves with handles of 5.5. It
    // ends in W n, so it narrows the current clip and paints nothing itself.
    const char* circle = "30 20 m 30 25.5 25.5 30 20 30 c 14.5 30 10 25.5 10 20 c 10 14.5 14.5 "
                         "10 20 10 c 25.5 10 30 14.5 30 20 c h W n ";
    struct Case {
        const char* name;
        std::string clips;
        std::vector<std::pair<std::array<uint32_t, 2>, bool>> painted;
    };
    // The samples sit in the overlap and in what just one of the shapes covers. With the rectangle
    // up to x = 18 and the circle from 10 to 30, the overlap at y = 20 is 10 to 18: 14 is painted,
    // 25 is in the circle alone, 5 in the rectangle alone. In the last case the cm moves the
    // second circle to x = 28, leaving 18 to 30 in common.
    const Case cases[] = {
        {"circle", circle, {{{20, 20}, true}, {{5, 20}, false}, {{35, 20}, false}}},
        {"rectangle, then a circle beyond it",
         std::string("0 0 18 40 re W n ") + circle,
         {{{14, 20}, true}, {{25, 20}, false}, {{5, 20}, false}}},
        {"circle, then a rectangle",
         std::string(circle) + "22 0 18 40 re W n ",
         {{{26, 20}, true}, {{15, 20}, false}, {{35, 20}, false}}},
        {"two circles",
         std::string(circle) + "1 0 0 1 8 0 cm " + circle,
         {{{24, 20}, true}, {{14, 20}, false}, {{34, 20}, false}}},
    };
    for (const Case& c : cases) {
        // The added q and Q enclose clips that have none of their own, so they pile up until the
        // shading is painted. The shading extends both ways, so the clips alone decide where it
        // shows.
        const Page page = draw("q " + c.clips + "/S sh Q",
                               fmt::format("/Shading << /S << /ShadingType 2 /ColorSpace "
                                           "/DeviceRGB /Coords [0 0 40 0] /Extend [true true] "
                                           "/Function << {} >> >> >>",
                                           kRedToBlue));
        for (const auto& [at, painted] : c.painted) {
            // The ramp runs from red to blue and never reaches white, so a pixel that is not white
            // was painted.
            const Px px = page.at(at[0], at[1]);
            EXPECT_EQ(px != kWhite, painted) << c.name << " at " << at[0] << "," << at[1];
        }
    }
}

TEST(Shading, ARampKeptForTheRenderPaintsWhatAFreshOneDoes) {
    // The left half is painted first; the right half then paints the same shading, where the
    // render may reuse the ramp the left half built. The right half must look exactly as it does
    // on a page that paints it alone: reused under the same fill alpha and colour spaces, built
    // anew when either differs. Shading 20 is referenced; /D is written in place.
    const std::string axial = "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 40] "
                              "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] "
                              "/N 1 >> /Extend [true true] >>";
    // The colour space is given by the name /CS, which the page and the form define differently.
    // The same object 21 therefore needs different colours depending on whose resources are in
    // force.
    const std::string named = "<< /ShadingType 3 /ColorSpace /CS /Coords [100 20 5 100 20 90] "
                              "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> "
                              "/Extend [true true] >>";
    const std::string resources = "/Shading << /R 20 0 R /N 21 0 R /D " + axial +
                                  " >> /ExtGState << /G << /ca 0.5 >> >> /ColorSpace << /CS "
                                  "/DeviceGray >> /XObject << /Fm 22 0 R >>";
    // The form paints /N with its own /CS: an indexed space of red and blue.
    const std::string form = stream_object(
        "/Type /XObject /Subtype /Form /BBox [0 0 200 40] /Resources << /Shading << /N 21 0 R >> "
        "/ColorSpace << /CS [/Indexed /DeviceRGB 1 <FF00000000FF>] >> >>",
        "/N sh");
    // Extra objects are numbered from 10, so ten nulls fill 10 to 19 and the three pushed after
    // them become 20, 21 and 22, the numbers used in the resources. Their order must not change.
    const std::vector<std::string> objects(10, "null");
    std::vector<std::string> all = objects;
    all.push_back(axial);
    all.push_back(named);
    all.push_back(form);
    // The q opened here is closed by the Q that ends each string in the cases. Dropping one would
    // let the left clip carry over into the right half.
    const char* left = "q 0 0 100 40 re W n ";
    const char* right = "q 100 0 100 40 re W n ";
    struct Case {
        const char* name;
        std::string first, second;
    };
    // Each pair varies one thing: how the shading is written, the fill alpha, or the resources
    // that /CS is looked up in. The last pair paints object 21 from the page and then through the
    // form.
    const std::vector<Case> cases = {
        {"referenced, same alpha", "/R sh Q", "/R sh Q"},
        {"in place, same alpha", "/D sh Q", "/D sh Q"},
        {"referenced, other alpha", "/R sh Q", "/G gs /R sh Q"},
        {"in place, other alpha", "/D sh Q", "/G gs /D sh Q"},
        {"other colour spaces", "/N sh Q", "/Fm Do Q"},
    };
    for (const Case& c : cases) {
        const Page both =
            draw(std::string(left) + c.first + " " + right + c.second, resources, all, 200, 40);
        const Page first = draw(std::string(left) + c.first, resources, all, 200, 40);
        const Page second = draw(std::string(right) + c.second, resources, all, 200, 40);
        size_t differ = 0;
        for (uint32_t y = 0; y < 40; ++y)
            for (uint32_t x = 0; x < 200; ++x)
                differ += both.at(x, y) != (x < 100 ? first.at(x, y) : second.at(x, y));
        // Columns below 100 are compared with the page that paints the left half alone, the others
        // with the page that paints the right half alone. Every pixel must match exactly.
        EXPECT_EQ(differ, 0u) << c.name;
        // Guards the comparison above, which would also hold if the right half had stayed blank on
        // both pages.
        EXPECT_NE(second.at(150, 20), kWhite) << c.name;
    }
    // The form's indexed space shows red and blue where the page's grey shows greys.
    const Page grey = draw("/N sh", resources, all, 200, 40);
    const Page indexed = draw("/Fm Do", resources, all, 200, 40);
    // The point lies inside the start circle of radius 5, where the extension gives the value 0:
    // black in DeviceGray, so red and blue are equal, but entry 0 of the form's palette, which is
    // pure red.
    EXPECT_EQ(grey.at(100, 20)[0], grey.at(100, 20)[2]);
    EXPECT_NE(indexed.at(100, 20)[0], indexed.at(100, 20)[2]);
}

TEST(Shading, ManyPaintsOfOneShadingBuildOneRamp) {
    std::string content;
    for (int i = 0; i < 50; ++i)
        content += fmt::format("q {} {} 8 8 re W n /S sh Q ", (i * 7) % 190, (i * 13) % 190);
    // The final paint stands outside any q, so it has no clip, and it uses the same shading
    // dictionary. Its fill alpha of 0.5 is the one thing that calls for another ramp.
    content += "/G gs /S sh";
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf(
        content,
        fmt::format("/Shading << /S << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] "
                    "/Function << {} >> >> >> /ExtGState << /G << /ca 0.5 >> >>",
                    kRedToBlue)));
    RenderOptions o;
    o.scale = 1.0f;
    o.format = RenderFormat::Raw;
    // The renderer is built here instead of through draw() because its collection of ramps has to
    // be read after the page is done.
    PageRenderer renderer(o);
    ASSERT_TRUE(renderer.render_page(*doc, 0));
    // One ramp for the fifty opaque paints, one for the half-transparent one.
    EXPECT_EQ(renderer.shading_ramps.size(), 2u);
}

TEST(Shading, MissingShadingsPaintNothing) {
    const Page missing = draw("/Nope sh 1 0 0 rg 0 0 5 5 re f", "/Shading << >>");
    expect_px(missing.at(20, 20), kWhite, 0, "missing name");
    // The sh with the unknown name must be skipped alone: the rectangle that follows it in the
    // same content is still filled.
    expect_px(missing.at(2, 2), kRed, 0, "later operators run");
    // PDF defines shading types 1 to 7, so 8 is a shading that is found by name but cannot be
    // drawn.
    const Page bad_type = draw("/S sh", "/Shading << /S << /ShadingType 8 >> >>");
    expect_px(bad_type.at(20, 20), kWhite, 0, "unknown type");
}

// ---- Meshes -----------------------------------------------------------------------------------

std::string be16(uint16_t v) {
    // High byte first, the order in which PDF mesh data is read: 1000 becomes 03 E8. The list of
    // two chars keeps zero bytes.
    return {char(v >> 8), char(v & 0xff)};
}

// Type 4 vertex: flag, x, y (16 bits over 0..100), r, g, b bytes.
std::string vertex(uint8_t flag, float x, float y, uint8_t r, uint8_t g, uint8_t b) {
    // With one flag byte, two coordinates of two bytes and three colour bytes, a vertex takes 8
    // bytes. The truncation test cuts the data by that size.
    std::string out(1, char(flag));
    // x and y must stay within 0 to 100 to fit 16 bits. 100 becomes 65535 and decodes exactly,
    // while 50 rounds to 32768 and comes back as 50.0008, which is why one check below allows
    // 0.01.
    out += be16(uint16_t(std::lround(x / 100 * 65535)));
    out += be16(uint16_t(std::lround(y / 100 * 65535)));
    out += {char(r), char(g), char(b)};
    return out;
}

// Matches the layout written by vertex(): the decode pairs are x, y and then three colour
// channels, so colours come out between 0 and 1. Tests change single fields for other layouts.
MeshParams rgb_params(uint32_t flag_bits = 8) {
    MeshParams p;
    p.decode = {{0, 100}, {0, 100}, {0, 1}, {0, 1}, {0, 1}};
    p.bits_per_flag = flag_bits;
    p.bits_per_coordinate = 16;
    p.bits_per_component = 8;
    return p;
}

// A view of the string's own bytes, without a copy. A temporary string is fine as an argument
// within one expression, but the span must not be kept beyond it.
std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(MeshShading, FreeFormFlagsAndTruncation) {
    // Three vertices with flag 0 make the first triangle, and each later vertex adds one by
    // reusing two corners of the triangle before it: five vertices, three triangles.
    const std::string data = vertex(0, 0, 0, 255, 0, 0) + vertex(0, 100, 0, 0, 255, 0) +
                             vertex(0, 0, 100, 0, 0, 255) + vertex(1, 100, 100, 255, 255, 255) +
                             vertex(2, 50, 50, 0, 0, 0);
    const auto tris = decode_free_form_mesh(bytes(data), rgb_params());
    ASSERT_EQ(tris.size(), 3u);
    // The first triangle is (0,0), (100,0), (0,100), so flag 1 gives (100,0), (0,100), (100,100).
    EXPECT_FLOAT_EQ(tris[1][0].x, 100); // flag 1: (second, third, new)
    EXPECT_FLOAT_EQ(tris[1][1].y, 100);
    EXPECT_FLOAT_EQ(tris[1][2].x, 100);
    // Flag 2 builds on the second triangle, not the first: its first and third corners (100,0) and
    // (100,100) are joined by the new (50,50).
    EXPECT_FLOAT_EQ(tris[2][0].x, 100); // flag 2: (first, third, new) of the previous
    EXPECT_FLOAT_EQ(tris[2][0].y, 0);
    EXPECT_NEAR(tris[2][2].x, 50, 0.01);

    // Ending inside the second vertex of the second triangle keeps only the first.
    const std::string cut =
        data.substr(0, 3 * 8) + vertex(0, 1, 1, 0, 0, 0) + std::string("\x00\x01", 2);
    // The data holds one whole triangle, one whole vertex and two bytes of the next. The partial
    // triangle is dropped without losing the one before it.
    EXPECT_EQ(decode_free_form_mesh(bytes(cut), rgb_params()).size(), 1u);
    // A continuation with nothing to continue stops at once.
    EXPECT_TRUE(decode_free_form_mesh(bytes(vertex(1, 0, 0, 0, 0, 0)), rgb_params()).empty());

    // No flag bits: every three vertices make a triangle. 2-bit flags and 12-bit coordinates:
    // 50 bits a vertex, each starting at the very next bit.
    MeshParams p = rgb_params(0);
    // Two 12-bit coordinates and three colour bytes make 48 bits, so a vertex is 6 bytes. The 36
    // bytes below hold six vertices, hence two triangles.
    p.bits_per_coordinate = 12;
    EXPECT_EQ(decode_free_form_mesh(bytes(std::string(6 * 6, '\x00')), p).size(), 2u);
    p.bits_per_flag = 2;
    const auto two_bit = decode_free_form_mesh(bytes(std::string(19, '\x00')), p); // 152 bits
    EXPECT_EQ(two_bit.size(), 1u);
}

TEST(MeshShading, LatticeRowsAndPatchContinuation) {
    MeshParams p = rgb_params();
    p.vertices_per_row = 3;
    std::string seven;
    // A lattice vertex has no flag, so the first byte from vertex() is cut off and 7 remain.
    for (int i = 0; i < 7; ++i) seven += vertex(0, float(i), 0, 0, 0, 0).substr(1);
    // Seven vertices in rows of three give two full rows and one left over, which is ignored. Two
    // rows enclose two cells of two triangles each, so four.
    EXPECT_EQ(decode_lattice_mesh(bytes(seven), p).size(), 4u);
    p.vertices_per_row = uint64_t(1) << 60; // far beyond the data: nothing, and no huge reserve
    EXPECT_TRUE(decode_lattice_mesh(bytes(seven), p).empty());

    // Two Coons patches, the second continuing the first's p03-p33 edge (flag 1).
    MeshParams q = rgb_params();
    std::string first(1, '\0');
    // A first patch has flag 0, twelve points and four colours. The points all differ, so
    // continuing from the wrong edge would show in the comparison below.
    for (int k = 0; k < 12; ++k) first += be16(uint16_t(k * 1000)) + be16(uint16_t(k * 2000));
    for (int c = 0; c < 4; ++c) first += {char(c * 60), 0, 0};
    // A continuing patch stores just eight points and two colours, since four points and two
    // colours come from the patch before it.
    std::string second(1, '\1');
    for (int k = 0; k < 8; ++k) second += be16(500) + be16(600);
    for (int c = 0; c < 2; ++c) second += {0, char(200), 0};
    const auto patches = decode_patch_mesh(bytes(first + second), q, false);
    ASSERT_EQ(patches.size(), 2u);
    // Points are kept in stream order around the boundary, so the shared edge is points 3 to 6 of
    // the first patch, which become points 0 to 3 of the second. Its end colours, 1 and 2, become
    // colours 0 and 1.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(patches[1].points[k], patches[0].points[3 + k]);
    EXPECT_EQ(patches[1].colors[0], patches[0].colors[1]);
    EXPECT_EQ(patches[1].colors[1], patches[0].colors[2]);
    // The first colour read from the second patch's own data goes to index 2, after the two
    // inherited ones; its green byte of 200 decodes to 200 / 255.
    EXPECT_FLOAT_EQ(patches[1].colors[2][1], 200.0f / 255.0f);
}

TEST(MeshShading, TriangleAndFlatTensorPatchRender) {
    const std::string tri =
        vertex(0, 0, 0, 255, 0, 0) + vertex(0, 100, 0, 0, 255, 0) + vertex(0, 0, 100, 0, 0, 255);
    const std::string res = "/Shading << /M 10 0 R >>";
    const Page page =
        draw("/M sh", res,
             {stream_object("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 "
                            "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1]",
                            tri)},
             100, 100);
    // At (1.5, 1.5) the red corner weighs 0.97, giving about 247, with about 4 each of green and
    // blue.
    expect_px(page.at(1, 1), kRed, 8, "red corner");
    expect_px(page.at(97, 1), Px{0, 255, 0, 255}, 10, "green corner");
    // The slanted edge is x + y = 100, and this pixel has a sum of 161.
    expect_px(page.at(80, 80), kWhite, 0, "outside the triangle");

    // A tensor patch whose control points lie on a regular grid equals the Coons patch.
    auto patch = [](bool tensor) {
        auto pt = [](int i, int j) {
            // 65535 divides evenly by 3, so the control points fall exactly on thirds of the page
            // and the patch is the whole square, without curvature.
            return be16(uint16_t(i * 65535 / 3)) + be16(uint16_t(j * 65535 / 3));
        };
        std::string s(1, '\0');
        // p00 p01 p02 p03 p13 p23 p33 p32 p31 p30 p20 p10, then p11 p12 p22 p21; x = u, y = v.
        const int order[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 2},
                                  {3, 1}, {3, 0}, {2, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 2}, {2, 1}};
        // The Coons form stops after the twelve boundary points; the tensor form adds the four
        // inner ones. Both then take the same colours, so the two streams differ in nothing else.
        for (int k = 0; k < (tensor ? 16 : 12); ++k) s += pt(order[k][0], order[k][1]);
        // Corner colours in stream order: red at p00, green at p03, blue at p33 and yellow at p30.
        s += {char(255), 0, 0, 0, char(255), 0, 0, 0, char(255), char(255), char(255), 0};
        return stream_object(fmt::format("/ShadingType {} /ColorSpace /DeviceRGB "
                                         "/BitsPerCoordinate 16 /BitsPerComponent 8 "
                                         "/BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1]",
                                         tensor ? 7 : 6),
                             s);
    };
    const Page coons = draw("/M sh", res, {patch(false)}, 100, 100);
    const Page tensor = draw("/M sh", res, {patch(true)}, 100, 100);
    // Must stay fatal: the loop below indexes both images by the size of the first.
    ASSERT_EQ(coons.raw.data.size(), tensor.raw.data.size());
    int worst = 0;
    for (size_t i = 0; i < coons.raw.data.size(); ++i)
        worst = std::max(worst, std::abs(int(coons.raw.data[i]) - int(tensor.raw.data[i])));
    EXPECT_LE(worst, 2);
    expect_px(coons.at(2, 2), kRed, 16, "p00");
    // The middle is the mean of the four corners: red and green (255 + 255) / 4 = 128, blue 255 /
    // 4 = 64.
    expect_px(coons.at(50, 50), Px{128, 128, 64, 255}, 10, "centre");
}

// ---- Pattern fills ---------------------------------------------------------------------------

std::string tiling(std::string_view extra, std::string_view cell) {
    // `extra` comes last in the dictionary, and some tests pass a key that is already there, such
    // as /PaintType 2 or /XStep 0. They rely on the later entry taking effect, so it has to stay
    // at the end.
    return stream_object(
        fmt::format("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                    "/YStep 10 /Resources << >> {}",
                    extra),
        cell);
}

TEST(PatternFill, TilesRepeatAndUncolouredTakesTheFill) {
    const std::string res = "/Pattern << /P 10 0 R >>";
    const Page page =
        draw("/Pattern cs /P scn 0 0 40 40 re f", res, {tiling("", "1 0 0 rg 0 0 5 5 re f")});
    for (int cell = 0; cell < 4; ++cell) {
        // The samples lie in the second row of cells, at offsets (2, 2) and (7, 7), so the pattern
        // has to repeat both across and upwards. The square covers offsets 0 to 5.
        expect_px(page.at(cell * 10 + 2, 12), kRed, 0, "square of a cell");
        expect_px(page.at(cell * 10 + 7, 17), kWhite, 0, "rest of a cell");
    }
    // An uncoloured pattern takes its colour from the operands before its name, read in the space
    // listed beside /Pattern in /PC: here 0 0.5 0. The cell itself sets no colour.
    const Page uncoloured = draw("/PC cs 0 0.5 0 /P scn 0 0 40 40 re f",
                                 res + " /ColorSpace << /PC [/Pattern /DeviceRGB] >>",
                                 {tiling("/PaintType 2", "0 0 5 5 re f")});
    expect_px(uncoloured.at(2, 2), Px{0, 127, 0, 255}, 1, "uncoloured cell in the fill colour");

    // Steps of zero cannot repeat: the fill takes the cell's average colour (a quarter red).
    const Page averaged = draw("/Pattern cs /P scn 0 0 40 40 re f", res,
                               {tiling("/XStep 0", "1 0 0 rg 0 0 5 5 re f")});
    // The red square covers 25 of the cell's 100 units, so over white, green and blue fall to 255
    // × 0.75 = 191.
    expect_px(averaged.at(7, 7), Px{255, 191, 191, 255}, 2, "average colour");

    // A cell of 5000 pixels a side is refused; the fill paints with the current colour.
    const Page huge = draw("/Pattern cs /P scn 0 0 40 40 re f", res,
                           {stream_object("/PatternType 1 /PaintType 1 /BBox [0 0 5000 5000] "
                                          "/XStep 5000 /YStep 5000",
                                          "1 0 0 rg 0 0 5 5 re f")});
    // The cell would paint this pixel red, so any other colour shows that it was not drawn.
    EXPECT_NE(huge.at(2, 2), kRed);
}

TEST(PatternFill, CellsThatNestEndAtTheLimit) {
    // A cell that fills with its own pattern.
    const Page page =
        draw("/Pattern cs /P scn 0 0 40 40 re f", "/Pattern << /P 10 0 R >>",
             {stream_object("/PatternType 1 /PaintType 1 /BBox [0 0 10 10] /XStep 10 "
                            "/YStep 10 /Resources << /Pattern << /P 10 0 R >> >>",
                            "1 0 0 rg 0 0 5 5 re f /Pattern cs /P scn 5 5 5 5 re f")});
    // Pattern 10 lists itself in its own resources, so drawing the cell asks for the cell again.
    // The render has to come to an end and still show the outermost cell's own square.
    expect_px(page.at(2, 2), kRed, 0, "cell drawn");
}

TEST(PatternFill, ShadingPatternPaintsThroughThePath) {
    const std::string res = fmt::format(
        "/Pattern << /P << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
        "/Coords [0 0 40 0] /Function << {} >> >> >> >>",
        kRedToBlue);
    const Page page = draw("/Pattern cs /P scn 10 10 20 20 re f", res);
    expect_px(page.at(5, 5), kWhite, 0, "outside the path");
    // The shading's axis is laid over the page, not over the path, so x = 20.5 of 40 gives t =
    // 0.51, close to an even mix.
    expect_px(page.at(20, 20), Px{127, 0, 128, 255}, 4, "middle of the path");
}

// ---- Text filled with a pattern -------------------------------------------------------------

// Counts of pixels by colour class in a band of columns.
struct Tally {
    size_t red = 0, blue = 0, black = 0, white = 0;
};

// Counts over every row and the columns from x0 up to but not including x1.
Tally tally(const Page& page, uint32_t x0, uint32_t x1) {
    Tally t;
    for (uint32_t y = 0; y < page.raw.height; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            const Px p = page.at(x, y);
            // The limits leave a gap between the classes, so blended edge pixels and the purple
            // middle of a ramp are counted in none of them, and no pixel falls in two.
            if (p[0] > 200 && p[1] < 60 && p[2] < 60) ++t.red;
            if (p[2] > 200 && p[0] < 60 && p[1] < 60) ++t.blue;
            if (p[0] < 60 && p[1] < 60 && p[2] < 60) ++t.black;
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) ++t.white;
        }
    return t;
}

TEST(PatternText, GlyphsShowThePatternNotTheFillColour) {
    // Red and blue stripes 4 units wide; a red-to-blue shading across the page.
    const std::string resources = fmt::format(
        "/Font << /F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >> >> /Pattern << "
        "/T 10 0 R /U 11 0 R /S << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace "
        "/DeviceRGB /Coords [10 0 160 0] /Function << {} >> >> >> >> /ColorSpace << /UP [/Pattern "
        "/DeviceRGB] >>",
        kRedToBlue);
    // Object 10 colours its own stripes. Object 11 has /PaintType 2 and paints one stripe without
    // a colour, leaving the other half of its cell empty.
    const std::vector<std::string> objects = {
        stream_object("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 "
                      "/YStep 8 /Resources << >>",
                      "1 0 0 rg 0 0 4 8 re f 0 0 1 rg 4 0 4 8 re f"),
        stream_object("/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 8 8] /XStep 8 "
                      "/YStep 8 /Resources << >>",
                      "0 0 4 8 re f")};
    struct Case {
        const char* name;
        const char* select;
        bool red, blue;
    };
    // The shading's axis runs from 10 to 160, about the width of the three letters, so both end
    // colours appear in the glyphs. Text mode 6 fills and also adds the glyphs to the clip, and
    // the fill must still show the pattern.
    const Case cases[] = {
        {"coloured tiling", "/Pattern cs /T scn", true, true},
        {"uncoloured tiling in blue", "/UP cs 0 0 1 /U scn", false, true},
        {"shading", "/Pattern cs /S scn", true, true},
        {"fill and clip mode", "/Pattern cs /T scn 6 Tr", true, true},
    };
    for (const Case& c : cases) {
        // Black is set first, so text that fell back to the plain fill colour would be counted as
        // black.
        const std::string content =
            fmt::format("0 g BT /F 60 Tf 10 10 Td {} (MMM) Tj ET", c.select);
        const Page page = draw(content, resources, objects, 240, 80);
        const Tally t = tally(page, 0, 240);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(t.black, 0u) << "drawn in the plain fill colour";
        // A colour counts as present above 100 pixels, and the comparison works both ways: the
        // blue pattern must also show no more than that in red.
        EXPECT_EQ(t.red > 100, c.red);
        EXPECT_EQ(t.blue > 100, c.blue);
        // At least a third of the 19,200 pixels must be left white; a pattern filling the whole
        // area would leave none.
        EXPECT_GT(t.white, 240u * 80u / 3) << "the pattern spilled outside the glyphs";
    }
    // A pattern name missing from the resources leaves the text in its colour.
    const Page missing = draw("0 g BT /F 60 Tf 10 10 Td /Pattern cs /Nope scn (MMM) Tj ET",
                              resources, objects, 240, 80);
    EXPECT_EQ(tally(missing, 0, 240).red, 0u);
}

// ---- Soft masks ------------------------------------------------------------------------------

std::string group(std::string_view content) {
    // The box matches the 40 × 40 page, so a mask from this group covers the page. Passed as the
    // first object, it is the "10 0 R" that the masks name.
    return stream_object("/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Group << /S "
                         "/Transparency >>",
                         content);
}

TEST(SoftMask, AlphaLuminosityBackdropAndTransfer) {
    struct Case {
        const char* name;
        std::string smask;
        std::string group_content;
        Px inside, outside;
    };
    // Red is painted over white, so a mask value m leaves green and blue at 255(1 - m): 1 gives
    // red, 0 white and 0.5 gives 128. In the luminosity cases, what the group leaves unpainted
    // counts as its backdrop, black unless /BC says otherwise, so /BC [1] with an empty group lets
    // everything through.
    const Case cases[] = {
        {"alpha", "/S /Alpha /G 10 0 R", "0 0 20 40 re f", kRed, kWhite},
        {"luminosity", "/S /Luminosity /G 10 0 R", "1 g 0 0 20 40 re f", kRed, kWhite},
        {"luminosity over a white backdrop", "/S /Luminosity /BC [1] /G 10 0 R", "", kRed, kRed},
        {"inverting transfer", "/S /Alpha /G 10 0 R /TR 11 0 R", "0 0 20 40 re f", kWhite, kRed},
        {"half", "/S /Luminosity /G 10 0 R", "0.5 g 0 0 40 40 re f", Px{255, 128, 128, 255},
         Px{255, 128, 128, 255}},
        {"missing group removes the painting", "/S /Alpha /G 99 0 R", "", kWhite, kWhite},
    };
    // The two samples are 0 and 255, and /Decode [1 0] reverses them: a mask value of 0 becomes 1,
    // and 1 becomes 0.
    const std::string inverting = stream_object(
        "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Decode [1 0]",
        std::string("\x00\xff", 2));
    for (const Case& c : cases) {
        const Page page = draw("/M gs 1 0 0 rg 0 0 40 40 re f",
                               "/ExtGState << /M << /SMask << " + c.smask + " >> >> >>",
                               {group(c.group_content), inverting});
        expect_px(page.at(10, 20), c.inside, 1, c.name);
        expect_px(page.at(30, 20), c.outside, 1, c.name);
    }
}

// Five or more backdrop values are tints of the group's DeviceN space, shown through its tint
// transform and alternate space; any other group space leaves the backdrop black.
TEST(SoftMask, DeviceNBackdropGoesThroughTheTintTransform) {
    struct Case {
        const char* name;
        std::string group_space;
        std::string tint;
        Px everywhere;
    };
    const std::string five = "/DeviceN [/A /B /C /D /E]";
    const Case cases[] = {
        {"white through a calculator", "[" + five + " /DeviceGray 11 0 R]",
         stream_object("/FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1] /Range [0 1]",
                       "{ pop pop pop pop pop 1 }"),
         kRed},
        {"mid grey through an exponential into RGB", "[" + five + " /DeviceRGB 11 0 R]",
         "<< /FunctionType 2 /Domain [0 1] /C0 [0.5 0.5 0.5] /C1 [0.5 0.5 0.5] >>",
         Px{255, 127, 127, 255}},
        {"NChannel", "[/NChannel [/A /B /C /D /E] /DeviceGray 11 0 R << >>]",
         "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] >>", kRed},
        {"a group space that is not DeviceN", "/DeviceRGB", "<< /FunctionType 2 /C0 [1] /C1 [1] >>",
         kWhite},
        {"a tint transform that fails", "[" + five + " /DeviceGray 11 0 R]",
         "<< /FunctionType 1 >>", kWhite},
    };
    // The group draws nothing, so the mask is the backdrop's luminosity alone. All five /BC values
    // are 0, yet the tint transform can turn them into white, so a red page shows that the
    // transform was used. A black backdrop hides the painting and leaves the page white.
    for (const Case& c : cases) {
        const std::string g = stream_object(
            "/Type /XObject /Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency /CS " +
                c.group_space + " >>",
            "");
        const Page page =
            draw("/M gs 1 0 0 rg 0 0 40 40 re f",
                 "/ExtGState << /M << /SMask << /S /Luminosity /BC [0 0 0 0 0] /G 10 0 R >> >> >>",
                 {g, c.tint});
        expect_px(page.at(10, 20), c.everywhere, 1, c.name);
        expect_px(page.at(35, 5), c.everywhere, 1, c.name);
    }
}

TEST(SoftMask, EachMaskIsDrawnOncePerRenderAndCyclesStop) {
    std::string many;
    // Strips one unit wide that go over the 40 columns five times: 200 separate paintings under
    // one mask.
    for (int i = 0; i < 200; ++i) many += fmt::format("1 0 0 rg {} 0 1 40 re f ", i % 40);
    const std::string pdf = kiln_test::one_page_pdf(
        "/M gs " + many, "/ExtGState << /M << /SMask << /S /Alpha /G 10 0 R >> >> >>",
        "/MediaBox [0 0 40 40]", {group("0 0 20 40 re f")});
    auto doc = kiln_test::open_pdf(pdf);
    RenderOptions o;
    o.scale = 1.0f;
    o.format = RenderFormat::Raw;
    PageRenderer renderer(o);
    ASSERT_TRUE(renderer.render_page(*doc, 0));
    // The mask is drawn for the first painting that needs it and reused by the other 199. The
    // counter belongs to the renderer, which is why draw() is not used here.
    EXPECT_EQ(renderer.soft_mask_renders, 1u);

    // A mask whose group paints under the same mask, several times: the render completes and
    // the outer painting is still masked.
    const Page cyclic = draw("/M gs 1 0 0 rg 0 0 40 40 re f",
                             "/ExtGState << /M << /SMask << /S /Alpha /G 10 0 R >> >> >>",
                             {stream_object("/Subtype /Form /BBox [0 0 40 40] /Resources "
                                            "<< /ExtGState << /M << /SMask << /S /Alpha /G 10 0 "
                                            "R >> >> >> >>",
                                            "/M gs 0 0 20 40 re f 0 0 20 40 re f 0 0 20 40 re f")});
    // The group fills the left half, x from 0 to 20, so the outer painting must show there and be
    // hidden on the right, although the group names itself as its own mask.
    expect_px(cyclic.at(10, 20), kRed, 1, "inside");
    expect_px(cyclic.at(30, 20), kWhite, 1, "outside");
}

} // namespace
} // namespace pdf_kiln::rendering
