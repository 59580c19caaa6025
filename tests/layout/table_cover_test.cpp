#include "layout/table_cover.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using namespace pdf_kiln::layout;
using pdf_kiln::structure::TableCell;
using pdf_kiln::structure::TableRow;

ExtractedTable one_cell(std::string text, std::optional<TableRect> cell,
                        std::optional<TableRect> box = std::nullopt,
                        std::vector<uint32_t> mcids = {}) {
    ExtractedTable t;
    t.column_count = 1;
    t.bbox = box;
    TableRow row;
    TableCell c;
    c.text = std::move(text);
    c.mcids = std::move(mcids);
    c.bbox = cell;
    row.cells.push_back(std::move(c));
    t.rows.push_back(std::move(row));
    return t;
}

TEST(TableCoverTest, MarkedContentIdsDecideAlone) {
    const std::vector<ExtractedTable> tables{one_cell("x", TableRect{0, 0, 500, 500}, {}, {7})};
    const TableCover cover(tables);
    TextSpan inside = make_span("x", 10, 10, 10);
    EXPECT_FALSE(is_covered_by_table(cover, inside)); // no id: never covered
    TextSpan far = make_span("y", 900, 900, 10);
    far.mcid = 7;
    EXPECT_TRUE(is_covered_by_table(cover, far));
}

TEST(TableCoverTest, CellRectanglesWithTolerance) {
    const std::vector<ExtractedTable> tables{one_cell("cell", TableRect{100, 100, 50, 20})};
    const TableCover cover(tables);
    TextSpan s = make_span("other", 100, 100, 50.05f, 10);
    EXPECT_TRUE(is_covered_by_table(cover, s));
    s.width = 50.2f;
    EXPECT_FALSE(is_covered_by_table(cover, s));
    // Bands 5 and 6 of a span at y 100, height 10, are searched with one band either side.
    const std::vector<TableRect> rects{{0, 144, 500, 10}};
    const std::unordered_map<int32_t, std::vector<size_t>> index{{8, {0}}};
    EXPECT_FALSE(band_has_containing_cell(rects, index, make_span("a", 10, 100, 5), 5));
}

TEST(TableCoverTest, CellTextInsideTableBox) {
    const std::vector<ExtractedTable> tables{
        one_cell(" Total ", std::nullopt, TableRect{0, 0, 200, 100})};
    const TableCover cover(tables);
    EXPECT_TRUE(is_covered_by_table(cover, make_span("Total", 50, 50, 20)));
    EXPECT_FALSE(is_covered_by_table(cover, make_span("Total", 300, 50, 20)));
    EXPECT_FALSE(is_covered_by_table(cover, make_span("Other", 50, 50, 20)));
    EXPECT_FALSE(is_covered_by_table(cover, make_span("  ", 50, 50, 20)));
}

TEST(TableCoverTest, SpansInsideACellAreTakenByItsTable) {
    const std::vector<ExtractedTable> tables{one_cell("x", TableRect{0, 0, 100, 100})};
    const std::vector<TextSpan> spans{make_span("a", 10, 10, 5), make_span("b", 300, 10, 5),
                                      make_span("c", 20, 20, 5)};
    EXPECT_EQ(spans_taken_by_tables(spans, tables), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(spans_taken_by_tables(spans, {}), (std::vector<bool>{false, false, false}));
    // Fewer than ten spans: no side columns at all.
    EXPECT_TRUE(side_spans_in_reference_band(spans).empty());
}

// A row drawn as one span across its cells is in no cell's rectangle: its text, the row's cells
// joined by a space, covers it inside the table's box, so plain text does not print it twice.
TEST(TableCoverTest, ASpanHoldingAWholeRowIsCovered) {
    ExtractedTable t;
    t.column_count = 2;
    t.bbox = TableRect{100, 80, 200, 40};
    for (const auto& [left, right, y] :
         {std::tuple{">>", "(0.932,0.228,0.55)", 100.0f}, std::tuple{">>", "", 90.0f}}) {
        TableRow row;
        for (const auto& [text, x, w] :
             {std::tuple{left, 100.0f, 20.0f}, std::tuple{right, 130.0f, 90.0f}}) {
            TableCell c;
            c.text = text;
            c.bbox = TableRect{x, y, w, 10};
            row.cells.push_back(std::move(c));
        }
        t.rows.push_back(std::move(row));
    }
    const std::vector<ExtractedTable> tables{t};
    const TableCover cover(tables);
    EXPECT_TRUE(is_covered_by_table(cover, make_span(">> (0.932,0.228,0.55)", 100, 100, 120)));
    EXPECT_TRUE(is_covered_by_table(cover, make_span(">>", 100, 90, 120))); // an empty cell
    EXPECT_FALSE(is_covered_by_table(cover, make_span("(0.932,0.228,0.55) >>", 100, 100, 120)));
    EXPECT_FALSE(is_covered_by_table(cover, make_span(">> (0.932,0.228,0.55)", 400, 100, 120)));
}

} // namespace

// A span holding one line of a wrapped cell is taken when its centre lies in that cell, even with
// glyphs reaching past the cell's rules; other parts of a cell's text are not.
TEST(TableCoverTest, ALineOfAWrappedCellInsideTheCellIsCovered) {
    ExtractedTable t =
        one_cell("10192\n(2011)", TableRect{400, 690, 100, 34}, TableRect{0, 600, 500, 200});
    TableCell other;
    other.text = "Brussels";
    other.bbox = TableRect{200, 690, 100, 34};
    t.rows[0].cells.push_back(std::move(other));
    const std::vector<ExtractedTable> tables{t};
    const TableCover cover(tables);
    const struct {
        const char* text;
        float x, y, width, height;
        bool covered;
    } cases[] = {
        {"10192", 403, 710, 39, 16.5f, true},          // the first line, its top past the cell's
        {" (2011) ", 403, 693, 40, 13, true},          // the second line, inside anyway
        {"Bruss", 203, 710, 40, 16.5f, false},         // a piece of the other cell's word
        {"1019", 403, 710, 39, 16.5f, false},          // a piece of a line
        {"10192", 203, 710, 39, 16.5f, false},         // in a cell whose text does not hold it
        {"10192", 403, 760, 39, 16.5f, false},         // in the table, outside the cell
        {"10192 (2011)", 403, 700, 100, 16.5f, false}, // not the cell's text as written
        {" ", 403, 710, 39, 16.5f, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_covered_by_table(cover, make_span(c.text, c.x, c.y, c.width, c.height)),
                  c.covered)
            << c.text << " at " << c.x << "," << c.y;
}
