/*
 * Checks the table value types, the plain text made from them and the detection settings. The copy
 * test and the formatting test both start from the two-by-two table of header_table, which builds
 * a fresh one on each call, so a test can change its table without affecting another. The settings
 * test pins the defaults first and then the loosening applied for the text fallback.
 */
#include "structure/extracted_table.hpp"

#include <gtest/gtest.h>

#include "structure/table_text.hpp"

namespace pdf_kiln::structure {
namespace {

ExtractedTable header_table() {
    ExtractedTable t;
    t.column_count = 2;
    t.bbox = TableRect{10, 20, 200, 40};
    t.has_header = true;
    TableRow head;
    head.is_header = true;
    // The header text is held twice, in the cell and in its styled span, so a test can drop the
    // span and still expect the text.
    extractors::TextSpan name;
    name.text = "Name";
    name.font_weight = 700;
    head.cells.resize(2);
    head.cells[0].text = "Name";
    head.cells[0].spans = {name};
    head.cells[0].is_header = true;
    head.cells[1].text = "Qty";
    head.cells[1].is_header = true;
    TableRow body;
    body.cells.resize(2);
    body.cells[0].text = "Pen";
    body.cells[0].mcids = {4};
    body.cells[0].rowspan = 2;
    body.cells[1].text = "2";
    body.cells[1].bbox = TableRect{110, 20, 100, 20};
    t.rows = {head, body};
    return t;
}

TEST(ExtractedTable, CellsDefaultToOneByOneWithoutBoxOrHeader) {
    const TableCell cell;
    EXPECT_EQ(cell.colspan, 1u);
    EXPECT_EQ(cell.rowspan, 1u);
    EXPECT_FALSE(cell.bbox.has_value());
    EXPECT_FALSE(cell.is_header);
    EXPECT_TRUE(cell.spans.empty());
    const ExtractedTable empty;
    EXPECT_EQ(empty.column_count, 0u);
    EXPECT_FALSE(empty.has_header);
    EXPECT_FALSE(TableRow{}.is_header);
}

TEST(ExtractedTable, CopiesAreIndependent) {
    const ExtractedTable original = header_table();
    ExtractedTable copy = original;
    ASSERT_EQ(copy, original);
    // The edits reach each level of nesting: cell, span, mcid list, row and row list. The last row
    // is removed only after its own edits, as rows[1] is gone afterwards.
    copy.rows[0].cells[0].text = "Changed";
    copy.rows[0].cells[0].spans[0].text = "Changed";
    copy.rows[1].cells[0].mcids.push_back(9);
    copy.rows[1].is_header = true;
    copy.rows.pop_back();
    EXPECT_EQ(original.rows.size(), 2u);
    EXPECT_EQ(original.rows[0].cells[0].text, "Name");
    EXPECT_EQ(original.rows[0].cells[0].spans[0].text, "Name");
    EXPECT_EQ(original.rows[1].cells[0].mcids, std::vector<uint32_t>{4});
    EXPECT_FALSE(original.rows[1].is_header);
}

TEST(ExtractedTable, PlainTextIgnoresHeaderMarksAndSpans) {
    // The header flags and span copies are for the styled outputs; plain text reads the texts.
    ExtractedTable t = header_table();
    // Taken before the loop strips the marks from the same table.
    const std::string with_marks = format_table_as_text(t);
    for (TableRow& row : t.rows) {
        row.is_header = false;
        for (TableCell& cell : row.cells) {
            cell.is_header = false;
            cell.spans.clear();
        }
    }
    t.has_header = false;
    EXPECT_EQ(with_marks, format_table_as_text(t));
    // Pins the layout too, since two equally wrong outputs would pass the comparison above. The
    // first column is as wide as "Name", so "Pen" is followed by one padding space and the two
    // between columns.
    EXPECT_EQ(with_marks, "Name  Qty\nPen   2\n");
}

TEST(TableDetectionConfig, DefaultsAndTextFallbackRelaxation) {
    const TableDetectionConfig d;
    EXPECT_EQ(d.min_cells, 4u);
    EXPECT_EQ(d.min_columns, 2u);
    EXPECT_EQ(d.max_columns, 15u);
    EXPECT_EQ(d.column_tolerance, 15.0f);
    EXPECT_EQ(d.row_tolerance, 2.8f);
    EXPECT_EQ(d.min_row_consistency, 0.3f);
    EXPECT_EQ(d.column_merge_distance, 25.0f);
    EXPECT_EQ(d.region_gap, 20.0f);
    EXPECT_FALSE(d.prefer_text.has_value());
    EXPECT_FALSE(d.allow_text.has_value());
    EXPECT_TRUE(d.enabled);

    struct Case {
        size_t max_columns;
        float column_tolerance, column_merge_distance;
        size_t want_max;
        float want_tolerance, want_merge;
    };
    // Columns: max_columns rises to at least 25, column_tolerance drops to at most 10 and
    // column_merge_distance rises to at least 30. Settings already past these bounds, such as 40,
    // 4 and 50, come back unchanged.
    const Case cases[] = {
        {15, 15.0f, 25.0f, 25, 10.0f, 30.0f}, // the defaults loosen
        {40, 4.0f, 50.0f, 40, 4.0f, 50.0f},   // looser settings stay
        {25, 10.0f, 30.0f, 25, 10.0f, 30.0f}, // exactly at the bounds
    };
    for (const Case& c : cases) {
        TableDetectionConfig in;
        in.max_columns = c.max_columns;
        in.column_tolerance = c.column_tolerance;
        in.column_merge_distance = c.column_merge_distance;
        // These differ from the defaults, 4 and unset, so a result built from defaults instead of
        // from the input would be noticed.
        in.min_cells = 7;
        in.prefer_text = false;
        const TableDetectionConfig out = relaxed_for_text_fallback(in);
        EXPECT_EQ(out.max_columns, c.want_max);
        EXPECT_EQ(out.column_tolerance, c.want_tolerance);
        EXPECT_EQ(out.column_merge_distance, c.want_merge);
        EXPECT_TRUE(out.text_fallback);
        EXPECT_EQ(out.min_cells, 7u);
        EXPECT_EQ(out.prefer_text, std::optional<bool>(false));
        EXPECT_EQ(out.row_tolerance, in.row_tolerance);
    }
}

} // namespace
} // namespace pdf_kiln::structure
