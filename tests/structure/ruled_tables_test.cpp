// The ruled-table detector phase by phase: cells from rules, grids from cells, spans into grid
// positions, row clean-up, joining stacked tables and cutting at separator rules.
#include "structure/ruled_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace pdf_kiln::structure {
namespace {

using extractors::PathSegment;
using extractors::TextSpan;
using extractors::VectorPath;

std::vector<RulingLine> rules(std::initializer_list<RulingLine> l) {
    return l;
}

TextSpan word(std::string text, float cx, float cy, float w = 10, float h = 8) {
    TextSpan s;
    s.text = std::move(text);
    s.x = cx - w / 2;
    s.y = cy - h / 2;
    s.width = w;
    s.height = h;
    s.font_size = h;
    return s;
}

VectorPath hline(float y, float x0, float x1) {
    VectorPath p;
    p.segments = {PathSegment::move_to(x0, y), PathSegment::line_to(x1, y)};
    p.bbox = {x0, y, x1 - x0, 0};
    return p;
}

VectorPath vline(float x, float y0, float y1) {
    VectorPath p;
    p.segments = {PathSegment::move_to(x, y0), PathSegment::line_to(x, y1)};
    p.bbox = {x, y0, 0, y1 - y0};
    return p;
}

// A full grid over the given boundaries.
std::vector<VectorPath> grid_paths(const std::vector<float>& xs, const std::vector<float>& ys) {
    std::vector<VectorPath> out;
    for (const float y : ys) out.push_back(hline(y, xs.front(), xs.back()));
    for (const float x : xs) out.push_back(vline(x, ys.front(), ys.back()));
    return out;
}

std::vector<std::vector<std::string>> texts(const ExtractedTable& t) {
    std::vector<std::vector<std::string>> out;
    for (const TableRow& r : t.rows) {
        auto& row = out.emplace_back();
        for (const TableCell& c : r.cells) row.push_back(c.text);
    }
    return out;
}

TEST(RuledCells, CompleteGridGivesEveryCellBottomRowFirst) {
    const auto h = rules({{100, 50, 250}, {120, 50, 250}, {140, 50, 250}, {160, 50, 250}});
    const auto v = rules({{50, 100, 160}, {100, 100, 160}, {150, 100, 160}, {250, 100, 160}});
    const auto cells = find_ruled_cells(h, v);
    ASSERT_EQ(cells.size(), 9u);
    EXPECT_EQ(cells[0], (CellBox{50, 100, 100, 120}));
    EXPECT_EQ(cells[2], (CellBox{150, 100, 250, 120}));
    EXPECT_EQ(cells[8], (CellBox{150, 140, 250, 160}));
}

TEST(RuledCells, RulesMeetWithinThreePoints) {
    // The right-hand rule stops `gap` short of the top rule: within 3 pt the corner is there
    // and the right cell exists; beyond, only the left cell has four corners.
    for (const auto& [gap, count] : std::vector<std::pair<float, size_t>>{{2.5f, 2}, {3.5f, 1}}) {
        const auto h = rules({{0, 0, 300}, {100, 0, 300}});
        const auto v = rules({{0, 0, 100}, {100, 0, 100}, {300, 0, 100 - gap}});
        EXPECT_EQ(find_ruled_cells(h, v).size(), count) << gap;
    }
}

TEST(RuledCells, MissingMiddleRuleWidensTheLowestRow) {
    // Two columns; the middle rule runs from the second horizontal rule upwards.
    const auto h = rules({{0, 0, 200}, {20, 0, 200}, {40, 0, 200}});
    const auto v = rules({{0, 0, 40}, {100, 20, 40}, {200, 0, 40}});
    const auto cells = find_ruled_cells(h, v);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0], (CellBox{0, 0, 200, 20}));
    EXPECT_EQ(cells[1], (CellBox{0, 20, 100, 40}));
    EXPECT_EQ(cells[2], (CellBox{100, 20, 200, 40}));
}

TEST(RuledCells, HeaderSpanningBothColumnsGetsNoCell) {
    const auto h = rules({{0, 0, 200}, {20, 0, 200}, {40, 0, 200}});
    const auto v = rules({{0, 0, 40}, {100, 0, 20}, {200, 0, 40}});
    const auto cells = find_ruled_cells(h, v);
    EXPECT_EQ(cells, (std::vector<CellBox>{{0, 0, 100, 20}, {100, 0, 200, 20}}));
}

TEST(RuledCells, FewCrossingsUseTheBandFallback) {
    // Three rules each way meeting in three points only.
    const auto h = rules({{0, 0, 10}, {50, 45, 55}, {100, 95, 105}});
    const auto v = rules({{0, -5, 5}, {50, 45, 55}, {100, 95, 105}});
    const auto cells = find_ruled_cells(h, v);
    EXPECT_EQ(cells.size(), 4u); // the full grid of 3 × 3 coordinates
}

TEST(RuledCells, NearbyCrossingsCountOnce) {
    // Crossings 2 pt apart in x and y are one point: two rules each way give one cell only when
    // four distinct points remain.
    const auto h = rules({{0, 0, 100}, {2, 0, 100}, {50, 0, 100}});
    const auto v = rules({{0, 0, 50}, {2, 0, 50}, {100, 0, 50}});
    EXPECT_EQ(find_ruled_cells(h, v), (std::vector<CellBox>{{0, 0, 100, 50}}));
}

TEST(RuledGrids, GroupsBySharedEdges) {
    TableDetectionConfig config;
    // Two tables far apart: the lower one comes first as its cells come first.
    std::vector<CellBox> cells{{0, 0, 50, 20},      {50, 0, 100, 20},  {0, 20, 50, 40},
                               {50, 20, 100, 40},   {0, 200, 60, 220}, {60, 200, 120, 220},
                               {120, 200, 180, 220}};
    auto grids = group_ruled_cells(cells, config);
    ASSERT_EQ(grids.size(), 2u);
    EXPECT_EQ(grids[0].column_count, 2u);
    EXPECT_EQ(grids[0].row_bounds, (std::vector<float>{0, 20, 40}));
    EXPECT_EQ(grids[1].column_count, 3u);

    // Stacked 2 pt apart with the same columns: one grid.
    grids = group_ruled_cells(
        std::vector<CellBox>{{0, 0, 50, 20}, {50, 0, 100, 20}, {0, 22, 50, 40}, {50, 22, 100, 40}},
        config);
    ASSERT_EQ(grids.size(), 1u);

    // A single box has one column and is dropped.
    EXPECT_TRUE(group_ruled_cells(std::vector<CellBox>{{0, 0, 50, 20}}, config).empty());

    // A header over three cells touches them only partly: it is its own one-column group.
    grids = group_ruled_cells(
        std::vector<CellBox>{{0, 0, 30, 20}, {30, 0, 60, 20}, {60, 0, 90, 20}, {0, 20, 90, 40}},
        config);
    ASSERT_EQ(grids.size(), 1u);
    EXPECT_EQ(grids[0].cells.size(), 3u);

    // Boundaries 0, 49, 51, 100 give two columns.
    grids = group_ruled_cells(std::vector<CellBox>{{0, 0, 49, 20}, {51, 0, 100, 20}}, config);
    ASSERT_EQ(grids.size(), 1u);
    EXPECT_EQ(grids[0].col_bounds, (std::vector<float>{0, 49, 100}));
}

TEST(RuledGrids, DenseCrossingRulesGiveOneGridOfEveryCell) {
    // Rules crossing every 4 pt, as on a page of graph paper: every cell is found once, they
    // form one grid whose bounds are the rules, and a grid wider than the column limit is
    // dropped, however many cells it holds.
    TableDetectionConfig config;
    config.max_columns = 100;
    for (const int n : {12, 40}) {
        std::vector<RulingLine> h, v;
        const float extent = 4.0f * float(n - 1);
        for (int i = 0; i < n; ++i) {
            h.push_back({4.0f * float(i), 0, extent});
            v.push_back({4.0f * float(i), 0, extent});
        }
        const std::vector<CellBox> cells = find_ruled_cells(h, v);
        ASSERT_EQ(cells.size(), size_t((n - 1) * (n - 1))) << n;
        EXPECT_EQ(cells.front(), (CellBox{0, 0, 4, 4})) << n;
        EXPECT_EQ(cells.back(), (CellBox{extent - 4, extent - 4, extent, extent})) << n;
        const auto grids = group_ruled_cells(cells, config);
        ASSERT_EQ(grids.size(), 1u) << n;
        EXPECT_EQ(grids[0].column_count, size_t(n - 1)) << n;
        EXPECT_EQ(grids[0].cells.size(), cells.size()) << n;
        std::vector<float> bounds;
        for (int i = 0; i < n; ++i) bounds.push_back(4.0f * float(i));
        EXPECT_EQ(grids[0].col_bounds, bounds) << n;
        EXPECT_EQ(grids[0].row_bounds, bounds) << n;
        EXPECT_TRUE(group_ruled_cells(cells, TableDetectionConfig{}).empty() == (n - 1 > 15))
            << n;
    }
}

TEST(RuledGrids, ColumnLimits) {
    TableDetectionConfig config;
    for (const size_t columns : {15u, 16u}) {
        std::vector<CellBox> cells;
        for (size_t c = 0; c < columns; ++c)
            cells.push_back({float(c * 10), 0, float(c * 10 + 10), 20});
        EXPECT_EQ(group_ruled_cells(cells, config).size(), columns == 15 ? 1u : 0u) << columns;
    }
}

RuledGrid two_by_two() {
    RuledGrid g;
    g.cells = {{0, 0, 100, 20}, {100, 0, 200, 20}, {0, 20, 100, 40}, {100, 20, 200, 40}};
    g.col_bounds = {0, 100, 200};
    g.row_bounds = {0, 20, 40};
    g.column_count = 2;
    return g;
}

// Where one span lands: (output row, column) of the cell holding it, or (-1, -1).
std::pair<int, int> placed(const RuledGrid& g, const TextSpan& s) {
    const auto rows = fill_ruled_grid(g, std::vector{s}, TableDetectionConfig{});
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].cells.size(); ++c)
            if (!rows[r].cells[c].text.empty()) return {int(r), int(c)};
    return {-1, -1};
}

TEST(FillRuledGrid, PlacesSpansByTheirCentres) {
    const RuledGrid g = two_by_two(); // output row 0 is the upper grid row (20 to 40)
    const std::vector<std::pair<TextSpan, std::pair<int, int>>> cases{
        {word("top-left", 50, 30), {0, 0}},
        {word("low-right", 150, 10), {1, 1}},
        {word("2pt-below", 50, -2), {1, 0}},
        {word("4pt-below", 50, -4), {-1, -1}},
        {word("on-the-line", 150, 20), {1, 1}},        // the lower row wins
        {word("on-the-column-line", 100, 30), {0, 0}}, // the left column wins
    };
    for (const auto& [span, where] : cases) EXPECT_EQ(placed(g, span), where) << span.text;
    const auto rows = fill_ruled_grid(g, std::vector{word("x", 50, 30)}, TableDetectionConfig{});
    ASSERT_TRUE(rows[0].cells[1].bbox);
    EXPECT_EQ(*rows[0].cells[1].bbox, (TableRect{100, 20, 100, 20}));
    EXPECT_EQ(rows[0].cells[0].spans.size(), 1u);
    EXPECT_TRUE(rows[0].cells[1].spans.empty());
}

TEST(FillRuledGrid, EmptyGridGivesEmptyCellsWithBoxes) {
    const auto rows = fill_ruled_grid(two_by_two(), {}, TableDetectionConfig{});
    ASSERT_EQ(rows.size(), 2u);
    for (const TableRow& r : rows)
        for (const TableCell& c : r.cells) {
            EXPECT_EQ(c.text, "");
            EXPECT_TRUE(c.bbox);
        }
}

TEST(FillRuledGrid, TextUnderAMergedCellGoesToThatCell) {
    // Top row: one cell over both columns; bottom-left: one cell over both rows... of a 3 × 3
    // grid; every position a merged cell covers hands its text to the merged cell.
    RuledGrid g;
    g.col_bounds = {0, 100, 200, 300};
    g.row_bounds = {0, 20, 40, 60};
    g.column_count = 3;
    g.cells = {{0, 0, 100, 40},
               {100, 0, 200, 20},
               {200, 0, 300, 20},
               {100, 20, 300, 40},
               {0, 40, 300, 60}};
    const std::vector<TextSpan> spans{
        word("Header", 50, 50), word("spanning", 250, 50), // top row, one cell
        word("tall", 50, 10),   word("cell", 50, 30),      // left column, two rows
        word("a", 150, 10),     word("b", 250, 10),
        word("wide", 150, 30),  word("part", 250, 30)};
    const auto rows = fill_ruled_grid(g, spans, TableDetectionConfig{});
    std::string all;
    for (const TableRow& r : rows)
        for (const TableCell& c : r.cells) all += c.text + "|";
    for (const char* w : {"Header", "spanning", "tall", "cell", "a", "b", "wide", "part"})
        EXPECT_NE(all.find(w), std::string::npos) << w << " in " << all;
    // Each merged cell is one cell at its top-left position, with its column and row counts;
    // the positions it covers give no cell.
    std::vector<std::vector<std::tuple<std::string, uint32_t, uint32_t>>> got;
    for (const TableRow& r : rows) {
        auto& row = got.emplace_back();
        for (const TableCell& c : r.cells) row.emplace_back(c.text, c.colspan, c.rowspan);
    }
    EXPECT_EQ(got, (decltype(got){{{"Header spanning", 3, 1}},
                                  {{"cell\ntall", 1, 2}, {"wide part", 2, 1}},
                                  {{"a", 1, 1}, {"b", 1, 1}}}));
    ASSERT_TRUE(rows[1].cells[0].bbox);
    EXPECT_EQ(*rows[1].cells[0].bbox, (TableRect{0, 0, 100, 40}));
}

TEST(FillRuledGrid, ASpreadOverlappingAnotherCellDoesNotMerge) {
    // The lower row's wide cell runs into the corner of the right column's tall cell: only the
    // tall one becomes a merged cell, and no text is lost.
    RuledGrid g;
    g.col_bounds = {0, 100, 200};
    g.row_bounds = {0, 20, 40};
    g.column_count = 2;
    g.cells = {{0, 0, 200, 20}, {100, 0, 200, 40}, {0, 20, 100, 40}};
    const std::vector<TextSpan> spans{word("low", 50, 10), word("right", 150, 10),
                                      word("up", 50, 30), word("high", 150, 30)};
    const auto rows = fill_ruled_grid(g, spans, TableDetectionConfig{});
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].cells.size(), 2u);
    EXPECT_EQ(rows[0].cells[0].text, "up");
    EXPECT_EQ(rows[0].cells[1].rowspan, 2u);
    ASSERT_EQ(rows[1].cells.size(), 1u);
    EXPECT_EQ(rows[1].cells[0].text, "low");
    std::string all;
    for (const TableRow& r : rows)
        for (const TableCell& c : r.cells) {
            EXPECT_EQ(c.colspan, 1u);
            all += c.text + "|";
        }
    for (const char* w : {"low", "right", "up", "high"})
        EXPECT_NE(all.find(w), std::string::npos) << w << " in " << all;
}

TEST(FillRuledGrid, ARowOfSeveralLinesBecomesOneRowPerLine) {
    RuledGrid g;
    g.cells = {{0, 0, 100, 60}, {100, 0, 200, 60}};
    g.col_bounds = {0, 100, 200};
    g.row_bounds = {0, 60};
    g.column_count = 2;
    const std::vector<TextSpan> spans{word("a1", 50, 45), word("b1", 150, 45), word("a2", 50, 33),
                                      word("b2", 150, 33), word("a3", 50, 21)};
    const auto rows = fill_ruled_grid(g, spans, TableDetectionConfig{});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].cells[0].text, "a1");
    EXPECT_EQ(rows[1].cells[1].text, "b2");
    EXPECT_EQ(rows[2].cells[0].text, "a3");
    EXPECT_EQ(rows[2].cells[1].text, "");
    // A cell with a span has that span's box; an empty one keeps the grid box.
    EXPECT_EQ(*rows[0].cells[0].bbox, (TableRect{45, 41, 10, 8}));
    EXPECT_EQ(*rows[2].cells[1].bbox, (TableRect{100, 0, 100, 60}));

    // Centres 100, 101 and 102.5 are one line; 100 and 102.8 are two.
    g.row_bounds = {80, 120};
    g.cells = {{0, 80, 100, 120}, {100, 80, 200, 120}};
    EXPECT_EQ(fill_ruled_grid(
                  g, std::vector{word("x", 50, 100), word("y", 150, 101), word("z", 150, 102.5f)},
                  TableDetectionConfig{})
                  .size(),
              1u);
    EXPECT_EQ(fill_ruled_grid(g, std::vector{word("x", 50, 100), word("y", 150, 102.8f)},
                              TableDetectionConfig{})
                  .size(),
              2u);
}

TEST(FillRuledGrid, AWrappedCellKeepsItsRowWhereTheRulesDrawTheRows) {
    // Three ruled rows: two of one line, and a taller one at the top.
    RuledGrid g;
    g.col_bounds = {0, 100, 200};
    g.row_bounds = {0, 20, 40, 80};
    g.column_count = 2;
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 2; ++c)
            g.cells.push_back(
                {g.col_bounds[c], g.row_bounds[r], g.col_bounds[c + 1], g.row_bounds[r + 1]});
    const std::vector<TextSpan> below{word("c", 50, 30), word("d", 150, 30), word("e", 50, 10),
                                      word("f", 150, 10)};
    const auto top_rows = [&](std::vector<TextSpan> top) {
        top.insert(top.end(), below.begin(), below.end());
        ExtractedTable t;
        t.rows = fill_ruled_grid(g, top, TableDetectionConfig{});
        std::vector<std::vector<std::string>> out = texts(t);
        out.resize(out.size() - 2);
        return out;
    };
    using Rows = std::vector<std::vector<std::string>>;
    // Text wrapped in one cell, set to the top or to the bottom of the row: one row.
    EXPECT_EQ(top_rows({word("Willow", 50, 70), word("x", 150, 70), word("Tundra", 50, 55)}),
              (Rows{{"Willow\nTundra", "x"}}));
    EXPECT_EQ(top_rows({word("Willow", 50, 65), word("Tundra", 50, 50), word("x", 150, 50)}),
              (Rows{{"Willow\nTundra", "x"}}));
    // Two lines that fill the same cells are two rows the rules left undrawn.
    EXPECT_EQ(top_rows({word("a1", 50, 70), word("b1", 150, 70), word("a2", 50, 55),
                        word("b2", 150, 55)}),
              (Rows{{"a1", "b1"}, {"a2", "b2"}}));
}

TableRow row_of(std::initializer_list<const char*> cells) {
    TableRow r;
    for (const char* c : cells) {
        TableCell cell;
        cell.text = c;
        cell.bbox = TableRect{0, 0, 10, 10};
        r.cells.push_back(std::move(cell));
    }
    return r;
}

TEST(CleanTableRows, DigitRowsPrefixesAndRuleTexts) {
    TableDetectionConfig config;
    config.min_cells = 1;
    const std::vector<TableRow> rows{row_of({"3", "", "7"}),
                                     row_of({"3", "0"}),
                                     row_of({"1", "10"}),
                                     row_of({"1 Revenue-based", "4"}),
                                     row_of({"2 $450", "x"}),
                                     row_of({"1 2024", "y"}),
                                     row_of({"3 Notes", "4"}),
                                     row_of({"1 a, b", "z"}),
                                     row_of({"12 items", "w"}),
                                     row_of({"1 5", "v"}),
                                     row_of({"____", "- - -", "\xE2\x80\x94"})};
    const auto tables = clean_table_rows(rows, 3, config);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(texts(tables[0]),
              (std::vector<std::vector<std::string>>{{"3", "0"},
                                                     {"1", "10"},
                                                     {"Revenue-based", ""},
                                                     {"$450", "x"},
                                                     {"2024", "y"},
                                                     {"3 Notes", "4"},
                                                     {"a, b", "z"},
                                                     {"12 items", "w"},
                                                     {"", "v"},
                                                     {"", "- - -", "\xE2\x80\x94"}}));
}

TEST(CleanTableRows, EmptyRowsCutRuns) {
    TableDetectionConfig config; // min_cells 4
    std::vector<TableRow> rows{row_of({"a", "b"}), row_of({"c", "d"}), row_of({"e", "f"}),
                               row_of({"", ""}),   row_of({"g", "h"}), row_of({"i", "j"})};
    auto tables = clean_table_rows(rows, 2, config);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].rows.size(), 3u);
    EXPECT_EQ(tables[1].rows.size(), 2u);
    EXPECT_EQ(tables[0].column_count, 2u);
    EXPECT_TRUE(tables[0].bbox);
    rows[5] = row_of({"i", ""});
    EXPECT_EQ(clean_table_rows(rows, 2, config).size(), 1u);
    EXPECT_TRUE(clean_table_rows({row_of({"", ""})}, 2, config).empty());
}

TEST(CleanTableRows, RowsUnderATallCellStayInItsRun) {
    // The tall cell's lower row is empty apart from it: the run goes on through it, and a
    // cell reaching past the last row is cut to the rows there are.
    std::vector<TableRow> rows{row_of({"a", "b"}), row_of({"tall", "c"}), row_of({"", ""}),
                               row_of({"d", "e"})};
    rows[1].cells[0].rowspan = 2;
    rows[2].cells.erase(rows[2].cells.begin());
    auto tables = clean_table_rows(rows, 2, TableDetectionConfig{});
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].rows.size(), 4u);

    std::vector<TableRow> last{row_of({"a", "b"}), row_of({"c", "tall"})};
    last[1].cells[1].rowspan = 3;
    tables = clean_table_rows(last, 2, TableDetectionConfig{});
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].rows[1].cells[1].rowspan, 1u);
}

ExtractedTable boxed(size_t columns, size_t rows, float y, float height, float x = 0,
                     float width = 200) {
    ExtractedTable t;
    t.column_count = columns;
    t.bbox = TableRect{x, y, width, height};
    for (size_t r = 0; r < rows; ++r) {
        TableRow row;
        for (size_t c = 0; c < columns; ++c) {
            TableCell cell;
            cell.text = "r" + std::to_string(r) + "c" + std::to_string(c);
            const float h = height / float(rows);
            cell.bbox = TableRect{x + float(c) * width / float(columns),
                                  y + height - h * float(r + 1), width / float(columns), h};
            row.cells.push_back(std::move(cell));
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

TEST(MergeAdjacentTables, JoinsTablesWithinTwentyPoints) {
    // 4 and 5 columns, 15 pt apart: one table of 5 columns, the lower first.
    auto merged = merge_adjacent_tables({boxed(4, 2, 200, 40), boxed(5, 2, 100, 85)});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].column_count, 5u);
    EXPECT_EQ(merged[0].rows.size(), 4u);
    EXPECT_EQ(merged[0].rows[0].cells[0].text, "r0c0");
    EXPECT_EQ(merged[0].rows[2].cells.size(), 5u);
    EXPECT_FALSE(merged[0].rows[2].cells[4].bbox);
    EXPECT_EQ(*merged[0].bbox, (TableRect{0, 100, 200, 140}));
    EXPECT_EQ(merge_adjacent_tables({boxed(4, 2, 210, 40), boxed(5, 2, 100, 85)}).size(), 2u);
    EXPECT_EQ(merge_adjacent_tables({boxed(4, 2, 200, 40), boxed(7, 2, 100, 85)}).size(), 2u);
    // Three stacked 10 pt apart.
    merged =
        merge_adjacent_tables({boxed(3, 2, 200, 40), boxed(3, 2, 100, 40), boxed(3, 2, 150, 40)});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].rows.size(), 6u);
    // No box: never merged, first.
    ExtractedTable loose = boxed(3, 2, 100, 40);
    loose.bbox.reset();
    merged = merge_adjacent_tables({boxed(3, 2, 100, 40), loose});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_FALSE(merged[0].bbox);
}

TEST(SplitAtSeparatorRules, CutsAtAFullWidthRuleNotCrossedByColumns) {
    TableDetectionConfig config;
    config.min_cells = 2;
    // Rows 180-200, 160-180, 140-160, 120-140. A separator at 160.5 lies 0.5 from row 1's lower
    // edge, which sets cut position 0: row 0 alone, then rows 1 to 3.
    const ExtractedTable t = boxed(2, 4, 120, 80);
    const std::vector<VectorPath> separator{hline(160.5f, 5, 185)};
    auto out = split_at_separator_rules({t}, separator, config);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].rows.size(), 1u);
    EXPECT_EQ(out[1].rows.size(), 3u);
    EXPECT_EQ(*out[1].bbox, (TableRect{0, 120, 200, 60}));

    // Crossed by two vertical rules reaching 5 pt beyond it: a grid line.
    auto crossed = separator;
    crossed.push_back(vline(0, 150, 170));
    crossed.push_back(vline(100, 150, 170));
    EXPECT_EQ(split_at_separator_rules({t}, crossed, config).size(), 1u);
    // 75% of the width, 1.5 pt inside the top edge, nearest to the first row's lower edge:
    // no cut.
    EXPECT_EQ(
        split_at_separator_rules({t}, std::vector{hline(160.5f, 0, 150)}, config)[0].rows.size(),
        4u);
    EXPECT_EQ(
        split_at_separator_rules({t}, std::vector{hline(198.5f, 0, 200)}, config)[0].rows.size(),
        4u);
    EXPECT_EQ(
        split_at_separator_rules({t}, std::vector{hline(179.5f, 0, 200)}, config)[0].rows.size(),
        4u);

    // Only one piece big enough: it alone replaces the table.
    config.min_cells = 5;
    out = split_at_separator_rules({t}, separator, config);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rows.size(), 3u);
    // No piece big enough: the table whole, without header.
    config.min_cells = 50;
    ExtractedTable with_header = t;
    with_header.has_header = true;
    out = split_at_separator_rules({with_header}, separator, config);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rows.size(), 4u);
    EXPECT_FALSE(out[0].has_header);
    // One row passes whatever crosses it.
    EXPECT_EQ(
        split_at_separator_rules({boxed(2, 1, 120, 80)}, separator, TableDetectionConfig{}).size(),
        1u);
}

TEST(HybridTables, RuledGridWithSpansBecomesATable) {
    const auto paths = grid_paths({50, 150, 250, 350}, {100, 120, 140, 160});
    std::vector<TextSpan> spans;
    const char* names[3][3] = {{"Name", "Qty", "Price"}, {"Pen", "2", "1.50"}, {"Ink", "10", "4"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) spans.push_back(word(names[r][c], 100 + 100 * c, 150 - 20 * r));
    const auto tables = detect_hybrid_tables(spans, paths, TableDetectionConfig{});
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(texts(tables[0]),
              (std::vector<std::vector<std::string>>{
                  {"Name", "Qty", "Price"}, {"Pen", "2", "1.50"}, {"Ink", "10", "4"}}));
    EXPECT_EQ(tables[0].column_count, 3u);
    EXPECT_EQ(*tables[0].bbox, (TableRect{50, 100, 300, 60}));
    // Horizontal rules only: nothing.
    std::vector<VectorPath> flat(paths.begin(), paths.begin() + 4);
    EXPECT_TRUE(detect_hybrid_tables(spans, flat, TableDetectionConfig{}).empty());
    EXPECT_TRUE(detect_hybrid_tables(spans, std::vector{paths[0], paths[5], paths[6]},
                                     TableDetectionConfig{})
                    .empty());
}

} // namespace
} // namespace pdf_kiln::structure
