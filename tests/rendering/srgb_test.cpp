// Colour-space components to sRGB through CIE XYZ, as group backdrops need them.
#include <gtest/gtest.h>

#include <cmath>

#include "color_fixture.hpp"
#include "parser.hpp"
#include "rendering/srgb.hpp"

namespace {

using namespace kiln_test;
using namespace pdf_kiln;
using namespace pdf_kiln::rendering;

Object parse(const std::string& text) {
    auto o = parse_object(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!o) throw std::runtime_error("bad object text: " + text);
    return o->second;
}

TEST(ColourToSrgb, FamiliesConvertOrGiveNothing) {
    struct Case {
        const char* space;
        std::vector<float> components;
        std::optional<std::array<float, 3>> rgb;
    };
    // 0.5 to the power 2.2 is about 0.218 in linear light, and the sRGB curve encodes that as
    // about 0.504.
    const float gray_22 = 1.055f * std::pow(std::pow(0.5f, 2.2f), 1 / 2.4f) - 0.055f;
    // An empty CalRGB has gamma 1 and an identity matrix, so 1 0 0 is XYZ 1 0 0. In linear sRGB
    // that is about 3.24, -0.97 and 0.056, which clamps and encodes to 1, 0 and 0.26. DeviceGray
    // 1.3 passes through unclamped. Lab as a bare name, the special spaces and a short component
    // list give nothing.
    const Case cases[] = {
        {"[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]", {0.5f},
         std::array<float, 3>{gray_22, gray_22, gray_22}},
        {"[/CalRGB << >>]", {1, 0, 0}, std::array<float, 3>{1, 0, 0.26f}},
        {"[/Lab << >>]", {100, 0, 0}, std::array<float, 3>{1, 1, 1}},
        {"[/Lab << >>]", {0, 0, 0}, std::array<float, 3>{0, 0, 0}},
        {"/DeviceGray", {1.3f}, std::array<float, 3>{1.3f, 1.3f, 1.3f}},
        {"[/DeviceCMYK]", {0, 0, 0, 1}, std::array<float, 3>{0, 0, 0}},
        {"/Lab", {50, 0, 0}, std::nullopt},
        {"[/Indexed /DeviceRGB 1 <000000FFFFFF>]", {1}, std::nullopt},
        {"[/Separation /A /DeviceGray << /FunctionType 2 >>]", {1}, std::nullopt},
        {"[/DeviceN [/A] /DeviceGray << /FunctionType 2 >>]", {1}, std::nullopt},
        {"[/DeviceRGB]", {1, 0}, std::nullopt},
    };
    auto doc = open_pdf(colour_pdf("", ""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        auto got = color_to_srgb(parse(c.space), *doc, c.components);
        // Once this holds, an empty result means none was expected, so after the continue both
        // optionals can be dereferenced.
        ASSERT_EQ(got.has_value(), c.rgb.has_value());
        if (!got) continue;
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR((*got)[i], (*c.rgb)[i], 0.01f);
    }
}

TEST(ColourToSrgb, IccBasedFollowsProfileThenAlternate) {
    // A rejected profile: its /Alternate decides, else the component count.
    auto doc = open_pdf(colour_pdf("", "",
                                   {{10, "/N 3 /Alternate /DeviceRGB", std::string(200, 'x')},
                                    {11, "/N 4", std::string(200, 'x')},
                                    {12, "/N 3", lcms_profile(true)},
                                    {13, "/N 3 /Alternate [/ICCBased 13 0 R]", std::string(200, 'x')}}));
    // The 1.5 is outside the usual range and must come back unchanged, since DeviceRGB values are
    // not clamped.
    const float rgb[3] = {0.25f, 0.5f, 1.5f};
    EXPECT_EQ(color_to_srgb(parse("[/ICCBased 10 0 R]"), *doc, rgb),
              (std::array<float, 3>{0.25f, 0.5f, 1.5f}));
    // Object 11 has no /Alternate, so /N 4 selects CMYK and full black gives 0 0 0.
    const float k[4] = {0, 0, 0, 1};
    EXPECT_EQ(color_to_srgb(parse("[/ICCBased 11 0 R]"), *doc, k), (std::array<float, 3>{0, 0, 0}));
    const float mid[3] = {0.5f, 0.5f, 0.5f};
    auto linear = color_to_srgb(parse("[/ICCBased 12 0 R]"), *doc, mid);
    ASSERT_TRUE(linear);
    // Linear 0.5 encodes to about 0.735, or 188 of 255. Falling back to plain RGB would return
    // 0.5, so this shows that the profile was applied.
    EXPECT_NEAR((*linear)[0], 188 / 255.0f, 2 / 255.0f);
    // An /Alternate that names its own stream ends at the depth bound with nothing.
    EXPECT_FALSE(color_to_srgb(parse("[/ICCBased 13 0 R]"), *doc, mid));
}

} // namespace
