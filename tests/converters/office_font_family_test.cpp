// Standard PDF fonts named by the families office applications know, so that positioned lines
// keep their widths; a program the package carries keeps its own name.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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

TEST(OfficeFontFamily, RunsOfEveryLayoutNameTheOfficeFamilyUnlessTheProgramIsCarried) {
    const CarriedFonts carried{"Helvetica-Bold"};
    struct Case {
        const char* font;
        PageFontNames names;
        const char* expected;
    } cases[] = {
        {"ABCDEF+Times-Roman", {}, "Times New Roman"},
        {"F1", {{"F1", "Courier-Bold"}}, "Courier New"},
        {"ABCDEF+Helvetica-Bold", {}, "Helvetica-Bold"},      // carried
        {"F2", {{"F2", "Helvetica-Bold"}}, "Helvetica-Bold"}, // carried
        {"ABCDEF+Minion-Regular", {}, "Minion-Regular"},
    };
    for (const auto& c : cases) {
        TextSpan s = kiln_test::span_at("x", 0, 0, 10, 10);
        s.font_name = c.font;
        EXPECT_EQ(docx_run_font_name(s, c.names, carried), c.expected) << c.font;
        EXPECT_EQ(resolve_span_font_family(s, c.names, carried), c.expected) << c.font;
    }
}

} // namespace
