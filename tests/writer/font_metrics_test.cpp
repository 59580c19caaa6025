#include <gtest/gtest.h>

#include "writer/font_manager.hpp"

using namespace pdf_kiln::writer;

TEST(FontMetrics, WidthsByFontAndCharacter) {
    const FontManager fonts;
    struct Case {
        const char* font;
        char32_t c;
        float thousandths;
    } cases[] = {
        {"Helvetica", U'a', 556},      {"Helvetica", U'i', 222},   {"Helvetica-Bold", U'a', 556},
        {"Helvetica-Bold", U'i', 278}, {"Times-Roman", U'a', 444}, {"Times-Bold", U'W', 1000},
        {"Courier", U'i', 600},        {"Courier-Bold", U'M', 600},
        {"Symbol", U'a', 500},         {"ZapfDingbats", U'a', 500},
        {"Helvetica", U'\u4E2D', 500}, // not in the table
        {"NoSuchFont", U'i', 222},     // measured as Helvetica
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(fonts.char_width(c.c, c.font, 10), c.thousandths / 100) << c.font;
    EXPECT_FLOAT_EQ(measure_text_width(fonts.metrics_or_helvetica("Helvetica"), "ai", 12),
                    12 * (556 + 222) / 1000.0f);
    EXPECT_EQ(measure_text_width(fonts.metrics_or_helvetica("Helvetica"), "", 12), 0);
    EXPECT_EQ(measure_text_width(fonts.metrics_or_helvetica("Unknown"), "Hello", 12),
              measure_text_width(fonts.metrics_or_helvetica("Helvetica"), "Hello", 12));
}

TEST(FontMetrics, WrapsAtWordsAndKeepsLongWordsWhole) {
    const FontManager fonts;
    const auto& helv = fonts.metrics_or_helvetica("Helvetica");
    const float space = fonts.char_width(U' ', "Helvetica", 12);
    const float ab = measure_text_width(helv, "ab", 12);
    const float cd = measure_text_width(helv, "cd", 12);
    using Lines = std::vector<std::pair<std::string, float>>;
    struct Case {
        std::string text;
        float max;
        Lines expected;
    } cases[] = {
        {"ab cd", ab + space + cd, {{"ab cd", ab + space + cd}}}, // equality fits
        {"ab cd", ab + space + cd - 0.01f, {{"ab", ab}, {"cd", cd}}},
        {"ab ", 100, {{"ab ", ab + space}}},
        {"", 100, {{"", 0}}},
        {"   \n ", 100, {{"", 0}}},
        {"ab\ncd", 1000, {{"ab cd", ab + space + cd}}},
        {"ab\u00A0\u3000cd", 1000, {{"ab cd", ab + space + cd}}},
        {"ab abcdefghijklmnop cd",
         20,
         {{"ab", ab},
          {"abcdefghijklmnop", measure_text_width(helv, "abcdefghijklmnop", 12)},
          {"cd", cd}}},
    };
    for (const Case& c : cases) {
        Lines got;
        for (const WrappedLine& l : wrap_text_to_width(fonts, c.text, "Helvetica", 12, c.max))
            got.emplace_back(l.text, l.width);
        ASSERT_EQ(got.size(), c.expected.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.expected[i].first) << c.text;
            EXPECT_NEAR(got[i].second, c.expected[i].second, 1e-4) << c.text;
        }
    }
}
