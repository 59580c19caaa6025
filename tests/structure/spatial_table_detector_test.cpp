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

// The span is centred on (cx, cy): x and y are its lower left corner, 5 and 4 pt back. The box
// stays 10 × 8 whatever the text, so grids built from it line up exactly and long labels don't
// widen a column.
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

// The box is normalised, so either drawing direction gives the same corner and no negative size. A
// horizontal rule gets height 0 and a vertical one width 0.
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
    // The four horizontal rules must go in before the vertical ones:
    // HorizontalRulesOnlyGiveNoRuledTable cuts the list to its first four entries.
    for (const float y : ys) p.paths.push_back(segment(50, y, 350, y));
    for (const float x : xs) p.paths.push_back(segment(x, 100, x, 160));
    // Each word sits in the middle of its cell, row 0 at the top: w00 has its centre at (100,
    // 150), inside x 50 to 150 and y 140 to 160.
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
        // An unset option differs from false: both unset select the general path, both false leave
        // only the rules.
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
        // The fallback is on in every case, so the count of 1 also shows that the general path
        // doesn't report the same grid twice, once from rules and once from words.
        config.text_fallback = true;
        EXPECT_EQ(detect_tables_spatial(page.spans, page.paths, config).size(), c.tables) << c.name;
    }
    // Rules without any words give no table, even when they form a complete grid.
    EXPECT_TRUE(detect_tables_spatial({}, page.paths, TableDetectionConfig{}).empty());
}

TEST(SpatialTables, HorizontalRulesOnlyGiveNoRuledTable) {
    Page page = ruled_page();
    // Drops the four vertical rules, which ruled_page() adds last. The nine words stay, so only
    // the missing column lines can change the result.
    page.paths.resize(4); // the horizontal rules
    TableDetectionConfig rules_only;
    rules_only.prefer_text = false;
    rules_only.allow_text = false;
    EXPECT_TRUE(detect_tables_spatial(page.spans, page.paths, rules_only).empty());
    // The general path may look at more than closed grids, yet these four rules and nine words
    // aren't enough for it either.
    EXPECT_TRUE(detect_tables_spatial(page.spans, page.paths, TableDetectionConfig{}).empty());
}

// One rectangle segment, where frame() gives four separate strokes; the cases below need both
// forms of the same outline. The box is taken as given, so w and h should not be negative.
VectorPath box(float x, float y, float w, float h) {
    VectorPath p;
    p.segments = {PathSegment::rect(x, y, w, h)};
    p.bbox = {x, y, w, h};
    return p;
}

// The four sides of a frame as separate strokes.
std::vector<VectorPath> frame(float x0, float y0, float x1, float y1) {
    return {segment(x0, y0, x1, y0), segment(x0, y1, x1, y1), segment(x0, y0, x0, y1),
            segment(x1, y0, x1, y1)};
}

// A grid of `columns` × 2 cells ruled with lines, cells 30 pt wide and 20 pt high.
std::vector<VectorPath> ruled_columns(size_t columns) {
    std::vector<VectorPath> paths;
    // The grid starts at x = 20, so 15 columns end at 470 and 16 at 500. The loop below runs to
    // `columns` inclusive because n columns need n + 1 vertical rules.
    const float right = 20.0f + 30.0f * float(columns);
    for (const float y : {100.0f, 120.0f, 140.0f}) paths.push_back(segment(20, y, right, y));
    for (size_t c = 0; c <= columns; ++c)
        paths.push_back(segment(20.0f + 30.0f * float(c), 100, 20.0f + 30.0f * float(c), 140));
    return paths;
}

// Words on a regular grid: `columns` × `rows` of them, centres `dx` and `dy` apart.
std::vector<TextSpan> word_grid(float x0, float y0, float dx, float dy, int columns, int rows) {
    // Row 0 has the lowest y here, the reverse of ruled_page(). Labels are 10 * r + c and repeat
    // once there are more than 10 columns (row 0, column 10 and row 1, column 0 are both "10"), so
    // they can't serve as identifiers.
    std::vector<TextSpan> spans;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            spans.push_back(
                word(std::to_string(10 * r + c), x0 + dx * float(c), y0 + dy * float(r)));
    return spans;
}

// Checks a cheap verdict against the real detectors. A wrong "impossible" would lose tables, so
// each such case is also run through detection with several word grids, which must find nothing.
TEST(SpatialTables, RulesThatCannotHoldATableAreToldApartFromThePathsAlone) {
    // `found`: possible, and the words below make a table there.
    enum class Verdict { impossible, possible, found };
    const auto join = [](std::vector<VectorPath> a, const std::vector<VectorPath>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    TableDetectionConfig one_column;
    // A lone frame is a grid of one column, refused under the default settings; this lowers the
    // minimum so that the same frame passes.
    one_column.min_columns = 1;
    TableDetectionConfig rules_only;
    rules_only.prefer_text = false;
    rules_only.allow_text = false;
    struct Case {
        const char* name;
        std::vector<VectorPath> paths;
        TableDetectionConfig config;
        Verdict verdict;
    };
    // Many cases come in pairs on either side of a limit. Rules of 100 pt pass and 99 pt fail;
    // spans 0–150 and 50–200 share 100 pt and pass, while a start at 51 leaves 99. A distance of 5
    // pt passes, 4 doesn't. Pieces 50–110 and 112–170 are each under 100 pt, but bridging the 2 pt
    // gap gives 120. A pair of long rules counts only on the general path and only without the
    // vertical rule.
    const std::vector<Case> cases{
        {"no paths", {}, {}, Verdict::impossible},
        {"a ruled grid", ruled_page().paths, {}, Verdict::found},
        {"a framed box is one column", frame(60, 300, 500, 700), {}, Verdict::impossible},
        {"a framed box drawn as a rectangle", {box(60, 300, 440, 400)}, {}, Verdict::impossible},
        {"a filled box inside its frame",
         join(frame(60, 300, 500, 700), {box(61, 301, 438, 398)}),
         {},
         Verdict::impossible},
        {"a framed box where one column is allowed", frame(60, 300, 500, 700), one_column,
         Verdict::found},
        {"two boxes side by side",
         join(frame(60, 300, 280, 700), frame(280, 300, 500, 700)),
         {},
         Verdict::found},
        {"fifteen ruled columns", ruled_columns(15), {}, Verdict::found},
        {"sixteen ruled columns", ruled_columns(16), {}, Verdict::impossible},
        {"two long rules",
         {segment(50, 700, 450, 700), segment(50, 100, 450, 100)},
         {},
         Verdict::found},
        {"two long rules, rules only",
         {segment(50, 700, 450, 700), segment(50, 100, 450, 100)},
         rules_only,
         Verdict::impossible},
        {"one long rule", {segment(50, 700, 450, 700)}, {}, Verdict::impossible},
        {"rules 100 pt long",
         {segment(50, 700, 150, 700), segment(50, 100, 150, 100)},
         {},
         Verdict::possible},
        {"rules 99 pt long",
         {segment(50, 700, 149, 700), segment(50, 100, 149, 100)},
         {},
         Verdict::impossible},
        {"long rules sharing 100 pt",
         {segment(0, 700, 150, 700), segment(50, 100, 200, 100)},
         {},
         Verdict::possible},
        {"long rules sharing 99 pt",
         {segment(0, 700, 150, 700), segment(51, 100, 200, 100)},
         {},
         Verdict::impossible},
        {"long rules 5 pt apart",
         {segment(50, 700, 450, 700), segment(50, 695, 450, 695)},
         {},
         Verdict::possible},
        {"long rules 4 pt apart",
         {segment(50, 700, 450, 700), segment(50, 696, 450, 696)},
         {},
         Verdict::impossible},
        {"short pieces that join into a long rule",
         {segment(50, 700, 110, 700), segment(112, 700, 170, 700), segment(50, 100, 450, 100)},
         {},
         Verdict::found},
        {"long rules and a vertical one",
         {segment(50, 700, 450, 700), segment(50, 100, 450, 100), segment(250, 100, 250, 700)},
         {},
         Verdict::impossible},
    };
    // Dense aligned words over the whole page and inside each shape: had any detector run on
    // them, these are the words most likely to make a table.
    const std::vector<std::vector<TextSpan>> texts{word_grid(40, 60, 60, 14, 9, 50),
                                                   word_grid(35, 110, 30, 20, 16, 2),
                                                   word_grid(100, 150, 100, 12, 4, 45),
                                                   {}};
    for (const Case& c : cases) {
        EXPECT_EQ(spatial_tables_possible(c.paths, c.config), c.verdict != Verdict::impossible)
            << c.name;
        // The check and the detections after it, sharing what they read off the rules, answer
        // as each does on its own.
        PageRules rules(c.paths, c.config);
        // The same `rules` object serves this check and then all the detections below, so none of
        // these calls may leave it in a state that changes a later answer.
        EXPECT_EQ(spatial_tables_possible(rules), c.verdict != Verdict::impossible) << c.name;
        size_t found = 0;
        // The second grid puts its words at the cell centres of ruled_columns(): 35, 65 and so on
        // across, 110 and 130 up. The third lies between the long rules at y = 100 and 700. The
        // empty list makes the shared and separate calls agree without words too.
        for (const std::vector<TextSpan>& text : texts) {
            const std::vector<ExtractedTable> alone =
                detect_tables_spatial(text, c.paths, c.config);
            EXPECT_EQ(detect_tables_spatial(text, rules), alone) << c.name;
            // Counts the word grids that gave at least one table, not the tables themselves.
            found += !alone.empty();
        }
        // Nothing is found where the verdict says no table can be; where a table is found,
        // the verdict had to let the detectors run.
        if (c.verdict == Verdict::impossible) {
            EXPECT_EQ(found, 0u) << c.name;
        } else if (c.verdict == Verdict::found) {
            // One grid with a table is enough. Cases marked `possible` assert nothing about
            // `found`, since the verdict only permits detection and doesn't promise a result.
            EXPECT_GT(found, 0u) << c.name;
        }
    }
}

// The verdict sees paths but no words, so once a text detector may run, an empty path list can't
// rule a table out. Either the text mode or text_fallback alone is enough for that.
TEST(SpatialTables, TextDetectorsKeepEveryPagePossible) {
    TableDetectionConfig text_only;
    text_only.prefer_text = true;
    text_only.allow_text = true;
    TableDetectionConfig supplement;
    supplement.text_fallback = true;
    TableDetectionConfig off;
    off.enabled = false;
    EXPECT_TRUE(spatial_tables_possible({}, text_only));
    EXPECT_TRUE(spatial_tables_possible({}, supplement));
    // Switching detection off wins over a ruled grid that the default settings accept.
    EXPECT_FALSE(spatial_tables_possible(ruled_page().paths, off));
    // Words alone make a table when the text detector runs: the verdict must let it.
    EXPECT_FALSE(detect_tables_spatial(word_grid(100, 150, 100, 12, 3, 8), {}, text_only).empty());
}

// Needs at least one column, because the first cell is written to. That cell holds y as text,
// which lets the merge test see which piece its rows came from.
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

// In the calls here 2.0f is the largest vertical gap and 3.0f the tolerance for left edge and
// width.
TEST(SpatialTables, MergeStackedTables) {
    // Two pieces 2 pt apart with the same columns, left edge and width: one table, top first.
    auto merged =
        merge_stacked_tables({piece(3, 50, 100, 200, 40), piece(3, 50, 142, 200, 40)}, 2.0f, 3.0f);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].rows.size(), 4u);
    EXPECT_EQ(merged[0].rows[0].cells[0].text, "142");
    // The joined box runs from the lower piece's bottom at 100 to the upper one's top at 142 + 40
    // = 182, hence height 82. The gap of exactly 2 pt still joined, so that limit is inclusive.
    EXPECT_EQ(*merged[0].bbox, (TableRect{50, 100, 200, 82}));

    struct Case {
        const char* name;
        ExtractedTable lower;
        size_t count;
    };
    // The upper piece covers y 142 to 182. A lower one at 96 ends at 136, a gap of 6. At 110 it
    // ends at 150 and overlaps by 8, which still joins; at 125 the overlap is 23. An offset of
    // exactly 3 pt in edge or width already keeps the pieces apart, so that tolerance is
    // exclusive, unlike the gap limit.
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
    // Gives `a` its own label, as `b` is a copy and both would otherwise read "100".
    a.rows[0].cells[0].text = "a";
    // The piece with a box is passed between the two without, so it has to move to the front while
    // `a` stays ahead of `b`.
    merged = merge_stacked_tables({a, piece(3, 50, 300, 200, 40), b}, 2.0f, 3.0f);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_TRUE(merged[0].bbox);
    EXPECT_EQ(merged[1].rows[0].cells[0].text, "a");
    // A column count of 0 never joins.
    ExtractedTable upper = piece(3, 50, 142, 200, 40), lower = piece(3, 50, 100, 200, 40);
    // The count is cleared after building because piece() needs a column. In all else this pair
    // matches the one joined at the start of the test, so only the 0 can keep it apart.
    upper.column_count = lower.column_count = 0;
    EXPECT_EQ(merge_stacked_tables({upper, lower}, 2.0f, 3.0f).size(), 2u);
}

TEST(SpatialTables, CoordinatesThatAreNoNumbersFindNothingAndBreakNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Page page = ruled_page();
    // 1e30 is finite, so a test for finite values alone would let it through; it covers sizes far
    // beyond any page.
    for (const float bad : {nan, inf, -inf, 1e30f}) {
        std::vector<VectorPath> paths = page.paths;
        // Spoils y in the boxes at even places and x in those at odd ones, while the segments keep
        // their good coordinates. Stepping by two with i + 1 relies on ruled_page() giving an even
        // number of paths, here 8.
        for (size_t i = 0; i < paths.size(); i += 2) {
            paths[i].bbox.y = bad;
            paths[i + 1].bbox.x = bad;
        }
        // Here the segments carry the bad value as well, not just the box.
        paths.push_back(segment(0, bad, 400, bad));
        std::vector<TextSpan> spans = page.spans;
        spans[0].x = bad;
        spans[1].y = bad;
        TableDetectionConfig config;
        config.text_fallback = true;
        const auto tables = detect_tables_spatial(spans, paths, config);
        // Only an upper bound: the words left intact may still form the one table, but bad values
        // must not create extra ones.
        EXPECT_LE(tables.size(), 1u);
    }
    // A top that is not a number sorts after the numbers.
    ExtractedTable odd = piece(3, 50, nan, 200, 40);
    // The piece with the NaN goes in first, so the expected order can't come from the input order.
    // NaN compares false with every number, so ordering tops by a plain less-than would break the
    // strict weak ordering that std::sort requires.
    const auto merged =
        merge_stacked_tables({odd, piece(3, 50, 300, 200, 40), piece(2, 50, 100, 200, 40)}, 2, 3);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].bbox->y, 300);
    EXPECT_EQ(merged[1].bbox->y, 100);
}

} // namespace
} // namespace pdf_kiln::structure
