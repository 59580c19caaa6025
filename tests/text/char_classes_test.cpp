#include "text/char_classes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pdf_kiln::text {
namespace {

TEST(CharClasses, UnicodeWhiteSpaceTrimming) {
    const std::string nbsp = "\u00A0", ideo = "\u3000", nel = "\u0085";
    EXPECT_EQ(trim_white_space(nbsp + " a b\t" + ideo), "a b");
    EXPECT_EQ(trim_white_space_start(nel + "x "), "x ");
    EXPECT_EQ(trim_white_space_end(" x" + nbsp + "\n"), " x");
    EXPECT_EQ(trim_white_space("\u200B"), "\u200B"); // a zero-width space is not white space
    EXPECT_EQ(trim_white_space(""), "");
    EXPECT_EQ(split_white_space(" a\u2003b  c "), (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_TRUE(split_white_space(" \t").empty());
    EXPECT_FALSE(has_non_white_space(" \u2028 "));
    EXPECT_TRUE(ends_with_white_space("a\u202F"));
}

TEST(CharClasses, LettersCaseAndCharacters) {
    EXPECT_TRUE(is_letter(U'\u05D0'));
    EXPECT_TRUE(is_letter(U'\u4E2D'));
    EXPECT_FALSE(is_letter(U'5'));
    EXPECT_TRUE(is_numeric(U'\u0663'));
    EXPECT_TRUE(is_numeric(U'\u00BD'));
    EXPECT_FALSE(is_numeric(U'a'));
    EXPECT_TRUE(is_lower_case(U'\u00DF'));
    EXPECT_TRUE(is_upper_case(U'\u00C9'));
    EXPECT_EQ(first_char("\u00E9t\u00E9"), U'\u00E9');
    EXPECT_EQ(last_char("\u00E9t\u00E9"), U'\u00E9');
    EXPECT_EQ(last_char("ab\xC3"), U'\uFFFD'); // a sequence broken off at the end
    EXPECT_EQ(last_char(""), std::nullopt);
    EXPECT_EQ(char_count("a\u00E9\U0001F600"), 3u);
    // Full lower-casing: one character may become two; a final sigma takes its final form.
    EXPECT_EQ(to_lower_full("\u0130"), "i\u0307");
    EXPECT_EQ(to_lower_full("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");
    EXPECT_EQ(to_lower_full("Self"), "self");
}

} // namespace
} // namespace pdf_kiln::text
