#include "pipeline/converters/markdown_rtl.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pipeline/converters/markdown_fixture.hpp"

namespace pdf_kiln::pipeline::converters {
namespace {

using namespace kiln_test::markdown;

const std::string kShalom = "\u05E9\u05DC\u05D5\u05DD";        // Hebrew
const std::string kOlam = "\u05E2\u05D5\u05DC\u05DD";          // Hebrew
const std::string kMarhaba = "\u0645\u0631\u062D\u0628\u0627"; // Arabic
const std::string kAlan = "\u0627\u0644\u0622\u0646";          // Arabic
const std::string LRI = "\u2066", RLI = "\u2067", PDI = "\u2069";

TEST(MarkdownRtl, RtlOrNeutral) {
    struct Case {
        std::string text;
        bool want;
    };
    const Case cases[] = {
        {"\u061F", true},  {".,", true},     {"  ", true},   {"", true},
        {"12", false},     {"a", false},     {"abc", false}, {"\u2014", true},
        {"\u00BD", false}, {"\u00B7", true}, {"...", false}, {kShalom + " and more", true},
        {"\u00E9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_rtl_or_neutral(c.text), c.want) << c.text;
}

TEST(MarkdownRtl, EmphasisLeavesRightToLeftWords) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {kShalom + " **" + kOlam + "** " + kShalom, kShalom + " " + kOlam + " " + kShalom},
        {kShalom + " **world** " + kShalom, kShalom + " **world** " + kShalom},
        {"*" + kShalom + "* and *word*", kShalom + " and *word*"},
        {kShalom + " **x", kShalom + " **x"},
        {kShalom + " *a* *" + kOlam, kShalom + " *a* *" + kOlam},
        {"**bold** only Latin", "**bold** only Latin"},
        // Three stars open or close both emphases; the pairs after them still match.
        {"***both***, **" + kOlam + "** then *" + kShalom + "*",
         "***both***, " + kOlam + " then " + kShalom},
        {"*" + kShalom + "***bold** " + kOlam, kShalom + "**bold** " + kOlam},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_rtl_emphasis(c.in), c.out) << c.in;
}

TEST(MarkdownRtl, IsolatesEmbeddedRuns) {
    struct Case {
        std::string line;
        bool rtl;
        std::string want;
    };
    const Case cases[] = {
        {kMarhaba + " Korvel 2.0 " + kAlan, true,
         kMarhaba + " " + LRI + "Korvel 2.0 " + PDI + kAlan},
        {"He said " + kShalom + ", then left", false,
         "He said " + RLI + kShalom + ", " + PDI + "then left"},
        {kShalom + " 123 " + kOlam, true, kShalom + " 123 " + kOlam}, // no Latin letter
        {"plain text", false, "plain text"},
        {"- " + kShalom + " Word", true, "- " + kShalom + " " + LRI + "Word" + PDI},
        // A link keeps its destination whole whichever run it follows.
        {kShalom + " [Read more](https://x.org/a) " + kOlam, true,
         kShalom + " [" + LRI + "Read more](https://x.org/a) " + PDI + kOlam},
        {"[" + kShalom + "](https://x.org/a) hello", true,
         "[" + kShalom + "](https://x.org/a) " + LRI + "hello" + PDI},
    };
    for (const Case& c : cases) EXPECT_EQ(isolate_direction_runs(c.line, c.rtl), c.want) << c.line;
}

TEST(MarkdownRtl, PassesOverAPage) {
    // Trailing line feeds are kept; text without right-to-left characters is untouched.
    EXPECT_EQ(isolate_rtl_lines(kShalom + " Word\n\n"),
              kShalom + " " + LRI + "Word" + PDI + "\n\n");
    EXPECT_EQ(isolate_rtl_lines("Only **Latin** *text*\n"), "Only **Latin** *text*\n");
    // A table row keeps every pipe outside the isolates.
    EXPECT_EQ(isolate_rtl_lines("| Name | " + kShalom + " |\n|---|---|\n"),
              "| Name |" + RLI + " " + kShalom + " " + PDI + "|\n|---|---|\n");
    // Right-to-left words in separate spans run leftwards: the gap between them is measured
    // from the left edge of the previous one.
    const auto words = numbered({ospan(kShalom, 400, 700, 10, 20), ospan(kOlam, 370, 700, 10, 20),
                                 ospan(kMarhaba, 330, 700, 10, 39)});
    EXPECT_EQ(convert(words), kShalom + " " + kOlam + kMarhaba + "\n");
    // Both passes, through the converter.
    const auto spans =
        numbered({bold(ospan(kShalom + " ", 400, 700)), ospan(kOlam + " Korvel", 300, 700)});
    EXPECT_EQ(convert(spans), kShalom + " " + kOlam + " " + LRI + "Korvel" + PDI + "\n");
}

TEST(MarkdownRtl, LatinWordsInsideARightToLeftLineStayOnIt) {
    // A line read from the right with a Latin word in it, its spans in reading order: the word
    // stands left of the Hebrew before it, which is no jump to another column, and the gaps are
    // measured leftwards. Only a real gap is a space.
    struct Case {
        const char* name;
        float latin_x, olam_x; // the Hebrew word starts at 400, 20 wide; the Latin one is 40 wide
        std::string want;
    };
    const Case cases[] = {
        {"gaps on both sides", 340, 300, kShalom + " " + LRI + "Korvel " + PDI + kOlam},
        {"no gap on either side", 360, 330, kShalom + LRI + "Korvel" + PDI + kOlam},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spans =
            numbered({ospan(kShalom, 400, 700, 10, 20), ospan("Korvel", c.latin_x, 700, 10, 40),
                      ospan(kOlam, c.olam_x, 700, 10, 30)});
        EXPECT_EQ(convert(spans), c.want + "\n");
    }
    // On the next line down the Latin word starts a line of its own, as before.
    const auto wrapped =
        numbered({ospan(kShalom, 400, 700, 10, 20), ospan("Korvel", 100, 688, 10, 40)});
    EXPECT_EQ(convert(wrapped), kShalom + " " + LRI + "Korvel" + PDI + "\n");
}

} // namespace
} // namespace pdf_kiln::pipeline::converters
