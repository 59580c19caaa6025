#include "layout/row_snapping.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "layout/reading_position.hpp"
#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using kiln_test::span_texts;
using pdf_kiln::layout::column_reference_rows;
using pdf_kiln::layout::compare_reading_position;
using pdf_kiln::layout::list_marker_spans;
using pdf_kiln::layout::snap_side_spans_to_rows;
using pdf_kiln::layout::TextSpan;

// Spans sorted the way the callers hand them over.
std::vector<TextSpan> row_sorted(std::vector<TextSpan> spans) {
    std::stable_sort(spans.begin(), spans.end(), compare_reading_position);
    return spans;
}

std::vector<TextSpan> main_column(std::initializer_list<float> ys, float x = 72) {
    std::vector<TextSpan> out;
    for (const float y : ys) out.push_back(make_span(fmt::format("m{}", int(y)), x, y, 200));
    return out;
}

// The worked example: six main lines 12 apart, side cluster A near the top, B lower down.
std::vector<TextSpan> worked_example() {
    std::vector<TextSpan> spans = main_column({600, 612, 624, 636, 648, 660});
    spans.push_back(make_span("A1", 400, 654, 20));
    spans.push_back(make_span("A2", 400, 653, 20));
    spans.push_back(make_span("B1", 450, 606, 20));
    spans.push_back(make_span("B2", 450, 605, 20));
    return row_sorted(spans);
}

TEST(RowSnappingTest, WorkedExampleSnapsEachGroupToItsLine) {
    std::vector<TextSpan> spans = worked_example();
    ASSERT_EQ(span_texts(spans), (std::vector<std::string>{"m660", "A1", "A2", "m648", "m636",
                                                           "m624", "m612", "B1", "B2", "m600"}));
    snap_side_spans_to_rows(spans);
    EXPECT_EQ(span_texts(spans), (std::vector<std::string>{"m660", "A1", "A2", "m648", "m636",
                                                           "m624", "B1", "B2", "m612", "m600"}));
    // Only the order changes.
    EXPECT_EQ(spans[1].y, 654.0f);
}

TEST(RowSnappingTest, ReferenceRowsAndClusters) {
    // Left edges 50, 60, 72 chain into one cluster (steps of at most 15); 90 starts another.
    std::vector<TextSpan> spans;
    for (const float x : {50.0f, 60.0f, 72.0f, 90.0f})
        for (int k = 0; k < 4; ++k) spans.push_back(make_span("s", x, 600.0f + 3.0f * k, 5));
    const auto ref = column_reference_rows(spans);
    ASSERT_TRUE(ref);
    ASSERT_EQ(ref->clusters.size(), 2u);
    EXPECT_EQ(ref->largest, 12u);
    EXPECT_EQ(ref->clusters[ref->by_size[0]].size(), 12u);

    // Four reference rows 200..203 give the band 598.5 to 610.5; three are too few.
    std::vector<TextSpan> four = main_column({600, 603, 606, 609, 609, 609}, 72);
    for (int k = 0; k < 4; ++k) four.push_back(make_span("side", 300, 600.0f + 3.0f * k, 5));
    const auto band = column_reference_rows(four);
    ASSERT_TRUE(band);
    EXPECT_EQ(band->rows, (std::vector<int32_t>{200, 201, 202, 203}));
    EXPECT_FLOAT_EQ(band->top, 610.5f);
    EXPECT_FLOAT_EQ(band->bottom, 598.5f);
    std::vector<TextSpan> three = main_column({600, 603, 606, 606, 606, 606}, 72);
    for (int k = 0; k < 4; ++k) three.push_back(make_span("side", 300, 600.0f + 3.0f * k, 5));
    EXPECT_FALSE(column_reference_rows(three));
}

TEST(RowSnappingTest, RowsSharedByTwoLargeColumns) {
    // Two columns of equal size: only the rows present in both are reference rows.
    std::vector<TextSpan> spans = main_column({600, 612, 624, 636, 648, 660}, 72);
    for (const float y : {600.0f, 612.0f, 624.0f, 636.0f, 651.0f, 663.0f})
        spans.push_back(make_span("r", 300, y, 100));
    const auto ref = column_reference_rows(spans);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->rows, (std::vector<int32_t>{200, 204, 208, 212}));
}

// Reference rows as the rows of the largest cluster kept in a hash set, the others' rows
// struck out of it one cluster at a time, and what is left sorted: the rows the sorted key
// lists intersect to. Generated pages of one to four columns of lines, stray marks, columns of
// equal size and NaN positions among them.
TEST(RowSnappingTest, ReferenceRowsAsSetsOfRowsGive) {
    const auto rows_by_sets = [](std::span<const TextSpan> spans,
                                 const pdf_kiln::layout::ColumnReferenceRows& r) {
        const auto keys_of = [&](const std::vector<size_t>& cluster) {
            std::unordered_set<int32_t> keys;
            for (const size_t i : cluster) keys.insert(pdf_kiln::layout::row_key(spans[i].y));
            return keys;
        };
        size_t large = 0;
        for (const auto& c : r.clusters) large += 2 * c.size() > r.largest;
        std::unordered_set<int32_t> keys = keys_of(r.clusters[r.by_size[0]]);
        for (size_t k = 1; k < std::min<size_t>(large, 3); ++k) {
            const std::unordered_set<int32_t> other = keys_of(r.clusters[r.by_size[k]]);
            std::erase_if(keys, [&](int32_t key) { return !other.contains(key); });
        }
        std::vector<int32_t> rows(keys.begin(), keys.end());
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng(17);
    size_t found = 0, several_large = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const int columns = 1 + int(rng() % 4);
        std::vector<TextSpan> spans;
        // Every other page has columns of one length, which all count as large.
        const size_t even_lines = 6 + rng() % 10;
        for (int c = 0; c < columns; ++c) {
            const size_t lines = round % 2 ? 2 + rng() % 14 : even_lines;
            for (size_t l = 0; l < lines; ++l) {
                // Columns of one length mostly share their baselines, as a page's columns do.
                const float y = round % 2 == 0 && rng() % 6 != 0
                                    ? 600.0f + 12.0f * float(l)
                                    : 600.0f + 12.0f * float(rng() % 20) + float(rng() % 3);
                spans.push_back(
                    make_span("w", 50.0f + 150.0f * float(c) + float(rng() % 10), y, 40));
            }
        }
        for (size_t k = rng() % 4; k > 0; --k)
            spans.push_back(make_span("*", float(rng() % 600), float(rng() % 800), 3));
        if (round % 5 == 0) spans[rng() % spans.size()].x = nan;
        if (round % 7 == 0) spans[rng() % spans.size()].y = nan;
        std::shuffle(spans.begin(), spans.end(), rng);
        const auto ref = column_reference_rows(spans);
        if (!ref) continue;
        ++found;
        size_t large = 0;
        for (const auto& c : ref->clusters) large += 2 * c.size() > ref->largest;
        several_large += large > 1;
        EXPECT_EQ(ref->rows, rows_by_sets(spans, *ref));
        EXPECT_TRUE(std::is_sorted(ref->rows.begin(), ref->rows.end()));
    }
    EXPECT_GT(found, 100u);
    EXPECT_GT(several_large, 50u); // rows struck out by a second or third column
}

TEST(RowSnappingTest, PagesWhereNothingMoves) {
    struct Case {
        const char* what;
        std::vector<TextSpan> spans;
    };
    std::vector<TextSpan> nine = worked_example();
    nine.pop_back();
    std::vector<TextSpan> one_cluster = main_column({600, 612, 624, 636, 648, 660});
    for (const float y : {606.0f, 630.0f, 642.0f, 654.0f})
        one_cluster.push_back(make_span("n", 80, y, 20));
    std::vector<TextSpan> small_main = main_column({600, 612, 624, 636, 648});
    for (const float y : {606.0f, 630.0f, 642.0f, 654.0f, 605.0f})
        small_main.push_back(make_span("n", 400, y, 20));
    std::vector<TextSpan> single_candidate = main_column({600, 612, 624, 636, 648, 660});
    for (const float y : {654.0f, 612.0f}) single_candidate.push_back(make_span("c", 400, y, 20));
    for (const float y : {654.0f, 612.0f}) single_candidate.push_back(make_span("d", 450, y, 20));
    std::vector<TextSpan> on_main_rows = main_column({600, 612, 624, 636, 648, 660});
    // Row keys 216 and 208: the rows of main lines 648 and 624.
    for (const float y : {649.0f, 648.5f, 625.0f, 624.5f})
        on_main_rows.push_back(make_span("o", 400, y, 20));
    // Markers of a numbered list beside eight lines: a side column, but never moved.
    std::vector<TextSpan> markers = main_column({588, 600, 612, 624, 636, 648, 660, 672}, 90);
    for (const auto& [t, y] :
         {std::pair{"1.", 654.0f}, std::pair{"2.", 642.0f}, std::pair{"3.", 618.0f}})
        markers.push_back(make_span(t, 72, y, 10));
    markers.push_back(make_span("x", 300, 700, 10)); // tenth span, far from the band
    std::vector<TextSpan> out_of_band = main_column({600, 612, 624, 636, 648, 660});
    for (const float y : {680.0f, 681.0f, 590.0f, 589.0f})
        out_of_band.push_back(make_span("b", 400, y, 20));

    const Case cases[] = {
        {"nine spans", nine},
        {"one cluster", one_cluster},
        {"largest cluster of five", small_main},
        {"a single candidate per cluster", single_candidate},
        {"side spans already on main rows", on_main_rows},
        {"aligned list markers", markers},
        {"side spans outside the band", out_of_band},
    };
    for (const Case& c : cases) {
        const std::vector<TextSpan> before = row_sorted(c.spans);
        std::vector<TextSpan> after = before;
        snap_side_spans_to_rows(after);
        EXPECT_EQ(span_texts(after), span_texts(before)) << c.what;
    }
}

TEST(RowSnappingTest, GroupWithoutAMainLineInItsWindowStays) {
    // The main column pauses between 636 and 672. The middle group's share of the band,
    // (642.25, 667.75], holds no main line, so it keeps its own row; the others snap.
    std::vector<TextSpan> spans = main_column({600, 612, 624, 636, 672, 684});
    for (const auto& [t, x, y] :
         {std::tuple{"G1a", 400.0f, 681.0f}, std::tuple{"G1b", 400.0f, 680.5f},
          std::tuple{"G2a", 450.0f, 655.0f}, std::tuple{"G2b", 450.0f, 654.5f},
          std::tuple{"G3a", 500.0f, 630.0f}, std::tuple{"G3b", 500.0f, 629.5f}})
        spans.push_back(make_span(t, x, y, 20));
    spans = row_sorted(spans);
    snap_side_spans_to_rows(spans);
    EXPECT_EQ(span_texts(spans),
              (std::vector<std::string>{"m684", "G1a", "G1b", "m672", "G2a", "G2b", "m636", "G3a",
                                        "G3b", "m624", "m612", "m600"}));
}

TEST(RowSnappingTest, SpanRunningUnderTheTargetRowStays) {
    // The worked example with side cluster B made wide enough to reach under the main text
    // (x 60 to 260): it cannot sit beside m624, so it keeps its own row; A still snaps.
    std::vector<TextSpan> spans = main_column({600, 612, 624, 636, 648, 660});
    spans.push_back(make_span("A1", 400, 654, 20));
    spans.push_back(make_span("A2", 400, 653, 20));
    spans.push_back(make_span("B1", 40, 606, 200));
    spans.push_back(make_span("B2", 40, 605, 200));
    spans = row_sorted(spans);
    snap_side_spans_to_rows(spans);
    EXPECT_EQ(span_texts(spans), (std::vector<std::string>{"m660", "A1", "A2", "m648", "m636",
                                                           "m624", "m612", "B1", "B2", "m600"}));
}

TEST(RowSnappingTest, ListMarkerSpans) {
    std::vector<TextSpan> spans;
    for (const char* t : {"1. item", " \u00a012) item", "305.", "1234. no", "a. no", "7", "(3) no"})
        spans.push_back(make_span(t, 0, 0, 5));
    EXPECT_EQ(list_marker_spans(spans), (std::vector<size_t>{0, 1, 2}));
}

} // namespace

namespace {

TEST(ReadingPositionSort, SameAsStablySortingTheSpans) {
    // Rows of jittered baselines with ties, NaN and infinite coordinates, in shuffled, sorted
    // and nearly sorted order: the sort through indices gives the plain stable sort's order.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng(5);
    std::vector<TextSpan> spans;
    for (int i = 0; i < 400; ++i) {
        float y = 700.0f - 12.0f * float(rng() % 30) + float(rng() % 3) * 0.7f;
        float x = 50.0f * float(rng() % 10);
        if (rng() % 25 == 0) y = rng() % 2 ? nan : (rng() % 2 ? inf : -inf);
        if (rng() % 25 == 0) x = nan;
        spans.push_back(make_span(fmt::format("s{}", i), x, y, 10));
    }
    const std::vector<TextSpan> sorted = row_sorted(spans);
    std::vector<TextSpan> nearly = sorted;
    std::swap(nearly[10], nearly[11]);
    std::swap(nearly[200], nearly[300]);
    for (const std::vector<TextSpan>& input : {spans, sorted, nearly}) {
        std::vector<TextSpan> got = input;
        pdf_kiln::layout::sort_by_reading_position(got);
        EXPECT_EQ(span_texts(got), span_texts(row_sorted(input)));
    }
    std::vector<TextSpan> none;
    pdf_kiln::layout::sort_by_reading_position(none);
    EXPECT_TRUE(none.empty());
}

} // namespace
