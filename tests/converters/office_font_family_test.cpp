// Standard PDF fonts named by the families office applications know, so that positioned lines
// keep their widths, and bold runs judged by what the font's name states.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "converters/docx_layout.hpp"
#include "converters/office_font_family.hpp"
#include "converters/positional_page.hpp"
#include "pipeline/span_fixture.hpp"

namespace {

using namespace pdf_kiln::converters;
using pdf_kiln::extractors::TextSpan;

TEST(OfficeFontFamily, StandardNamesAndAliases) {
    struct Case {
        const char* name;
        std::optional<std::string> family;
    } cases[] = {
        {"Times-Roman", "Times New Roman"},
        {"Times-BoldItalic", "Times New Roman"},
        {"ABCDEF+Times-Bold", "Times New Roman"},
        {"TimesNewRomanPS-BoldMT", "Times New Roman"},
        {"TimesNewRomanPSMT", "Times New Roman"},
        {"TimesNewRoman,Italic", "Times New Roman"},
        {"NimbusRomNo9L-ReguItal", "Times New Roman"},
        {"TeXGyreTermes-Regular", "Times New Roman"},
        {"Helvetica", "Arial"},
        {"Helvetica-BoldOblique", "Arial"},
        {"ArialMT", "Arial"},
        {"Arial-BoldItalicMT", "Arial"},
        {"Arial,Bold", "Arial"},
        {"NimbusSanL-Regu", "Arial"},
        {"Helvetica-Narrow-Bold", "Arial Narrow"},
        {"Courier", "Courier New"},
        {"Courier-Oblique", "Courier New"},
        {"CourierNewPS-BoldMT", "Courier New"},
        {"NimbusMonoPS-Regular", "Courier New"},
        {"URWPalladioL-Roma", "Palatino Linotype"},
        {"Palatino-BoldItalic", "Palatino Linotype"},
        {"TeXGyrePagella-Regular", "Palatino Linotype"},
        {"CenturySchL-BoldItal", "Century Schoolbook"},
        {"NewCenturySchlbk-Roman", "Century Schoolbook"},
        {"URWBookmanL-DemiBold", "Bookman Old Style"},
        {"URWBookmanL-LighItal", "Bookman Old Style"},
        {"Symbol", "Symbol"},
        {"SymbolMT", "Symbol"},
        {"ZapfDingbats", "ZapfDingbats"},
        // Other faces keep their names: their widths are their own.
        {"HelveticaNeue-Light", std::nullopt},
        {"Helvetica-Condensed", std::nullopt},
        {"Arial-Black", std::nullopt},
        {"CMR10", std::nullopt},
        {"Garamond", std::nullopt},
        {"Timesless", std::nullopt},
        {"", std::nullopt},
        {"ABCDEF+", std::nullopt},
        {"Tim\xC3\xA9s", std::nullopt},
        {"MTPS", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = standard_office_family(c.name);
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.family) << c.name;
    }
}

TEST(OfficeFontFamily, TexFacesStandInByKind) {
    struct Case {
        const char* name;
        std::optional<std::string> family;
    } cases[] = {
        {"ABCDEF+CMR10", "Times New Roman"},
        {"CMBX12", "Times New Roman"},
        {"CMB10", "Times New Roman"},
        {"SFRM1000", "Times New Roman"},
        {"LMRoman10-Regular", "Times New Roman"},
        {"LMRomanCaps10-Regular", "Times New Roman"},
        {"CMUSerif-Bold", "Times New Roman"},
        {"CMSS10", "Arial"},
        {"LMSans8-Regular", "Arial"},
        {"SFSS1000", "Arial"},
        {"CMTT9", "Courier New"},
        {"LMMono10-Regular-Identity-H", "Courier New"},
        {"CMUTypewriter-Regular", "Courier New"},
        // Math and symbol faces, and names that merely begin like a TeX face, keep theirs.
        {"CMMI10", std::nullopt},
        {"CMSY10", std::nullopt},
        {"CMBSY10", std::nullopt},
        {"CMEX10", std::nullopt},
        {"LMMathItalic10-Regular", std::nullopt},
        {"CMR", std::nullopt},
        {"CMR10X", std::nullopt},
        {"Cmroman", std::nullopt},
        {"10", std::nullopt},
        {"Times-Roman", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = tex_stand_in_family(c.name);
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.family) << c.name;
    }
}

TEST(OfficeFontFamily, ANameThatStatesItsWeightDecidesBold) {
    struct Case {
        const char* name;
        uint16_t weight;
        bool bold;
    } cases[] = {
        {"HEFLCI+Times-Roman", 700, false}, // a stem width guessed as bold
        {"NimbusSanL-Regu", 700, false},
        {"Helvetica-Light", 700, false},
        {"ASHBTJ+Times-Bold", 400, true},
        {"Arial-BoldMT", 400, true},
        {"TimesNewRoman,Bold", 400, true},
        {"Arial-Black", 400, true},
        {"Helvetica", 700, true}, // no weight in the name: the extractor's weight
        {"Helvetica", 599, false},
        {"CMBX10", 700, true},
        {"", 600, true},
    };
    for (const auto& c : cases) EXPECT_EQ(office_run_bold(c.name, c.weight), c.bold) << c.name;
    // A span is judged by its font's key in the page map.
    TextSpan s = kiln_test::span_at("x", 0, 0, 10, 10);
    s.font_name = "R7";
    s.font_weight = 700;
    EXPECT_FALSE(office_span_bold(s, {{"R7", "Times-Roman"}}));
    EXPECT_TRUE(office_span_bold(s, {}));
}

TEST(OfficeFontFamily, RunsOfEveryLayoutNameTheOfficeFamily) {
    struct Case {
        const char* font;
        PageFontNames names;
        const char* expected;
    } cases[] = {
        {"ABCDEF+Times-Roman", {}, "Times New Roman"},
        {"F1", {{"F1", "Courier-Bold"}}, "Courier New"},
        {"R7", {{"R7", "Helvetica-Bold"}}, "Arial"},
        {"ABCDEF+Minion-Regular", {}, "Minion-Regular"},
        {"ABCDEF+Liberation Sans", {}, "Liberation Sans"}, // a name office readers know
    };
    for (const auto& c : cases) {
        TextSpan s = kiln_test::span_at("x", 0, 0, 10, 10);
        s.font_name = c.font;
        EXPECT_EQ(docx_run_font_name(s, c.names), c.expected) << c.font;
        EXPECT_EQ(resolve_span_font_family(s, c.names), c.expected) << c.font;
        // The flowing export through the IR names the same family.
        const IrLine line{s};
        const auto e = paragraph_to_element({&line, 1}, PdfToIrOptions{}, {}, c.names, 10, 600);
        const auto* p = e.get<office_kiln::IrParagraph>();
        ASSERT_TRUE(p && !p->content.empty()) << c.font;
        const auto* run = p->content.front().text();
        ASSERT_TRUE(run) << c.font;
        EXPECT_EQ(run->font_name, std::optional<std::string>(c.expected)) << c.font;
    }
}

// Readers shape a character only within one run: the code points of one are never parted.
TEST(OfficeFontFamily, TextIsCutIntoWholeCharacters) {
    struct Case {
        const char* text;
        std::vector<std::string> characters;
    } cases[] = {
        // Old Hangul spelled in jamo: leading, vowel and trailing consonant form one syllable.
        {"\u1107\u11A1\u11A8\u1109\u1167\u11F0", {"\u1107\u11A1\u11A8", "\u1109\u1167\u11F0"}},
        // Two leading consonants, and the extended jamo blocks.
        {"\u1109\u1107\u119E\uA960\uD7B0\uD7CB", {"\u1109\u1107\u119E", "\uA960\uD7B0\uD7CB"}},
        // A precomposed syllable takes a trailing consonant when it has none (LV), and a
        // further one after its own (LVT); a leading consonant after it starts a new one.
        {"\uAC00\u11A8\uAC01\u11A8\u1100", {"\uAC00\u11A8", "\uAC01\u11A8", "\u1100"}},
        // A vowel or a trailing consonant alone starts a character of its own.
        {"\u11A8\u1161a", {"\u11A8", "\u1161", "a"}},
        // Tone marks, Arabic vowel signs, combining accents and a joiner stay with what they
        // follow.
        {"\uB9D0\u302E\uBBF8", {"\uB9D0\u302E", "\uBBF8"}},
        {"\u0628\u064E\u0627", {"\u0628\u064E", "\u0627"}},
        {"e\u0301\u0323x", {"e\u0301\u0323", "x"}},
        {"\u0644\u200D", {"\u0644\u200D"}},
        {"\uD55C\uAD6D", {"\uD55C", "\uAD6D"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_characters(c.text), c.characters) << c.text;
}

} // namespace
