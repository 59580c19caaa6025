#include "layout/column_gutter.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::add_column;
using kiln_test::make_span;
using pdf_kiln::layout::collect_side_span_indices;
using pdf_kiln::layout::ColumnSide;
using pdf_kiln::layout::detect_column_gutter;
using pdf_kiln::layout::find_two_column_split;
using pdf_kiln::layout::is_balanced_two_column_text;
using pdf_kiln::layout::TextSpan;

// Columns at x 50 (230 wide, to 280) and x 310 (to 540): the gap's middle is 295.
std::vector<TextSpan> prose_columns(int lines = 20) {
    std::vector<TextSpan> spans;
    add_column(spans, 50, 700, lines, 230);
    add_column(spans, 310, 700, lines, 230);
    return spans;
}

TEST(ColumnGutterTest, TwoColumnsOfProseGiveTheGutter) {
    const auto gutter = detect_column_gutter(prose_columns());
    ASSERT_TRUE(gutter);
    EXPECT_NEAR(*gutter, 295.0f, 1.0f);

    // A full-width heading does not close the gap; blank spans take no part.
    std::vector<TextSpan> headed = prose_columns();
    headed.push_back(make_span("A heading across the page", 50, 730, 490, 16));
    headed.push_back(make_span("   ", 285, 500, 20));
    EXPECT_EQ(detect_column_gutter(headed), gutter);
}

TEST(ColumnGutterTest, PagesWithoutOneCleanGutter) {
    struct Case {
        const char* what;
        std::vector<TextSpan> spans;
    };
    std::vector<TextSpan> three;
    add_column(three, 50, 700, 20, 150);
    add_column(three, 220, 700, 20, 150);
    add_column(three, 390, 700, 20, 150);
    std::vector<TextSpan> off_centre;
    add_column(off_centre, 50, 700, 20, 100);
    add_column(off_centre, 180, 700, 20, 220);
    off_centre.push_back(make_span("heading", 50, 730, 490)); // sets the extent to 490
    std::vector<TextSpan> labels;
    add_column(labels, 50, 700, 20, 60, 12, "Name:");
    add_column(labels, 310, 700, 20, 230);
    std::vector<TextSpan> seven = prose_columns(4);
    seven.pop_back();
    seven.push_back(make_span("", 300, 300, 10));
    seven.push_back(make_span("zero", 300, 300, 0));
    const Case cases[] = {
        {"three columns", three},
        {"gap at a quarter of the width", off_centre},
        {"short labels beside prose fail the balance test", labels},
        {"seven text-bearing spans", seven},
        {"no spans", {}},
    };
    for (const Case& c : cases) EXPECT_FALSE(detect_column_gutter(c.spans)) << c.what;
}

TEST(ColumnGutterTest, BalancedTextPassesWhenTheRegionsAreNotProse) {
    // Ragged lines: half of them short, so neither side reads as prose, but row by row both
    // sides carry similar amounts of text.
    std::vector<TextSpan> spans;
    for (int i = 0; i < 20; ++i) {
        const float y = 700.0f - 12.0f * float(i);
        const float w = i % 2 ? 100.0f : 230.0f;
        spans.push_back(make_span("thirty characters of left text", 50, y, w));
        spans.push_back(make_span("thirty characters of right txt", 310, y, w));
    }
    const auto gutter = detect_column_gutter(spans);
    ASSERT_TRUE(gutter);
    EXPECT_NEAR(*gutter, 295.0f, 1.0f);
}

TEST(ColumnGutterTest, BalanceTest) {
    // Rows 14 apart with the given character counts left and right of x 300.
    const auto rows = [](std::vector<std::pair<int, int>> counts) {
        std::vector<TextSpan> spans;
        for (size_t r = 0; r < counts.size(); ++r) {
            const float y = 700.0f - 14.0f * float(r);
            if (counts[r].first)
                spans.push_back(make_span(std::string(size_t(counts[r].first), 'l'), 50, y, 200));
            if (counts[r].second)
                spans.push_back(make_span(std::string(size_t(counts[r].second), 'r'), 320, y, 200));
        }
        return spans;
    };
    using V = std::vector<std::pair<int, int>>;
    EXPECT_TRUE(is_balanced_two_column_text(300, rows(V(6, {30, 30}))));
    EXPECT_FALSE(is_balanced_two_column_text(300, rows(V(5, {30, 30})))); // few rows
    EXPECT_FALSE(is_balanced_two_column_text(300, rows(V(6, {30, 24})))); // median right ≤ 24
    EXPECT_FALSE(is_balanced_two_column_text(300, rows(V(6, {70, 30})))); // ratio below 0.45
    EXPECT_TRUE(is_balanced_two_column_text(300, rows(V(6, {14, 30}))));  // ratio 2.14
    EXPECT_FALSE(is_balanced_two_column_text(300, rows(V(6, {13, 30})))); // ratio 2.3
    EXPECT_FALSE(is_balanced_two_column_text(
        300, rows(V{{30, 30}, {30, 30}, {30, 30}, {30, 0}, {30, 0}, {30, 0}}))); // 3 of 6
    EXPECT_FALSE(is_balanced_two_column_text(
        300, rows(V{{30, 30}, {30, 30}, {30, 30}, {30, 30}, {30, 10}, {30, 10}}))); // short
}

TEST(ColumnGutterTest, SideIndices) {
    std::vector<TextSpan> spans = {make_span("a", 0, 0, 10), make_span("b", 100, 0, 10),
                                   make_span(" ", 0, 0, 10), make_span("c", 95, 0, 10),
                                   make_span("d", std::numeric_limits<float>::quiet_NaN(), 0, 10)};
    EXPECT_EQ(collect_side_span_indices(spans, 100, ColumnSide::Left), (std::vector<size_t>{0}));
    // Centre 100 is on the right.
    EXPECT_EQ(collect_side_span_indices(spans, 100, ColumnSide::Right),
              (std::vector<size_t>{1, 3}));
}

// Columns 500 wide in all from x 50: left 50..290, right 310..550, `left`/`right` lines.
std::vector<TextSpan> split_page(int left, int right) {
    std::vector<TextSpan> spans;
    add_column(spans, 50, 700, left, 240);
    add_column(spans, 310, 700, right, 240);
    return spans;
}

TEST(TwoColumnSplitTest, AGivenGutterIsTakenAsIs) {
    EXPECT_EQ(find_two_column_split(123.5f, {}), 123.5f);
}

TEST(TwoColumnSplitTest, BandScanFindsTheFreeBand) {
    // Positions run from 200 in steps of 1.25; the band 288.75..312.5 is free.
    const auto gutter = find_two_column_split(std::nullopt, split_page(20, 20));
    ASSERT_TRUE(gutter);
    EXPECT_NEAR(*gutter, 300.6f, 0.1f);

    // A full-width title is no narrow span and does not block the band.
    std::vector<TextSpan> titled = split_page(20, 20);
    titled.push_back(make_span("Title", 50, 730, 500));
    EXPECT_EQ(find_two_column_split(std::nullopt, titled), gutter);
}

TEST(TwoColumnSplitTest, AFewSpansMayCrossTheBand) {
    // 250 narrow spans allow ceil(2.5) = 3 crossings per position.
    for (const auto& [crossing, found] : {std::pair{3, true}, std::pair{4, false}}) {
        std::vector<TextSpan> spans = split_page(125, 125 - crossing);
        for (int i = 0; i < crossing; ++i)
            spans.push_back(make_span("across", 250, 400.0f - 12.0f * float(i), 100));
        ASSERT_EQ(spans.size(), 250u);
        EXPECT_EQ(find_two_column_split(std::nullopt, spans).has_value(), found) << crossing;
    }
}

TEST(TwoColumnSplitTest, PagesThatAreNotTwoColumns) {
    struct Case {
        const char* what;
        std::vector<TextSpan> spans;
    };
    std::vector<TextSpan> fifteen = split_page(8, 7);
    std::vector<TextSpan> narrow;
    add_column(narrow, 50, 700, 20, 90);
    std::vector<TextSpan> tables;
    for (int r = 0; r < 12; ++r)
        for (const float x : {50.0f, 180.0f, 310.0f, 440.0f})
            tables.push_back(make_span("cell text of a table row", x, 700.0f - 12.0f * r, 40));
    std::vector<TextSpan> short_lines;
    add_column(short_lines, 50, 700, 20, 240, 12, "short");
    add_column(short_lines, 310, 700, 20, 240);
    const Case cases[] = {
        {"fifteen usable spans", fifteen},
        {"text 90 wide", narrow},
        {"20 spans left, 5 right", split_page(20, 5)},
        {"right column over the top third only",
         [] {
             std::vector<TextSpan> s;
             add_column(s, 50, 700, 30, 240);
             add_column(s, 310, 700, 30, 240, 4.0f);
             return s;
         }()},
        {"no free band",
         [] {
             std::vector<TextSpan> s;
             add_column(s, 50, 700, 20, 290);
             add_column(s, 260, 694, 20, 290);
             return s;
         }()},
        {"tables on both sides", tables},
        {"one side of short lines", short_lines},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(find_two_column_split(std::nullopt, c.spans)) << c.what;
}

TEST(TwoColumnSplitTest, OneProseSideIsEnough) {
    // The right side is ragged (neither prose nor list-like) but not short or tabular.
    std::vector<TextSpan> spans;
    add_column(spans, 50, 700, 20, 240);
    for (int i = 0; i < 20; ++i)
        spans.push_back(make_span("thirty characters of right txt", 310, 700.0f - 12.0f * float(i),
                                  i % 2 ? 100.0f : 240.0f));
    EXPECT_TRUE(find_two_column_split(std::nullopt, spans));
}

TEST(TwoColumnSplitTest, HostileWidthsStayCheap) {
    // A span reaching far to the right makes the text absurdly wide: the scan must neither
    // walk a position per step nor size anything by the width.
    std::vector<TextSpan> spans = split_page(20, 20);
    spans.push_back(make_span("far", 1e6f, 500, 10));
    spans.push_back(make_span("farther", 3e37f, 500, 10));
    spans.push_back(make_span("nan", std::numeric_limits<float>::quiet_NaN(), 500, 10));
    EXPECT_FALSE(find_two_column_split(std::nullopt, spans));
}

} // namespace
