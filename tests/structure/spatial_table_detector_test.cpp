// The spatial detection driver: which detector runs for each pair of text settings, and the
// joining of stacked table pieces.
#include "structure/spatial_table_detector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pdf_kiln::structure {
namespace {

using extractors::PathSegment;
using extractors::TextSpan;
using extractors::VectorPath;

TextSpan word(std::string text, float cx, float cy) {
    TextSpan s;
    s.text = std::move(text);
    s.x = cx - 5;
    s.y = cy - 4;
    s.width = 10;
    s.height = 8;
    s.font_size = 8;
    return s;
}

VectorPath segment(float x0, float y0, float x1, float y1) {
    VectorPath p;
    p.segments = {PathSegment::move_to(x0, y0), PathSegment::line_to(x1, y1)};
    p.bbox = {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
    return p;
}

struct Page {
    std::vector<TextSpan> spans;
    std::vector<VectorPath> paths;
};

// A ruled 3 × 3 table of words.
Page ruled_page() {
    Page p;
    const std::vector<float> xs{50, 150, 250, 350}, ys{100, 120, 140, 160};
    for (const float y : ys) p.paths.push_back(segment(50, y, 350, y));
    for (const float x : xs) p.paths.push_back(segment(x, 100, x, 160));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.spans.push_back(word("w" + std::to_string(r) + std::to_string(c), 100.0f + 100 * c,
                                   150.0f - 20 * r));
    return p;
}

TEST(SpatialTables, ModeDecidesWhichDetectorsRun) {
    const Page page = ruled_page();
    struct Case {
        const char* name;
        std::optional<bool> prefer_text, allow_text;
        bool enabled;
        size_t tables;
    };
    const std::vector<Case> cases{
        {"general path finds the ruled grid", std::nullopt, std::nullopt, true, 1},
        {"rules only", false, false, true, 1},
        {"text only finds the grid from its words", true, true, true, 1},
        {"switched off", std::nullopt, std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        TableDetectionConfig config;
        config.prefer_text = c.prefer_text;
        config.allow_text = c.allow_text;
        config.enabled = c.enabled;
        config.text_fallback = true;
        EXPECT_EQ(detect_tables_spatial(page.spans, page.paths, config).size(), c.tables) << c.name;
    }
    EXPECT_TRUE(detect_tables_spatial({}, page.paths, TableDetectionConfig{}).empty());
}

TEST(SpatialTables, HorizontalRulesOnlyGiveNoRuledTable) {
    Page page = ruled_page();
    page.paths.resize(4); // the horizontal rules
    TableDetectionConfig rules_only;
    rules_only.prefer_text = false;
    rules_only.allow_text = false;
    EXPECT_TRUE(detect_tables_spatial(page.spans, page.paths, rules_only).empty());
    EXPECT_TRUE(detect_tables_spatial(page.spans, page.paths, TableDetectionConfig{}).empty());
}

ExtractedTable piece(size_t columns, float x, float y, float width, float height) {
    ExtractedTable t;
    t.column_count = columns;
    t.bbox = TableRect{x, y, width, height};
    TableRow row;
    row.cells.resize(columns);
    row.cells[0].text = std::to_string(int(y));
    t.rows = {row, row};
    return t;
}

TEST(SpatialTables, MergeStackedTables) {
    // Two pieces 2 pt apart with the same columns, left edge and width: one table, top first.
    auto merged =
        merge_stacked_tables({piece(3, 50, 100, 200, 40), piece(3, 50, 142, 200, 40)}, 2.0f, 3.0f);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].rows.size(), 4u);
    EXPECT_EQ(merged[0].rows[0].cells[0].text, "142");
    EXPECT_EQ(*merged[0].bbox, (TableRect{50, 100, 200, 82}));

    struct Case {
        const char* name;
        ExtractedTable lower;
        size_t count;
    };
    const std::vector<Case> cases{
        {"gap over the limit", piece(3, 50, 96, 200, 40), 2},
        {"other column count", piece(2, 50, 100, 200, 40), 2},
        {"left edge 3 pt off", piece(3, 53, 100, 200, 40), 2},
        {"width 3 pt off", piece(3, 50, 100, 203, 40), 2},
        {"small overlap joins", piece(3, 50, 110, 200, 40), 1},
        {"large overlap does not", piece(3, 50, 125, 200, 40), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(merge_stacked_tables({piece(3, 50, 142, 200, 40), c.lower}, 2.0f, 3.0f).size(),
                  c.count)
            << c.name;

    // Tables without a box come last, never joined, in their order.
    ExtractedTable a = piece(3, 50, 100, 200, 40), b = a;
    a.bbox.reset();
    b.bbox.reset();
    a.rows[0].cells[0].text = "a";
    merged = merge_stacked_tables({a, piece(3, 50, 300, 200, 40), b}, 2.0f, 3.0f);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_TRUE(merged[0].bbox);
    EXPECT_EQ(merged[1].rows[0].cells[0].text, "a");
    // A column count of 0 never joins.
    ExtractedTable upper = piece(3, 50, 142, 200, 40), lower = piece(3, 50, 100, 200, 40);
    upper.column_count = lower.column_count = 0;
    EXPECT_EQ(merge_stacked_tables({upper, lower}, 2.0f, 3.0f).size(), 2u);
}

TEST(SpatialTables, CoordinatesThatAreNoNumbersFindNothingAndBreakNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Page page = ruled_page();
    for (const float bad : {nan, inf, -inf, 1e30f}) {
        std::vector<VectorPath> paths = page.paths;
        for (size_t i = 0; i < paths.size(); i += 2) {
            paths[i].bbox.y = bad;
            paths[i + 1].bbox.x = bad;
        }
        paths.push_back(segment(0, bad, 400, bad));
        std::vector<TextSpan> spans = page.spans;
        spans[0].x = bad;
        spans[1].y = bad;
        TableDetectionConfig config;
        config.text_fallback = true;
        const auto tables = detect_tables_spatial(spans, paths, config);
        EXPECT_LE(tables.size(), 1u);
    }
    // A top that is not a number sorts after the numbers.
    ExtractedTable odd = piece(3, 50, nan, 200, 40);
    const auto merged =
        merge_stacked_tables({odd, piece(3, 50, 300, 200, 40), piece(2, 50, 100, 200, 40)}, 2, 3);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].bbox->y, 300);
    EXPECT_EQ(merged[1].bbox->y, 100);
}

} // namespace
} // namespace pdf_kiln::structure
