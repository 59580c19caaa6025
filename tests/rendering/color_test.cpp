// Colours as the renderer paints them: each colour space family through the colour operators and
// colour resolution, default spaces, ICC profiles and the output intent, checked on the pixel a
// full-page fill leaves.
#include <gtest/gtest.h>

#include <cmath>

#include "color_fixture.hpp"
#include "document/icc.hpp"
#include "log.hpp"
#include "rendering/resolution/color.hpp"

namespace {

using namespace kiln_test;
using namespace pdf_kiln;
using namespace pdf_kiln::rendering;

// The leading space separates the fill from the last operator of the content it is appended to.
// The rectangle covers the whole default page of colour_pdf, 20 by 20.
constexpr const char* kFill = " 0 0 20 20 re f";

// One row of the colour table: how a page sets its fill colour, and what the fill must leave on
// it.
struct FillCase {
    const char* name;
    std::string content; // sets the colour; the page fill follows
    std::string resources;
    // Numbered from 10 up, because colour_pdf itself uses 1 to 4 for the catalog, page tree, page
    // and content stream.
    std::vector<ExtraObject> objects;
    std::array<int, 3> rgb; // straight, over the white page
    // One step allows for rounding to bytes; rows that go through Lab or an ICC transform may
    // raise it to 2.
    int tolerance = 1;
};

// Builds a document of its own for the case and reads a pixel from the middle of the page, away
// from edges where antialiasing could mix in the white. Alpha is dropped, since the fill lies on
// an opaque page.
std::array<int, 3> fill_colour(const FillCase& c) {
    auto doc = open_pdf(colour_pdf(c.content + kFill, c.resources, c.objects));
    const auto page = render_at_scale_one(*doc);
    const auto px = pixel_at(page, 10, 10);
    return {px[0], px[1], px[2]};
}

// Compares channel by channel, so a failure says which one is off and by how much.
void expect_near(const std::array<int, 3>& got, const std::array<int, 3>& want, int tol) {
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}

// Covers both the normal path of each family and its fallbacks: out-of-range operands are limited,
// a profile that cannot be read gives way to the device space with its number of components, and a
// definition that makes no usable space reads its first operand as gray. A fallback must still
// paint, so these rows expect a definite colour rather than an error.
TEST(RenderColour, FamiliesPaintTheirResolvedColour) {
    // Object 10 is the tint transform. Each row using this resource supplies its own, so the same
    // space can be tried with sampled, exponential and calculator functions.
    const std::string sep_spot_cmyk =
        "/ColorSpace << /CS [/Separation /Spot /DeviceCMYK 10 0 R] >>";
    // Some values worked out. Ink and black add up: 0.6 cyan with 0.6 black exceeds 1, giving red
    // 0, while green is 1 - 0.6 = 0.4, or 102. The exponential with N 2 turns tint 0.5 into 0.25,
    // or 64. The calculator "0 0 0 4 -1 roll" moves the tint from the bottom of the stack to the
    // top, so 0.5 becomes black ink and paints 128. In the DeviceN row, 1 and 0.5 leave 0 0.5 0, a
    // half green. Linear 0.5 encodes in sRGB as about 0.735, or 188.
    const std::vector<FillCase> cases = {
        {"cmyk black", "0 0 0 1 k", "", {}, {0, 0, 0}},
        {"cmyk cyan half", "0.5 0 0 0 k", "", {}, {128, 255, 255}},
        {"cmyk cyan and black", "0.6 0 0 0.6 k", "", {}, {0, 102, 102}},
        {"cmyk clamped", "/DeviceCMYK cs 1.2 0 0 0 sc", "", {}, {0, 255, 255}},
        // Seen in real files ("100 0 0 rg" meaning red): limited, never painted black.
        {"rgb beyond the range limited", "0.5 -3 100 rg", "", {}, {128, 0, 255}},
        {"gray beyond the range limited", "/DeviceGray cs 7 sc", "", {}, {255, 255, 255}},
        {"calrgb clamped",
         "/C cs 0.2 0.5 1.4 sc",
         "/ColorSpace << /C [/CalRGB << /WhitePoint [0.95 1 1.09] >>] >>",
         {},
         {51, 128, 255}},
        {"calrgb one component",
         "/C cs 0.5 sc",
         "/ColorSpace << /C [/CalRGB << /WhitePoint [0.95 1 1.09] >>] >>",
         {},
         {128, 128, 128}},
        {"lab white point paints white",
         "/L cs 100 0 0 sc",
         "/ColorSpace << /L [/Lab << /WhitePoint [0.9505 1 1.089] >>] >>",
         {},
         {255, 255, 255}},
        {"lab D50",
         "/L cs 50 10 10 sc",
         "/ColorSpace << /L [/Lab << /WhitePoint [0.9642 1 0.8249] >>] >>",
         {},
         {140, 113, 102},
         2},
        {"lab a and b limited to the range",
         "/L cs 50 90 -90 sc",
         "/ColorSpace << /L [/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-10 10 -10 10] >>] "
         ">>",
         {},
         {130, 113, 136},
         2},
        {"indexed palette entry",
         "/I cs 1 sc",
         "/ColorSpace << /I [/Indexed /DeviceRGB 1 <00FF00FF0000>] >>",
         {},
         {255, 0, 0}},
        {"indexed index limited to hival",
         "/I cs 7 sc",
         "/ColorSpace << /I [/Indexed /DeviceRGB 1 <00FF00FF0000>] >>",
         {},
         {255, 0, 0}},
        {"indexed index rounded",
         "/I cs 0.4 sc",
         "/ColorSpace << /I [/Indexed /DeviceRGB 1 <00FF00FF0000>] >>",
         {},
         {0, 255, 0}},
        {"indexed table shorter than hival reads zeros past its end",
         "/I cs 2 sc",
         "/ColorSpace << /I [/Indexed /DeviceRGB 2 <00FF00FF0000>] >>",
         {},
         {0, 0, 0}},
        {"indexed over cmyk",
         "/I cs 0 sc",
         "/ColorSpace << /I [/Indexed /DeviceCMYK 0 <FF000000>] >>",
         {},
         {0, 255, 255}},
        {"indexed lookup stream over gray",
         "/I cs 1 sc",
         "/ColorSpace << /I [/Indexed /DeviceGray 1 10 0 R] >>",
         {{10, "", std::string("\x00\x80", 2)}},
         {128, 128, 128}},
        {"indexed over lab scales bytes to the ranges",
         "/I cs 0 sc",
         "/ColorSpace << /I [/Indexed [/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 "
         "-128 127] >>] 0 <FF8080>] >>",
         {},
         {255, 255, 255},
         2},
        {"indexed over a space that cannot be a base reads the index as gray",
         "/I cs 128 sc",
         "/ColorSpace << /I [/Indexed /Pattern 255 <FF0000>] >>",
         {},
         {128, 128, 128}},
        {"separation None paints nothing",
         "/N cs 1 sc",
         "/ColorSpace << /N [/Separation /None /DeviceCMYK 10 0 R] >>",
         {{10, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>"}},
         {255, 255, 255}},
        {"separation sampled into cmyk", "/CS cs 0.75 sc", sep_spot_cmyk,
         {{10, "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] "
               "/BitsPerSample 8",
           std::string("\0\0\0\0\xff\0\0\0", 8)}},
         {64, 255, 255}},
        {"separation exponential into gray", "/Gr cs 0.5 sc",
         "/ColorSpace << /Gr [/Separation /Ink /DeviceGray << /FunctionType 2 /Domain [0 1] /N 2 "
         ">>] >>",
         {},
         {64, 64, 64}},
        {"separation exponential into cmyk",
         "/CS cs 0.5 sc",
         sep_spot_cmyk,
         {{10, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>"}},
         {128, 255, 255}},
        {"calculator as a plain dictionary passes the tint",
         "/Gr cs 0.3 sc",
         "/ColorSpace << /Gr [/Separation /Ink /DeviceGray << /FunctionType 4 >>] >>",
         {},
         {77, 77, 77}},
        {"calculator stream into cmyk",
         "/CS cs 0.5 sc",
         sep_spot_cmyk,
         {{10, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]",
           std::string("{ 0 0 0 4 -1 roll }")}},
         {128, 128, 128}},
        {"devicen calculator into rgb",
         "/D cs 1 0.5 sc",
         "/ColorSpace << /D [/DeviceN [/A /B] /DeviceRGB 10 0 R] >>",
         {{10, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
           std::string("{ exch pop 0 exch 0 }")}},
         {0, 128, 0}},
        {"separation starts at full tint",
         "/CS cs",
         sep_spot_cmyk,
         {{10, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>"}},
         {0, 255, 255}},
        {"alternate given by reference",
         "/CS cs 1 sc",
         "/ColorSpace << /CS [/Separation /Spot 11 0 R 10 0 R] >>",
         {{10, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0.5] >>"},
          {11, "[/ICCBased 12 0 R]"},
          {12, "/N 1", std::string(200, 'x')}},
         {128, 128, 128}},
        {"iccbased rejected profile N 4",
         "/P cs 0 0 0 1 sc",
         "/ColorSpace << /P [/ICCBased 10 0 R] >>",
         {{10, "/N 4 /Alternate /DeviceRGB", std::string(200, 'x')}},
         {0, 0, 0}},
        {"iccbased rejected profile N 3",
         "/P cs 0.2 0.4 1.5 sc",
         "/ColorSpace << /P [/ICCBased 10 0 R] >>",
         {{10, "/N 3", std::string(200, 'x')}},
         {51, 102, 255}},
        {"iccbased rejected profile N 1",
         "/P cs 0.5 sc",
         "/ColorSpace << /P [/ICCBased 10 0 R] >>",
         {{10, "/N 1", std::string(200, 'x')}},
         {128, 128, 128}},
        {"iccbased N outside 1 3 4",
         "/P cs 0.5 0.2 sc",
         "/ColorSpace << /P [/ICCBased 10 0 R] >>",
         {{10, "/N 2000000000", std::string(200, 'x')}},
         {128, 128, 128}},
        {"iccbased srgb profile",
         "/P cs 0.2 0.4 0.8 sc",
         "/ColorSpace << /P [/ICCBased 10 0 R] >>",
         {{10, "/N 3", lcms_profile(false)}},
         {51, 102, 204},
         2},
        {"iccbased linear profile",
         "/P cs 0.5 0.5 0.5 sc",
         "/ColorSpace << /P [/ICCBased 10 0 R] >>",
         {{10, "/N 3", lcms_profile(true)}},
         {188, 188, 188},
         2},
        {"default rgb substitutes for rg",
         "0.5 0.5 0.5 rg",
         "/ColorSpace << /DefaultRGB [/ICCBased 10 0 R] >>",
         {{10, "/N 3", lcms_profile(true)}},
         {188, 188, 188},
         2},
        {"default rgb that cannot load is ignored",
         "0.5 0.5 0.5 rg",
         "/ColorSpace << /DefaultRGB 99 0 R >>",
         {},
         {128, 128, 128}},
        {"resource standing for a device space has no default",
         "/R cs 0.5 0.5 0.5 sc",
         "/ColorSpace << /R /DeviceRGB /DefaultRGB [/ICCBased 10 0 R] >>",
         {{10, "/N 3", lcms_profile(true)}},
         {128, 128, 128}},
        {"definition that is a dictionary takes the gray rule",
         "/X cs 0.25 sc",
         "/ColorSpace << /X << /Foo 1 >> >>",
         {},
         {64, 64, 64}},
    };
    // The row's name goes into the trace because every failure is reported from the same line in
    // expect_near.
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        expect_near(fill_colour(c), c.rgb, c.tolerance);
    }
}

TEST(RenderColour, CmykThroughOutputIntentProfile) {
    // With a CMYK output intent, DeviceCMYK paints through the profile: the result matches the
    // profile's own conversion and differs from the naive formula.
    auto profile = system_cmyk_profile();
    // The comparison needs real press data, which Little CMS does not build here, so the test is
    // skipped where the profile is absent.
    if (!profile) GTEST_SKIP() << "no CMYK profile installed";
    // The profile is reached only through the catalog's output intent. The page has no colour
    // space resources, so plain "k" is what must pick it up.
    const std::string intents =
        "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /DestOutputProfile 10 0 R >>]";
    auto doc = open_pdf(
        colour_pdf(std::string("1 0 0 0 k") + kFill, "", {{10, "/N 4", *profile}}, intents));
    const auto px = pixel_at(render_at_scale_one(*doc), 10, 10);

    // The expected colour comes from Little CMS directly, with the same profile bytes the document
    // embeds, so the test holds for whichever CMYK profile is installed at that path.
    cmsHPROFILE in = cmsOpenProfileFromMem(profile->data(), cmsUInt32Number(profile->size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t =
        cmsCreateTransform(in, TYPE_CMYK_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    // In this 8-bit format 255 is full ink, matching the operand 1 for cyan in the content.
    const uint8_t cmyk[4] = {255, 0, 0, 0};
    uint8_t rgb[3];
    cmsDoTransform(t, cmyk, rgb, 1);
    // A transform does not need its profiles once it is created, but all three handles belong to
    // the test and have to be released.
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    expect_near({px[0], px[1], px[2]}, {rgb[0], rgb[1], rgb[2]}, 1);
    // These limits keep the check meaningful: the plain formula would leave green at 255, so a
    // renderer ignoring the intent fails the second one even if the profile itself were close to
    // the formula.
    EXPECT_GT(px[1], 60); // a press cyan is lighter than the formula's (0, 255, 255) in green
    EXPECT_LT(px[1], 250);
}

// The cache must recognise a profile by its bytes, not by the object holding them; otherwise a
// document that embeds one profile several times would build a transform for each copy.
TEST(RenderColour, ProfileTransformsAreSharedByContentAndIntent) {
    auto doc = open_pdf(colour_pdf("", ""));
    const std::string bytes = lcms_profile(true);
    // Each call copies the bytes into a new buffer, so the two profiles below have equal content
    // but no storage in common.
    auto shared = [&] { return std::make_shared<const Bytes>(bytes.begin(), bytes.end()); };
    auto a = IccProfile::parse(shared(), 3);
    auto b = IccProfile::parse(shared(), 3);
    ASSERT_TRUE(a && b);
    TransformCache cache;
    const auto ta = cache.get(*a, parse_rendering_intent("RelativeColorimetric"));
    // An unknown intent name falls back to relative colorimetric, so this lookup must land on the
    // entry made just above.
    const auto tb = cache.get(*b, parse_rendering_intent("Bogus"));
    // Compares the pointers: the same transform object has to come back, not an equal one.
    EXPECT_EQ(ta, tb);
    EXPECT_NE(ta, cache.get(*a, parse_rendering_intent("Perceptual")));
    // Three lookups leave two entries, one for each intent; the second profile added none.
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(ta->transform.has_value());

    // Header checks: the colour-space signature must fit the expected count.
    EXPECT_FALSE(IccProfile::parse(shared(), 4));
    // An ICC header alone takes 128 bytes, so a hundred cannot hold one and must be refused before
    // any field is read from them.
    EXPECT_FALSE(IccProfile::parse(std::make_shared<const Bytes>(100, 0), 3));

    // Without a transform the byte formula applies, halves away from zero.
    const ProfileTransform none;
    // Cyan 128 leaves 255 - 128 = 127 in red; the other channels have no ink and stay full.
    EXPECT_EQ(none.cmyk_to_rgb(128, 0, 0, 0), (std::array<uint8_t, 3>{127, 255, 255}));
}

TEST(RenderColour, ResolutionTableOnValues) {
    // The resolver itself, where the painted pixel would hide the difference: device RGB
    // limited to the range, Cmyk kept for the output intent, the tint error travelling.
    auto doc = open_pdf(colour_pdf("", ""));
    // The map stays empty, so no named or default space from resources can replace the device
    // spaces resolved below.
    ColorSpaceMap spaces;
    TransformCache cache;
    ResolutionContext ctx{*doc, spaces, std::nullopt, nullptr, nullptr, nullptr, cache,
                          RenderingIntent::RelativeColorimetric, nullptr, 0};
    const float rgb[3] = {1.2f, 0, 0};
    // The last argument is the opacity, carried into the result beside the colour; the CMYK call
    // below passes 0.5 and reads it back.
    auto r = resolve_color_value(color_from_space_name("DeviceRGB", rgb, nullptr), ctx, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, ResolvedColor::Kind::Rgb);
    EXPECT_FLOAT_EQ(r->v[0], 1.0f);

    const float cmyk[4] = {1.2f, 0, 0, 0};
    r = resolve_color_value(color_from_space_name("DeviceCMYK", cmyk, nullptr), ctx, 0.5f);
    ASSERT_TRUE(r);
    // The components are limited to 1 but not yet converted. Turning them into RGB at this point
    // would leave nothing for an output intent profile to work on.
    EXPECT_EQ(r->kind, ResolvedColor::Kind::Cmyk);
    EXPECT_FLOAT_EQ(r->v[0], 1.0f);
    EXPECT_FLOAT_EQ(r->alpha, 0.5f);

    // A Separation array built by hand, in the order the resolver reads it: family, colourant
    // name, alternate space, tint transform.
    Array failing;
    failing.push_back(Object::name("Separation"));
    failing.push_back(Object::name("Ink"));
    failing.push_back(Object::name("DeviceGray"));
    Dictionary fd;
    fd.insert("FunctionType", Object::integer(4));
    // The function has to be a stream for its program to run; the painting table shows that a type
    // 4 function given as a plain dictionary just passes the tint on. This program ignores the
    // tint and divides 1 by 0, so it fails for every input.
    failing.push_back(Object::stream(fd, Bytes{'{', ' ', '1', ' ', '0', ' ', 'i', 'd', 'i', 'v', ' ', '}'}));
    const float tint[1] = {0.5f};
    auto err = resolve_space_color(Object::array(failing), tint, ctx, 1);
    // A failing tint transform is reported to the caller with its own message, unlike the
    // malformed spaces in the painting table, which fall back to gray. This must be an ASSERT,
    // since the next line reads the error, which exists only when there is no value.
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message(), "Type 4 runtime error: Type 4 idiv by zero");
}

TEST(RenderColour, NestedAlternatesAreBounded) {
    // A Separation whose alternate is itself, through a reference: each level halves the tint
    // and resolution stops at the depth bound with the gray rule instead of recursing.
    const FillCase self{"self", "/CS cs 1 sc",
                        "/ColorSpace << /CS 11 0 R >>",
                        {{10, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0.5] >>"},
                         {11, "[/Separation /Spot 11 0 R 10 0 R]"}},
                        {0, 0, 0}};
    // The tint starts at 1 and goes 0.5, 0.25 and so on. Seven halvings would still leave a gray
    // of 2, while eight leave 1, so with a tolerance of 1 the test also demands that the bound is
    // not reached too early. Lowering the depth limit below that would fail here.
    expect_near(fill_colour(self), self.rgb, 1);
}

} // namespace

namespace {

// Compares an encrypted copy with its plain original pixel for pixel. The plain render is first
// checked against known colours, because two renders that both fell back to the same substitute
// would also be equal.
TEST(RenderColour, EncryptedDocumentRendersLikeItsPlainCopy) {
    // The calculator tint transform, the ICC profile and the palettes are streams of their own:
    // they must be decrypted like the page content, or the colours silently fall back. The
    // second palette's stream is compressed and far longer than the palette reads, so only its
    // head is inflated, after the whole stream is decrypted.
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    // Four spaces share the page: the Separation fills the left half, the ICC space the right
    // half, and the two palettes then paint over them, /I in the bottom four rows and /J in the
    // top four. The calculator "dup 0 exch" turns 0.5 into 0.5 0 0.5, a purple.
    const std::string plain = colour_pdf(
        "/CS cs 0.5 sc 0 0 10 20 re f /P cs 0.5 0.5 0.5 sc 10 0 10 20 re f /I cs 1 sc 0 0 20 4 re "
        "f /J cs 1 sc 0 16 20 4 re f",
        "/ColorSpace << /CS [/Separation /Spot /DeviceRGB 10 0 R] /P [/ICCBased 11 0 R] "
        "/I [/Indexed /DeviceRGB 1 12 0 R] /J [/Indexed /DeviceRGB 1 13 0 R] >>",
        {{10, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", std::string("{ dup 0 exch }")},
         {11, "/N 3", lcms_profile(true)},
         {12, "", std::string("\x00\x00\x00\x20\x60\xA0", 6)},
         {13, "/Filter /FlateDecode",
          flate(std::string("\x00\x00\x00\xA0\x60\x20", 6) + std::string(1 << 20, '\x11'))}});
    TempDir dir;
    write_file(dir / "plain.pdf", plain);
    auto reference = render_at_scale_one(*open_pdf(plain));
    EXPECT_NEAR(pixel_at(reference, 15, 10)[0], 188, 2); // the profile was applied
    EXPECT_EQ(pixel_at(reference, 5, 10), (std::array<int, 4>{128, 0, 128, 255}));
    // Pixel rows count from the top while PDF coordinates rise from the bottom, so row 18 lies in
    // the strip painted at y 0 to 4. Index 1 picks the second triple of the palette, 20 60 A0 in
    // hex.
    EXPECT_EQ(pixel_at(reference, 10, 18), (std::array<int, 4>{32, 96, 160, 255}));
    // Row 1 is the top strip, from the compressed palette whose second triple is A0 60 20.
    EXPECT_EQ(pixel_at(reference, 10, 1), (std::array<int, 4>{160, 96, 32, 255}));
    // The two runs cover different ciphers: 256-bit keys use AES, and 128-bit keys with AES turned
    // off use RC4.
    for (const char* method : {"256", "128 --use-aes=n"}) {
        SCOPED_TRACE(method);
        const auto out = dir / "enc.pdf";
        // qpdf refuses to write RC4 files unless weak cryptography is allowed, so the second run
        // depends on that flag. The lone "--" ends the encryption options before the file names.
        const auto r = run_command(std::string("qpdf --allow-weak-crypto --encrypt '' owner ") + method + " -- " +
                                   shell_quote((dir / "plain.pdf").string()) + " " +
                                   shell_quote(out.string()));
        // qpdf also exits with a nonzero status when it only warns, so a plain file it finds
        // damaged stops the test here, with its output shown.
        ASSERT_EQ(r.status, 0) << r.output;
        const auto bytes = read_file(out);
        auto doc = open_pdf(std::string(bytes.begin(), bytes.end()));
        // No tolerance is allowed: decryption gives back the same bytes, so every pixel has to
        // match exactly.
        EXPECT_EQ(render_at_scale_one(*doc).data, reference.data);
    }
}

} // namespace
