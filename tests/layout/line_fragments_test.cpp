/*
 * Checks that merge_line_fragments joins pieces of one text run that were torn apart at the
 * midline of a multi-column page. The function takes its spans as const and returns a new vector,
 * or no value when nothing was merged. Most cases place a few pieces above two fixed columns and
 * expect either one joined text or no result. The word test for single capitals and pairs of
 * digits is checked by itself first, as the merge cases turn on the same kinds of word.
 */
#include "layout/line_fragments.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "layout/multi_column.hpp"
#include "layout/span_fixture.hpp"

namespace {

using kiln_test::add_column;
using kiln_test::make_span;
using kiln_test::span_texts;
using pdf_kiln::layout::is_multi_column_page;
using pdf_kiln::layout::is_single_capital_or_two_digits;
using pdf_kiln::layout::merge_line_fragments;
using pdf_kiln::layout::TextSpan;

// Two columns 230 wide at x 50 and 310 below y 700: the text spans x 50 to 540, so the
// midline lies at 295. The pieces under test go above the columns.
std::vector<TextSpan> two_column_page(const std::vector<TextSpan>& pieces) {
    // The pieces go in first, so a merged span is expected at the front of the output and the
    // columns follow unchanged.
    std::vector<TextSpan> spans = pieces;
    add_column(spans, 50, 700, 30, 230);
    add_column(spans, 310, 700, 30, 230);
    return spans;
}

TEST(IsSingleCapitalOrTwoDigits, Words) {
    const std::pair<const char*, bool> cases[] = {
        {"N", true},   {"\u00C9", true},  {"\u0416", true}, {"12", true},
        {"n", false},  {"1", false},      {"123", false},   {"", false},
        {"NN", false}, {"\u00E9", false}, {"1a", false},
    };
    for (const auto& [word, want] : cases)
        EXPECT_EQ(is_single_capital_or_two_digits(word), want) << word;
}

TEST(MergeLineFragments, JoinsTornRunsAcrossTheMidline) {
    // If the bare columns were not seen as a multi-column page, the cases that expect no merge
    // would pass for the wrong reason.
    ASSERT_TRUE(is_multi_column_page(two_column_page({})));
    TextSpan bold_n = make_span("N", 294.5f, 740, 8);
    bold_n.font_weight = 700;
    TextSpan italic_n = bold_n;
    // The copy brings the bold weight along, so it is set back to 400 to leave the slant as the
    // difference under test.
    italic_n.font_weight = 400;
    italic_n.is_italic = true;
    struct Case {
        const char* name;
        std::vector<TextSpan> pieces;
        std::optional<std::string> merged; // the joined text, or nothing merged
    };
    // "SECTIO" ends at 294, so "N" at 294.5 leaves a gap of 0.5 and is joined, while at 296 the
    // gap of 2 is already too wide. In the three-piece case "the" starts 3 after "of" and gets a
    // space, but "Q" follows it by 0.5 and gets none. In the last case both pieces end left of the
    // midline at 295.
    const Case cases[] = {
        {"a lone capital touching the piece before it",
         {make_span("SECTIO", 200, 740, 94), make_span("N", 294.5f, 740, 8)},
         std::string("SECTION")},
        {"overlapping pieces",
         {make_span("SECTIO", 200, 740, 94), make_span("N", 290, 740, 8)},
         std::string("SECTION")},
        {"two digits",
         {make_span("Page", 260, 740, 34), make_span("12 of 20", 294.5f, 740, 40)},
         std::string("Page12 of 20")},
        {"pieces a quarter size apart get a space",
         {make_span("Results of", 150, 740, 100), make_span("the", 253, 740, 40),
          make_span("Q", 293.5f, 740, 8)},
         std::string("Results of theQ")},
        {"a lower-case letter",
         {make_span("sectio", 200, 740, 94), make_span("n", 294.5f, 740, 8)},
         std::nullopt},
        {"single digits",
         {make_span("Item 1", 250, 740, 44), make_span("2 more", 294.5f, 740, 30)},
         std::nullopt},
        {"too far apart for one run",
         {make_span("SECTIO", 200, 740, 94), make_span("N", 300, 740, 8)},
         std::nullopt},
        {"a gap too wide for a junction",
         {make_span("SECTIO", 200, 740, 94), make_span("N", 296, 740, 8)},
         std::nullopt},
        {"punctuation at the junction",
         {make_span("SECTIO-", 200, 740, 94), make_span("N", 294.5f, 740, 8)},
         std::nullopt},
        {"another weight", {make_span("SECTIO", 200, 740, 94), bold_n}, std::nullopt},
        {"another slant", {make_span("SECTIO", 200, 740, 94), italic_n}, std::nullopt},
        {"another size",
         {make_span("SECTIO", 200, 740, 94), make_span("N", 294.5f, 740, 8, 10.2f)},
         std::nullopt},
        {"both on one side of the midline",
         {make_span("SECTIO", 180, 740, 94), make_span("N", 274.5f, 740, 8)},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TextSpan> page = two_column_page(c.pieces);
        const auto out = merge_line_fragments(page);
        if (!c.merged) {
            EXPECT_FALSE(out.has_value());
            continue;
        }
        ASSERT_TRUE(out.has_value());
        // The merged span takes its first piece's place; the other pieces are gone.
        std::vector<std::string> want = span_texts(page);
        // The expected list is the page with all its pieces taken off the front and the joined
        // text put there instead.
        want.erase(want.begin(), want.begin() + std::ptrdiff_t(c.pieces.size()));
        want.insert(want.begin(), *c.merged);
        EXPECT_EQ(span_texts(*out), want);
        const TextSpan& m = out->front();
        const TextSpan& last = c.pieces.back();
        // The merged box must reach the right edge of the last piece, for example 294.5 + 8 =
        // 302.5.
        EXPECT_FLOAT_EQ(m.x + m.width, last.x + last.width);
        // Widths taken from one piece would not match the characters of the longer joined text, so
        // none may remain.
        EXPECT_TRUE(m.char_widths.empty());
    }
}

TEST(MergeLineFragments, KeepsInputOrderAndOddSpans) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<TextSpan> page = two_column_page({});
    // The NaN span shares the baseline of the torn run, yet it must neither join it nor disappear.
    page.push_back(make_span("odd", nan, 740, 10));
    // "N" comes before "SECTIO" in the input and sits one unit lower, so the pieces have to be put
    // in line order before they can be joined.
    page.push_back(make_span("N", 294.5f, 739, 8));
    page.push_back(make_span("SECTIO", 200, 740, 94));
    const auto out = merge_line_fragments(page);
    ASSERT_TRUE(out.has_value());
    // Two of the three added spans become one, so the output is one shorter than the page.
    ASSERT_EQ(out->size(), page.size() - 1);
    EXPECT_EQ(out->at(out->size() - 2).text, "odd");
    // The run's first span in line order is "SECTIO", which keeps its place in the input;
    // the merged box reaches down to the lower piece.
    EXPECT_EQ(out->back().text, "SECTION");
    EXPECT_EQ(out->back().y, 739);

    // A single-column page is never changed.
    std::vector<TextSpan> single;
    // One column from 50 to 540 covers the same width as the two columns did, and the pieces
    // repeat the pair that merges there. The column layout is what makes the difference.
    add_column(single, 50, 700, 30, 490);
    single.push_back(make_span("SECTIO", 200, 740, 94));
    single.push_back(make_span("N", 294.5f, 740, 8));
    ASSERT_FALSE(is_multi_column_page(single));
    EXPECT_FALSE(merge_line_fragments(single).has_value());
    EXPECT_FALSE(merge_line_fragments(std::vector<TextSpan>{}).has_value());
}

} // namespace
