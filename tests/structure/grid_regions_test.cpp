// Regions of touching rules and boxes, and the tables built inside them: boundaries from the
// rules, a row of column titles above the top rule, runs of filled rows, merged cells where
// rules are missing (no text lost to a merge), header rows closed by wide rules, and the
// regularity test on wide and side-by-side grids.
#include "pipeline/span_fixture.hpp"
#include "structure/grid_regions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace pdf_kiln::structure {
namespace {

using extractors::PathSegment;
using extractors::TextSpan;
using extractors::VectorPath;
using Grid = std::vector<std::vector<std::string>>;

VectorPath line(float x0, float y0, float x1, float y1) {
    VectorPath p;
    p.segments = {PathSegment::move_to(x0, y0), PathSegment::line_to(x1, y1)};
    p.bbox = {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
    return p;
}

VectorPath box(float x, float y, float w, float h) {
    VectorPath p;
    p.segments = {PathSegment::move_to(x, y), PathSegment::line_to(x + w, y),
                  PathSegment::line_to(x + w, y + h), PathSegment::line_to(x, y + h),
                  PathSegment::close()};
    p.bbox = {x, y, w, h};
    return p;
}

TextSpan word(std::string text, float x, float y, float width = 0, uint16_t weight = 400) {
    const float w = width > 0 ? width : 5.0f * float(text.size());
    return kiln_test::span_at(std::move(text), x, y, w, 10.0f, weight);
}

struct Page {
    std::vector<TextSpan> spans;
    std::vector<VectorPath> paths;
};

// A table ruled on every boundary: columns `width` apart from `left`, rows 20 pt high from
// `top` down; words 4 pt right of each column's left rule. `skip_v(r, c)` leaves out the
// vertical rule left of column c in row r, `skip_h(r, c)` the rule above row r over column c.
template <class SkipV, class SkipH>
Page ruled(const Grid& cells, float left, float top, float width, SkipV skip_v, SkipH skip_h) {
    Page p;
    const size_t rows = cells.size(), cols = cells[0].size();
    // Each row boundary as few lines as its gaps allow: one full-width rule when nothing is
    // skipped; likewise each column boundary.
    for (size_t r = 0; r <= rows; ++r) {
        const float y = top - 20.0f * float(r);
        for (size_t c = 0; c < cols;) {
            if (r < rows && skip_h(r, c)) {
                ++c;
                continue;
            }
            size_t e = c;
            while (e < cols && !(r < rows && skip_h(r, e))) ++e;
            p.paths.push_back(line(left + width * float(c), y, left + width * float(e), y));
            c = e;
        }
    }
    for (size_t c = 0; c <= cols; ++c) {
        const auto skip = [&](size_t r) { return c > 0 && c < cols && skip_v(r, c); };
        for (size_t r = 0; r < rows;) {
            if (skip(r)) {
                ++r;
                continue;
            }
            size_t e = r;
            while (e < rows && !skip(e)) ++e;
            const float x = left + width * float(c);
            p.paths.push_back(line(x, top - 20.0f * float(r), x, top - 20.0f * float(e)));
            r = e;
        }
    }
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c)
            if (!cells[r][c].empty())
                p.spans.push_back(
                    word(cells[r][c], left + width * float(c) + 4, top - 20.0f * float(r) - 14));
    return p;
}

Page ruled(const Grid& cells, float left = 72, float top = 700, float width = 80) {
    return ruled(
        cells, left, top, width, [](size_t, size_t) { return false; },
        [](size_t, size_t) { return false; });
}

Grid texts(const ExtractedTable& t) {
    Grid out;
    for (const TableRow& r : t.rows) {
        auto& row = out.emplace_back();
        for (const TableCell& c : r.cells) row.push_back(c.text);
    }
    return out;
}

std::vector<ExtractedTable> region_tables(const Page& p, TableDetectionConfig config = {}) {
    std::vector<ExtractedTable> out;
    for (const GridRegion& r : find_grid_regions(p.paths, config.region_gap))
        for (ExtractedTable& t : build_table_in_region(p.spans, p.paths, r, config))
            out.push_back(std::move(t));
    return out;
}

const Grid kFive{{"Name", "Kind", "Size"},
                 {"alpha", "a1", "10"},
                 {"beta", "b2", "20"},
                 {"gamma", "c3", "30"},
                 {"delta", "d4", "40"}};

TEST(GridRegions, TouchingPathsFormRegions) {
    // Four horizontal and three vertical rules whose ends touch: one region, ordered by x.
    std::vector<VectorPath> paths;
    for (int k = 0; k < 4; ++k)
        paths.push_back(line(100, 100.0f + 20 * float(k), 300, 100.0f + 20 * float(k)));
    for (int k = 0; k < 3; ++k)
        paths.push_back(line(100.0f + 100 * float(k), 100, 100.0f + 100 * float(k), 160));
    auto regions = find_grid_regions(paths, 20);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].paths.size(), 7u);
    for (size_t k = 1; k < 7; ++k)
        EXPECT_LE(paths[regions[0].paths[k - 1]].bbox.x, paths[regions[0].paths[k]].bbox.x);

    struct Case {
        const char* name;
        std::vector<VectorPath> paths;
        size_t regions;
    };
    const std::vector<Case> cases{
        {"boxes 5 pt apart vertically", {box(0, 0, 100, 50), box(0, 55, 100, 50)}, 1},
        {"boxes 6 pt apart vertically", {box(0, 0, 100, 50), box(0, 56, 100, 50)}, 2},
        {"boxes 5.5 pt apart side by side", {box(0, 0, 100, 50), box(105.5f, 0, 100, 50)}, 1},
        {"boxes 6 pt apart side by side", {box(0, 0, 100, 50), box(106, 0, 100, 50)}, 2},
        {"a page frame joins nothing", {box(-10, -10, 1200, 800), box(0, 0, 100, 50)}, 1},
        {"a lone horizontal rule", {line(0, 0, 100, 0)}, 1},
        {"no candidates", {line(0, 0, 3, 3)}, 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_grid_regions(c.paths, 20).size(), c.regions) << c.name;
}

TEST(GridRegions, AGroupIsCutWhereItsVerticalRulesStop) {
    // Two ruled tables 40 pt apart, linked by one long rule down their left side.
    Page upper = ruled(kFive, 72, 700), lower = ruled(kFive, 72, 560);
    std::vector<VectorPath> paths = upper.paths;
    paths.insert(paths.end(), lower.paths.begin(), lower.paths.end());
    // A thin path of three segments down their left side links them; not being rule-shaped, it
    // is no vertical rule of either.
    VectorPath link = line(70, 700, 70, 460);
    link.segments.push_back(PathSegment::line_to(70, 460));
    paths.push_back(link);
    const auto regions = find_grid_regions(paths, 20);
    ASSERT_EQ(regions.size(), 2u);
    // Lowest band first.
    EXPECT_LT(regions[0].y, regions[1].y);
    EXPECT_EQ(find_grid_regions(paths, 50).size(), 1u);
}

TEST(RegionTables, FullyRuledTable) {
    const auto tables = region_tables(ruled(kFive));
    ASSERT_EQ(tables.size(), 1u);
    const ExtractedTable& t = tables[0];
    EXPECT_EQ(texts(t), kFive);
    // Every row boundary carries a full-width rule: the first three rows are header rows.
    EXPECT_TRUE(t.has_header);
    EXPECT_TRUE(t.rows[0].is_header && t.rows[1].is_header && t.rows[2].is_header);
    EXPECT_FALSE(t.rows[3].is_header);
    EXPECT_EQ(t.bbox, (TableRect{72, 600, 240, 100}));

    // The rule under the first row only 70% as wide as the region: no header rows from rules.
    Page shortened = ruled(
        kFive, 72, 700, 80, [](size_t, size_t) { return false; },
        [](size_t r, size_t) { return r == 1; });
    shortened.paths.push_back(line(72, 680, 72 + 240 * 0.7f, 680));
    shortened.paths.push_back(line(72 + 240 * 0.7f + 1, 680, 312, 680)); // the rest, apart
    const auto plain = region_tables(shortened);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(texts(plain[0]), kFive);
    EXPECT_FALSE(plain[0].has_header);
}

TEST(RegionTables, MergesFromMissingRules) {
    // A title row drawn without inner vertical rules over a ruled body: one cell over all
    // columns, counted as a header row.
    Grid titled = kFive;
    titled.insert(titled.begin(), {"Inventory", "", ""});
    const Page title = ruled(
        titled, 72, 700, 80, [](size_t r, size_t) { return r == 0; },
        [](size_t, size_t) { return false; });
    auto tables = region_tables(title);
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].rows[0].cells.size(), 1u);
    EXPECT_EQ(tables[0].rows[0].cells[0].colspan, 3u);
    EXPECT_EQ(tables[0].rows[0].cells[0].text, "Inventory");
    EXPECT_TRUE(tables[0].rows[0].is_header);
    EXPECT_TRUE(tables[0].has_header);

    // Two body rows without a rule between them in the first column: the upper cell spans
    // both and keeps the lower cell's text on a new line.
    const Page joined = ruled(
        kFive, 72, 700, 80, [](size_t, size_t) { return false; },
        [](size_t r, size_t c) { return r == 3 && c == 0; });
    tables = region_tables(joined);
    ASSERT_EQ(tables.size(), 1u);
    const ExtractedTable& t = tables[0];
    ASSERT_EQ(t.rows[2].cells.size(), 3u);
    EXPECT_EQ(t.rows[2].cells[0].rowspan, 2u);
    EXPECT_EQ(t.rows[2].cells[0].text, "beta\ngamma");
    ASSERT_EQ(t.rows[3].cells.size(), 2u);
    EXPECT_EQ(t.rows[3].cells[0].text, "c3");
}

TEST(RegionTables, TextOverflowingARule) {
    // A 60 pt column whose text is 30 pt wider crosses the rule to its right; 1.5 pt wider
    // does not.
    for (const auto& [extra, span] : {std::pair{30.0f, 2u}, std::pair{1.5f, 1u}}) {
        Page p = ruled(kFive, 72, 700, 60);
        p.spans[3].width = 60 + extra; // "alpha"
        const auto tables = region_tables(p);
        ASSERT_EQ(tables.size(), 1u) << extra;
        EXPECT_EQ(tables[0].rows[1].cells[0].colspan, span) << extra;
        // Whatever the merge, no text is lost.
        std::string all;
        for (const TableCell& c : tables[0].rows[1].cells) all += c.text + "|";
        EXPECT_NE(all.find("alpha"), std::string::npos);
        EXPECT_NE(all.find("a1"), std::string::npos) << all;
    }
}

TEST(RegionTables, ColumnTitlesAboveTheTopRule) {
    // Titles 4 pt above a table of 14 pt rows, over three of four columns and more than half
    // its width: a header row is added; a single centred title adds nothing.
    Page p;
    const std::vector<float> xs{100, 180, 260, 340, 420};
    const std::vector<float> ys{700, 686, 672, 658};
    for (const float y : ys) p.paths.push_back(line(100, y, 420, y));
    for (const float x : xs) p.paths.push_back(line(x, 658, x, 700));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            p.spans.push_back(
                word(fmt::format("{}", r * 4 + c), xs[size_t(c)] + 4, ys[size_t(r)] - 11));
    Page titled = p;
    for (const int c : {0, 2, 3})
        titled.spans.push_back(word(fmt::format("T{}", c), xs[size_t(c)] + 4, 704));
    auto tables = region_tables(titled);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(texts(tables[0])[0], (std::vector<std::string>{"T0", "", "T2", "T3"}));
    EXPECT_EQ(tables[0].rows.size(), 4u);
    // Its cells never merge sideways although no rule separates them.
    EXPECT_EQ(tables[0].rows[0].cells.size(), 4u);
    EXPECT_FLOAT_EQ(tables[0].bbox->y + tables[0].bbox->height, 715);

    Page centred = p;
    centred.spans.push_back(word("Title", 250, 704));
    tables = region_tables(centred);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].rows.size(), 3u);
}

TEST(RegionTables, RunsColumnsAndLimits) {
    // Second and fourth rows empty: three runs; runs of one row fail the minimum of 4 cells
    // unless they have enough cells.
    Grid gaps{{"a", "b", "c", "d"},
              {"", "", "", ""},
              {"e", "f", "g", "h"},
              {"", "", "", ""},
              {"i", "j", "k", "l"}};
    EXPECT_EQ(region_tables(ruled(gaps)).size(), 3u);
    // A run that fails the regularity test leaves the others.
    gaps[2] = {"e", "", "", ""};
    EXPECT_EQ(region_tables(ruled(gaps)).size(), 2u);

    // Rules at 100, 200, 300, 400: three columns; with max_columns 2 no table.
    TableDetectionConfig two;
    two.max_columns = 2;
    EXPECT_TRUE(region_tables(ruled(kFive, 100, 700, 100), two).empty());
    // Vertical rules all within the column tolerance: one centre, no table.
    Page close = ruled(kFive, 100, 700, 5);
    EXPECT_TRUE(region_tables(close).empty());

    // A span outside the region is ignored.
    Page outside = ruled(kFive);
    outside.spans.push_back(word("stray", 500, 650));
    const auto tables = region_tables(outside);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(texts(tables[0]), kFive);
}

TEST(RegionTables, ClusterPositions) {
    EXPECT_EQ(cluster_positions(std::vector<float>{700.0f, 700.4f, 699.8f, 697.3f}, 2.8f).size(),
              1u);
    const auto c = cluster_positions(std::vector<float>{700.0f, 700.4f, 699.8f, 697.2f}, 2.8f);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_NEAR(c[0], 700.0667f, 1e-3);
}

TEST(RegionTables, WideAndSideBySideGrids) {
    // 130 ruled columns: more than the maximum, so no table; with the maximum raised, the
    // side-by-side test is skipped and the table stands.
    Grid wide(3, std::vector<std::string>(130));
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 130; ++c) wide[r][c] = fmt::format("{}", c % 10);
    Page p = ruled(wide, 10, 700, 6);
    EXPECT_TRUE(region_tables(p).empty());
    TableDetectionConfig many;
    many.max_columns = 200;
    many.column_tolerance = 1;
    for (TextSpan& s : p.spans) s.width = 3;
    const auto tables = region_tables(p, many);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].column_count, 130u);

    // Two groups of three columns side by side in one ruled grid, filled in alternate rows:
    // two tables sharing a grid, not one regular table.
    Grid sides;
    for (int k = 0; k < 5; ++k) {
        sides.push_back({"a", "b", "c", "", "", ""});
        sides.push_back({"", "", "", "d", "e", "f"});
    }
    EXPECT_TRUE(region_tables(ruled(sides, 72, 700, 60)).empty());
}

} // namespace
} // namespace pdf_kiln::structure
