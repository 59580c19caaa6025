/*
 * Checks that put_back_late_line_ends moves words drawn after the body text back to the ends of
 * the lines they belong to, and leaves other spans in order. Each case appends late spans to the
 * same three lines, runs the function in place and compares the texts in sequence. The cases vary
 * the late span's distance from the line end, its baseline and its neighbours, and a separate test
 * covers a word that two lines could claim.
 */
#include "layout/late_line_ends.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using kiln_test::span_texts;
using pdf_kiln::extractors::TextSpan;
using pdf_kiln::layout::put_back_late_line_ends;
using Texts = std::vector<std::string>;

// Three lines of 9-point text, 14 apart from y 700 down, each two words from x 100 to
// 160, and then the spans `late` after all of them, as a page whose line ends were cut off
// gives them.
std::vector<TextSpan> lines_then(const std::vector<TextSpan>& late) {
    std::vector<TextSpan> spans;
    for (int i = 0; i < 3; ++i) {
        const float y = 700.0f - 14.0f * float(i);
        const std::string n = std::to_string(i + 1);
        // The first word covers 100 to 128 and the second 131 to 160, so a word space is 3 and a
        // late word at 163 continues the line.
        spans.push_back(make_span("a" + n, 100, y, 28, 9));
        spans.push_back(make_span("b" + n, 131, y, 29, 9));
    }
    spans.insert(spans.end(), late.begin(), late.end());
    return spans;
}

TEST(LateLineEndsTest, LateWordsGoToTheEndsOfTheirLinesAndNothingElseMoves) {
    const Texts drawn = {"a1", "b1", "a2", "b2", "a3", "b3"};
    // Builds the expected order for late spans that must stay put: the six drawn words, then the
    // tail unchanged.
    const auto plus = [&](std::vector<std::string> tail) {
        Texts t = drawn;
        t.insert(t.end(), tail.begin(), tail.end());
        return t;
    };
    // Position decides each case. "d1" at 176 lies 3 past the end of "c1" at 173, so it fits once
    // "c1" has extended the line. The column at 190 is 30 past the line's end at 160 and stays. A
    // baseline 0.5 low is accepted, one 4 high is not, and a word at 128 starts before the line's
    // end.
    struct Case {
        const char* what;
        std::vector<TextSpan> late;
        Texts expected;
    } cases[] = {
        {"a word a word space after each line",
         {make_span("c1", 163, 700, 10, 9), make_span("c2", 163, 686, 10, 9),
          make_span("c3", 163, 672, 10, 9)},
         {"a1", "b1", "c1", "a2", "b2", "c2", "a3", "b3", "c3"}},
        {"two words drawn together",
         {make_span("c1", 163, 700, 10, 9), make_span("d1", 176, 700, 6, 9)},
         {"a1", "b1", "c1", "d1", "a2", "b2", "a3", "b3"}},
        {"a full stop touching the last word, set a little low",
         {make_span(".", 160, 699.5f, 2.5f, 9)},
         {"a1", "b1", ".", "a2", "b2", "a3", "b3"}},
        {"a late word after a late word of the same line, drawn apart",
         {make_span("c1", 163, 700, 10, 9), make_span("c2", 163, 686, 10, 9),
          make_span("d1", 176, 700, 6, 9)},
         {"a1", "b1", "c1", "d1", "a2", "b2", "c2", "a3", "b3"}},
        {"a line of another column on the baseline, drawn before the late word",
         {make_span("x1", 300, 700, 60, 9), make_span("c1", 163, 700, 10, 9)},
         {"a1", "b1", "c1", "a2", "b2", "a3", "b3", "x1"}},
        {"a comma drawn along with a line of the next column",
         {make_span(",", 160, 700, 2.5f, 9), make_span("x1", 190, 700, 60, 9)},
         {"a1", "b1", ",", "a2", "b2", "a3", "b3", "x1"}},
        {"a column across a gutter", {make_span("x1", 190, 700, 60, 9)}, plus({"x1"})},
        {"a word left of its line", {make_span("x1", 70, 700, 20, 9)}, plus({"x1"})},
        {"a word inside a line", {make_span("x1", 128, 700, 3, 9)}, plus({"x1"})},
        {"a word raised off the baseline", {make_span("x1", 163, 704, 10, 9)}, plus({"x1"})},
        {"a blank", {make_span(" ", 163, 700, 3, 9)}, plus({" "})},
    };
    for (const Case& c : cases) {
        // Every case gets a fresh page, since the function reorders the vector it is given.
        std::vector<TextSpan> spans = lines_then(c.late);
        put_back_late_line_ends(spans);
        EXPECT_EQ(span_texts(spans), c.expected) << c.what;
    }
}

// "a" ends at 160 and "b" at 158, so "c" at 162 follows them by 2 and by 4, and the baselines
// differ by just 0.5. With two candidates the order must stay as it was.
TEST(LateLineEndsTest, TwoLinesEndingWhereTheLateWordStartsLeaveItInPlace) {
    // Two lines on one baseline, each ending a word space before the late word: neither is
    // plainly its line.
    std::vector<TextSpan> spans = {make_span("a", 100, 700, 60, 9),
                                   make_span("b", 90, 700.5f, 68, 9),
                                   make_span("c", 162, 700, 10, 9)};
    put_back_late_line_ends(spans);
    EXPECT_EQ(span_texts(spans), (Texts{"a", "b", "c"}));
}

} // namespace
