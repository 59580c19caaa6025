#include "core/fill_color.hpp"

#include <string>

#include <gtest/gtest.h>

using namespace office_kiln::core;

namespace {

// The colour gathered from every start or empty tag of `xml`.
FillColor gather(const std::string& xml, bool chart_values) {
    FillColor c;
    c.chart_values = chart_values;
    xml::Reader reader(xml, xml::office_reader_settings());
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev || ev->kind == xml::EventKind::Eof) break;
        if (ev->kind == xml::EventKind::Start || ev->kind == xml::EventKind::Empty) c.take(*ev);
    }
    return c;
}

} // namespace

// Slides and chart frames read an sRGB colour's modifiers each as they always have: a slide
// rounds the colour to bytes after each modifier and reads whole numbers only, kept to ±1e6; a
// chart frame applies them all at once, reads decimals by their whole part and passes over
// those past ±1e7. A theme colour keeps its modifiers for the theme either way.
TEST(FillColor, SlidesAndChartFramesReadModifiersTheirOwnWay) {
    const struct {
        const char* what;
        std::string modifiers; // inside <a:srgbClr val="336699">
        Rgb slide, chart;
    } cases[] = {
        {"none", "", {0x33, 0x66, 0x99}, {0x33, 0x66, 0x99}},
        {"three in a row",
         R"(<a:lumMod val="75000"/><a:lumOff val="10000"/><a:satMod val="120000"/>)",
         {41, 101, 163},
         {41, 102, 163}},
        {"a decimal value", R"(<a:lumMod val="50000.7"/>)", {51, 102, 153}, {25, 51, 77}},
        {"a value past both bounds",
         R"(<a:lumMod val="20000000"/>)",
         {255, 255, 255},
         {51, 102, 153}},
    };
    for (const auto& c : cases) {
        const std::string xml = R"(<a:solidFill xmlns:a="a"><a:srgbClr val="336699">)" +
                                c.modifiers + "</a:srgbClr></a:solidFill>";
        const FillColor slide = gather(xml, false), chart = gather(xml, true);
        ASSERT_TRUE(slide.rgb && chart.rgb) << c.what;
        EXPECT_EQ(*slide.rgb, c.slide) << c.what;
        EXPECT_EQ(*chart.rgb, c.chart) << c.what;
    }
    const std::string themed = R"(<a:solidFill xmlns:a="a"><a:schemeClr val="accent2">)"
                               R"(<a:lumMod val="60000"/><a:lumOff val="40000.5"/>)"
                               R"(</a:schemeClr></a:solidFill>)";
    const FillColor slide = gather(themed, false), chart = gather(themed, true);
    ASSERT_TRUE(slide.scheme && chart.scheme);
    EXPECT_EQ(slide.scheme->name, "accent2");
    EXPECT_EQ(slide.scheme->mods.size(), 1u); // the decimal is passed over
    ASSERT_EQ(chart.scheme->mods.size(), 2u);
    EXPECT_EQ(chart.scheme->mods[1].value, 40000);
}
