/*
 * Checks two things on hand-made character boxes: the grouping of characters into runs along a
 * row, and the page measures drawn from them, such as row spacing, medians and column count.
 * Clusters name characters by their index in the input, and the expected values fix both the order
 * of the clusters and the order inside each. Column cases start as lists of filled buckets, which
 * helpers expand into characters before the analysis runs.
 */
#include "layout/clustering.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "layout/document_analyzer.hpp"

namespace {

using pdf_kiln::layout::cluster_by_proximity;
using pdf_kiln::layout::DocumentAnalyzer;
using pdf_kiln::layout::PageRect;
using pdf_kiln::layout::TextChar;

using Clusters = std::vector<std::vector<size_t>>;

// A character box with its lower-left corner at (x, y), 10 high, of size 10 unless given.
TextChar at(float x, float y, float w = 5, float size = 10) {
    TextChar c;
    c.ch = U'x';
    c.bbox = {x, y, w, 10};
    c.font_size = size;
    return c;
}

TEST(ClusterByProximity, GroupsTouchingCharactersOfOneRow) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // `want` is compared as a whole, so a right grouping in the wrong order fails too.
    struct Case {
        const char* name;
        std::vector<TextChar> chars;
        float threshold;
        Clusters want;
    };
    // With size 10, centres must be less than 5 apart to share a row. In the rising baseline case
    // the centres are 5, 8 and 11; the top one is the reference, so 8 joins it (3 away) and 5 does
    // not (6 away), though 5 is only 3 from 8. In the jump back case the step from 55 to 20 gives
    // a negative gap, which is within the threshold.
    const Case cases[] = {
        {"nothing", {}, 1, {}},
        {"one character", {at(0, 0)}, 1, {{0}}},
        {"one text object across two table cells",
         {at(0, 0), at(5, 0), at(100, 0), at(105, 0)},
         1,
         {{0, 1}, {2, 3}}},
        {"a gap up to the threshold joins", {at(0, 0), at(6.5f, 0)}, 1.5f, {{0, 1}}},
        {"threshold 0 joins touching and overlapping characters",
         {at(0, 0), at(5, 0), at(8, 0), at(14, 0)},
         0,
         {{0, 1, 2}, {3}}},
        {"centres exactly half a size apart are two rows, top first",
         {at(0, 0), at(0, 5)},
         1,
         {{1}, {0}}},
        {"the row reference does not follow a rising baseline",
         {at(0, 0), at(5, 3), at(10, 6)},
         1,
         {{1, 2}, {0}}},
        {"a jump back joins and is reported left to right",
         {at(50, 1), at(55, 1), at(20, 0)},
         1,
         {{2, 0, 1}}},
        {"a NaN position counts as touching", {at(0, 0), at(nan, 0), at(5, 0)}, 0, {{0, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cluster_by_proximity(c.chars, c.threshold), c.want);
    }
}

TEST(ClusterByProximity, EveryIndexLandsInExactlyOneCluster) {
    std::vector<TextChar> chars;
    // 37 shares no factor with 400, so the 300 x values all differ while input order jumps about
    // in both directions.
    for (int i = 0; i < 300; ++i) chars.push_back(at(float((i * 37) % 400), float((i * 11) % 90)));
    const Clusters clusters = cluster_by_proximity(chars, 2);
    // A lost index would leave 0 here and a repeated one 2, so both faults show up in the last
    // loop.
    std::vector<int> seen(chars.size(), 0);
    for (const auto& cl : clusters) {
        ASSERT_FALSE(cl.empty());
        for (size_t k = 1; k < cl.size(); ++k)
            EXPECT_LE(chars[cl[k - 1]].bbox.x, chars[cl[k]].bbox.x);
        for (size_t i : cl) ++seen[i];
    }
    for (int n : seen) EXPECT_EQ(n, 1);
}

TEST(DocumentAnalyzer, MeasuresRowsSizesAndWidths) {
    EXPECT_EQ(DocumentAnalyzer::analyze({}, {0, 0, 600, 800}).error(), "Cannot analyze empty page");

    const TextChar one[] = {at(100, 700, 6, 11)};
    const auto single = DocumentAnalyzer::analyze(one, {0, 0, 600, 800});
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->column_count, 1u);
    // One row has no neighbour to measure against, so the spacing falls back to 12.
    EXPECT_EQ(single->line_spacing, 12.0f);
    EXPECT_EQ(single->chars_per_line, 1.0f);
    EXPECT_EQ(single->line_position_variance, 0.0f);
    EXPECT_EQ(single->median_font_size, 11.0f);
    EXPECT_EQ(single->median_char_width, 6.0f);
    EXPECT_EQ(single->page_width, 600.0f);
    EXPECT_EQ(single->page_height, 800.0f);

    // Rows at 700, 688 and 676 have keys 140, 138 and 135: positions 700, 690, 675.
    const TextChar rows[] = {at(0, 700, 4, 8),  at(10, 700, 6, 12), at(0, 688, 5, 10),
                             at(10, 676, 7, 9), at(20, 676, 3, 14), at(30, 676, 8, 10)};
    // Keys are y / 5 rounded: 688 / 5 = 137.6 gives 138, hence position 690. The rows hold 2, 1
    // and 3 characters, so 2 per line.
    const auto a = DocumentAnalyzer::analyze(rows, {0, 0, 600, 800});
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->line_spacing, 15.0f); // the upper median of 10 and 15
    EXPECT_EQ(a->chars_per_line, 2.0f);
    const float mean = (700.0f + 690.0f + 675.0f) / 3;
    // Divides by the number of rows, 3, and counts each row once however many characters it holds.
    const float variance =
        ((700 - mean) * (700 - mean) + (690 - mean) * (690 - mean) + (675 - mean) * (675 - mean)) /
        3;
    EXPECT_FLOAT_EQ(a->line_position_variance, variance);
    EXPECT_EQ(a->median_font_size, 10.0f); // of 8 9 10 10 12 14
    EXPECT_EQ(a->median_char_width, 6.0f); // of 3 4 5 6 7 8
}

// Ten characters in every 10-point bucket listed.
std::vector<TextChar> filled_buckets(const std::vector<int>& buckets, int per_bucket = 10) {
    // Each box starts 1 into its bucket and is 5 wide, so it stays clear of both bucket edges.
    std::vector<TextChar> out;
    for (int b : buckets)
        for (int i = 0; i < per_bucket; ++i)
            out.push_back(at(float(b) * 10 + 1, float(700 - 12 * i)));
    return out;
}

// Both ends are included; `from` above `to` gives an empty list.
std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int b = from; b <= to; ++b) out.push_back(b);
    return out;
}

std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DocumentAnalyzer, CountsColumnsFromGapsInTheXHistogram) {
    struct Case {
        const char* name;
        std::vector<TextChar> chars;
        float page_width;
        uint64_t columns;
    };
    // Empty buckets 3 to 5 and 7 to 19 are two gaps, hence three columns, but only if the lone
    // character in bucket 20 closes the second.
    std::vector<TextChar> sparse_is_dense = filled_buckets({1, 2, 6}, 9);
    sparse_is_dense.push_back(at(201, 0)); // bucket 20 with one character: dense, since t = 0
    // Buckets 40 to 50 start at x 401, past the width of 300; if counted, they would add a second
    // column.
    std::vector<TextChar> too_far = filled_buckets(range(1, 9));
    for (TextChar c : filled_buckets(range(40, 50))) too_far.push_back(c);
    // Three empty buckets in a row between text split columns, two do not. Five such gaps would
    // make six columns, but the count stops at 4. The huge page would span about 3e29 buckets, too
    // many to store or walk one by one.
    const Case cases[] = {
        {"buckets 10 to 12 empty", filled_buckets(join(range(1, 9), range(13, 25))), 300, 2},
        {"only buckets 10 and 11 empty", filled_buckets(join(range(1, 9), range(12, 25))), 300, 1},
        {"empty margins are no gap", filled_buckets(range(10, 30)), 600, 1},
        {"five gaps give four columns", filled_buckets({0, 4, 8, 12, 16, 20}), 600, 4},
        {"zero width", filled_buckets(join(range(1, 9), range(13, 25))), 0, 1},
        {"negative width", filled_buckets(join(range(1, 9), range(13, 25))), -300, 1},
        {"NaN width", filled_buckets(join(range(1, 9), range(13, 25))),
         std::numeric_limits<float>::quiet_NaN(), 1},
        {"with at most nine per bucket a single character is dense", sparse_is_dense, 300, 3},
        {"characters beyond the page width are not counted", too_far, 300, 1},
        {"a huge page costs nothing", filled_buckets({0, 100000000}), 3.0e30f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = DocumentAnalyzer::analyze(c.chars, {0, 0, c.page_width, 800});
        // A failed ASSERT ends the whole test, so later cases would not run; it must come before
        // `a` is dereferenced.
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->column_count, c.columns);
    }
}

} // namespace
