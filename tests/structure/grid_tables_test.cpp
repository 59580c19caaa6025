// Assembly of a cell grid into a table (merges from the text's reach or from a given span
// table, the header test, boxes, ids, and text of absorbed cells kept in the covering cell)
// and the regularity test that drops grids which are no single table.
#include "pipeline/span_fixture.hpp"
#include "structure/grid_tables.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace pdf_kiln::structure {
namespace {

using extractors::TextSpan;

TextSpan span(std::string text, float x, float y, float width = 20, float size = 10,
              uint16_t weight = 400) {
    return kiln_test::span_at(std::move(text), x, y, width, size, weight);
}

GridBand band(float centre) {
    return {{}, centre, centre, centre};
}

// A grid with columns centred at `xs` and rows centred at `ys` (top first) whose cells hold
// the spans given per row and column.
CellGrid grid(std::vector<float> xs, std::vector<float> ys,
              std::vector<std::vector<std::vector<size_t>>> cells) {
    CellGrid g;
    for (const float x : xs) g.columns.push_back(band(x));
    for (const float y : ys) g.rows.push_back(band(y));
    g.cells = std::move(cells);
    return g;
}

TEST(GridTables, HeaderFromBoldOrLargerFirstRow) {
    struct Case {
        const char* name;
        std::vector<uint16_t> first_weights;
        float first_size;
        size_t bold_body;
        bool header;
    };
    const std::vector<Case> cases{
        {"three bold over one bold of ten", {700, 700, 700}, 10, 1, true},
        {"half bold, size 1.5 larger: no header", {700, 700, 400, 400}, 12.0f, 0, false},
        {"half bold, size 1.6 larger: header", {700, 700, 400, 400}, 12.1f, 0, true},
        {"bold first row over a bold body", {700, 700, 700}, 10, 3, false},
    };
    for (const Case& c : cases) {
        std::vector<TextSpan> spans;
        std::vector<std::vector<std::vector<size_t>>> cells(2, std::vector<std::vector<size_t>>(1));
        for (const uint16_t w : c.first_weights) {
            cells[0][0].push_back(spans.size());
            spans.push_back(span("H", 10, 100, 20, c.first_size, w));
        }
        for (size_t k = 0; k < 10; ++k) {
            cells[1][0].push_back(spans.size());
            spans.push_back(span("b", 10, 80, 20, 10.5f, k < c.bold_body ? 700 : 400));
        }
        if (c.first_size == 10) // the size rule must not decide the bold cases
            for (TextSpan& s : spans) s.font_size = 10;
        const ExtractedTable t = build_table_from_grid(grid({20}, {105, 85}, cells), spans);
        EXPECT_EQ(t.has_header, c.header) << c.name;
        EXPECT_EQ(t.rows[0].is_header, c.header) << c.name;
        EXPECT_EQ(t.rows[0].cells[0].is_header, c.header) << c.name;
        EXPECT_FALSE(t.rows[1].is_header) << c.name;
    }
    // One row never has a header.
    const std::vector<TextSpan> spans{span("H", 10, 100, 20, 30, 700)};
    EXPECT_FALSE(build_table_from_grid(grid({20}, {105}, {{{0}}}), spans).has_header);
}

TEST(GridTables, MergesFromTheTextsReach) {
    // A cell whose text ends at x 180 beside an empty cell of a column centred at 170 spans it.
    const std::vector<TextSpan> spans{span("wide text", 100, 100, 80), span("x", 100, 80),
                                      span("y", 160, 80)};
    ExtractedTable t =
        build_table_from_grid(grid({110, 170}, {105, 85}, {{{0}, {}}, {{1}, {2}}}), spans);
    ASSERT_EQ(t.rows[0].cells.size(), 1u);
    EXPECT_EQ(t.rows[0].cells[0].colspan, 2u);
    // At centre 180 it does not reach.
    t = build_table_from_grid(grid({110, 180}, {105, 85}, {{{0}, {}}, {{1}, {2}}}), spans);
    EXPECT_EQ(t.rows[0].cells.size(), 2u);
    // A filled neighbour is never absorbed.
    t = build_table_from_grid(grid({110, 170}, {105, 85}, {{{0}, {2}}, {{1}, {}}}), spans);
    EXPECT_EQ(t.rows[0].cells.size(), 2u);

    // A cell whose lowest text top lies below the centre of the empty row beneath spans it.
    const std::vector<TextSpan> tall{span("two", 10, 70, 20, 10), span("lines", 10, 95, 20, 10),
                                     span("a", 60, 95), span("b", 60, 75)};
    // The lowest top is 80: below the centre 82 of the next row, so the cell spans it.
    t = build_table_from_grid(grid({20, 70}, {100, 82}, {{{1, 0}, {2}}, {{}, {3}}}), tall);
    EXPECT_EQ(t.rows[0].cells[0].rowspan, 2u);
    EXPECT_EQ(t.rows[1].cells.size(), 1u);
    EXPECT_EQ(t.rows[0].cells[0].text, "lines\ntwo");
    // With the next row centred at 78, below that top, it does not.
    t = build_table_from_grid(grid({20, 70}, {100, 78}, {{{1, 0}, {2}}, {{}, {3}}}), tall);
    EXPECT_EQ(t.rows[0].cells[0].rowspan, 1u);
    EXPECT_EQ(t.rows[1].cells.size(), 2u);
}

TEST(GridTables, GivenMergesKeepAbsorbedText) {
    // Two rows merged in the first column by the drawn rules, both holding text: the upper cell
    // covers the lower one and keeps its text on a new line.
    const std::vector<TextSpan> spans{span("upper", 10, 100), span("r", 60, 100),
                                      span("lower", 10, 80), span("s", 60, 80)};
    SpanTable merges(2, std::vector<CellSpan>(2));
    merges[0][0].rowspan = 2;
    merges[1][0].covered = true;
    const ExtractedTable t =
        build_table_from_grid(grid({20, 70}, {105, 85}, {{{0}, {1}}, {{2}, {3}}}), spans, merges);
    ASSERT_EQ(t.rows[0].cells.size(), 2u);
    ASSERT_EQ(t.rows[1].cells.size(), 1u);
    EXPECT_EQ(t.rows[0].cells[0].text, "upper\nlower");
    EXPECT_EQ(t.rows[0].cells[0].rowspan, 2u);
    EXPECT_EQ(t.rows[0].cells[0].spans.size(), 2u);
    EXPECT_EQ(t.rows[1].cells[0].text, "s");
    // The absorbed text also counts for the table's box.
    EXPECT_EQ(t.bbox, (TableRect{10, 80, 70, 30}));

    // A covering cell without text of its own takes the absorbed text as it is.
    SpanTable across(1, std::vector<CellSpan>(3));
    across[0][0].colspan = 3;
    across[0][1].covered = across[0][2].covered = true;
    const ExtractedTable row = build_table_from_grid(
        grid({20, 70, 120}, {105}, {{{}, {0}, {1}}}),
        std::vector<TextSpan>{span("mid", 60, 100), span("end", 110, 100)}, across);
    ASSERT_EQ(row.rows[0].cells.size(), 1u);
    EXPECT_EQ(row.rows[0].cells[0].text, "mid\nend");
    EXPECT_EQ(row.rows[0].cells[0].colspan, 3u);
}

TEST(GridTables, CellsAndClippedSpans) {
    TextSpan with_id = span("7", 10, 100);
    with_id.mcid = 4;
    const std::vector<TextSpan> spans{with_id, span("8", 60, 100)};
    SpanTable merges(1, std::vector<CellSpan>(3));
    merges[0][1].colspan = 3; // in the second-to-last column: reports 2
    merges[0][2].covered = true;
    const ExtractedTable t =
        build_table_from_grid(grid({20, 70, 120}, {105}, {{{0}, {1}, {}}}), spans, merges);
    EXPECT_EQ(t.column_count, 3u);
    ASSERT_EQ(t.rows[0].cells.size(), 2u);
    EXPECT_EQ(t.rows[0].cells[1].colspan, 2u);
    EXPECT_EQ(t.rows[0].cells[0].mcids, (std::vector<uint32_t>{4}));
    EXPECT_EQ(t.rows[0].cells[0].bbox, (TableRect{10, 100, 20, 10}));

    // An empty cell: empty text, no spans, no ids, no box.
    const ExtractedTable e = build_table_from_grid(grid({20, 70}, {105}, {{{0}, {}}}),
                                                   std::vector<TextSpan>{span("a", 10, 100, 5)});
    ASSERT_EQ(e.rows[0].cells.size(), 2u);
    const TableCell& empty = e.rows[0].cells[1];
    EXPECT_TRUE(empty.text.empty() && empty.spans.empty() && empty.mcids.empty() && !empty.bbox);
    EXPECT_FALSE(build_table_from_grid(grid({20}, {105}, {{{}}}), {}).bbox);
}

// A grid of `cols` columns whose rows fill the listed columns.
TEST(GridTables, ATableBuiltAfterItsVerdictIsTheWholeBuild) {
    // Random grids of words, numbers and blanks with merges from the text's reach: the table
    // built only when a filter takes it is the table built whole, the filter sees the same
    // texts, and a verdict-only table is the whole one without spans and boxes.
    std::mt19937 rng(47);
    const char* const words[] = {"a", "Total", "12.5", "x y", "", " ", "Name", "b.", "C d"};
    size_t taken = 0;
    for (int round = 0; round < 400; ++round) {
        const size_t cols = 1 + rng() % 5, rows = 1 + rng() % 6;
        std::vector<float> xs, ys;
        for (size_t c = 0; c < cols; ++c) xs.push_back(20.0f + 50.0f * float(c));
        for (size_t r = 0; r < rows; ++r) ys.push_back(300.0f - 15.0f * float(r));
        std::vector<TextSpan> spans;
        std::vector<std::vector<std::vector<size_t>>> cells(rows,
                                                            std::vector<std::vector<size_t>>(cols));
        for (size_t r = 0; r < rows; ++r)
            for (size_t c = 0; c < cols; ++c)
                for (size_t k = rng() % 3; k-- > 0;) {
                    cells[r][c].push_back(spans.size());
                    TextSpan sp = span(words[rng() % std::size(words)], xs[c] - 10.0f, ys[r] - 4,
                                       float(5 + rng() % 120), float(8 + rng() % 6),
                                       rng() % 3 == 0 ? 700 : 400);
                    if (rng() % 2) sp.mcid = uint32_t(rng() % 50);
                    spans.push_back(std::move(sp));
                }
        const CellGrid g = grid(xs, ys, cells);
        const ExtractedTable whole = build_table_from_grid(g, spans);
        // A filter that takes about half of the tables, by their texts.
        const auto odd_text = [](const ExtractedTable& t) {
            size_t bytes = 0;
            for (const TableRow& row : t.rows)
                for (const TableCell& cell : row.cells) bytes += cell.text.size() + cell.colspan;
            return bytes % 2 == 1;
        };
        const auto built = build_table_from_grid_if(g, spans, odd_text);
        ASSERT_EQ(built.has_value(), odd_text(whole)) << round;
        if (!built) continue;
        ++taken;
        EXPECT_EQ(*built, whole) << round;
        ExtractedTable bare = whole;
        bare.bbox.reset();
        for (TableRow& row : bare.rows)
            for (TableCell& cell : row.cells) {
                cell.spans.clear();
                cell.mcids.clear();
                cell.bbox.reset();
            }
        EXPECT_EQ(build_table_from_grid_if(g, spans, odd_text, false), bare) << round;
    }
    EXPECT_GT(taken, 50u);
}

CellGrid filled(size_t cols, const std::vector<std::vector<size_t>>& rows) {
    CellGrid g;
    for (size_t c = 0; c < cols; ++c) g.columns.push_back(band(float(c)));
    for (const auto& r : rows) {
        g.rows.push_back(band(0));
        auto& cells = g.cells.emplace_back(cols);
        for (const size_t c : r) cells[c] = {0};
    }
    return g;
}

TEST(GridTables, RegularGrid) {
    std::vector<std::vector<size_t>> six_three(6, {0, 1, 2}), four_two(4, {0, 1});
    std::vector<std::vector<size_t>> mixed = six_three;
    mixed.insert(mixed.end(), four_two.begin(), four_two.end());
    std::vector<std::vector<size_t>> sides, few_sides, alternate(10, {0, 2, 4});
    for (int k = 0; k < 5; ++k) {
        sides.push_back({0, 1, 2});
        sides.push_back({3, 4, 5});
    }
    few_sides = {{0, 1, 2}, {3, 4, 5}, {0, 1, 2}};
    std::vector<std::vector<size_t>> mostly_empty(8, std::vector<size_t>{});
    mostly_empty.push_back({0, 1, 2});
    mostly_empty.push_back({0, 1, 2});
    std::vector<std::vector<size_t>> two_of_ten(8, {0});
    two_of_ten.push_back({0, 1});
    two_of_ten.push_back({0, 1});
    // 130 columns: the side-by-side test does not apply.
    std::vector<std::vector<size_t>> wide;
    for (int k = 0; k < 5; ++k) {
        wide.push_back({0, 1, 2});
        wide.push_back({127, 128, 129});
    }

    struct Case {
        const char* name;
        CellGrid grid;
        size_t min_cells;
        bool regular;
    };
    const std::vector<Case> cases{
        {"no rows", CellGrid{}, 0, false},
        {"three filled cells with min_cells 4", filled(3, {{0, 1, 2}}), 4, false},
        {"six of three, four of two, three columns", filled(3, mixed), 4, true},
        {"mostly empty rows", filled(3, mostly_empty), 4, false},
        {"modal count shared by 2 of 10 rows", filled(3, two_of_ten), 4, true},
        {"two tables side by side", filled(6, sides), 4, false},
        {"only three rows of the modal count", filled(6, few_sides), 4, true},
        {"every row fills columns 0, 2 and 4", filled(6, alternate), 4, true},
        {"130 columns", filled(130, wide), 4, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_regular_grid(c.grid, c.min_cells, 0.3f), c.regular) << c.name;

    // The modal count is the last among equally frequent ones: 2, 3, 2, 3 gives 3. With rows of
    // three filled cells shared by half the rows, a share of 0.5 passes and 0.6 does not.
    const CellGrid ties = filled(3, {{0, 1}, {0, 1, 2}, {0, 1}, {0, 1, 2}});
    EXPECT_TRUE(is_regular_grid(ties, 4, 0.5f));
    EXPECT_FALSE(is_regular_grid(ties, 4, 0.6f));
    // Share below the setting: K (1 filled) shared by 8 of 10 rows passes, K shared by 2 of 10
    // would not.
    std::vector<std::vector<size_t>> share(2, {0, 1, 2});
    for (int k = 0; k < 8; ++k) share.push_back({size_t(k % 3)});
    EXPECT_TRUE(is_regular_grid(filled(3, share), 4, 0.3f));
    std::vector<std::vector<size_t>> low{{0, 1, 2}, {0, 1, 2}, {0}, {0}, {0, 1},
                                         {1, 2},    {0, 2},    {2}, {1}, {0, 1}};
    // counts 3,3,1,1,2,2,2,1,1,2: 1 and 2 occur four times, the last row's 2 wins; 4/10 ≥ 0.3.
    EXPECT_TRUE(is_regular_grid(filled(3, low), 4, 0.3f));
    EXPECT_FALSE(is_regular_grid(filled(3, low), 4, 0.5f));
}

} // namespace
} // namespace pdf_kiln::structure
