#include "text/char_classes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "util/libicuuc.hpp"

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

// Latin-1 and the general punctuation are answered without the Unicode library, as that library
// answers them; the characters around them are asked of it.
TEST(CharClasses, ClassesAsTheUnicodeLibrarySaysThem) {
    const auto& icu = util::icu();
    const auto numeric = [&](char32_t c) {
        const int8_t t = icu.u_charType(UChar32(c));
        return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
    };
    const auto check = [&](char32_t c) {
        SCOPED_TRACE(fmt::format("U+{:04X}", uint32_t(c)));
        EXPECT_EQ(is_white_space_beyond_ascii(c),
                  icu.u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE) != 0);
        EXPECT_EQ(is_letter_beyond_ascii(c), icu.u_isUAlphabetic(UChar32(c)) != 0);
        EXPECT_EQ(is_lower_case_beyond_ascii(c), icu.u_isULowercase(UChar32(c)) != 0);
        EXPECT_EQ(is_upper_case_beyond_ascii(c), icu.u_isUUppercase(UChar32(c)) != 0);
        EXPECT_EQ(is_numeric_beyond_ascii(c), numeric(c));
    };
    for (char32_t c = 0; c < 0x180; ++c) check(c);
    for (char32_t c = 0x1FF0; c < 0x2C10; ++c) check(c);
    for (const char32_t c : {U'\u1680', U'\u3000', U'\u0660', U'\u05D0', U'\u0301'}) check(c);
    // White space is answered from a table everywhere.
    for (char32_t c = 0; c < 0x11000; ++c)
        if (is_white_space_beyond_ascii(c) !=
            (icu.u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE) != 0))
            ADD_FAILURE() << fmt::format("U+{:04X}", uint32_t(c));
}

} // namespace
} // namespace pdf_kiln::text
