#include "text/hyphenation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pdf_kiln::text {
namespace {

const HyphenationConfig kMarkdown{2, true};

TEST(Hyphenation, LinePairs) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"the infor-\nmation is key", "the information is key"},
        {"govern-\nment.", "govern-\nment."},     // the full stop keeps it out of the word list
        {"docu-\nment", "docu-\nment"},           // both lower case, not a known long word
        {"Docu-\nMent", "DocuMent"},              // a capital on one side always joins
        {"self-\ncontained", "self-\ncontained"}, // a compound prefix
        {"Well-\nknown", "Well-\nknown"},         // the prefix test lowers the word
        {"content-\nType: text", "content-\nType: text"},
        {"user-\nAgent string", "user-\nAgent string"},
        {"docu\u00AD\nment", "document"}, // a soft hyphen always joins
        {"self\u00AD\ncontained", "selfcontained"},
        {"a-\nb", "a-\nb"},           // the next word is one byte
        {"x 3-\nfold", "x 3-\nfold"}, // a hyphen after a digit
        {"x -\nfold", "x -\nfold"},   // a hyphen after a space
        {"-\nword", "-\nword"},
        {"gov-\nernment depart-\nment", "government depart-\nment"}, // one merge per line
        {"the infor-\nmation\n", "the information\n"},
        {"the infor-\r\nmation\r\nnext\r\n", "the information\nnext\n"},
        {"", ""},
        {"single line", "single line"},
        {"\n", "\n"},
        {"Intro-   \n   Duction   rest", "IntroDuction rest"}, // white space around the break
        {"head  Trans-\nPort", "head TransPort"},
        {"inter-\nnational", "inter-\nnational"}, // a prefix wins over the word list
        {"inter\u00AD\nnational", "international"},
        {"the manage-\nment team", "the management team"},
        {"\u00C9cole-\nNormale", "\u00C9coleNormale"},
        {"\u00E9cole-\nnormale", "\u00E9cole-\nnormale"},
        {"a\nb-\n", "a\nb-\n"},
        {"end Infor-\n", "end Infor-\n"}, // nothing follows the hyphen
    };
    for (const Case& c : cases) EXPECT_EQ(repair_hyphenation(kMarkdown, c.in), c.out) << c.in;
}

TEST(Hyphenation, WithoutCompoundRulesEveryWordHyphenJoins) {
    const HyphenationConfig all{2, false};
    EXPECT_EQ(repair_hyphenation(all, "self-\ncontained"), "selfcontained");
    EXPECT_EQ(repair_hyphenation(all, "docu-\nment"), "document");
    EXPECT_EQ(repair_hyphenation(HyphenationConfig{5, false}, "docu-\nment"), "docu-\nment");
    // Without a minimum, an empty next line still joins.
    EXPECT_EQ(repair_hyphenation(HyphenationConfig{0, true}, "docu-\n\nnext"), "docu\nnext");
}

TEST(Hyphenation, WordHyphenNeedsALetterBefore) {
    EXPECT_TRUE(ends_with_word_hyphen("infor-"));
    EXPECT_TRUE(ends_with_word_hyphen("infor-  "));
    EXPECT_TRUE(ends_with_word_hyphen("infor\u00AD"));
    EXPECT_TRUE(ends_with_word_hyphen("\u05D0-"));
    EXPECT_FALSE(ends_with_word_hyphen("-"));
    EXPECT_FALSE(ends_with_word_hyphen("3-"));
    EXPECT_FALSE(ends_with_word_hyphen("a -"));
    EXPECT_FALSE(ends_with_word_hyphen("a.-"));
    EXPECT_FALSE(ends_with_word_hyphen("infor"));
    EXPECT_FALSE(ends_with_word_hyphen(""));
    const auto [line, merged] = join_hyphenated_lines(kMarkdown, "a b", "c");
    EXPECT_EQ(line, "a b");
    EXPECT_FALSE(merged);
}

} // namespace
} // namespace pdf_kiln::text
