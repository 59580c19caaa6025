/*
 * Builds small synthetic pages and checks whether two columns set side by side are reordered into
 * one column after the other. The page builder returns its spans in reading position, the state in
 * which the reordering receives them, and the tests then compare texts only. One test expects the
 * whole left column before the right one; the other expects the order to stay exactly as it was.
 */
#include "layout/side_by_side_columns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "layout/reading_position.hpp"
#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using kiln_test::span_texts;
using pdf_kiln::extractors::TextSpan;
using pdf_kiln::layout::read_side_by_side_columns;
using pdf_kiln::layout::sort_by_reading_position;
using Texts = std::vector<std::string>;

// A line across the page, `rows` rows of a left and a right column whose baselines start
// together and move apart by `drift` points a row, and a line across the page below.
std::vector<TextSpan> columns_between_lines(int rows, float drift, float left_width = 150,
                                            const char* left = "left entry number {}",
                                            const char* right = "right entry number {}") {
    std::vector<TextSpan> spans{make_span("a line across the whole page above", 90, 700, 430)};
    for (int i = 0; i < rows; ++i) {
        // With the default width the left piece ends at 240, 80 units short of the right one at
        // 320. At a drift of 0.25 the eighth right piece lies 7 * 0.25 = 1.75 above its left
        // neighbour.
        const float y = 680.0f - 12.0f * float(i);
        spans.push_back(make_span(fmt::format(fmt::runtime(left), i), 90, y, left_width));
        spans.push_back(
            make_span(fmt::format(fmt::runtime(right), i), 320, y + drift * float(i), 150));
    }
    spans.push_back(
        make_span("a line across the whole page below", 90, 670.0f - 12.0f * rows, 430));
    sort_by_reading_position(spans);
    return spans;
}

Texts column_order(int rows) {
    Texts t{"a line across the whole page above"};
    for (int i = 0; i < rows; ++i) t.push_back(fmt::format("left entry number {}", i));
    for (int i = 0; i < rows; ++i) t.push_back(fmt::format("right entry number {}", i));
    t.push_back("a line across the whole page below");
    return t;
}

TEST(SideBySideColumnsTest, TwoFlowsAtPitchesOfTheirOwnAreReadColumnByColumn) {
    // The sign matters: with 0.25 the right column is set tighter than the left, with -0.3 looser,
    // and both must be recognised.
    for (const float drift : {0.25f, -0.3f}) {
        auto spans = columns_between_lines(8, drift);
        read_side_by_side_columns(spans);
        EXPECT_EQ(span_texts(spans), column_order(8)) << drift;
    }
}

TEST(SideBySideColumnsTest, RowsThatAreNotTwoFlowsKeepTheirOrder) {
    struct Case {
        const char* what;
        std::vector<TextSpan> spans;
    } cases[] = {
        {"the cells of a table share their baselines", columns_between_lines(8, 0)},
        {"too few rows to tell a drift", columns_between_lines(4, 0.25f)},
        {"short pieces, as of a formula or a figure",
         columns_between_lines(8, 0.25f, 10, "x{}", "y{}")},
        {"a line crossing the gutter in every row", columns_between_lines(8, 0.25f, 260)},
    };
    // Offsets that jump back and forth: cells set each to its own height.
    std::vector<TextSpan> jumping = columns_between_lines(8, 0);
    // Each offset is 0.8 up or down whatever the row, so no steady drift builds up as it does in
    // the builder.
    for (size_t i = 0; i < jumping.size(); ++i)
        if (jumping[i].x == 320) jumping[i].y += (i % 4 == 0) ? 0.8f : -0.8f;
    // The baselines have just changed, so the spans must be sorted again before they are handed
    // over.
    sort_by_reading_position(jumping);
    for (Case& c : cases) {
        const Texts before = span_texts(c.spans);
        read_side_by_side_columns(c.spans);
        EXPECT_EQ(span_texts(c.spans), before) << c.what;
    }
    const Texts before = span_texts(jumping);
    read_side_by_side_columns(jumping);
    EXPECT_EQ(span_texts(jumping), before) << "jumping offsets";
}

} // namespace
