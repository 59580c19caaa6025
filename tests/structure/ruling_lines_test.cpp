// Rules from vector paths, their clean-up, box shapes and the full grid of two rule lists.
#include "structure/ruling_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace pdf_kiln::structure {
namespace {

using extractors::PathSegment;
using extractors::VectorPath;

// The caller states the box; nothing derives it from the segments, so a test can pair a curve with
// a box as thin as a rule's.
VectorPath path_of(std::vector<PathSegment> segments, float x, float y, float w, float h) {
    VectorPath p;
    p.segments = std::move(segments);
    p.bbox = {x, y, w, h};
    return p;
}

VectorPath rect(float x, float y, float w, float h) {
    return path_of({PathSegment::rect(x, y, w, h)}, x, y, w, h);
}

// Taking the minimum and the absolute difference keeps the box valid whichever end comes first. A
// level or upright line gets one extent of exactly 0.
VectorPath line(float x0, float y0, float x1, float y1) {
    return path_of({PathSegment::move_to(x0, y0), PathSegment::line_to(x1, y1)}, std::min(x0, x1),
                   std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0));
}

TEST(RulingLines, CollectsThinPathsAsRulesAndBoxesAsFourSides) {
    {
        const auto r = collect_ruling_lines(std::vector{rect(50, 300, 200, 1.5f)});
        ASSERT_EQ(r.horizontal.size(), 1u);
        // A RulingLine holds its position, then where it starts and ends. The bar's rule runs
        // along its middle, 300 + 1.5 / 2 = 300.75, from 50 to 50 + 200 = 250.
        EXPECT_EQ(r.horizontal[0], (RulingLine{300.75f, 50, 250}));
        EXPECT_TRUE(r.vertical.empty());
    }
    {
        const auto r = collect_ruling_lines(std::vector{line(72, 100, 72, 400)});
        ASSERT_EQ(r.vertical.size(), 1u);
        EXPECT_EQ(r.vertical[0], (RulingLine{72, 100, 400}));
    }
    {
        const auto r = collect_ruling_lines(std::vector{rect(10, 20, 100, 40)});
        // The sides lie at y = 20 and 20 + 40 = 60, each running from x = 10 to 110; the lower one
        // comes first, as the comparison is by order too.
        EXPECT_EQ(r.horizontal, (std::vector<RulingLine>{{20, 10, 110}, {60, 10, 110}}));
        EXPECT_EQ(r.vertical, (std::vector<RulingLine>{{10, 20, 60}, {110, 20, 60}}));
    }
    // Exactly 2 pt is not thin; a path thin both ways is a horizontal rule.
    EXPECT_EQ(collect_ruling_lines(std::vector{rect(0, 0, 50, 2)}).horizontal.size(), 2u);
    {
        const auto r = collect_ruling_lines(std::vector{rect(0, 0, 1, 1)});
        EXPECT_EQ(r.horizontal.size(), 1u);
        EXPECT_TRUE(r.vertical.empty());
    }
    // Diagonals and curves give nothing.
    const auto none = collect_ruling_lines(std::vector{
        line(0, 0, 100, 100),
        path_of({PathSegment::move_to(0, 0), PathSegment::curve_to(1, 0, 2, 0, 100, 0.5f)}, 0, 0,
                100, 0.5f)});
    // The diagonal's box is 100 pt both ways, so it is not thin. The curve's box is only 0.5 pt
    // high, so there it is the curve segment, not the extent, that must rule the path out.
    EXPECT_TRUE(none.horizontal.empty());
    EXPECT_TRUE(none.vertical.empty());
    // A NaN extent is never thin.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The same line with its real box gives one rule, which shows that the empty result below
    // comes from the NaN extents alone.
    const auto odd = collect_ruling_lines(std::vector{line(0, 0, 100, 0)});
    EXPECT_EQ(odd.horizontal.size(), 1u);
    VectorPath bad = line(0, 0, 100, 0);
    bad.bbox.height = nan;
    bad.bbox.width = nan;
    EXPECT_TRUE(collect_ruling_lines(std::vector{bad}).horizontal.empty());
}

TEST(RulingLines, AxisAlignedBoxShapes) {
    using S = PathSegment;
    // Four points but only three drawn sides: the outline counts as a box even while its last side
    // is left open.
    const std::vector<S> outline{S::move_to(0, 0), S::line_to(100, 0), S::line_to(100, 50),
                                 S::line_to(0, 50)};
    EXPECT_TRUE(is_axis_aligned_box(path_of(outline, 0, 0, 100, 50)));
    auto closed = outline;
    closed.push_back(S::close());
    EXPECT_TRUE(is_axis_aligned_box(path_of(closed, 0, 0, 100, 50)));
    // Returning to the start with a drawn line is refused, although a close segment in the same
    // place is accepted.
    auto fifth_line = outline;
    fifth_line.push_back(S::line_to(0, 0));
    EXPECT_FALSE(is_axis_aligned_box(path_of(fifth_line, 0, 0, 100, 50)));
    auto leaning = outline;
    // The right side now leans by 0.05 pt and still passes; at 0.2 pt it no longer does.
    leaning[2] = S::line_to(100.05f, 50);
    EXPECT_TRUE(is_axis_aligned_box(path_of(leaning, 0, 0, 100, 50)));
    leaning[2] = S::line_to(100.2f, 50);
    EXPECT_FALSE(is_axis_aligned_box(path_of(leaning, 0, 0, 100, 50)));
    EXPECT_TRUE(is_axis_aligned_box(rect(5, 5, 0, 10)));
    EXPECT_FALSE(is_axis_aligned_box(line(0, 0, 10, 0)));
    EXPECT_TRUE(is_line_path(line(0, 0, 10, 0)));
    EXPECT_TRUE(
        is_line_path(path_of({S::move_to(0, 0), S::line_to(1, 0), S::close()}, 0, 0, 1, 0)));
    EXPECT_FALSE(
        is_line_path(path_of({S::move_to(0, 0), S::line_to(1, 0), S::line_to(2, 0)}, 0, 0, 2, 0)));
}

TEST(RulingLines, UniqueSortedCoordsComparesWithTheLastKept) {
    // 12.5 is dropped for being 2.5 above 10. 14 is then measured against 10, not against the
    // dropped 12.5, so at 4 away it stays.
    EXPECT_EQ(unique_sorted_coords({14, 10, 12.5f}), (std::vector<float>{10, 14}));
    EXPECT_EQ(unique_sorted_coords({16, 14, 12, 10}), (std::vector<float>{10, 14}));
    EXPECT_EQ(unique_sorted_coords({}), std::vector<float>{});
    const auto with_nan = unique_sorted_coords({std::numeric_limits<float>::quiet_NaN(), 5, 1});
    ASSERT_EQ(with_nan.size(), 3u);
    EXPECT_EQ(with_nan[0], 1);
    EXPECT_EQ(with_nan[1], 5);
    EXPECT_TRUE(std::isnan(with_nan[2]));
}

// Sorting then keeping each value more than the snap distance above the last one kept: the
// answer long lists, which drop exact repeats before sorting, must still give.
std::vector<float> sorted_then_thinned(std::vector<float> v) {
    // A plain less-than is no valid ordering once NaNs are present, so the comparator has to place
    // them, here at the end.
    std::stable_sort(v.begin(), v.end(), less_nan_last);
    std::vector<float> kept;
    // The negated comparison matters for NaN: its difference is never <= 3, so each NaN is kept. A
    // distance of exactly 3 is dropped.
    for (const float x : v)
        if (kept.empty() || !(std::fabs(x - kept.back()) <= 3.0f)) kept.push_back(x);
    return kept;
}

TEST(RulingLines, UniqueSortedCoordsOfLongListsMatchesSortingThemWhole) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> values;
    };
    std::vector<Case> cases;
    {
        // A dense grid: a few hundred coordinates, each repeated many times, out of order.
        std::vector<float> v;
        // 7919 shares no factor with 300, so each repetition visits all 300 coordinates once in a
        // shuffled order. The 4 pt pitch exceeds the snap distance, so all 300 must survive out of
        // 12000 entries.
        for (int rep = 0; rep < 40; ++rep)
            for (int i = 0; i < 300; ++i) v.push_back(float((i * 7919 + rep) % 300) * 4.0f);
        cases.push_back({"repeats of a 4 pt pitch", v});
    }
    {
        // Every value distinct: the repeat table must grow well past its first size.
        std::vector<float> v;
        // The unsigned product wraps around without overflow trouble, scattering the values from 0
        // up to 24999.75 in steps of 0.25.
        for (int i = 0; i < 5000; ++i) v.push_back(float((i * 2654435761u) % 100000) * 0.25f);
        cases.push_back({"all distinct", v});
    }
    {
        // Values closer than the snap distance, repeated, with NaNs among them.
        std::vector<float> v;
        for (int i = 0; i < 2000; ++i) {
            // Steps of 1.5 up to 144 thin out to 0, 4.5, 9 and so on, 33 values; the 8 NaNs follow
            // them.
            v.push_back(float(i % 97) * 1.5f);
            if (i % 250 == 0) v.push_back(nan);
        }
        cases.push_back({"near values and NaNs", v});
    }
    {
        // Three values remain: -7, one zero and 12. The two zeros compare equal, so either sign
        // passes the check.
        std::vector<float> v(600, 12.0f);
        v.push_back(-0.0f);
        v.push_back(0.0f);
        v.push_back(-7.0f);
        cases.push_back({"one value over and over, signed zeros", v});
    }
    for (const Case& c : cases) {
        const std::vector<float> got = unique_sorted_coords(c.values);
        const std::vector<float> want = sorted_then_thinned(c.values);
        // The loop below indexes both lists by the length of one, so a size mismatch has to stop
        // the test here.
        ASSERT_EQ(got.size(), want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            // NaN is unequal even to itself, so these positions need their own check.
            if (std::isnan(want[i])) {
                EXPECT_TRUE(std::isnan(got[i])) << c.name << " at " << i;
                continue;
            }
            EXPECT_EQ(got[i], want[i]) << c.name << " at " << i;
        }
    }
}

TEST(RulingLines, GridCellsUseDistinctCoordinatesOnly) {
    // 101.5 falls to 100 and 52 falls to 50, leaving two rows' bounds and three columns' bounds.
    // The rules span only 0 to 1 and never meet, so the cells follow from the positions alone.
    const std::vector<RulingLine> h{{100, 0, 1}, {101.5f, 0, 1}, {150, 0, 1}};
    const std::vector<RulingLine> v{{0, 0, 1}, {50, 0, 1}, {52, 0, 1}, {100, 0, 1}};
    EXPECT_EQ(grid_cells_from_lines(h, v),
              (std::vector<CellBox>{{0, 100, 50, 150}, {50, 100, 100, 150}}));
    // A single y coordinate bounds no row, however many columns there are.
    EXPECT_TRUE(grid_cells_from_lines(std::vector<RulingLine>{{100, 0, 1}}, v).empty());
    EXPECT_TRUE(grid_cells_from_lines(h, {}).empty());
}

// The expected list is compared in order, so a case fixes the sequence of the merged rules as well
// as their extents.
struct MergeCase {
    const char* name;
    std::vector<RulingLine> in;
    std::vector<RulingLine> out;
};

TEST(RulingLines, MergeCollinearLines) {
    // Both lists use 1 pt dots every 5 pt, leaving gaps of 4 that are too wide for plain joining.
    // Twenty dots reach 96 and become a rule; ten reach only 46 and vanish.
    std::vector<RulingLine> dotted, short_dotted;
    for (int i = 0; i < 20; ++i)
        dotted.push_back({i % 2 ? 199.96f : 200.04f, float(i * 5), float(i * 5 + 1)});
    for (int i = 0; i < 10; ++i) short_dotted.push_back({200, float(i * 5), float(i * 5 + 1)});
    // In the anchor case 2.5 snaps to 0, but 4 is measured from 0 rather than 2.5 and stays apart.
    // For dashes neither count nor reach decides alone: three pieces reaching 61 are rebuilt,
    // while ten reaching 46 and two reaching 301 vanish.
    const std::vector<MergeCase> cases{
        {"near coordinates snap and pieces join",
         {{100, 0, 50}, {102.9f, 48, 120}},
         {{100, 0, 120}}},
        {"a gap of 3 joins", {{0, 0, 50}, {0, 53, 90}}, {{0, 0, 90}}},
        {"a gap of 3.5 does not", {{0, 0, 50}, {0, 53.5f, 90}}, {{0, 0, 50}, {0, 53.5f, 90}}},
        {"runs measure to their anchor",
         {{0, 0, 10}, {2.5f, 20, 30}, {4, 40, 50}},
         {{0, 0, 10}, {0, 20, 30}, {4, 40, 50}}},
        {"a dotted rule is rebuilt", dotted, {{199.96f, 0, 96}}}, // its pieces snapped first
        {"a short dotted rule vanishes", short_dotted, {}},
        {"two short pieces vanish", {{10, 0, 1}, {10, 300, 301}}, {}},
        {"a piece of 5 stays", {{10, 0, 5}}, {{10, 0, 5}}},
        {"a piece of 4.99 vanishes", {{10, 0, 4.99f}}, {}},
        {"long rules before dashed ones",
         {{300, 0, 1}, {300, 30, 31}, {300, 60, 61}, {10, 0, 100}},
         {{10, 0, 100}, {300, 0, 61}}},
    };
    for (const MergeCase& c : cases) {
        // Merging rewrites the list in place, so it works on a copy of the constant case.
        std::vector<RulingLine> lines = c.in;
        merge_collinear_lines(lines);
        EXPECT_EQ(lines, c.out) << c.name;
    }
}

} // namespace
} // namespace pdf_kiln::structure
