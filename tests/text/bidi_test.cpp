#include "text/bidi.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pdf_kiln::text {
namespace {

TEST(Bidi, RightToLeftTextNeedsHebrewOrArabicAndAnRtlParagraph) {
    EXPECT_TRUE(is_rtl_text("\u05E9\u05DC\u05D5\u05DD"));
    EXPECT_TRUE(is_rtl_text("\u0645\u0631\u062D\u0628\u0627 world"));
    EXPECT_FALSE(is_rtl_text("world \u05E9\u05DC\u05D5\u05DD")); // the first strong letter is Latin
    EXPECT_FALSE(is_rtl_text("123 abc"));
    EXPECT_FALSE(is_rtl_text(""));
    // Syriac is right to left for the bidirectional algorithm but outside the blocks.
    EXPECT_FALSE(is_rtl_text("\u0710\u0712"));
}

// The ASCII run before a character is passed over in steps of eight bytes: the character is
// found whatever its place against those steps, and a non-ASCII character that is not right to
// left, in a step or at its seam, is not taken for one.
TEST(Bidi, RightToLeftCharacterIsFoundAtAnyPlace) {
    const std::string hebrew = "\u05D0", arabic = "\uFEFB", latin = "\u00E9", cjk = "\u4E2D";
    for (size_t before = 0; before <= 17; ++before) {
        const std::string run(before, 'a');
        for (const std::string& rtl : {hebrew, arabic}) {
            EXPECT_TRUE(has_rtl_char(run + rtl)) << before;
            EXPECT_TRUE(has_rtl_char(run + rtl + run)) << before;
            EXPECT_TRUE(has_rtl_char(run + latin + run + rtl)) << before;
        }
        EXPECT_FALSE(has_rtl_char(run)) << before;
        EXPECT_FALSE(has_rtl_char(run + latin + run + cjk + run)) << before;
    }
}

TEST(Bidi, ReversalKeepsDigitRunsInOrder) {
    struct Case {
        std::string visual, logical;
    };
    const std::string x = "\u05D0", y = "\u05D1", z = "\u05D2";
    const Case cases[] = {
        {x + y + "12.5" + z, z + "12.5" + y + x},
        {"\u0627 12:30 \u0628", "\u0628 12:30 \u0627"},
        {x + "12,", ",12" + x},   // a separator not followed by a digit is not in the run
        {x + "1..2", "2..1" + x}, // two separators end the run
        {"\u0661\u0662\u066B\u0663" + x, x + "\u0661\u0662\u066B\u0663"},
        {"", ""},
        {"abc", "cba"},
    };
    for (const Case& c : cases) EXPECT_EQ(reverse_visual_rtl_text(c.visual), c.logical) << c.visual;
}

TEST(Bidi, LineNormalisationYieldsEveryLineUnchanged) {
    LinePieces lines("\u05E9\u05DC\u05D5\u05DD\nabc \u05D0\n\n");
    std::vector<std::string> out;
    while (std::optional<std::string> l = normalize_rtl_line(lines)) out.push_back(*l);
    EXPECT_EQ(out, (std::vector<std::string>{"\u05E9\u05DC\u05D5\u05DD", "abc \u05D0", "", ""}));
}

} // namespace
} // namespace pdf_kiln::text
