#include "layout/beside_tables.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using pdf_kiln::layout::is_single_column_beside_tables;
using pdf_kiln::layout::TextSpan;
using pdf_kiln::pipeline::PageRect;

// The fields of a detected table that the test reads.
struct Table {
    std::optional<PageRect> bbox;
};

bool single(const std::vector<TextSpan>& spans, const std::vector<Table>& tables = {}) {
    return is_single_column_beside_tables(spans, tables);
}

// Ten rows 20 apart; the first `at_72` start at x 72, the rest at x 320.
std::vector<TextSpan> rows_at(int at_72) {
    std::vector<TextSpan> spans;
    for (int r = 0; r < 10; ++r)
        spans.push_back(
            make_span("text", r < at_72 ? 72.0f : 320.0f, 700.0f - 20.0f * float(r), 100));
    return spans;
}

TEST(SingleColumnBesideTablesTest, LargestLeftEdgeClusterDecides) {
    EXPECT_TRUE(single(rows_at(7)));  // 7 of 10 ≥ 7.0
    EXPECT_FALSE(single(rows_at(6))); // 6 of 10
    // Edges within 12 of each other chain into one cluster.
    std::vector<TextSpan> ragged = rows_at(6);
    for (size_t i = 6; i < 10; ++i) ragged[i].x = 72.0f + 11.0f * float(i - 5);
    EXPECT_TRUE(single(ragged));
}

TEST(SingleColumnBesideTablesTest, TooLittleOutsideTextIsSingleColumn) {
    std::vector<TextSpan> seven = rows_at(0);
    seven.resize(7);
    EXPECT_TRUE(single(seven));

    // Eight spans in five two-unit rows.
    std::vector<TextSpan> five_rows;
    for (int i = 0; i < 8; ++i)
        five_rows.push_back(
            make_span("t", i % 2 ? 320.0f : 72.0f, 700.0f - 20.0f * float(i % 5), 50));
    EXPECT_TRUE(single(five_rows));

    // Everything inside a table box.
    EXPECT_TRUE(single(rows_at(5), {{PageRect{50, 450, 500, 270}}}));
}

TEST(SingleColumnBesideTablesTest, TablesRemoveTheirTextAndTheirCaption) {
    // Prose at x 72 on ten rows; a table at x 300..500, y 400..500 with a cell column at
    // x 320 that would otherwise make a second column.
    std::vector<TextSpan> spans = rows_at(10);
    for (int r = 0; r < 6; ++r)
        spans.push_back(make_span("cell", 320, 405.0f + 15.0f * float(r), 50));
    const Table table{PageRect{300, 400, 200, 100}};
    EXPECT_FALSE(single(spans));
    EXPECT_TRUE(single(spans, {table}));
    EXPECT_FALSE(single(spans, {Table{}})); // a table without a box removes nothing

    // A caption centred 10 above the table counts as inside, 15 above as outside.
    for (const auto& [above, inside] : {std::pair{10.0f, true}, std::pair{15.0f, false}}) {
        std::vector<TextSpan> page = rows_at(7);
        page.push_back(make_span("Table 1", 320, 500.0f + above - 5.0f, 60));
        // Eleven rows now: 7 of 11 is below 0.7 unless the caption is left out.
        EXPECT_EQ(single(page, {table}), inside) << above;
    }
}

TEST(SingleColumnBesideTablesTest, SpansThatNeverCount) {
    std::vector<TextSpan> spans = rows_at(7);
    for (int r = 0; r < 4; ++r) {
        spans.push_back(make_span("wide", 320, 300.0f - 20.0f * float(r), 0));
        spans.push_back(make_span(" \t", 320, 300.0f - 20.0f * float(r), 40));
    }
    EXPECT_TRUE(single(spans));

    // Two spans on one two-unit row give one value, the smaller x.
    std::vector<TextSpan> pairs = rows_at(7);
    for (size_t i = 0; i < 7; ++i) pairs.push_back(make_span("more", 400, pairs[i].y + 0.4f, 40));
    EXPECT_TRUE(single(pairs));
}

} // namespace
