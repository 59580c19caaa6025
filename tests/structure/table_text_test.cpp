#include "structure/table_text.hpp"

#include <gtest/gtest.h>

#include "layout/span_fixture.hpp"

namespace {

using namespace pdf_kiln::structure;

ExtractedTable table(std::vector<std::vector<std::string>> rows, uint32_t columns) {
    ExtractedTable t;
    t.column_count = columns;
    for (auto& r : rows) {
        TableRow row;
        for (auto& text : r) {
            TableCell cell;
            cell.text = text;
            row.cells.push_back(std::move(cell));
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

TEST(FormatTableAsTextTest, PadsAlignsAndTrims) {
    EXPECT_EQ(format_table_as_text(table({{"Apple", "12"}, {"Kiwi", "7"}}, 2)),
              "Apple  12\nKiwi    7\n");
    EXPECT_EQ(format_table_as_text(table({{"Fruit", "Qty"}, {"Kiwi", "7"}}, 2)),
              "Fruit  Qty\nKiwi   7\n");
    // Currency, percent and brackets are read through; "n/a" makes the column text.
    EXPECT_EQ(format_table_as_text(table({{"a", "$1,200.50"}, {"b", "(35%)"}}, 2)),
              "a   $1,200.50\nb       (35%)\n");
    EXPECT_EQ(format_table_as_text(table({{"a", "$1,200.50"}, {"b", "n/a"}}, 2)),
              "a   $1,200.50\nb   n/a\n");
    EXPECT_EQ(format_table_as_text(table({{"a", "-"}, {"bb", "1"}}, 2)), "a   -\nbb  1\n");
    // Trailing empty columns are left out; all-empty tables give nothing.
    EXPECT_EQ(format_table_as_text(table({{"x", "", ""}}, 3)), "x\n");
    EXPECT_EQ(format_table_as_text(table({{" ", ""}}, 2)), "");
    EXPECT_EQ(format_table_as_text(table({}, 2)), "");
    EXPECT_EQ(format_table_as_text(table({{"x"}}, 0)), "");
}

TEST(FormatTableAsTextTest, SpanningCellsAndLongCells) {
    ExtractedTable t = table({{"Fruit", "Qty", "Z"}, {"Spanning", "q"}}, 3);
    t.rows[1].cells[0].colspan = 2;
    // Widths 5, 3, 2; the spanning cell fills 5 + 3 + 2 = 10.
    EXPECT_EQ(format_table_as_text(t), "Fruit  Qty  Z\nSpanning    q\n");

    // A cell far longer than 65,535 characters widens its column without wrapping the width.
    const std::string huge(70000, 'w');
    const std::string text = format_table_as_text(table({{huge, "1"}, {"a", "2"}}, 2));
    EXPECT_EQ(text, huge + "   1\na" + std::string(69999, ' ') + "   2\n");
}

TEST(FormatTableAsTextTest, RowsUnderATallCellKeepTheirColumns) {
    // "Tall" covers the first column of the next row too: that row's cells stay in columns
    // 2 and 3, and the covered position is blank.
    ExtractedTable t = table({{"Key", "Qty", "Note"}, {"Tall", "xx", "ok"}, {"y", "fine"}}, 3);
    t.rows[1].cells[0].rowspan = 2;
    EXPECT_EQ(format_table_as_text(t), "Key   Qty  Note\nTall  xx   ok\n      y    fine\n");
    // Covering the middle column: the third cell stays in the third column.
    ExtractedTable mid = table({{"a", "b", "c"}, {"d", "tall", "f"}, {"g", "i"}}, 3);
    mid.rows[1].cells[1].rowspan = 2;
    EXPECT_EQ(format_table_as_text(mid), "a   b     c\nd   tall  f\ng         i\n");
}

TEST(CellSpanTextTest, SplitsNumbersJoinedAcrossColumns) {
    auto span = [](std::string text, float width, size_t widths) {
        auto s = kiln_test::make_span(std::move(text), 0, 0, width, 10);
        s.char_widths.assign(widths, 24.0f / 5.0f);
        return s;
    };
    EXPECT_EQ(cell_span_text(span("12.50", 40, 5)), "12 50");
    EXPECT_EQ(cell_span_text(span("12.50", 30, 5)), "12.50");
    EXPECT_EQ(cell_span_text(span("12.50", 30, 4)), "12 50");
    EXPECT_EQ(cell_span_text(span(".50", 40, 3)), " 50");
    for (const char* same : {"1.2.3", "a1.5", "12.", "1250"})
        EXPECT_EQ(cell_span_text(span(same, 90, 2)), same);
}

} // namespace
