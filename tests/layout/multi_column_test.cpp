#include "layout/multi_column.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "layout/span_fixture.hpp"
#include "layout/span_metrics.hpp"

namespace {

using kiln_test::add_column;
using kiln_test::make_span;
using pdf_kiln::layout::ColumnSide;
using pdf_kiln::layout::count_left_of_midline;
using pdf_kiln::layout::has_consistent_row_gutter;
using pdf_kiln::layout::is_multi_column_page;
using pdf_kiln::layout::left_edge_alignment_share;
using pdf_kiln::layout::TextSpan;

// Two columns 230 wide at x 50 and 310, `lines` lines each; `stagger` lowers the right
// column's baselines so that no line of one column shares a baseline with the other.
std::vector<TextSpan> two_columns(int lines, float stagger = 0) {
    std::vector<TextSpan> spans;
    add_column(spans, 50, 700, lines, 230);
    add_column(spans, 310, 700 - stagger, lines, 230);
    return spans;
}

// A single-column manual page: a heading, paragraphs of full lines ending in a short line of
// varying length, and one indented command line after each paragraph.
std::vector<TextSpan> manual_page() {
    std::vector<TextSpan> spans;
    float y = 740;
    spans.push_back(make_span("3.2 Configuring the service", 72, y, 200, 14));
    for (int p = 0; p < 5; ++p) {
        for (int i = 0; i < 6; ++i) {
            y -= 13;
            spans.push_back(make_span("a full line of the manual's prose across the page", 72, y,
                                      i == 5 ? 120.0f + 60.0f * float(p) : 450.0f));
        }
        y -= 20;
        spans.push_back(make_span("kiln --option value file.pdf", 90, y, 170, 9, "Mono"));
        y -= 8;
    }
    return spans;
}

// A table of `rows` rows with five cells of short numbers.
std::vector<TextSpan> table_page(int rows) {
    std::vector<TextSpan> spans;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 5; ++c)
            spans.push_back(
                make_span("12.50", 50.0f + 100.0f * float(c), 700.0f - 14.0f * float(r), 60));
    return spans;
}

// Rows of boxes are keyed by their rounded tops, worked out from the truncation and its
// fraction: the library's rounding half away from zero, saturated, for every half and its
// neighbours, the edge of exact fractions, and random bit patterns over every magnitude.
TEST(MultiColumnHelpersTest, RoundedRowsAsTheLibraryRoundingGives) {
    const auto by_library = [](float v) {
        if (std::isnan(v)) return int32_t{0};
        const float r = std::round(v);
        if (r >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
        if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(r);
    };
    std::vector<float> vs{0.0f,
                          -0.0f,
                          0.5f,
                          -0.5f,
                          0.49999997f,
                          -0.49999997f,
                          8388607.5f,
                          -8388607.5f,
                          8388608.0f,
                          -8388608.0f,
                          2147483520.0f,
                          3e9f,
                          -3e9f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
    for (int k = -2000; k <= 2000; ++k) {
        const float half = float(k) + 0.5f;
        for (const float v : {half, std::nextafter(half, -1e9f), std::nextafter(half, 1e9f)})
            vs.push_back(v);
    }
    std::mt19937 random(9);
    for (int k = 0; k < 200000; ++k) vs.push_back(std::bit_cast<float>(uint32_t(random())));
    for (const float v : vs)
        ASSERT_EQ(pdf_kiln::layout::detail::round_to_i32(v), by_library(v)) << v;
}

TEST(MultiColumnPageTest, ArticlesInColumnsAreMultiColumn) {
    // A handful of lines is enough when the projection shows one clean gap.
    EXPECT_TRUE(is_multi_column_page(two_columns(3)));
    EXPECT_TRUE(is_multi_column_page(two_columns(30)));
    EXPECT_TRUE(is_multi_column_page(two_columns(30, 6)));

    // Three columns: two projection gaps, so the centre histogram decides.
    std::vector<TextSpan> three;
    add_column(three, 50, 700, 20, 160);
    add_column(three, 230, 700, 20, 160);
    add_column(three, 410, 700, 20, 160);
    EXPECT_TRUE(is_multi_column_page(three));
}

TEST(MultiColumnPageTest, SingleColumnsAndTablesAreNot) {
    EXPECT_FALSE(is_multi_column_page(manual_page()));
    EXPECT_FALSE(is_multi_column_page(table_page(20)));
    EXPECT_FALSE(is_multi_column_page({}));

    // Few spans side by side but not beside each other in height: the left block is above
    // the right one.
    std::vector<TextSpan> stacked;
    add_column(stacked, 50, 700, 3, 230);
    add_column(stacked, 310, 500, 3, 230);
    EXPECT_FALSE(is_multi_column_page(stacked));
}

TEST(MultiColumnPageTest, AGapTwoLinesLeaveIsNoGutter) {
    // Two rows of a label and its value, each word a span of its own: a clean gap, but only
    // two lines on each side agree on it.
    const auto rows = [](int n) {
        std::vector<TextSpan> spans;
        for (int i = 0; i < n; ++i) {
            const float y = 700.0f - 14.0f * float(i);
            spans.push_back(make_span("With", 50, y, 25));
            spans.push_back(make_span("Kashida:", 78, y, 45));
            spans.push_back(make_span("first", 260, y, 30));
            spans.push_back(make_span("second", 293, y, 40));
        }
        return spans;
    };
    EXPECT_FALSE(is_multi_column_page(rows(2)));
    EXPECT_TRUE(is_multi_column_page(rows(3)));
}

TEST(MultiColumnPageTest, HeadingsAboveAndAcrossTheGutter) {
    // A title wider than 0.6 of the text is left out of the projection.
    std::vector<TextSpan> titled = two_columns(3);
    titled.push_back(make_span("A Title Running Across Both Columns", 50, 730, 490, 18));
    EXPECT_TRUE(is_multi_column_page(titled));

    // A narrower heading over the gutter hides the gap from the projection; with few spans
    // nothing else can answer yes.
    std::vector<TextSpan> bridged = two_columns(3);
    bridged.push_back(make_span("Section heading", 200, 730, 250, 14));
    EXPECT_FALSE(is_multi_column_page(bridged));

    // With full columns the line starts still form two separate peaks.
    std::vector<TextSpan> full = two_columns(20, 6);
    full.push_back(make_span("Section heading", 200, 730, 250, 14));
    EXPECT_TRUE(is_multi_column_page(full));
}

TEST(MultiColumnPageTest, StraySpansAndBadNumbersDoNotDecide) {
    // A span far off the page neither sizes a histogram nor hides the columns.
    std::vector<TextSpan> far = two_columns(20, 6);
    far.push_back(make_span("stray", -1e30f, 400, 10));
    EXPECT_TRUE(is_multi_column_page(far));

    std::vector<TextSpan> three;
    add_column(three, 50, 700, 20, 160);
    add_column(three, 230, 700, 20, 160);
    add_column(three, 410, 700, 20, 160);
    three.push_back(make_span("page 7", 10000, 700, 40));
    EXPECT_TRUE(is_multi_column_page(three));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<TextSpan> broken = manual_page();
    broken.push_back(make_span("nan", nan, nan, nan));
    broken.push_back(make_span("inf", inf, -inf, inf));
    broken.push_back(make_span("huge", 3e38f, 3e38f, 3e38f));
    EXPECT_FALSE(is_multi_column_page(broken));
}

// Rows of two pieces split at x 260 (gap 250 to 270), `chars` characters per piece.
std::vector<TextSpan> gutter_rows(int rows, int chars) {
    std::vector<TextSpan> spans;
    const std::string text(size_t(chars), 'x');
    for (int r = 0; r < rows; ++r) {
        const float y = 700.0f - 14.0f * float(r);
        spans.push_back(make_span(text, 50, y, 200));
        spans.push_back(make_span(text, 270, y, 200));
    }
    return spans;
}

TEST(ConsistentRowGutterTest, SixteenRowsSupportAGutter) {
    EXPECT_TRUE(has_consistent_row_gutter(260, gutter_rows(16, 30)));
    EXPECT_FALSE(has_consistent_row_gutter(260, gutter_rows(15, 30)));
    // Spans centred more than 5000 from the median take no part.
    std::vector<TextSpan> with_outlier = gutter_rows(16, 30);
    with_outlier.push_back(make_span("far", 9000, 500, 50));
    EXPECT_TRUE(has_consistent_row_gutter(260, with_outlier));
}

TEST(ConsistentRowGutterTest, ProseRowsNeedMostGapsAtTheGutter) {
    std::vector<TextSpan> spans = gutter_rows(16, 30);
    // Fourteen more rows with their gap near x 120: 16 of 30 midpoints is too few.
    for (int r = 0; r < 14; ++r)
        for (const auto& [x, w] : {std::pair{50.0f, 50.0f}, std::pair{140.0f, 330.0f}})
            spans.push_back(make_span(std::string(30, 'y'), x, 400.0f - 14.0f * float(r), w));
    EXPECT_FALSE(has_consistent_row_gutter(260, spans));
}

TEST(ConsistentRowGutterTest, ShortRowsWithManyGapsAreATable) {
    EXPECT_TRUE(has_consistent_row_gutter(260, gutter_rows(16, 8)));

    std::vector<TextSpan> table;
    for (int r = 0; r < 16; ++r) {
        const float y = 700.0f - 14.0f * float(r);
        // Gaps of 20, 40 and 20: the widest sits mid-page, but every row has three.
        for (const auto& [x, w] : {std::pair{50.0f, 100.0f}, std::pair{170.0f, 80.0f},
                                   std::pair{290.0f, 100.0f}, std::pair{410.0f, 60.0f}})
            table.push_back(make_span("1234", x, y, w));
    }
    EXPECT_FALSE(has_consistent_row_gutter(260, table));
}

TEST(MultiColumnHelpersTest, LeftEdgeAlignmentShareAndMidlineCount) {
    std::vector<TextSpan> spans;
    for (const float x : {50.0f, 52.0f, 54.0f, 100.0f, 200.0f})
        spans.push_back(make_span("left", x, 500, 10));
    spans.push_back(make_span("right", 400, 500, 10));
    spans.push_back(make_span("outlier", -9000, 500, 10));
    const float median = 100, midline = 300;
    EXPECT_FLOAT_EQ(left_edge_alignment_share(spans, median, midline, ColumnSide::Left, 4.0f),
                    0.6f);
    EXPECT_FLOAT_EQ(left_edge_alignment_share(spans, median, midline, ColumnSide::Right, 4.0f),
                    1.0f);
    EXPECT_FLOAT_EQ(left_edge_alignment_share(spans, median, 0, ColumnSide::Left, 4.0f), 0.0f);
    EXPECT_EQ(count_left_of_midline(spans, median, midline), 5u);
}

} // namespace
