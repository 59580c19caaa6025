/*
 * Tests reading order at several levels: single regions through the recursive cut, the prose and
 * heading helpers on their own, and whole pages through the strategy's apply. In region tests
 * boxes go in and leaves come out as index lists whose sequence is the reading order. In page
 * tests text spans go in, a heading that wraps is expected to stay together, and the output
 * records carry order and block numbers. Several page tests list their pieces already in reading
 * order, so the input itself is the expected output and a wrong cut shows as a moved piece.
 */
#include "pipeline/reading_order/xycut.hpp"
#include "util/text_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "pipeline/reading_order/xycut_headings.hpp"
#include "pipeline/reading_order/xycut_prose.hpp"
#include "pipeline/span_fixture.hpp"

namespace pdf_kiln::pipeline::reading_order {
namespace {

using kiln_test::span_at;
using kiln_test::texts_of;
using Texts = std::vector<std::string>;

RegionIndices all_of(size_t n) {
    RegionIndices v(n);
    std::iota(v.begin(), v.end(), size_t{0});
    return v;
}

// Runs the recursion over all spans as one region. depth counts the levels already used, which
// lets a test start right next to the recursion limit.
Leaves cut(const std::vector<CutSpan>& spans, uint32_t depth = 0,
           const XYCutStrategy& strategy = XYCutStrategy{}) {
    return xy_cut_region(strategy, spans, all_of(spans.size()), depth);
}

// One line: a span at x, baseline y, `width` wide, with `chars` visible characters.
CutSpan line(float x, float y, float width, uint64_t chars) {
    // Height and font size are both 10, so rows 12 apart leave 2 units blank between their boxes.
    return CutSpan{x, y, width, 10, 10, chars};
}

// Two columns on shared baselines: 72..72+width and 312..312+width, `rows` rows 12 apart.
std::vector<CutSpan> two_columns(int rows, float width = 228, float right_x = 312) {
    // Each row adds its left line and then its right one, so left lines have even indices and
    // right lines odd ones; forty rows end with 78 on the left and 79 on the right. Line ends vary
    // by 0, 2, 4 or 6 units. With the default sizes the longest left lines end at 300 and the
    // right column starts at 312, a gutter of 12 units.
    std::vector<CutSpan> spans;
    for (int r = 0; r < rows; ++r) {
        const float y = 700.0f - 12.0f * float(r);
        const float ragged = float(r % 4) * 2.0f;
        spans.push_back(line(72, y, width - ragged, 55));
        spans.push_back(line(right_x, y, width - ragged, 55));
    }
    return spans;
}

TEST(XYCutRegion, SmallEmptyAndNarrowRegionsAreSingleLeavesReadTopDown) {
    EXPECT_TRUE(cut({}).empty());

    const std::vector<CutSpan> four = {line(300, 700, 50, 5), line(10, 500, 50, 5),
                                       line(10, 700, 50, 5), line(500, 100, 50, 5)};
    // Spans 2 and 0 share the top line at 700 and read left to right, then come 1 at 500 and 3 at
    // 100. There are blank bands between these lines, but so small a region is sorted and not cut.
    EXPECT_EQ(cut(four), (Leaves{{2, 0, 1, 3}}));

    // A strip 8 units wide with wide blank bands between its spans: still one leaf.
    std::vector<CutSpan> strip;
    // Baselines rise with the index, so the last span, 19, is the top one and must come first. The
    // blank bands are 90 units high, so it is the width of 8 that prevents a cut.
    for (int k = 0; k < 20; ++k) strip.push_back(line(100, 100.0f * float(k), 8, 2));
    const Leaves leaves = cut(strip);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].front(), 19u);

    // Equal positions keep input order; a NaN baseline reads first.
    const std::vector<CutSpan> ties = {line(5, 5, 1, 1), line(5, 5, 1, 1), line(5, NAN, 1, 1),
                                       line(5, 5, 1, 1)};
    // The three equal spans can be told apart by index alone, so this fails if the sort is not
    // stable. Index 2 holds the NaN baseline.
    EXPECT_EQ(cut(ties), (Leaves{{2, 0, 1, 3}}));
}

TEST(XYCutRegion, RecursionStopsAtDepthSixtyFour) {
    std::vector<CutSpan> spans;
    for (int r = 0; r < 10; ++r) {
        spans.push_back(line(72, 700.0f - 12.0f * float(r), 200, 50));
        spans.push_back(line(320, 700.0f - 12.0f * float(r), 200, 50));
    }
    // The gutter runs from 272 to 320, so the page is plainly divisible, and the same input gives
    // two leaves at depth 63 but one at 64. Reaching the limit is no error: the region comes back
    // as a leaf.
    EXPECT_EQ(cut(spans, 63).size(), 2u);
    EXPECT_EQ(cut(spans, 64).size(), 1u);
}

TEST(XYCutRegion, DensityTestKeepsBlocksOfTextWhole) {
    // Eight full lines with a 30-unit blank band after the fourth, which a band cut would take.
    auto paragraph = [](uint64_t chars, float x_step) {
        // Lines are 12 apart down to the fourth at 664; the fifth sits at 622 with its top at 632,
        // so the blank band is 32 units in all. The boxes are the same for both calls, and the
        // character count alone decides between one leaf and two.
        std::vector<CutSpan> spans;
        for (int k = 0; k < 8; ++k) {
            const float y = 700.0f - 12.0f * float(k) - (k >= 4 ? 30.0f : 0.0f);
            spans.push_back(line(72 + x_step * float(k), y, 400, chars));
        }
        return spans;
    };
    // Lines whose text covers 80 % of them: a paragraph, not to be cut.
    EXPECT_EQ(cut(paragraph(80, 0)).size(), 1u);
    // Short text in the same boxes: the band cut divides them.
    EXPECT_EQ(cut(paragraph(40, 0)).size(), 2u);

    // Five short lines whose left edges share nothing: one block, band or not.
    std::vector<CutSpan> unaligned, aligned;
    // The unaligned left edges step through 72, 102, 132, 162 and 192, so no two lines start
    // together. Band and character count match those of the aligned lines, which do get cut, so
    // the left edges make the difference.
    for (int k = 0; k < 5; ++k) {
        const float y = 700.0f - 12.0f * float(k) - (k >= 3 ? 30.0f : 0.0f);
        unaligned.push_back(line(72 + 30.0f * float(k), y, 300, 10));
        aligned.push_back(line(72, y, 300, 10));
    }
    EXPECT_EQ(cut(unaligned).size(), 1u);
    EXPECT_EQ(cut(aligned).size(), 2u);

    // Dense two-part rows with a consistent 20-unit gutter are columns after all.
    std::vector<CutSpan> gutter;
    // Left boxes end at 262 and right ones start at 282 in each row. The gap lines up over five
    // rows, and that has to outweigh the density that keeps a paragraph whole.
    for (int r = 0; r < 5; ++r) {
        gutter.push_back(line(72, 700.0f - 12.0f * float(r), 190, 45));
        gutter.push_back(line(282, 700.0f - 12.0f * float(r), 190, 45));
    }
    EXPECT_EQ(cut(gutter), (Leaves{{0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}}));
}

TEST(XYCutRegion, TriesTheOtherCutWhenTheFirstFails) {
    // Two column blocks, the left one higher up: a band cut would read the left block first
    // too, a column cut gives left then right; either way left comes first. Separate the
    // blocks so only one kind of cut exists.
    std::vector<CutSpan> bands; // one column, a blank band in the middle, sparse text
    for (int k = 0; k < 10; ++k)
        bands.push_back(line(72, 700.0f - 12.0f * float(k) - (k >= 5 ? 40.0f : 0.0f), 300, 10));
    std::vector<CutSpan> columns;
    for (int r = 0; r < 5; ++r) {
        // The right line goes in first, so the left column has the odd indices and must still be
        // the first leaf. Boxes 2 units apart leave no band worth cutting.
        columns.push_back(line(320, 700.0f - 12.0f * float(r), 150, 38));
        columns.push_back(line(72, 700.0f - 12.0f * float(r), 150, 38));
    }
    for (bool column_first : {true, false}) {
        // Each page allows one kind of cut, so one of the two settings begins with a cut that
        // fails. The leaves must be the same either way, which shows that the other cut is then
        // tried.
        const XYCutStrategy strategy(5, 0.3f, 15.0f, column_first);
        EXPECT_EQ(cut(bands, 0, strategy), (Leaves{{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}}));
        EXPECT_EQ(cut(columns, 0, strategy), (Leaves{{1, 3, 5, 7, 9}, {0, 2, 4, 6, 8}}));
    }
    // Neither cut: one leaf.
    std::vector<CutSpan> block;
    // An even block has neither a wide band (2 units between boxes) nor a gutter, so the recursion
    // must end with the ten lines together.
    for (int k = 0; k < 10; ++k) block.push_back(line(72, 700.0f - 12.0f * float(k), 300, 10));
    EXPECT_EQ(cut(block).size(), 1u);
}

TEST(XYCutProse, TwoColumnsOnSharedBaselinesSplitAtTheMeanOfTheColumnStarts) {
    const std::vector<CutSpan> spans = two_columns(40);
    const RegionIndices all = all_of(spans.size());
    const Region region(spans, all);
    ASSERT_TRUE(prose_flag(region));
    // The column starts are 72 and 312, mean 192, so lines starting left of 192 go to the first
    // part. The last argument is the prose flag: the same region with false must not be split.
    const auto parts = prose_split(XYCutStrategy{}, region, true);
    ASSERT_TRUE(parts);
    for (size_t i : parts->first) EXPECT_EQ(spans[i].x, 72.0f);
    for (size_t i : parts->second) EXPECT_EQ(spans[i].x, 312.0f);
    EXPECT_EQ(parts->first.size(), 40u);
    EXPECT_FALSE(prose_split(XYCutStrategy{}, region, false));

    const Leaves leaves = cut(spans);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0].front(), 0u);
    EXPECT_EQ(leaves[0].back(), 78u);
    EXPECT_EQ(leaves[1].front(), 1u);

    // The same page squeezed below 200 units is never split by the prose steps.
    const std::vector<CutSpan> narrow = two_columns(40, 90, 170);
    // The columns cover 72 to 162 and 170 to 260, 188 units together. The index list still fits
    // because this page has 80 spans too.
    EXPECT_FALSE(prose_split(XYCutStrategy{}, Region(narrow, all), true));
}

TEST(XYCutProse, AFullWidthBandIsPeeledOffBeforeTheColumns) {
    std::vector<CutSpan> spans = two_columns(40);
    // Two rows of five words across the page, 38 units above the columns; the words are 5
    // apart, too close to count as a second column start.
    for (int r = 0; r < 2; ++r)
        for (int w = 0; w < 5; ++w)
            spans.push_back(line(72.0f + 90.0f * float(w), 760.0f - 12.0f * float(r), 85, 12));
    // The words follow the 80 column lines, so they have indices 80 to 89 although they stand at
    // the top of the page. Their rows end at 432 + 85 = 517, and the blank band below them runs
    // from 748 down to 710.
    const RegionIndices all = all_of(spans.size());
    const Region region(spans, all);
    const auto parts = prose_split(XYCutStrategy{}, region, prose_flag(region));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first, (RegionIndices{80, 81, 82, 83, 84, 85, 86, 87, 88, 89}));

    const Leaves leaves = cut(spans);
    ASSERT_GE(leaves.size(), 3u);
    // The leaves are joined because their number is not fixed beyond being at least three. In the
    // flat order the ten words come first, the forty left lines fill places 10 to 49, and the
    // right column begins at 50.
    RegionIndices order;
    for (const RegionIndices& leaf : leaves) order.insert(order.end(), leaf.begin(), leaf.end());
    EXPECT_EQ(order.front(), 80u);
    EXPECT_EQ(order[10], 0u); // the left column's first line
    EXPECT_EQ(order[50], 1u); // the right column's first line
}

TEST(XYCutProse, LeftEdgeSplitNeedsExactlyTwoColumnStarts) {
    // Rows alternate between a second part at 250 and one at 430: three starts.
    std::vector<CutSpan> three;
    for (int r = 0; r < 10; ++r) {
        const float y = 700.0f - 12.0f * float(r);
        three.push_back(line(72, y, 150, 40));
        three.push_back(line(r % 2 ? 430.0f : 250.0f, y, 80, 20));
    }
    const RegionIndices all = all_of(three.size());
    // The flag is passed as true, so the refusal comes from the split itself and not from the
    // prose test. Starts at 72, 250 and 430 give no single pair to take a mean of.
    EXPECT_FALSE(prose_split(XYCutStrategy{}, Region(three, all), true));

    // One start: a list of short lines.
    std::vector<CutSpan> one;
    for (int r = 0; r < 10; ++r) one.push_back(line(72, 700.0f - 12.0f * float(r), 100, 25));
    // The long line widens the region to 400 units, past the 200 below which the prose steps do
    // nothing. It is then the lack of a second column start that refuses the split.
    one.push_back(line(72, 550, 400, 90));
    const RegionIndices all_one = all_of(one.size());
    EXPECT_FALSE(prose_split(XYCutStrategy{}, Region(one, all_one), true));
}

TEST(XYCutProse, NarrowGutterSplitNeedsTwelveAlignedMidpoints) {
    // Split rows have a gap from 293 to 300 with its midpoint at 296.5; full rows cross it in one
    // piece. Each split row gives one midpoint, so split_rows is the number of aligned midpoints.
    auto page = [](int split_rows, int full_rows) {
        std::vector<CutSpan> spans;
        for (int r = 0; r < split_rows + full_rows; ++r) {
            const float y = 700.0f - 12.0f * float(r);
            if (r < split_rows) {
                spans.push_back(line(72, y, 221, 50)); // 7 units short of the right half
                spans.push_back(line(300, y, 221, 50));
            } else {
                spans.push_back(line(72, y, 449, 100));
            }
        }
        return spans;
    };
    const std::vector<CutSpan> twelve = page(12, 0);
    const RegionIndices all = all_of(twelve.size());
    const Region region(twelve, all);
    ASSERT_TRUE(prose_flag(region));
    const auto parts = prose_split(XYCutStrategy{}, region, true);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first.size(), 12u);
    for (size_t i : parts->second) EXPECT_EQ(twelve[i].x, 300.0f);

    const std::vector<CutSpan> eleven = page(11, 2); // 24 spans, 13 rows, 11 midpoints
    // The index list can be reused since both pages have 24 spans: 12 times 2, and 11 times 2 plus
    // 2. The flag is computed and not forced, so the check holds whether the region fails as prose
    // or at the split.
    const Region region11(eleven, all);
    EXPECT_FALSE(prose_split(XYCutStrategy{}, region11, prose_flag(region11)));
}

TEST(XYCutProse, ShortRowsNeedABalancedGutter) {
    struct Case {
        uint64_t left_chars, right_chars;
        int rows;
        bool prose;
    };
    // The left share of the characters is what varies: 2 of 6 is 33 %, 7 of 20 is 35 %, 3 of 8 is
    // 37.5 %. The limit of 35 % is inclusive, and six rows are enough where five are not. The
    // boxes are the same in each case, with a gutter from 172 to 200.
    const Case cases[] = {
        {2, 4, 6, false}, // a third of the characters on the left
        {7, 13, 6, true}, // exactly 35 %
        {3, 5, 6, true},
        {3, 5, 5, false}, // too few rows
    };
    for (const Case& c : cases) {
        std::vector<CutSpan> spans;
        for (int r = 0; r < c.rows; ++r) {
            spans.push_back(line(72, 700.0f - 12.0f * float(r), 100, c.left_chars));
            spans.push_back(line(200, 700.0f - 12.0f * float(r), 100, c.right_chars));
        }
        const RegionIndices all = all_of(spans.size());
        EXPECT_EQ(prose_flag(Region(spans, all)), c.prose)
            << c.left_chars << "/" << c.right_chars << " in " << c.rows << " rows";
    }
}

TEST(XYCutProse, ClustersJoinTheFirstCloseCentre) {
    ValueClusters c;
    // The order of the values matters. 131 is 31 from 100 and opens a cluster of its own; 129
    // joins the first, whose centre becomes (100 + 129) / 2 = 114.5; 70 is then 44.5 away and
    // opens a third. The difference of two equal infinities is NaN, which is within no distance,
    // so each infinity gets its own cluster, while the two equal values of 1e30 share one. With
    // the NaN that makes seven.
    for (float v : {100.0f, 131.0f, 129.0f, 70.0f, NAN, INFINITY, INFINITY, 1e30f, 1e30f}) c.add(v);
    const auto& k = c.clusters();
    ASSERT_EQ(k.size(), 7u);
    // 129 lies within 30 of both 100 and 131: the first cluster takes it and moves to 114.5,
    // out of reach of 70.
    EXPECT_EQ(k[0].members, 2u);
    EXPECT_FLOAT_EQ(k[0].centre, 114.5f);
    EXPECT_EQ(k[1].members, 1u);
    EXPECT_EQ(k[2].centre, 70.0f);
    EXPECT_TRUE(std::isnan(k[3].centre));
    EXPECT_EQ(k[4].members, 1u); // infinities never join
    EXPECT_EQ(k[5].members, 1u);
    EXPECT_EQ(k[6].members, 2u);
}

TextSpan bold(std::string text, float x, float y, float width, float size = 14) {
    // The last argument is the weight; 700 at 14 points sets these spans apart from the regular
    // body lines.
    return span_at(std::move(text), x, y, width, size, 700);
}

TEST(XYCutHeadings, MultiLineHeadingsAreGrouped) {
    struct Case {
        const char* name;
        std::vector<TextSpan> spans;
        // Indices into spans, in reading order and not input order: the two-line case gives the
        // lower line first, so its block is {1, 0}. A heading that stays on one line yields no
        // block.
        std::vector<std::vector<size_t>> blocks;
    };
    const std::vector<TextSpan> body = {span_at("body one", 72, 600, 300),
                                        span_at("body two", 72, 588, 300)};
    // The body lines are appended after the heading spans, whose indices therefore stay as written
    // in the case.
    auto with_body = [&](std::vector<TextSpan> v) {
        v.insert(v.end(), body.begin(), body.end());
        return v;
    };
    const Case cases[] = {
        {"one-line bold heading", with_body({bold("Heading", 72, 700, 100)}), {}},
        {"two lines, 4 right and 20 lower at 14 points",
         with_body({bold("Second", 76, 680, 100), bold("First", 72, 700, 120)}),
         {{1, 0}}},
        {"22 lower is too far",
         with_body({bold("First", 72, 700, 120), bold("Second", 76, 678, 100)}),
         {}},
        {"body text between two bold lines",
         {bold("First", 72, 700, 120), span_at("body", 72, 690, 300), bold("Second", 72, 680, 100),
          span_at("more body", 72, 600, 300)},
         {}},
        {"bold beside large regular text",
         with_body({bold("Bold", 72, 700, 50), span_at("Large", 130, 700, 50, 14),
                    span_at("Large", 72, 680, 50, 14)}),
         {}},
        {"sizes 14 and 14.6",
         with_body({bold("A", 72, 700, 50), bold("B", 72, 680, 50, 14.6f)}),
         {}},
        {"same line pieces then the next line",
         with_body(
             {bold("Left", 72, 700, 50), bold("Right", 130, 700, 50), bold("Next", 130, 680, 50)}),
         {{0, 1, 2}}},
        {"font size 0 everywhere",
         {bold("A", 72, 700, 50, 0), bold("B", 72, 690, 50, 0), span_at("c", 72, 600, 9, 0)},
         {}},
        {"no regular text: the median of all sizes",
         {bold("A", 72, 700, 50), bold("B", 72, 685, 50), bold("C", 72, 500, 50, 10)},
         {{0, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<size_t>> got;
        for (const HeadingBlock& b : group_heading_blocks(c.spans)) got.push_back(b.members);
        EXPECT_EQ(got, c.blocks) << c.name;
    }
}

TEST(XYCutHeadings, CollapseStandsInForTheBlockWithItsLowestIndexMember) {
    // The lower heading line comes first in the input, so the lowest index (1) and the first line
    // in reading order (2) are different spans, and the checks show which of them each property
    // follows.
    std::vector<TextSpan> spans = {
        span_at("before", 72, 750, 100), bold("wraps here", 76, 680, 100),
        bold("A heading that", 72, 700, 120), span_at("after", 72, 600, 100)};
    spans[1].font_name = "Lender";
    const std::vector<HeadingBlock> blocks = group_heading_blocks(spans);
    ASSERT_EQ(blocks.size(), 1u);
    // The union of both lines: x runs from 72 to the larger of 192 and 176, so it is 120 wide; y
    // runs from 680 to 700 + 14, so it is 34 high.
    EXPECT_EQ(blocks[0].bbox, (PageRect{72, 680, 120, 34}));

    const CollapsedPage<TextSpan> page = collapse_heading_blocks(spans, blocks);
    ASSERT_EQ(page.spans.size(), 3u);
    EXPECT_EQ(page.spans[1].text, "A heading that wraps here");
    // The font name follows index 1, the lowest member. The text is joined in reading order with a
    // space, and x is the block's left edge at 72, not the 76 of that member.
    EXPECT_EQ(page.spans[1].font_name, "Lender");
    EXPECT_EQ(page.spans[1].x, 72.0f);
    // Each collapsed span maps to the original indices it stands for, the block's in reading
    // order, so an order found for the collapsed page can be expanded again.
    EXPECT_EQ(page.mapping, (std::vector<std::vector<size_t>>{{0}, {2, 1}, {3}}));

    // The same collapse runs on bare boxes, which have no text to join, so their character count
    // has to agree with the joined text: 21 visible characters here.
    const CollapsedPage<CutSpan> cut_page = collapse_heading_blocks(cut_spans_of(spans), blocks);
    EXPECT_EQ(cut_page.mapping, page.mapping);
    EXPECT_EQ(cut_page.spans[1].non_whitespace,
              pdf_kiln::util::non_whitespace_count(page.spans[1].text));
}

TEST(XYCutStrategy, RecordsCarryLeafNumbersAndConsecutiveOrders) {
    // Four spans of one style: one leaf read top down.
    std::vector<TextSpan> four = {span_at("c", 10, 100, 5), span_at("b", 300, 700, 5),
                                  span_at("a", 10, 700, 5), span_at("d", 10, 50, 5)};
    auto out = XYCutStrategy{}.apply(four, {});
    ASSERT_TRUE(out);
    EXPECT_EQ(texts_of(*out), (Texts{"a", "b", "c", "d"}));
    for (size_t i = 0; i < out->size(); ++i) {
        // order runs over the whole page without holes, while block_id is the number of the leaf;
        // these four spans form one leaf, so it stays 0.
        EXPECT_EQ((*out)[i].order, i);
        EXPECT_EQ((*out)[i].block_id, 0u);
        EXPECT_EQ((*out)[i].confidence, 0.9f);
        EXPECT_EQ((*out)[i].source, OrderingSource::XYCut);
        EXPECT_FALSE((*out)[i].struct_block_id || (*out)[i].link_url || (*out)[i].aux_text);
    }
    EXPECT_TRUE(XYCutStrategy{}.apply({}, {})->empty());
    EXPECT_EQ(XYCutStrategy{}.name(), "XYCutStrategy");

    // A two-line heading over the left of two columns stays together, upper line first.
    std::vector<TextSpan> page;
    for (int r = 0; r < 20; ++r) {
        const float y = 640.0f - 12.0f * float(r);
        page.push_back(span_at("left line " + std::to_string(r) + " of the first column text", 72,
                               y, 228 - float(r % 3)));
        page.push_back(span_at("right line " + std::to_string(r) + " of the second column", 312, y,
                               228 - float(r % 3)));
    }
    // The heading goes in last and with its lower line first, so neither its place on the page nor
    // the order of its lines can come from the input order. Expected are both lines at 0 and 1 in
    // one block, the left column at 2 to 21 and the right one from 22.
    page.push_back(bold("of a wrapped heading", 76, 660, 150));
    page.push_back(bold("The second line", 72, 680, 150));
    out = XYCutStrategy{}.apply(page, {});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), page.size());
    EXPECT_EQ((*out)[0].span.text, "The second line");
    EXPECT_EQ((*out)[1].span.text, "of a wrapped heading");
    EXPECT_EQ((*out)[0].block_id, (*out)[1].block_id);
    EXPECT_EQ((*out)[2].span.text, "left line 0 of the first column text");
    EXPECT_EQ((*out)[22].span.text, "right line 0 of the second column");
}

TEST(XYCutStrategy, LinesWithAWordInAnotherFontAreReadWhole) {
    // A manual's page, span by span in reading order: a running header, a definition, a list,
    // and paragraphs whose lines are a run of body text, a word in a code or bold font and the
    // rest of the line up to the right margin. The narrow pieces leave the column profile a gap
    // that the lines' wide pieces cross; cutting there moved the ends of those lines to the end
    // of the page.
    struct Piece {
        const char* text;
        float x, y, width, size;
        uint16_t weight;
    };
    // Pieces of one line abut or nearly so. On the line at 511.5, 70.9 + 14.7 = 85.6 is where
    // -module starts, and 85.6 + 42.0 = 127.6 is where the rest goes on. On the line at 454.1 the
    // first piece ends at 206.7 and test() starts at 209.2, 2.5 further. Such gaps are word spaces
    // and must not be taken for a gutter.
    const Piece pieces[] = {
        {"1.1  EUnit - a Lightweight Unit Testing Framework for Erlang", 264.4f, 763.3f, 271.3f,
         9.0f, 400},
        {"Test suite", 70.9f, 720.2f, 38.6f, 10.0f, 400},
        {"A collection of test cases, generally with a specific, common target for testing, such "
         "as a single function, module,",
         90.9f, 703.2f, 452.4f, 10.0f, 400},
        {"or subsystem. A test suite may also be recursively composed by smaller test suites.",
         90.9f, 691.2f, 331.4f, 10.0f, 400},
        {"1.1.3  Getting started", 70.9f, 665.4f, 143.5f, 13.3f, 400},
        {"•", 70.9f, 648.6f, 3.5f, 10.0f, 400},
        {"Including the EUnit header file", 88.9f, 648.6f, 124.4f, 10.0f, 400},
        {"•", 70.9f, 634.1f, 3.5f, 10.0f, 400},
        {"Writing simple test functions", 88.9f, 634.1f, 116.4f, 10.0f, 400},
        {"•", 70.9f, 619.6f, 3.5f, 10.0f, 400},
        {"Running EUnit", 88.9f, 619.6f, 60.8f, 10.0f, 400},
        {"•", 70.9f, 605.1f, 3.5f, 10.0f, 400},
        {"Writing test generating functions", 88.9f, 605.1f, 131.9f, 10.0f, 400},
        {"•", 70.9f, 590.6f, 3.5f, 10.0f, 400},
        {"An example", 88.9f, 590.6f, 48.6f, 10.0f, 400},
        {"•", 70.9f, 576.1f, 3.5f, 10.0f, 400},
        {"Disabling testing", 88.9f, 576.1f, 68.1f, 10.0f, 400},
        {"•", 70.9f, 561.6f, 3.5f, 10.0f, 400},
        {"Avoiding compile-time dependency on EUnit", 88.9f, 561.6f, 182.8f, 10.0f, 400},
        {"Including the EUnit header file", 70.9f, 540.8f, 177.6f, 11.7f, 400},
        {"The simplest way to use EUnit in an Erlang module is to add the following line at the "
         "beginning of the module (after",
         70.9f, 523.5f, 466.1f, 10.0f, 400},
        {"the ", 70.9f, 511.5f, 14.7f, 10.0f, 400},
        {"-module", 85.6f, 511.5f, 42.0f, 10.0f, 400},
        {" declaration, but before any function definitions):", 127.6f, 511.5f, 196.9f, 10.0f, 400},
        {"   -include_lib(\"eunit/include/eunit.hrl\").", 77.4f, 490.9f, 207.1f, 8.0f, 400},
        {"This will have the following effect:", 70.9f, 471.1f, 141.4f, 10.0f, 400},
        {"•", 70.9f, 454.1f, 3.5f, 10.0f, 400},
        {"Creates an exported function ", 88.9f, 454.1f, 117.8f, 10.0f, 400},
        {"test()", 209.2f, 454.1f, 36.0f, 10.0f, 400},
        {" (unless testing is turned off, and the module does not already contain a", 245.2f,
         454.1f, 285.0f, 10.0f, 400},
        {"test() function), that can be used to run all the unit tests defined in the module",
         88.9f, 442.1f, 310.5f, 10.0f, 400},
        {"•", 70.9f, 427.6f, 3.5f, 10.0f, 400},
        {"Causes all functions whose names match ", 88.9f, 427.6f, 166.1f, 10.0f, 400},
        {"..._test()", 257.6f, 427.6f, 60.0f, 10.0f, 400},
        {" or ", 317.6f, 427.6f, 13.3f, 10.0f, 400},
        {"..._test_()", 331.8f, 427.6f, 66.0f, 10.0f, 400},
        {" to be automatically exported from", 397.8f, 427.6f, 138.6f, 10.0f, 400},
        {"the module (unless testing is turned off, or the ", 88.9f, 415.6f, 186.7f, 10.0f, 400},
        {"EUNIT_NOAUTO", 275.5f, 415.6f, 72.0f, 10.0f, 400},
        {" macro is defined)", 347.5f, 415.6f, 72.5f, 10.0f, 400},
        {"•", 70.9f, 401.1f, 3.5f, 10.0f, 400},
        {"Makes all the preprocessor macros of EUnit available, to help writing tests", 88.9f,
         401.1f, 298.8f, 10.0f, 400},
        {"Note:", 70.9f, 384.1f, 23.3f, 10.0f, 700},
        {" For ", 94.2f, 384.1f, 18.9f, 10.0f, 400},
        {"-include_lib(...)", 114.4f, 384.1f, 102.0f, 10.0f, 400},
        {" to work, the Erlang module search path ", 216.4f, 384.1f, 162.5f, 10.0f, 400},
        {"must", 384.4f, 384.1f, 21.1f, 10.0f, 700},
        {" contain a directory whose name", 405.5f, 384.1f, 129.7f, 10.0f, 400},
        {"ends in ", 70.9f, 372.1f, 31.1f, 10.0f, 400},
        {"eunit/ebin", 103.1f, 372.1f, 60.0f, 10.0f, 400},
        {" (pointing to the ", 163.1f, 372.1f, 66.7f, 10.0f, 400},
        {"ebin", 232.0f, 372.1f, 24.0f, 10.0f, 400},
        {" subdirectory of the EUnit installation directory). If EUnit is installed", 256.0f,
         372.1f, 276.9f, 10.0f, 400},
        {"as ", 70.9f, 360.1f, 10.8f, 10.0f, 400},
        {"lib/eunit", 82.0f, 360.1f, 54.0f, 10.0f, 400},
        {" under your Erlang/OTP system directory, its ", 136.0f, 360.1f, 182.8f, 10.0f, 400},
        {"ebin", 321.3f, 360.1f, 24.0f, 10.0f, 400},
        {" subdirectory will be automatically added to the", 345.3f, 360.1f, 190.8f, 10.0f, 400},
        {"search path when Erlang starts. Otherwise, you need to add the directory explicitly, by "
         "passing a ",
         70.9f, 348.1f, 387.4f, 10.0f, 400},
        {"-pa", 457.3f, 348.1f, 18.0f, 10.0f, 400},
        {" flag to the ", 475.3f, 348.1f, 45.6f, 10.0f, 400},
        {"erl", 520.6f, 348.1f, 18.0f, 10.0f, 400},
        {"or ", 70.9f, 336.1f, 10.8f, 10.0f, 400},
        {"erlc", 81.7f, 336.1f, 24.0f, 10.0f, 400},
        {" command. For example, a Makefile could contain the following action for compiling ",
         105.7f, 336.1f, 344.7f, 10.0f, 400},
        {".erl", 450.4f, 336.1f, 24.0f, 10.0f, 400},
        {" files:", 474.4f, 336.1f, 22.5f, 10.0f, 400},
        {"   erlc -pa \"path/to/eunit/ebin\" $(ERL_COMPILE_FLAGS) -o$(EBIN) $<", 77.4f, 315.5f,
         317.9f, 8.0f, 400},
        {"or if you want Eunit to always be available when you run Erlang interactively, you can "
         "add a line like the following",
         70.9f, 295.8f, 462.2f, 10.0f, 400},
        {"to your ", 70.9f, 283.8f, 31.1f, 10.0f, 400},
        {"$HOME/.erlang", 102.0f, 283.8f, 78.0f, 10.0f, 400},
        {" file:", 180.0f, 283.8f, 18.6f, 10.0f, 400},
        {"   code:add_path(\"/path/to/eunit/ebin\").", 77.4f, 263.1f, 192.6f, 8.0f, 400},
        {"Writing simple test functions", 70.9f, 239.6f, 168.2f, 11.7f, 400},
        {"The EUnit framework makes it extremely easy to write unit tests in Erlang. There are a "
         "few different ways of writing",
         70.9f, 222.3f, 467.9f, 10.0f, 400},
        {"them, though, so we start with the simplest:", 70.9f, 210.3f, 174.2f, 10.0f, 400},
        {"A function with a name ending in ", 70.9f, 193.3f, 145.3f, 10.0f, 400},
        {"..._test()", 217.5f, 193.3f, 60.0f, 10.0f, 400},
        {" is recognized by EUnit as a simple test function - it takes no", 277.5f, 193.3f, 261.1f,
         10.0f, 400},
        {"arguments, and its execution either succeeds (returning some arbitrary value that EUnit "
         "will throw away), or fails by",
         70.9f, 181.3f, 465.2f, 10.0f, 400},
        {"throwing an exception of some kind (or by not terminating, in which case it will be "
         "aborted after a while).",
         70.9f, 169.3f, 423.0f, 10.0f, 400},
        {"An example of a simple test function could be the following:", 70.9f, 152.3f, 243.3f,
         10.0f, 400},
        {"   reverse_test() -> lists:reverse([1,2,3]).", 77.4f, 131.7f, 211.9f, 8.0f, 400},
        {"Ericsson AB, All Rights Reserved: EUnit | 3", 348.6f, 63.1f, 190.0f, 9.0f, 400},
    };
    std::vector<TextSpan> page;
    Texts expected;
    // The table is in reading order, so one loop builds both the page and the expected texts; a
    // piece moved by a cut makes the two lists differ.
    for (const Piece& p : pieces) {
        page.push_back(span_at(p.text, p.x, p.y, p.width, p.size, p.weight));
        expected.push_back(p.text);
    }
    auto out = XYCutStrategy{}.apply(page, {});
    ASSERT_TRUE(out);
    EXPECT_EQ(texts_of(*out), expected);
}

TEST(XYCutStrategy, ALineWithAWordInAnotherFontAboveAnExampleIsReadWhole) {
    // A user's guide page: paragraphs across the page, then one line with two words in a code
    // font, then an indented example of short code lines. The only row that has pieces on both
    // sides of the gap the short lines leave is that line, running on within a word space; the
    // cut there read the line's end after the header at the top right.
    struct Piece {
        const char* text;
        float x, y, width, size;
    };
    // On the line at 361.5 the first piece ends at 70.9 + 279.7 = 350.6 and guest starts at 353.6,
    // 3 units on; the pieces after it abut one another up to 538.6.
    std::vector<Piece> pieces = {
        {"1.1  Introduction", 463.9f, 759.2f, 74.6f, 9.0f},
        {"1  FTP User's Guide", 70.9f, 668.0f, 189.0f, 20.7f},
        {"The FTP application provides an FTP client.", 70.9f, 640.3f, 178.8f, 10.0f},
        {"1.2.1  Getting Started", 70.9f, 445.3f, 145.0f, 16.0f},
        {"FTP clients are considered to be rather temporary. Thus, they are only started and "
         "stopped",
         70.9f, 431.5f, 467.7f, 10.0f},
        {"during runtime and cannot be started at application startup. The FTP client API is "
         "designed",
         70.9f, 419.5f, 467.7f, 10.0f},
        {"that started the FTP session dies, the FTP client process terminates.", 70.9f, 395.5f,
         269.4f, 10.0f},
        {"The client supports IPv6 as long as the underlying mechanisms also do so.", 70.9f, 378.5f,
         297.5f, 10.0f},
        {"The following is a simple example of an FTP session, where the user ", 70.9f, 361.5f,
         279.7f, 10.0f},
        {"guest", 353.6f, 361.5f, 30.0f, 10.0f},
        {" with password ", 383.6f, 361.5f, 64.0f, 10.0f},
        {"password", 447.6f, 361.5f, 48.0f, 10.0f},
        {" logs on to", 495.6f, 361.5f, 43.0f, 10.0f},
        {"the remote host erlang.org:", 70.9f, 349.5f, 126.9f, 10.0f},
    };
    const char* const code[] = {"1> ftp:start().",
                                "ok",
                                "2> {ok, Pid} = ftp:open([{host, \"erlang.org\"}]).",
                                "{ok,<0.22.0>}",
                                "3> ftp:user(Pid, \"guest\", \"password\").",
                                "ok",
                                "4> ftp:pwd(Pid).",
                                "{ok, \"/home/guest\"}",
                                "5> ftp:cd(Pid, \"appl/examples\").",
                                "ok",
                                "6> ftp:lpwd(Pid).",
                                "{ok, \"/home/fred\"}.",
                                "7> ftp:lcd(Pid, \"/home/eproj/examples\").",
                                "ok"};
    float y = 330.0f;
    for (const char* line : code) {
        // Each character is 4.8 units wide. The longest code line has 48 of them and ends at 106.3
        // + 230.4 = 336.7, short of 353.6 where guest starts. That opens a strip of about 17 units
        // between the code and the rest of that line, which is the tempting place for a cut.
        pieces.push_back({line, 106.3f, y, 4.8f * float(std::string_view(line).size()), 8.0f});
        y -= 9.6f;
    }
    pieces.push_back(
        {"The file appl.erl is transferred from the remote to the local host. When the "
         "session is opened,",
         70.9f, 126.7f, 467.7f, 10.0f});
    pieces.push_back({"Ericsson AB. All Rights Reserved.: FTP | 1", 353.6f, 59.1f, 185.0f, 9.0f});
    std::vector<TextSpan> page;
    Texts expected;
    for (const Piece& p : pieces) {
        page.push_back(span_at(p.text, p.x, p.y, p.width, p.size, 400));
        expected.push_back(p.text);
    }
    auto out = XYCutStrategy{}.apply(page, {});
    ASSERT_TRUE(out);
    EXPECT_EQ(texts_of(*out), expected);
}

// A piece of a page: text, box and font size.
struct Piece {
    // The text is owned, since one of the listings below builds its texts in a loop.
    std::string text;
    float x, y, width, size;
};

std::vector<TextSpan> page_of(const std::vector<Piece>& pieces) {
    std::vector<TextSpan> page;
    for (const Piece& p : pieces) page.push_back(span_at(p.text, p.x, p.y, p.width, p.size));
    return page;
}

Texts texts_in_order(const std::vector<Piece>& pieces) {
    Texts texts;
    for (const Piece& p : pieces) texts.push_back(p.text);
    return texts;
}

TEST(XYCutStrategy, ACodeListingIsReadLineByLineWithItsNumbers) {
    // A package documentation page, piece by piece in reading order: paragraphs whose lines hold
    // macro names in a code font, a numbered listing whose code steps right with its nesting,
    // and a footnote. The gap between the numbers and the deeply nested code was taken for a
    // gutter (every number read apart from its line), and the pieces of the paragraph lines
    // right of the short code lines for a column of their own.
    const std::vector<Piece> pieces = {
        {"1 ", 153.7f, 707.1f, 11.7f, 14.3f},
        {"The English language", 177.9f, 707.1f, 151.9f, 14.3f},
        {"The file", 153.7f, 685.3f, 33.6f, 10},
        {"english.dtx", 190.9f, 685.3f, 57.5f, 10},
        {"1", 248.4f, 685.3f, 4, 7},
        {"defines all the language definition macros for the English", 256.6f, 685.3f, 250.8f, 10},
        {"language as well as for the American and Australian version of this language. For",
         153.7f, 673.3f, 354.5f, 10},
        {"the Australian version the British hyphenation patterns will be used, if available,",
         153.7f, 661.4f, 354.5f, 10},
        {"for the Canadian variant", 153.7f, 649.4f, 108.5f, 10},
        {" the American patterns are selected.", 261.4f, 649.4f, 158.2f, 10},
        {"For", 168.6f, 637.5f, 15.4f, 10},
        {" this language currently no special definitions are needed or available.", 183.2f, 637.5f,
         304.7f, 10},
        {"The macro", 168.6f, 625.5f, 46.5f, 10},
        {"\\LdfInit", 217.9f, 625.5f, 41.8f, 10},
        {"takes care of preventing", 262.5f, 625.5f, 102.5f, 10},
        {" that this file is loaded more than", 364.5f, 625.5f, 142.9f, 10},
        {"once, checking", 153.7f, 613.6f, 62.8f, 10},
        {" the category code of the", 216, 613.6f, 108.8f, 10},
        {"@", 328.1f, 613.6f, 5.2f, 10},
        {"sign, etc.", 336.6f, 613.6f, 38.8f, 10},
        {"1", 157.7f, 599.6f, 4, 7},
        {"h\u2217", 164.3f, 599.6f, 8.2f, 9},
        {"codei", 172.5f, 599.6f, 21.4f, 9},
        {"2", 157.7f, 588.7f, 4, 7},
        {"\\LdfInit\\CurrentOption{date\\CurrentOption}", 164.3f, 588.7f, 197.7f, 9},
        {"When this file is read as an option, i.e. by the", 168.6f, 573.7f, 192.5f, 10},
        {"\\usepackage", 363.5f, 573.7f, 57.5f, 10},
        {"command,", 423.4f, 573.7f, 44.8f, 10},
        {"english", 470.8f, 573.7f, 36.6f, 10},
        {"could be an \u2018unknown\u2019 language in which case we have", 153.7f, 561.8f, 241, 10},
        {" to make it known. So we", 394.1f, 561.8f, 113.5f, 10},
        {"check", 153.7f, 549.8f, 24.1f, 10},
        {" for the existence of", 177.2f, 549.8f, 89.4f, 10},
        {"\\l@english", 270.8f, 549.8f, 52.3f, 10},
        {"to see whether we have", 327.2f, 549.8f, 104.6f, 10},
        {" to do something", 431.3f, 549.8f, 76.1f, 10},
        {"here.", 153.7f, 537.9f, 21.1f, 10},
        {"We", 168.6f, 525.9f, 14.7f, 10},
        {" allow for the british english patterns to be loaded as either \u2018british\u2019, or",
         182.5f, 525.9f, 324.9f, 10},
        {"\u2018UKenglish\u2019. When neither of those is known we try to define", 153.7f, 513.9f,
         271.3f, 10},
        {"\\l@english", 428.5f, 513.9f, 52.3f, 10},
        {"as an", 484.4f, 513.9f, 23, 10},
        {"alias for", 153.7f, 502, 34.7f, 10},
        {"\\l@american", 191.7f, 502, 57.5f, 10},
        {"or", 252.5f, 502, 8.9f, 10},
        {"\\l@USenglish", 264.7f, 502, 62.8f, 10},
        {".", 327.5f, 502, 2.8f, 10},
        {"3", 157.7f, 488, 4, 7},
        {"\\ifx\\l@english\\@undefined", 164.3f, 488, 117.7f, 9},
        {"4", 157.7f, 477.1f, 4, 7},
        {"\\ifx\\l@UKenglish\\@undefined", 173.7f, 477.1f, 127.1f, 9},
        {"5", 157.7f, 466.1f, 4, 7},
        {"\\ifx\\l@british\\@undefined", 183.1f, 466.1f, 117.7f, 9},
        {"6", 157.7f, 455.2f, 4, 7},
        {"\\ifx\\l@american\\@undefined", 192.6f, 455.2f, 122.4f, 9},
        {"7", 157.7f, 444.2f, 4, 7},
        {"\\ifx\\l@USenglish\\@undefined", 202, 444.2f, 127.1f, 9},
        {"8", 157.7f, 433.2f, 4, 7},
        {"\\ifx\\l@canadian\\@undefined", 211.4f, 433.2f, 122.4f, 9},
        {"9", 157.7f, 422.3f, 4, 7},
        {"\\ifx\\l@australian\\@undefined", 220.8f, 422.3f, 131.8f, 9},
        {"10", 153.7f, 411.3f, 7.9f, 7},
        {"\\ifx\\l@newzealand\\@undefined", 230.2f, 411.3f, 131.8f, 9},
        {"11", 153.7f, 400.4f, 7.9f, 7},
        {"\\@nopatterns{English}", 239.6f, 400.4f, 98.9f, 9},
        {"12", 153.7f, 389.4f, 7.9f, 7},
        {"\\adddialect\\l@english0", 239.6f, 389.4f, 103.6f, 9},
        {"13", 153.7f, 378.5f, 7.9f, 7},
        {"\\else", 230.2f, 378.5f, 23.5f, 9},
        {"14", 153.7f, 367.5f, 7.9f, 7},
        {"\\let\\l@english\\l@newzealand", 239.6f, 367.5f, 127.1f, 9},
        {"15", 153.7f, 356.5f, 7.9f, 7},
        {"\\fi", 230.2f, 356.5f, 14.1f, 9},
        {"16", 153.7f, 345.6f, 7.9f, 7},
        {"\\else", 220.8f, 345.6f, 23.5f, 9},
        {"17", 153.7f, 334.6f, 7.9f, 7},
        {"\\let\\l@english\\l@australian", 230.2f, 334.6f, 127.1f, 9},
        {"18", 153.7f, 323.7f, 7.9f, 7},
        {"\\fi", 220.8f, 323.7f, 14.1f, 9},
        {"19", 153.7f, 312.7f, 7.9f, 7},
        {"\\else", 211.4f, 312.7f, 23.5f, 9},
        {"20", 153.7f, 301.7f, 7.9f, 7},
        {"\\let\\l@english\\l@canadian", 220.8f, 301.7f, 117.7f, 9},
        {"21", 153.7f, 290.8f, 7.9f, 7},
        {"\\fi", 211.4f, 290.8f, 14.1f, 9},
        {"22", 153.7f, 279.8f, 7.9f, 7},
        {"\\else", 202, 279.8f, 23.5f, 9},
        {"23", 153.7f, 268.9f, 7.9f, 7},
        {"\\let\\l@english\\l@USenglish", 211.4f, 268.9f, 122.4f, 9},
        {"24", 153.7f, 257.9f, 7.9f, 7},
        {"\\fi", 202, 257.9f, 14.1f, 9},
        {"25", 153.7f, 246.9f, 7.9f, 7},
        {"\\else", 192.6f, 246.9f, 23.5f, 9},
        {"26", 153.7f, 236, 7.9f, 7},
        {"\\let\\l@english\\l@american", 202, 236, 117.7f, 9},
        {"27", 153.7f, 225, 7.9f, 7},
        {"\\fi", 192.6f, 225, 14.1f, 9},
        {"28", 153.7f, 214.1f, 7.9f, 7},
        {"\\else", 183.1f, 214.1f, 23.5f, 9},
        {"29", 153.7f, 203.1f, 7.9f, 7},
        {"\\let\\l@english\\l@british", 192.6f, 203.1f, 113, 9},
        {"1", 164.8f, 188.3f, 3.7f, 6},
        {"The file described in this section has version number v3.3r and was last revised on",
         168.9f, 185.5f, 338.4f, 8},
        {"2017/06/06.", 153.7f, 176, 44.7f, 8},
        {"1", 328, 139.3f, 5, 10},
    };
    auto out = XYCutStrategy{}.apply(page_of(pieces), {});
    ASSERT_TRUE(out);
    // Numbers, code and prose are compared as one list, so a number read apart from its line fails
    // the test even if each column keeps its own order.
    EXPECT_EQ(texts_of(*out), texts_in_order(pieces));
}

TEST(XYCutStrategy, NumberedLinesOfCodeShowNoGutterBetweenNumbersAndCode) {
    // A listing whose numbers stand 12 units before their code, a line of prose now and then
    // with a macro name in the margin: the gaps after the numbers line up like the gutter of two
    // narrow columns, which split every number from its line.
    std::vector<Piece> pieces;
    for (int r = 0; r < 30; ++r) {
        const float y = 700.0f - 11.0f * float(r);
        // Rows 5, 15 and 25 are prose with a macro name from 59.3 to 144.3 in the margin, which
        // leaves 27 numbered rows. Their prose runs across the strip after the numbers, and their
        // names widen the page to the left.
        if (r % 10 == 5) {
            pieces.push_back({"\\macro" + std::to_string(r), 59.3f, y, 85, 9});
            pieces.push_back({"A sentence of prose about the code above and the code below it.",
                              153.7f, y, 350, 10});
            continue;
        }
        // The number ends at 161.6 and the code starts at 173.7 in each numbered row, a steady gap
        // of 12.1 units, while the width of the code varies between 100 and 160.
        pieces.push_back({std::to_string(60 + r), 153.7f, y, 7.9f, 7});
        pieces.push_back({"\\def\\name" + std::to_string(r) + "{value}%", 173.7f, y,
                          100.0f + 10.0f * float(r % 7), 9});
    }
    auto out = XYCutStrategy{}.apply(page_of(pieces), {});
    ASSERT_TRUE(out);
    EXPECT_EQ(texts_of(*out), texts_in_order(pieces));
}

TEST(XYCutStrategy, DegeneratePagesKeepEverySpanInASaneOrder) {
    // Every span at one point: nothing to cut, input order kept.
    std::vector<TextSpan> point;
    // Position, width and font size give nothing to sort by, so the 2000 texts keep their sequence
    // only if each sort on the way is stable.
    for (int k = 0; k < 2000; ++k) point.push_back(span_at(std::to_string(k), 100, 100, 0, 0));
    auto out = XYCutStrategy{}.apply(point, {});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), point.size());
    for (size_t k = 0; k < out->size(); ++k) EXPECT_EQ((*out)[k].span.text, std::to_string(k));

    // Boxes that are not numbers, infinite or absurdly large: every span comes out once, the
    // same way every time.
    std::vector<TextSpan> absurd;
    const float odd[] = {NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX, 1e30f, -1e30f, 0, 300};
    // All 81 pairs are tried in three roles: as position, as x and width, and as height and font
    // size. That gives 243 spans with NaN, infinities and sums that overflow a float, such as
    // FLT_MAX + FLT_MAX.
    for (float a : odd)
        for (float b : odd) {
            absurd.push_back(span_at("xy", a, b, 50));
            absurd.push_back(span_at("w", b, 300, a));
            TextSpan s = span_at("h", b, 500, 20);
            s.height = a;
            s.font_size = b;
            absurd.push_back(s);
        }
    out = XYCutStrategy{}.apply(absurd, {});
    ASSERT_TRUE(out);
    std::vector<std::string> seen = texts_of(*out);
    // The second run is compared before anything is sorted, since it is the order that has to
    // repeat.
    EXPECT_EQ(seen, texts_of(*XYCutStrategy{}.apply(absurd, {})));
    std::vector<std::string> in;
    for (const TextSpan& s : absurd) in.push_back(s.text);
    // The texts are not unique, so both lists are sorted and compared as multisets: no span may be
    // dropped or doubled. Which order such boxes come out in is left open.
    std::sort(seen.begin(), seen.end());
    std::sort(in.begin(), in.end());
    EXPECT_EQ(seen, in);

    // A few spans without numbers beside an ordinary two-column page do not spoil its columns.
    std::vector<TextSpan> page;
    for (int r = 0; r < 30; ++r) {
        page.push_back(span_at("l" + std::to_string(r) + " left column words", 72,
                               700.0f - 12.0f * float(r), 200));
        page.push_back(span_at("r" + std::to_string(r) + " right column words", 320,
                               700.0f - 12.0f * float(r), 200));
    }
    // Each pass leaves one field without a number: x, y, width, then height. The conditional
    // yields a reference, so NAN is assigned to the chosen field of s.
    for (int field = 0; field < 4; ++field) {
        TextSpan s = span_at("nan", 100, 400, 50);
        (field == 0 ? s.x : field == 1 ? s.y : field == 2 ? s.width : s.height) = NAN;
        page.push_back(s);
    }
    out = XYCutStrategy{}.apply(page, {});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), page.size());
    // The added blank keeps l1 from finding l10. A text that is not found gives out->size(), past
    // all real places.
    const auto pos = [&](const std::string& t) {
        return std::find_if(
                   out->begin(), out->end(),
                   [&](const OrderedSpan& o) { return o.span.text.starts_with(t + " "); }) -
               out->begin();
    };
    // The left column must end before the right one begins, which together with the row-by-row
    // checks fixes the order of all sixty lines; where the four odd spans land is not checked.
    EXPECT_LT(pos("l29"), pos("r0"));
    for (int r = 1; r < 30; ++r) {
        EXPECT_LT(pos("l" + std::to_string(r - 1)), pos("l" + std::to_string(r)));
        EXPECT_LT(pos("r" + std::to_string(r - 1)), pos("r" + std::to_string(r)));
    }
}

} // namespace
} // namespace pdf_kiln::pipeline::reading_order
