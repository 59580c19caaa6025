#include "layout/column_gap_reorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using kiln_test::span_texts;
using pdf_kiln::layout::column_extent_width;
using pdf_kiln::layout::count_distinct_rows;
using pdf_kiln::layout::count_keyword_hits;
using pdf_kiln::layout::reorder_spans_by_column_gaps;
using pdf_kiln::layout::sidebar_keywords;
using pdf_kiln::layout::TextSpan;

const char* const kFrontMatter[] = {
    "Citation: Doe, J. Journal 2024", "Academic Editor: R. Roe", "Received: 3 May 2024",
    "Revised: 2 June 2024",           "Accepted: 9 June 2024",   "Published: 1 July 2024",
    "Copyright: 2024 by the authors", "Licensee: the publisher",
};

struct Journal {
    int main_lines = 20;
    float sidebar_width = 100; // from x 50
    float main_width = 350;    // from x 200
    bool keywords = true;
};

// A sidebar of front matter at x 50 beside a main column at x 200 to 550 (page text 500
// wide). Sidebar baselines fall between the main column's, so no line holds both. Main lines
// are "main N", sidebar lines "side N", in input order sidebar first.
std::vector<TextSpan> journal_page(const Journal& j) {
    std::vector<TextSpan> spans;
    for (int i = 0; i < 8; ++i)
        spans.push_back(make_span(j.keywords ? kFrontMatter[i] : "Figure 3: a caption line", 50,
                                  693.0f - 28.0f * float(i), j.sidebar_width));
    for (int i = 0; i < j.main_lines; ++i)
        spans.push_back(
            make_span("main " + std::to_string(i), 200, 700.0f - 14.0f * float(i), j.main_width));
    return spans;
}

std::vector<std::string> expected_order(int main_lines) {
    std::vector<std::string> out;
    for (int i = 0; i < main_lines; ++i) out.push_back("main " + std::to_string(i));
    for (const char* s : kFrontMatter) out.push_back(s);
    return out;
}

TEST(ColumnGapReorderTest, SidebarMovesBehindTheMainColumn) {
    const std::vector<TextSpan> spans = journal_page({.main_lines = 22});
    const auto out = reorder_spans_by_column_gaps(spans);
    ASSERT_TRUE(out);
    EXPECT_EQ(span_texts(*out), expected_order(22));
}

// The lines are found in reading order, which the spans often come in already and are then
// not sorted again: in that order, in reverse or stirred, the page reads the same.
TEST(ColumnGapReorderTest, SameOrderWhateverOrderTheSpansComeIn) {
    const std::vector<TextSpan> page = journal_page({.main_lines = 22});
    std::vector<TextSpan> reading = page;
    std::stable_sort(reading.begin(), reading.end(), [](const TextSpan& a, const TextSpan& b) {
        return a.y + a.height > b.y + b.height;
    });
    std::vector<std::vector<TextSpan>> inputs{page, reading};
    inputs.emplace_back(reading.rbegin(), reading.rend());
    std::mt19937 rng(5);
    for (int k = 0; k < 4; ++k) {
        std::vector<TextSpan> stirred = reading;
        std::shuffle(stirred.begin(), stirred.end(), rng);
        inputs.push_back(std::move(stirred));
    }
    for (size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(k);
        const auto out = reorder_spans_by_column_gaps(inputs[k]);
        ASSERT_TRUE(out);
        EXPECT_EQ(span_texts(*out), expected_order(22));
    }
}

TEST(ColumnGapReorderTest, TitleAcrossBothColumnsLeadsAndLowerWideLinesFollowTheirPieces) {
    std::vector<TextSpan> spans = journal_page({.main_lines = 20});
    // A title in two pieces that meet just past the column boundary (at x 190): above the
    // main column, it is spanning material and reads first.
    spans.push_back(make_span("Title of", 50, 730, 130, 16));
    spans.push_back(make_span("the article", 185, 730, 300, 16));
    // The same shape below the top of the main column is not spanning: its left piece ends
    // before the boundary, so it joins the sidebar.
    spans.push_back(make_span("Lower left", 50, 400, 130));
    spans.push_back(make_span("lower right", 185, 400, 300));
    const auto out = reorder_spans_by_column_gaps(spans);
    ASSERT_TRUE(out);
    const std::vector<std::string> texts = span_texts(*out);
    ASSERT_EQ(texts.size(), spans.size());
    EXPECT_EQ(texts[0], "Title of");
    EXPECT_EQ(texts[1], "the article");
    EXPECT_EQ(texts[2], "main 0");
    // "lower right" crosses into the main column and reads with it, after main 19 (y 434).
    const auto at = [&](const char* t) { return std::find(texts.begin(), texts.end(), t); };
    EXPECT_EQ(at("lower right") - at("main 19"), 1);
    EXPECT_EQ(texts.back(), "Lower left");
}

TEST(ColumnGapReorderTest, OtherLayoutsKeepTheirOrder) {
    struct Case {
        const char* what;
        std::vector<TextSpan> spans;
    };
    std::vector<TextSpan> equal_columns;
    for (int i = 0; i < 20; ++i) {
        equal_columns.push_back(
            make_span("left " + std::to_string(i), 50, 700.0f - 14.0f * float(i), 230));
        equal_columns.push_back(
            make_span("right " + std::to_string(i), 310, 693.0f - 14.0f * float(i), 230));
    }
    std::vector<TextSpan> one_keyword = journal_page({});
    for (TextSpan& s : one_keyword)
        if (s.x == 50) s.text = "see the citation list";
    std::vector<TextSpan> early_boundary = journal_page({.sidebar_width = 10});
    for (TextSpan& s : early_boundary)
        if (s.x == 200) s.x = 90; // the boundary would fall in the first 12% of the width
    const Case cases[] = {
        {"29 spans", journal_page({.main_lines = 21})},
        {"columns of equal width", equal_columns},
        {"captions without front matter", journal_page({.keywords = false})},
        {"a single keyword", one_keyword},
        {"boundary too close to the left edge", early_boundary},
        {"sidebar not narrow beside the main column",
         journal_page({.sidebar_width = 130, .main_width = 150})},
    };
    for (const Case& c : cases) EXPECT_FALSE(reorder_spans_by_column_gaps(c.spans)) << c.what;
}

TEST(ColumnGapReorderTest, Helpers) {
    std::vector<TextSpan> spans;
    for (const float top : {100.0f, 101.5f, 103.0f, 110.0f, 200.0f})
        spans.push_back(make_span("r", 10 * top, top - 10, 5));
    spans.push_back(make_span("nan", 0, std::numeric_limits<float>::quiet_NaN(), 5));
    const std::vector<size_t> all = {0, 1, 2, 3, 4, 5};
    // 100 takes 101.5; 103 is 3 from the kept 100, so a row of its own.
    EXPECT_EQ(count_distinct_rows(spans, all), 4u);
    EXPECT_EQ(count_distinct_rows(spans, std::vector<size_t>{}), 0u);

    EXPECT_FLOAT_EQ(column_extent_width(spans, std::vector<size_t>{0, 3}), 105.0f);
    EXPECT_FLOAT_EQ(column_extent_width(spans, std::vector<size_t>{}), 0.0f);
    spans[1].width = -500; // right edge left of the left edge
    EXPECT_FLOAT_EQ(column_extent_width(spans, std::vector<size_t>{1}), 0.0f);

    EXPECT_EQ(count_keyword_hits(sidebar_keywords, "received 1 may; accepted 2 june"), 2u);
    EXPECT_EQ(count_keyword_hits(sidebar_keywords, "https://doi.org/10.1/x open access"), 2u);
    EXPECT_EQ(count_keyword_hits(sidebar_keywords, "Received Accepted"), 0u);
}

} // namespace
