#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "fonts/truetype_parser.hpp"
#include "support/sfnt.hpp"
#include "writer/document_builder.hpp"
#include "writer/font_manager.hpp"

using namespace pdf_kiln::writer;

TEST(FontMetrics, WidthsByFontAndCharacter) {
    const FontManager fonts;
    struct Case {
        const char* font;
        char32_t c;
        float thousandths;
    } cases[] = {
        {"Helvetica", U'a', 556},      {"Helvetica", U'i', 222},      {"Helvetica-Bold", U'a', 556},
        {"Helvetica-Bold", U'i', 278}, {"Times-Roman", U'a', 444},    {"Times-Bold", U'W', 1000},
        {"Courier", U'i', 600},        {"Courier-Bold", U'M', 600},   {"Symbol", U'a', 500},
        {"ZapfDingbats", U'a', 500},   {"Helvetica", U'\u4E2D', 500}, // not in the table
        {"NoSuchFont", U'i', 222},                                    // measured as Helvetica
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
        // A line break ends the line however much room is left; nothing after it still
        // leaves its empty line.
        {"   \n ", 100, {{"", 0}, {"", 0}}},
        {"ab\ncd", 1000, {{"ab", ab}, {"cd", cd}}},
        {"ab \n\ncd", 1000, {{"ab", ab}, {"", 0}, {"cd", cd}}},
        {"ab\n", 1000, {{"ab", ab}, {"", 0}}},
        {"ab\tcd", 1000, {{"ab cd", ab + space + cd}}},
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

TEST(FontMetrics, StandardTablesMeasureStrings) {
    const FontManager fonts;
    auto width = [&](const char* font, const char* text, float size) {
        return measure_text_width(fonts.metrics_or_helvetica(font), text, size);
    };
    EXPECT_NEAR(width("Helvetica", "Hello", 12), 27.336f, 1e-4f);
    EXPECT_NEAR(width("Times-Roman", "Hello", 10), 22.22f, 1e-4f);
    for (const char* courier :
         {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"})
        for (float size : {7.0f, 12.0f})
            EXPECT_NEAR(width(courier, "any text, 17 char", size), 0.6f * 17 * size, 1e-4f)
                << courier;
    // Outside printable ASCII the tables have nothing: 500.
    for (const char* face : {"Helvetica", "Helvetica-BoldOblique", "Times-Roman", "Times-Bold"})
        for (char32_t c : {U'\u00E9', U'\u4E2D', U'\t'})
            EXPECT_FLOAT_EQ(fonts.char_width(c, face, 10), 5) << face;
    EXPECT_FLOAT_EQ(fonts.char_width(U'b', "Helvetica", 10), 5.56f);
    EXPECT_FLOAT_EQ(fonts.char_width(U':', "Helvetica-Bold", 10), 3.33f);
    EXPECT_FLOAT_EQ(fonts.char_width(U':', "Times-Italic", 10), 3.33f);
    EXPECT_FLOAT_EQ(fonts.char_width(U' ', "Times-BoldItalic", 10), 2.5f);
    EXPECT_FLOAT_EQ(fonts.char_width(U'|', "Times-Roman", 10), 2.8f);
    EXPECT_FLOAT_EQ(width("Symbol", "abc", 10), 15);
}

// Each face measures with its own published widths: the regular and bold Helvetica differ in
// their lower case and capitals, the italic Times faces from the upright ones.
TEST(FontMetrics, StandardFacesMeasureWithTheirPublishedWidths) {
    const FontManager fonts;
    struct Case {
        const char* font;
        std::u32string_view chars;
        std::vector<float> thousandths;
    } cases[] = {
        {"Helvetica", U"abcopruAJKL", {556, 556, 500, 556, 556, 333, 556, 667, 500, 667, 556}},
        {"Helvetica-Oblique", U"bk", {556, 500}},
        {"Helvetica-Bold", U"abcopruAJKL", {556, 611, 556, 611, 611, 389, 611, 722, 556, 722, 611}},
        {"Helvetica-BoldOblique", U"b", {611}},
        {"Times-Roman", U"aAz", {444, 722, 444}},
        {"Times-Italic", U"aAz", {500, 611, 389}},
        {"Times-BoldItalic", U"aAz", {500, 667, 389}},
    };
    for (const Case& c : cases)
        for (size_t i = 0; i < c.chars.size(); ++i)
            EXPECT_FLOAT_EQ(fonts.char_width(c.chars[i], c.font, 1000), c.thousandths[i])
                << c.font << " " << char(c.chars[i]);
}

TEST(FontMetrics, StandardFacesCarryTheirVerticalMetricsAndFlags) {
    const FontManager fonts;
    struct Case {
        const char* name;
        float ascent, descent, cap, x;
        bool bold, italic;
        uint8_t family;
    } cases[] = {
        {"Helvetica", 718, -207, 718, 523, false, false, 0},
        {"Helvetica-BoldOblique", 718, -207, 718, 532, true, true, 0},
        {"Times-Italic", 683, -217, 662, 450, false, true, 1},
        {"Times-Bold", 676, -205, 676, 461, true, false, 1},
        {"Courier-Oblique", 629, -157, 562, 426, false, true, 2},
        {"Courier-Bold", 626, -142, 562, 439, true, false, 2},
        {"Symbol", 800, -200, 700, 500, false, false, 3},
        {"ZapfDingbats", 800, -200, 700, 500, false, false, 4},
    };
    for (const Case& c : cases) {
        const FontMetrics& m = fonts.metrics_or_helvetica(c.name);
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.ascent, c.ascent) << c.name;
        EXPECT_EQ(m.descent, c.descent) << c.name;
        EXPECT_EQ(m.cap_height, c.cap) << c.name;
        EXPECT_EQ(m.x_height, c.x) << c.name;
        EXPECT_EQ(m.bold, c.bold) << c.name;
        EXPECT_EQ(m.italic, c.italic) << c.name;
        EXPECT_EQ(m.family, c.family) << c.name;
        EXPECT_TRUE(m.standard);
    }
    const FontMetrics other = standard_font_metrics("Unknown", 1, false, false);
    EXPECT_EQ(other.ascent, 750);
    EXPECT_EQ(other.descent, -250);
    EXPECT_EQ(other.char_width(U'a'), 444);
}

TEST(FontMetrics, RegisteringReplacesAndStaysLocalToTheManager) {
    FontManager mine;
    const FontManager other;
    FontMetrics wide;
    wide.name = "Helvetica";
    wide.form = FontMetrics::Form::Fixed;
    wide.fixed = 1000;
    mine.register_font(wide);
    EXPECT_FLOAT_EQ(mine.char_width(U'i', "Helvetica", 10), 10);
    EXPECT_FLOAT_EQ(other.char_width(U'i', "Helvetica", 10), 2.22f);
    EXPECT_FALSE(mine.contains("Embedded"));
    wide.name = "Embedded";
    mine.register_font(wide);
    EXPECT_TRUE(mine.contains("Embedded"));
}

TEST(FontMetrics, CharactersAFontLacksMeasureInTheFontThatDrawsThem) {
    FontManager fonts;
    auto table = [](const char* name, std::unordered_map<uint32_t, float> widths) {
        FontMetrics m;
        m.name = name;
        m.form = FontMetrics::Form::WidthTable;
        m.widths = std::move(widths);
        return m;
    };
    fonts.register_font(table("Han", {{U'中', 1000}, {U'a', 400}, {U' ', 250}}));
    fonts.register_font(table("Cyrillic", {{U'ж', 700}, {U' ', 300}}));
    struct Case {
        const char* text;
        const char* font;
        float points; // at 10 points
    } cases[] = {
        {"中ж", "Han", 17},     // ж from the other registered font
        {"жa", "Cyrillic", 11}, // a from the first registered font that has it
        {"жb", "Cyrillic", 7 + fonts.char_width(U'b', "Helvetica", 10)}, // b from none: Helvetica
        {"ж", "Helvetica", 5}, // a standard font keeps its own table
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(fonts.text_width(c.text, c.font, 10), c.points) << c.text << c.font;
    // Wrapping measures the same way: both words fit 20 points only as drawn.
    const auto lines = wrap_text_to_width(fonts, "жж жж", "Han", 10, 20);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FLOAT_EQ(lines[0].width, 14);
}

// A line measured as it grows, a word at a time, is as wide to the bit at every step as the
// whole line measured at once: in a face with its own widths (letters it lacks drawn in the
// next face), with scripts it shapes (Arabic joining, Devanagari conjuncts, a joiner in another
// face right after a shaped run) and across a word that does not fit and starts the line anew;
// and in a standard face by its table.
TEST(FontMetrics, AGrowingLineMeasuresAsTheWholeLine) {
    const std::string dir = "/usr/share/fonts/truetype/";
    const auto sans = kiln_test::read_font_file(dir + "dejavu/DejaVuSans.ttf");
    const auto serif = kiln_test::read_font_file(dir + "dejavu/DejaVuSerif.ttf");
    const auto lohit = kiln_test::read_font_file(dir + "lohit-devanagari/Lohit-Devanagari.ttf");
    if (!sans || !serif || !lohit) GTEST_SKIP() << "no DejaVu Sans and Serif, Lohit Devanagari";
    DocumentBuilder builder;
    for (const auto& [name, bytes] :
         {std::pair{"Serif", &*serif}, {"Sans", &*sans}, {"Devanagari", &*lohit}}) {
        auto face = pdf_kiln::fonts::TrueTypeFont::parse(*bytes);
        ASSERT_TRUE(face) << name;
        builder.add_embedded_font(name, std::move(*face));
    }
    const FontManager& fonts = builder.metrics;
    struct Case {
        const char* name;
        const char* font;
        bool by_font;
        std::vector<std::string_view> pieces;
    } cases[] = {
        {"Latin, kerned pairs", "Serif", true, {"AV", " To", " WAVE", " fly", " VA"}},
        {"Hebrew borrowed from Sans",
         "Serif",
         true,
         {"\u05E9\u05DC\u05D5\u05DD", " word", " \u05E2\u05D5\u05DC\u05DD", " x"}},
        {"Arabic joined across short words",
         "Sans",
         true,
         {"\u0628", " \u0628\u0628", " \u0644\u0627", " \u0645\u0631\u062D\u0628\u0627", " a",
          " \u0628", " \u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645"}},
        {"Devanagari conjuncts",
         "Devanagari",
         true,
         {"\u0915\u094D\u0937", " \u0928\u092E\u0938\u094D\u0924\u0947",
          " \u0936\u094D\u0930\u0940", " a"}},
        // Beh is drawn in Sans; the joiner after it, which turns it to the form that joins
        // on, in Serif: the piece changes how the run before it shapes.
        {"a shaped run before another face's joiner",
         "Serif",
         true,
         {"\u0628", "\u200D", "\u0628\u200D", "x"}},
        {"a standard face by its table", "Helvetica", false, {"Wave", " to", " \u00E9t\u00E9"}},
        {"an embedded face measured by its table", "Serif", false, {"AV", " To", " ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FontMetrics& metrics = fonts.metrics_or_helvetica(c.font);
        auto whole = [&](const std::string& text) {
            return c.by_font ? fonts.text_width(text, c.font, 11)
                             : measure_text_width(metrics, text, 11);
        };
        LineWidth width(fonts, c.font, 11, c.by_font);
        std::string line;
        for (const std::string_view piece : c.pieces) {
            // A piece tried and left out leaves the line as it was.
            EXPECT_EQ(width.with(" \u0628\u0627"), whole(line + " \u0628\u0627")) << line;
            EXPECT_EQ(width.with(piece), whole(line + std::string(piece))) << line << piece;
            line += piece;
            width.keep();
        }
        // A line started anew measures as its own text.
        width.restart(c.pieces.back());
        EXPECT_EQ(width.with(" AV"), whole(std::string(c.pieces.back()) + " AV"));
    }
}
