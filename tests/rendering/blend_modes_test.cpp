/*
 * Checks how PDF blend mode names are sorted, what the per-channel formulas return, and how the
 * hue, saturation, colour and luminosity modes composite RGBA bytes. A name maps to a class: 0 and
 * 1 go with a function that works on one channel at a time, while 2 marks modes that need the
 * whole colour. Those run on premultiplied buffers that are changed in place, so the table-driven
 * cases composite onto a copy of the backdrop.
 */
#include "rendering/blend_modes.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "rendering/blend_nonsep.hpp"

namespace pdf_kiln::rendering {
namespace {

// Lookup is exact: a change of case or a trailing space makes a name unknown. Unknown names get
// the same mode and class as Normal, so only is_known_blend_mode tells the two apart. Hue and
// Luminosity also report SourceOver, and there the class of 2 is what keeps them from being
// painted as Normal.
TEST(BlendModes, NamesSelectModesClassesAndKnownness) {
    struct Case {
        const char* name;
        SeparableMode mode;
        uint8_t cls;
        bool known;
    };
    const Case cases[] = {
        {"Normal", SeparableMode::SourceOver, 0, true},
        {"Multiply", SeparableMode::Multiply, 0, true},
        {"SoftLight", SeparableMode::SoftLight, 0, true},
        {"Difference", SeparableMode::Difference, 1, true},
        {"Exclusion", SeparableMode::Exclusion, 1, true},
        {"Hue", SeparableMode::SourceOver, 2, true},
        {"Luminosity", SeparableMode::SourceOver, 2, true},
        {"Compatible", SeparableMode::SourceOver, 0, false},
        {"compatible", SeparableMode::SourceOver, 0, false},
        {"Normal ", SeparableMode::SourceOver, 0, false},
        {"multiply", SeparableMode::SourceOver, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(separable_blend_mode(c.name), c.mode);
        EXPECT_EQ(blend_class(c.name), c.cls);
        EXPECT_EQ(is_known_blend_mode(c.name), c.known);
    }
}

TEST(BlendModes, SeparableFunctionsFollowTheirFormulas) {
    EXPECT_FLOAT_EQ(blend_channel(SeparableMode::Multiply, 0.5f, 0.5f), 0.25f);
    EXPECT_FLOAT_EQ(blend_channel(SeparableMode::Screen, 0.5f, 0.5f), 0.75f);
    // The backdrop is the first argument. Overlay doubles the product for a dark backdrop, 2 *
    // 0.25 * 1 = 0.5; with the arguments swapped it would give 1. HardLight below decides by the
    // source instead, so its values are mirrored.
    EXPECT_FLOAT_EQ(blend_channel(SeparableMode::Overlay, 0.25f, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ(blend_channel(SeparableMode::HardLight, 1.0f, 0.25f), 0.5f);
    // The limits where the quotient would divide by zero: a black backdrop stays black under
    // dodge, and a white one stays white under burn, whatever the source.
    EXPECT_FLOAT_EQ(blend_channel(SeparableMode::ColorDodge, 0.0f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(blend_channel(SeparableMode::ColorDodge, 0.5f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(blend_channel(SeparableMode::ColorBurn, 1.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(blend_channel(SeparableMode::ColorBurn, 0.5f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(blend_channel(SeparableMode::Difference, 0.25f, 0.75f), 0.5f);
    EXPECT_FLOAT_EQ(blend_channel(SeparableMode::Exclusion, 0.5f, 0.5f), 0.5f);
    // A full source lifts the backdrop to its square root, sqrt(0.5) = 0.7071.
    EXPECT_NEAR(blend_channel(SeparableMode::SoftLight, 0.5f, 1.0f), 0.70710677f, 1e-6);
}

std::vector<uint8_t> px(std::initializer_list<uint8_t> v) {
    return v;
}

TEST(NonSeparableBlend, EdgeCases) {
    struct Case {
        const char* what;
        NonSeparableMode mode;
        std::vector<uint8_t> backdrop, source, expected;
    };
    const Case cases[] = {
        {"transparent source leaves the backdrop", NonSeparableMode::Color, px({10, 20, 30, 40}),
         px({255, 0, 0, 0}), px({10, 20, 30, 40})},
        {"hue of red over grey stays grey", NonSeparableMode::Hue, px({128, 128, 128, 255}),
         px({255, 0, 0, 255}), px({128, 128, 128, 255})},
        {"luminosity of white over blue is white", NonSeparableMode::Luminosity,
         px({0, 0, 255, 255}), px({255, 255, 255, 255}), px({255, 255, 255, 255})},
        {"colour onto a transparent backdrop is the source", NonSeparableMode::Color,
         px({0, 0, 0, 0}), px({200, 100, 50, 255}), px({200, 100, 50, 255})},
        {"colour bytes above alpha read as 1", NonSeparableMode::Luminosity, px({255, 0, 0, 128}),
         px({0, 0, 0, 255}), px({0, 0, 0, 255})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = c.backdrop;
        composite_nonseparable(b, c.source, c.mode);
        EXPECT_EQ(b, c.expected);
    }
}

TEST(NonSeparableBlend, RegionTouchesOnlyItsRectangle) {
    // A 3 x 2 backdrop of opaque blue; a 1 x 1 white source at (2, 1).
    std::vector<uint8_t> backdrop;
    for (int i = 0; i < 6; ++i) backdrop.insert(backdrop.end(), {0, 0, 255, 255});
    const std::vector<uint8_t> source = {255, 255, 255, 255};
    // The stride is 12 bytes, three pixels of four. Pixel (2, 1) is therefore number 1 * 3 + 2 =
    // 5, at byte 20, the last of the six.
    composite_nonseparable_region(backdrop, 12, source, 2, 1, 1, 1, NonSeparableMode::Luminosity);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(std::vector<uint8_t>(backdrop.begin() + i * 4, backdrop.begin() + i * 4 + 4),
                  px({0, 0, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(backdrop.begin() + 20, backdrop.end()),
              px({255, 255, 255, 255}));
}

TEST(NonSeparableBlend, SetSaturationKeepsChannelOrder) {
    // The smallest channel goes to 0, the largest to the new saturation, and the middle one keeps
    // its relative place: (0.5 - 0.25) / (0.75 - 0.25) * 0.5 = 0.25.
    EXPECT_EQ(set_saturation({0.25f, 0.75f, 0.5f}, 0.5f), (Rgb{0.0f, 0.5f, 0.25f}));
    // Equal channels have no spread to divide by, so the result is black rather than a NaN.
    EXPECT_EQ(set_saturation({0.3f, 0.3f, 0.3f}, 0.8f), (Rgb{0, 0, 0}));
    EXPECT_EQ(set_saturation({0.5f, 0.5f, 0.1f}, 1.0f), (Rgb{1.0f, 1.0f, 0.0f}));
}

} // namespace
} // namespace pdf_kiln::rendering
