/*
 * Checks how spans and texts are judged to be headings and how list items get their indentation.
 * classify_heading is tested with spans that vary in structure role, size, weight and numbering
 * against a body size of 10, while the text tests beneath it are called directly with strings. The
 * list part first derives levels from the x positions of bullets, then feeds those levels to the
 * prefix writer, and ends with the same nesting seen through convert.
 */
#include "pipeline/converters/markdown_headings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/converters/markdown_fixture.hpp"

namespace pdf_kiln::pipeline::converters {
namespace {

using namespace kiln_test::markdown;

TEST(MarkdownHeadings, LevelsFromStructureSizeAndNumbering) {
    // An empty want stands for no heading, and detect is on unless a case turns it off.
    struct Case {
        const char* name;
        OrderedSpan span;
        HeadingInfo want;
        bool detect = true;
    };
    // A structure role wins over everything, even with detection off, and its level is held
    // between 1 and 6. Otherwise the size relative to the body decides: regular text at 1.8 times
    // gives 1 and at 1.4 gives 2, while 1.2 and 1.06 give 3 and 4 for bold text. The cases that
    // open with a point are at body size, so numbering alone sets the level: one point gives 2,
    // five give 6.
    const Case cases[] = {
        {"structure level 9 is 6",
         role(ospan("Scope", 0, 0), StructRole::Kind::Heading, 9),
         {true, 6}},
        {"structure level 0 is 1",
         role(ospan("Scope", 0, 0), StructRole::Kind::Heading, 0),
         {true, 1}},
        {"structure needs no text test",
         role(ospan("12", 0, 0), StructRole::Kind::Heading, 3),
         {true, 3},
         false},
        {"bold 12 on body 10", bold(ospan("Results", 0, 0, 12)), {true, 3}},
        {"bold 10.6 on body 10", bold(ospan("Results", 0, 0, 10.6f)), {true, 4}},
        {"regular 11 on body 10", ospan("Results", 0, 0, 11), {}},
        {"regular 10.6 has no fourth rung", ospan("Results", 0, 0, 10.6f), {}},
        {"regular 14 on body 10", ospan("Results", 0, 0, 14), {true, 2}},
        {"regular 18 on body 10", ospan("Results", 0, 0, 18), {true, 1}},
        {"detection off", ospan("Results", 0, 0, 18), {}, false},
        {"a leading digit fails the text test", ospan("2.1 Methods", 0, 0), {}},
        {"a section number before a title on a rung",
         bold(ospan("2.1 Methods", 0, 0, 12)),
         {true, 3}},
        {"a number before no title on a rung", ospan("2019 Annual Report", 0, 0, 14), {}},
        {"a point and a digit open a section number", ospan(".5 Results", 0, 0), {true, 2}},
        {"five points cap at 6", ospan(".1.2.3.4.5 Details", 0, 0), {true, 6}},
        {"a sentence is no heading", ospan("Total revenue increased by 5. The", 0, 0, 18), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_heading(c.span, 10.0f, c.detect), c.want) << c.name;
    // Without a body size only section numbers count.
    EXPECT_EQ(classify_heading(ospan("Results", 0, 0, 30), 0.0f, true), HeadingInfo{});
}

TEST(MarkdownHeadings, SectionNumbersBeforeHeadingTexts) {
    struct Case {
        const char* text;
        bool number;   // is_section_number
        bool numbered; // looks_like_numbered_heading_text
    };
    // No text passes both tests: a bare number is no heading text. Groups of digits are parted by
    // single points, with one more allowed at the end and spaces around. Four digits are too many,
    // which is why "2019 Annual Report" fails while "1 Basic Graph Drawing" passes on the title
    // after its number. A text without a number can pass too.
    const Case cases[] = {
        {"1", true, false},
        {" 2.3 ", true, false},
        {"4.1.2.", true, false},
        {"1234", false, false},
        {"1..2", false, false},
        {".5", false, false},
        {"A.1", false, false},
        {"", false, false},
        {"1 Basic Graph Drawing", false, true},
        {"2.1. Node Shapes", false, true},
        {"Results", false, true},
        {"1 45%", false, false},
        {"2019 Annual Report", false, false},
        {"3 the end of a sentence. And more", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_section_number(c.text), c.number) << c.text;
        EXPECT_EQ(looks_like_numbered_heading_text(c.text), c.numbered) << c.text;
    }
}

TEST(MarkdownHeadings, HeadingTextTest) {
    struct Case {
        std::string text;
        bool want;
    };
    // Up to four words pass without a capital; from five on, the share of capitalised words
    // matters, and 4 of 9 is enough where 1 of 9 is not. The text of 201 letters fails on length
    // alone.
    const Case cases[] = {
        {"Annual report", true},
        {"Total revenue increased by 5. The", false}, // a sentence boundary
        {"$4,200 in sales revenue", false},
        {"2nd", false},
        {"nd", false},
        {"ND", false},
        {"-----", false},
        {"Title ====", false},
        {"Section ----- two", false},
        {"A", false},
        {"ok", true},
        {"Ends with a dash -", false},
        {"word word word word", true}, // four words need no capital
        {"lower case words in this title", false},
        {"The Quick Brown Fox jumps over the lazy dog", true},  // 4 of 9 capitalised
        {"The quick brown fox jumps over the lazy dog", false}, // 1 of 9
        {"\u00C9tude des r\u00E9sultats", true},
        {"\u00E9tude des r\u00E9sultats annuels compl\u00E8te", false},
        {"1234567890 ab", false},
        {std::string(201, 'a'), false},
        {"\u20AC100 prize", false},
    };
    for (const Case& c : cases) EXPECT_EQ(looks_like_heading_text(c.text), c.want) << c.text;
    // A word that opens with a digit adds no initial, and the result holds code points, so the
    // accented capital is one entry and not two bytes.
    EXPECT_EQ(word_initials("Alpha 9beta gamma \u00C9t"),
              (std::vector<char32_t>{U'A', U'g', U'\u00C9'}));
    // The accented capital counts beside A, while the micro sign is a lower-case letter outside
    // ASCII and must not.
    const std::vector<char32_t> initials{U'A', U'b', U'\u00C9', U'\u00B5'};
    EXPECT_EQ(count_uppercase(initials), 2u);
}

TEST(MarkdownHeadings, ListLevelsAndPrefixes) {
    const auto spans = numbered({ospan("\u2022 one", 50, 700), ospan("text", 60, 700),
                                 ospan("\u2022 two", 51.5f, 690), ospan("\u2022 deep", 70, 680),
                                 ospan("1. numbered", 50, 670)});
    // The pointers refer into spans, which therefore must not be resized while refs is in use.
    std::vector<const OrderedSpan*> refs;
    for (const OrderedSpan& o : spans) refs.push_back(&o);
    const std::vector<float> levels = list_levels(refs);
    // The bullet at 51.5 falls in with the one at 50, and the plain text at 60 opens no level of
    // its own.
    EXPECT_EQ(levels, (std::vector<float>{50.0f, 70.0f}));

    struct Case {
        std::string paragraph;
        float x;
        std::string want;
    };
    // Each level to the left of the item adds two spaces: 70 has one such level, and 90 lies
    // beyond both and gets four.
    const Case cases[] = {
        {"", 70, "  - "},
        {"", 50, "- "},
        {"", 51.5f, "- "},
        {"", 90, "    - "},
        {"already text ", 70, "already text - "}, // mid-line: no indentation
    };
    for (const Case& c : cases) {
        // The prefix is appended in place, so each case works on its own copy.
        std::string p = c.paragraph;
        write_list_prefix(p, levels, c.x);
        EXPECT_EQ(p, c.want) << c.x;
    }

    // The converter writes the deeper item nested two spaces in.
    EXPECT_EQ(convert(numbered({ospan("\u2022 one", 50, 700), ospan("\u2022 two", 51.5f, 688),
                                ospan("\u2022 deep", 70, 676)})),
              "- one\n- two\n  - deep\n");
}

} // namespace
} // namespace pdf_kiln::pipeline::converters
