#include "text/span_spacing.hpp"

#include <gtest/gtest.h>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using pdf_kiln::text::append_span_text;
using pdf_kiln::text::is_hangul_continuation;
using pdf_kiln::text::needs_space_between;
using pdf_kiln::text::TextSpan;

// Two spans of one line: `prev` 30 wide at x 100, `next` `gap` after its end.
bool space(const std::string& a, const std::string& b, float gap, float size = 10.0f,
           float dy = 0.0f) {
    const TextSpan prev = make_span(a, 100, 500, 30, size);
    const TextSpan next = make_span(b, 130 + gap, 500 + dy, 30, size);
    return needs_space_between(prev, next);
}

TEST(NeedsSpaceBetweenTest, WordAndScriptRules) {
    struct Case {
        const char* prev;
        const char* next;
        float gap;
        bool expected;
    } cases[] = {
        {"word", "next", 1.4f, false},          // 1.4 <= 0.15 × 10
        {"word", "next", 1.6f, true},           //
        {"漢", "字", 40.0f, false},             // two wide characters never take a space
        {"word", "漢", 0.0f, true},             // script boundary, gap inside (-0.5, 50)
        {"word", "漢", -1.0f, false},           // outside: the final rule decides
        {"한", "1", 0.5f, false},               // Hangul next to a digit is no script boundary
        {"LaTeX", "은", 0.0f, false},           // a Korean particle sticks to its word
        {"LaTeX", "은", 3.0f, true},            // Latin then Korean: the gap decides
        {"공개", "라이선스", 3.0f, true},       // Korean words are spaced
        {"공개", "라이선스", 0.5f, false},      // syllables of one word are not
        {"한", "漢", 3.0f, false},              // Hangul beside Han stays unspaced
        {"(GPL)", "제", 0.0f, false},           // set close after a bracket: one word
        {"(GPL)", "제", 0.8f, false},           // a face change's few hundredths of a size
        {"(GPL)", "제", 1.4f, true},            // a word space, if a tight one
        {"(GPL)", "漢", 0.0f, true},            // the boundary rule holds for Han
        {"GPL.", "제", 0.0f, true},             // and after other punctuation
        {"ภาษา", ",", 9.0f, false},             // closing mark after a complex script
        {"word", ",", 2.0f, true},              // after Latin the gap decides
        {"word", "\xE0\xA5\xA4", 9.0f, false},  // danda
        {"ok \xE2\x9C\x85", "Go", -3.0f, true}, // pictograph then a letter
        {"", "x", 1.6f, true},                  // empty previous text: gap rule only
        {"x", "", 1.4f, false},                 // empty next text: gap rule only
        {"ก", "ข", 9.0f, false},                // inside one complex script
    };
    for (const Case& c : cases)
        EXPECT_EQ(space(c.prev, c.next, c.gap), c.expected) << c.prev << " | " << c.next;
}

// Old Korean spells its syllables in conjoining jamo, having no precomposed form for them: such
// a syllable is spaced as a precomposed one, whatever form the font's map gives.
TEST(NeedsSpaceBetweenTest, SyllablesInConjoiningJamoAreHangul) {
    struct Case {
        const char* prev;
        const char* next;
        float gap;
        bool expected;
    } cases[] = {
        {"緣", "\u110B\u1167\u11AB", 0.0f, false}, // a reading beside its Han character
        {"\u110B\u1167\u11AB", "分", 0.0f, false},
        {"듀\u11F0", "國", 0.0f, false},
        {"\u1112\u119E\u11AB", "\u1109\u1161\u11BC", 0.5f, false}, // syllables of a word
        {"\u1112\u119E\u11AB", "\u1109\u1161\u11BC", 3.0f, true},  // two words
        {"\u1112\u119E", "LaTeX", 0.0f, false}, // as a precomposed syllable beside Latin
        {"\u1112\u119E", "LaTeX", 3.0f, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(space(c.prev, c.next, c.gap), c.expected) << c.prev << " | " << c.next;
}

TEST(NeedsSpaceBetweenTest, SameLineTolerance) {
    // Size 10: baselines up to 8 apart share a line; the next line at the usual leading of
    // 1.2 sizes does not.
    EXPECT_TRUE(space("a", "b", 5.0f, 10.0f, 7.0f));
    EXPECT_TRUE(space("a", "b", 5.0f, 10.0f, 8.0f));
    EXPECT_FALSE(space("a", "b", 5.0f, 10.0f, 8.5f));
    EXPECT_FALSE(space("a", "b", 5.0f, 10.0f, 12.0f));
    // Sizes 4 and 20: tolerance max(3.2, 6) = 6.
    TextSpan prev = make_span("a", 100, 500, 30, 4);
    TextSpan next = make_span("b", 140, 506, 30, 20);
    EXPECT_TRUE(needs_space_between(prev, next));
    next.y = 506.5f;
    EXPECT_FALSE(needs_space_between(prev, next));
}

TEST(IsHangulContinuationTest, NeedsSyllablesOnBothSidesAndNoSpace) {
    EXPECT_TRUE(is_hangul_continuation("abc", "하", "다"));
    EXPECT_FALSE(is_hangul_continuation("abc ", "하", "다"));
    EXPECT_FALSE(is_hangul_continuation("abc", "a", "다"));
    EXPECT_FALSE(is_hangul_continuation("abc", "하", ""));
}

TEST(AppendSpanTextTest, RepairsMergeArtefacts) {
    struct Case {
        const char* text;
        size_t widths;
        float box_width;
        const char* before;
        const char* expected;
    } cases[] = {
        {"\r\n", 0, 0, "end\n", "end\n"},
        {"\r\n", 0, 0, "end", "end\n"},
        {"Section12", 7, 50, "", "Section 12"},
        {"wordWord", 4, 50, "", "word Word"},
        {"ab 12", 2, 50, "", "ab 12"},
        {"Section12", 0, 50, "", "Section12"},
        {"12.50", 3, 25, "", "12 50"}, // fewer advances than characters
        {"12.50", 5, 60, "", "12 50"}, // box 60 against 25 estimated, more than the size
        {"12.50", 5, 30, "", "12.50"}, //
        {"A1.2", 2, 90, "", "A1.2"},   // not a pure number, no glued boundary after "A1"
        {"1.2.3", 5, 90, "", "1.2.3"}, // two points
    };
    for (const Case& c : cases) {
        TextSpan s = make_span(c.text, 0, 0, c.box_width, 10);
        s.char_widths.assign(c.widths, 5.0f);
        std::string out = c.before;
        append_span_text(out, s);
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

} // namespace
