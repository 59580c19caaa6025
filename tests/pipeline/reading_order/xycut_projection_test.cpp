/*
 * Exercises the cuts that divide a page region of text boxes, on hand-built spans whose
 * coordinates give the expected answer by arithmetic. A region is a list of indices into the
 * spans, and a cut comes back as two index lists that keep the region's order, or as nothing when
 * it is refused. Further tests pin the evidence weighed at a cut: rows whose text runs across it,
 * and numbers standing beside code. The closing tests compare bin lookup and the row table with
 * plain reference versions over fixed-seed random input and extreme floats.
 */
#include "pipeline/reading_order/xycut_projection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "extractors/span_order.hpp"
#include "log.hpp"
#include "pipeline/reading_order/xycut.hpp"
#include "pipeline/reading_order/xycut_geometry.hpp"
#include "pipeline/span_fixture.hpp"
#include "pipeline/span_order.hpp"

namespace pdf_kiln::pipeline::reading_order {
namespace {

using kiln_test::span_at;

// A profile from (count, value) segments.
std::vector<float> profile(std::initializer_list<std::pair<int, float>> segments) {
    std::vector<float> p;
    // Segments are laid end to end, so {5, 1}, {15, 0}, {5, 1} becomes 25 bins with the zeros in
    // bins 5 to 19. The count is cast to an unsigned size and must not be negative.
    for (auto [count, value] : segments) p.insert(p.end(), size_t(count), value);
    return p;
}

TEST(XYCutProjection, WidestGapSkipsMarginsMergesCloseRunsAndTakesTheLastOfEqualOnes) {
    struct Case {
        const char* name;
        std::vector<float> profile;
        // Gaps are half-open bin ranges: five inked bins and fifteen blank ones give {5, 20},
        // where 20 is the first inked bin after the run.
        std::optional<Gap> expected;
    };
    // Blank runs 5 to 10 and 18 to 23 have 8 inked bins between them and come back as one gap {5,
    // 23}, ink included. With 9 bins between, {5, 10} and {19, 24} stay separate and equally wide,
    // and the later one is returned. In the last case the gap starts at 8, after the three NaN
    // bins.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"no ink", profile({{10, 0}}), std::nullopt},
        {"blank margins are not gaps", profile({{10, 0}, {5, 1}, {10, 0}}), std::nullopt},
        {"interior blank run", profile({{5, 1}, {15, 0}, {5, 1}}), Gap{5, 20}},
        {"faint ink is below the ratio", profile({{5, 1}, {10, 0.2f}, {5, 1}}), Gap{5, 15}},
        {"the ratio itself is not below", profile({{5, 1}, {10, 0.3f}, {5, 1}}), std::nullopt},
        {"runs 8 bins apart merge", profile({{5, 1}, {5, 0}, {8, 1}, {5, 0}, {5, 1}}), Gap{5, 23}},
        {"runs 9 bins apart stay apart, the last wins",
         profile({{5, 1}, {5, 0}, {9, 1}, {5, 0}, {5, 1}}), Gap{19, 24}},
        {"wider run wins", profile({{5, 1}, {7, 0}, {20, 1}, {5, 0}, {5, 1}}), Gap{5, 12}},
        {"NaN bins neither ink nor gap", profile({{5, 1}, {3, NAN}, {4, 0}, {5, 1}}), Gap{8, 12}},
    };
    // The 15 passed here is no minimum width for the result: gaps of 10, 7 and even 4 bins are
    // expected back.
    for (const Case& c : cases)
        EXPECT_EQ(find_widest_gap(c.profile, 0.3f, 15.0f), c.expected) << c.name;
}

// Spans stacked without gaps: `count` lines of height 10 whose lowest starts at `bottom`.
void stack(std::vector<CutSpan>& spans, float bottom, int count, float x = 72, float w = 300) {
    // The first span appended is the lowest, so indices rise with y. Each box is as high as the
    // step between baselines, which leaves no blank bin inside a stack: five lines from 200 cover
    // 200 to 250.
    for (int k = 0; k < count; ++k)
        spans.push_back(CutSpan{x, bottom + 10.0f * float(k), w, 10, 10, 40});
}

std::vector<size_t> all_of(const std::vector<CutSpan>& spans) {
    std::vector<size_t> v(spans.size());
    std::iota(v.begin(), v.end(), size_t{0});
    return v;
}

TEST(XYCutProjection, BandCutNeedsAWideEnoughBandAndATenthOfTheSpansOnEachSide) {
    struct Case {
        const char* name;
        // Top edge of the highest lower span, so the band is 200 minus this: 185 leaves 15 units
        // and 186 leaves 14.
        float lower_top; // the upper stack starts at 200
        int lower_count;
        int upper_count;
        bool cut;
    };
    // One span of 21 is refused and two of 22 are accepted, although 2 is a little less than a
    // tenth of 22. A tenth rounded down to a whole count (21 / 10 = 2, 22 / 10 = 2) agrees with
    // both results.
    const Case cases[] = {
        {"a band of exactly 15", 185, 5, 5, true},
        {"a band of 14", 186, 5, 5, false},
        {"one span below twenty", 110, 1, 20, false},
        {"two spans below twenty", 110, 2, 20, true},
    };
    for (const Case& c : cases) {
        std::vector<CutSpan> spans;
        stack(spans, 200, c.upper_count);
        // The lower spans sit 20 apart so they form no band of their own worth cutting.
        for (int k = 0; k < c.lower_count; ++k)
            spans.push_back(CutSpan{72, c.lower_top - 10.0f - 20.0f * float(k), 300, 10, 10, 40});
        const auto parts = find_band_cut(spans, all_of(spans), 0.3f, 15.0f);
        ASSERT_EQ(parts.has_value(), c.cut) << c.name;
        // A refused cut has no parts to compare, and dereferencing the empty optional would be
        // undefined.
        if (!parts) continue;
        // The part above the band is expected first, and each part keeps the ascending order of
        // the region.
        std::vector<size_t> upper(size_t(c.upper_count)), lower(size_t(c.lower_count));
        std::iota(upper.begin(), upper.end(), size_t{0});
        std::iota(lower.begin(), lower.end(), size_t(c.upper_count));
        EXPECT_EQ(parts->first, upper) << c.name;
        EXPECT_EQ(parts->second, lower) << c.name;
    }
}

TEST(XYCutProjection, BandCutRefusesFlatAndAbsurdRegions) {
    std::vector<CutSpan> flat;
    // Ten boxes of height 0 on one baseline cover no vertical distance, so there is nothing to
    // project.
    for (int k = 0; k < 10; ++k) flat.push_back(CutSpan{10.0f * float(k), 100, 5, 0, 10, 3});
    EXPECT_FALSE(find_band_cut(flat, all_of(flat), 0.3f, 15.0f));
    EXPECT_FALSE(find_band_cut(flat, {}, 0.3f, 15.0f));

    std::vector<CutSpan> tall;
    stack(tall, 0, 5);
    stack(tall, 150000, 5);
    // The capture must exist before the cut, which is expected to log once. The stacks reach from
    // 0 to 150050, and the region is refused although a wide blank band lies between them.
    log::Capture capture;
    EXPECT_FALSE(find_band_cut(tall, all_of(tall), 0.3f, 15.0f));
    EXPECT_EQ(capture.count(log::Level::Warn, "vertical projection height 150050 exceeds "
                                              "MAX_PROJECTION_SIZE 100000"),
              1u);
}

TEST(XYCutProjection, SpansWithoutANumberForYGoBelowTheBand) {
    std::vector<CutSpan> spans;
    stack(spans, 200, 5);
    stack(spans, 100, 5);
    spans.push_back(CutSpan{72, NAN, 300, 10, 10, 40});
    // The stacks cover 100 to 150 and 200 to 250, so a band of 50 units is found despite the NaN.
    // Index 10, the span without a baseline, must not vanish: it closes the lower part, in keeping
    // with its place in the region.
    const auto parts = find_band_cut(spans, all_of(spans), 0.3f, 15.0f);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first.size(), 5u);
    EXPECT_EQ(parts->second.back(), 10u);
}

// Lines of a column: `rows` spans at x, each `width` wide, text long enough to fill the box.
void column(std::vector<CutSpan>& spans, float x, float width, int rows, float top = 700) {
    // Rows go downwards 12 apart with boxes 10 high, and 200 units of width hold 50 characters.
    for (int r = 0; r < rows; ++r)
        spans.push_back(CutSpan{x, top - 12.0f * float(r), width, 10, 10, uint64_t(width / 4.0f)});
}

TEST(XYCutProjection, ColumnCutSplitsAtTheGutterLeftPartFirst) {
    std::vector<CutSpan> spans;
    column(spans, 320, 200, 10); // right column first: parts keep region order
    column(spans, 72, 200, 10);
    const XYCutStrategy strategy;
    // The left column covers 72 to 272 and the right one starts at 320, a gutter of 48 units.
    // Sides are ordered by x and members within a side by region order, so the first part holds
    // the later indices 10 to 19.
    const auto parts = column_cut(strategy, spans, all_of(spans));
    ASSERT_TRUE(parts);
    std::vector<size_t> left(10), right(10);
    std::iota(left.begin(), left.end(), size_t{10});
    std::iota(right.begin(), right.end(), size_t{0});
    EXPECT_EQ(parts->first, left);
    EXPECT_EQ(parts->second, right);
}

TEST(XYCutProjection, WideLinesAndSingleCharactersDoNotFillTheGutter) {
    std::vector<CutSpan> spans;
    column(spans, 72, 200, 4);
    column(spans, 320, 200, 4);
    // Two full-width lines above would ink the gutter at 20 against a maximum of 60.
    spans.push_back(CutSpan{72, 760, 448, 10, 10, 110});
    // The four column rows and these two lines bring the peak to 40 + 20 = 60. The gutter's 20 is
    // a third of that, over a ratio of 0.3, so counting these lines would hide the gutter.
    spans.push_back(CutSpan{72, 745, 448, 10, 10, 110});
    // Large single characters in the gutter would leave no run of 15 blank units.
    for (int r = 0; r < 4; ++r)
        spans.push_back(CutSpan{280, 700.0f - 12.0f * float(r), 30, 60, 60, 1});
    const auto parts = column_cut(XYCutStrategy{}, spans, all_of(spans));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->second.size(), 4u);
}

TEST(XYCutProjection, ColumnCutRefusesWhatIsNotTwoColumns) {
    struct Case {
        const char* name;
        std::vector<CutSpan> spans;
        bool cut;
    };
    std::vector<Case> cases;
    {
        Case c{"narrow left column", {}, false};
        column(c.spans, 72, 50, 10);
        column(c.spans, 300, 150, 10);
        cases.push_back(c);
        c = {"left column 60 wide", {}, true};
        column(c.spans, 72, 60, 10);
        column(c.spans, 300, 150, 10);
        cases.push_back(c);
        c = {"a single span on the left", {}, false};
        column(c.spans, 72, 200, 1);
        column(c.spans, 320, 200, 10);
        cases.push_back(c);
        // Left lines whose text runs on to the right column's edge (100 characters at 4.5
        // units reach x = 522 >= 520 - 10).
        for (int spanning : {2, 3}) {
            c = {spanning == 2 ? "two spanning lines" : "three spanning lines", {}, spanning == 2};
            column(c.spans, 72, 200, 10);
            column(c.spans, 320, 200, 10);
            // The left column was added first, so the low indices are left lines. Their boxes
            // still end at 272; the refusal at three of ten lines rests on the estimated end of
            // the text, not on the box.
            for (int k = 0; k < spanning; ++k) c.spans[size_t(k)].non_whitespace = 100;
            cases.push_back(c);
        }
        c = {"one column", {}, false};
        column(c.spans, 72, 400, 10);
        cases.push_back(c);
    }
    for (const Case& c : cases)
        EXPECT_EQ(column_cut(XYCutStrategy{}, c.spans, all_of(c.spans)).has_value(), c.cut)
            << c.name;
}

TEST(XYCutProjection, RowsRunningAcrossACutAreThoseWithAWordSpaceAtIt) {
    // Left part: indices 0..; right part: the rest. Rows 12 apart, font size 10.
    struct Case {
        const char* name;
        std::vector<CutSpan> left, right;
        // shared counts the rows with pieces on both sides of the cut, running those among them
        // whose text goes on across it; the initialisers below give them in that order.
        RunningRows expected;
    };
    // At font size 10 a character is estimated at 4.5 units, so the default 10 characters reach 45
    // units past x whatever the box width.
    auto at = [](float x, float width, int row, uint64_t chars = 10) {
        return CutSpan{x, 700.0f - 12.0f * float(row), width, 10, 10, chars};
    };
    auto page_number = [](float x, int row) {
        CutSpan s{x, 700.0f - 12.0f * float(row), 10, 10, 10, 2};
        s.page_reference = true;
        return s;
    };
    // A left box ending at 272 runs on to a piece at 278, 6 away, but not to one at 279. With two
    // left pieces, 180 + 95 = 275 is measured, not 172. Where boxes overlap widely the estimate
    // decides: 50 characters end at 72 + 225 = 297, 3 short of 300, and run on. A box ending at
    // 313 overlaps 312.4 by 0.6 and still counts as touching; it overlaps 306.9 by 6.1 and falls
    // back to the estimate of 117.
    const Case cases[] = {
        {"a gutter", {at(72, 200, 0), at(72, 190, 1)}, {at(300, 200, 0), at(300, 200, 1)}, {2, 0}},
        {"touching pieces of one line", {at(72, 200, 0)}, {at(272, 100, 0)}, {1, 1}},
        {"a word space", {at(72, 200, 0)}, {at(278, 100, 0)}, {1, 1}},
        {"wider than a word space", {at(72, 200, 0)}, {at(279, 100, 0)}, {1, 0}},
        {"the farthest left piece counts",
         {at(72, 100, 0), at(180, 95, 0)},
         {at(278, 100, 0)},
         {1, 1}},
        // A box wider than its text overlaps the next piece; its 10 characters end at 117.
        {"an overlapping box whose text ends short", {at(72, 300, 0)}, {at(300, 100, 0)}, {1, 0}},
        {"an overlapping box whose text runs on", {at(72, 300, 0, 50)}, {at(300, 100, 0)}, {1, 1}},
        {"rows on one side only", {at(72, 200, 0)}, {at(300, 100, 1)}, {0, 0}},
        // A long proportional line ends beyond its estimate (10 characters end at 117); the next
        // piece, which starts with its space, overlaps it by less than a word space.
        {"boxes overlapping by less than a word space",
         {at(72, 241, 0)},
         {at(312.4f, 100, 0)},
         {1, 1}},
        {"boxes overlapping by more are measured by the estimate",
         {at(72, 241, 0)},
         {at(306.9f, 100, 0)},
         {1, 0}},
        // The number of a contents line beside its entry is no evidence either way.
        {"a contents line's page number", {at(72, 200, 0)}, {page_number(274, 0)}, {0, 0}},
    };
    // Left spans go first in the joined vector, so an index below left.size() belongs to the first
    // part. The parts hold indices, not pointers, and stay valid when the pair is returned.
    auto split = [](const Case& c) {
        std::vector<CutSpan> spans = c.left;
        spans.insert(spans.end(), c.right.begin(), c.right.end());
        CutParts parts;
        for (size_t i = 0; i < spans.size(); ++i)
            (i < c.left.size() ? parts.first : parts.second).push_back(i);
        return std::pair(spans, parts);
    };
    for (const Case& c : cases) {
        const auto [spans, parts] = split(c);
        const RunningRows got = count_rows_running_across(spans, parts);
        EXPECT_EQ(got.shared, c.expected.shared) << c.name;
        EXPECT_EQ(got.running, c.expected.running) << c.name;
    }

    // The looser rule of the plain-text post-pass: any overlap is measured by the estimate, and
    // a page number counts as text running on.
    {
        // The case is found by its distance from the end of the table, so a case appended there
        // would shift this lookup and the next. The estimate ends at 117, far short of 312.4, so
        // the row no longer runs on.
        const auto [spans, parts] = split(cases[std::size(cases) - 3]); // abutting boxes
        EXPECT_EQ(count_rows_running_across(spans, parts, false).running, 0u);
    }
    {
        // The left box ends at 272 and the number starts at 274, so once it is not set aside as a
        // page number the row is shared and runs on.
        const auto [spans, parts] = split(cases[std::size(cases) - 1]); // a page number
        const RunningRows loose = count_rows_running_across(spans, parts, false);
        EXPECT_EQ(loose.shared, 1u);
        EXPECT_EQ(loose.running, 1u);
    }
}

TEST(XYCutProjection, TheNumbersOfACodeListingAreNoColumn) {
    // Rows 12 apart: a number (or other text) on the left, code on the right.
    auto number = [](int row, const char* text = "12") {
        CutSpan s{153.7f, 700.0f - 12.0f * float(row), 7.9f, 7, 7, 2};
        s.line_number = is_line_number(text);
        return s;
    };
    auto code = [](int row, float x = 230) {
        return CutSpan{x, 700.0f - 12.0f * float(row), 120, 9, 9, 26};
    };
    auto prose = [](int row) {
        return CutSpan{153.7f, 700.0f - 12.0f * float(row), 60, 10, 10, 12};
    };
    struct Case {
        const char* name;
        std::vector<CutSpan> left, right;
        bool numbers;
    };
    // Three numbered rows are enough, and prose may stand on half of the rows: three numbers
    // beside three prose lines pass, three beside four do not. The extra span at y 676 shares row
    // 2 with a number (700 - 24), which leaves two purely numbered rows. Numbers in rows 0 to 2
    // against code in rows 4 to 6 have nothing beside them and do not count.
    const Case cases[] = {
        {"numbered code lines",
         {number(0), number(1), number(2)},
         {code(0), code(1), code(2)},
         true},
        {"two numbered lines are too few", {number(0), number(1)}, {code(0), code(1)}, false},
        {"prose beside half the rows",
         {number(0), number(1), number(2), prose(3), prose(4), prose(5)},
         {code(0), code(1), code(2), code(3), code(4), code(5)},
         true},
        {"prose beside most rows",
         {number(0), number(1), number(2), prose(3), prose(4), prose(5), prose(6)},
         {code(0), code(1), code(2), code(3), code(4), code(5), code(6)},
         false},
        {"a row holding a number and text is no numbered row",
         {number(0), number(1), number(2), CutSpan{164, 676, 40, 9, 9, 8}},
         {code(0), code(1), code(2)},
         false},
        {"numbered list items",
         {number(0, "1."), number(1, "2."), number(2, "3.")},
         {code(0), code(1), code(2)},
         false},
        {"numbers with no code beside them",
         {number(0), number(1), number(2)},
         {code(4), code(5), code(6)},
         false},
    };
    for (const Case& c : cases) {
        std::vector<CutSpan> spans = c.left;
        spans.insert(spans.end(), c.right.begin(), c.right.end());
        CutParts parts;
        for (size_t i = 0; i < spans.size(); ++i)
            (i < c.left.size() ? parts.first : parts.second).push_back(i);
        EXPECT_EQ(is_line_number_column(spans, parts), c.numbers) << c.name;
    }

    // The column cut that the gap between the numbers and the indented code offers (the line
    // below the listing makes the numbers' side wide enough for a column) is refused.
    std::vector<CutSpan> listing;
    // The numbers end at 161.6 and the code starts at 200 or further right, so a blank strip of
    // more than 38 units runs down the listing. Taken for a gutter, it would part each number from
    // its code.
    for (int r = 0; r < 12; ++r) {
        listing.push_back(number(r));
        listing.push_back(code(r, 200.0f + 9.4f * float(r % 4)));
    }
    listing.push_back(CutSpan{153.7f, 540, 300, 10, 10, 60});
    EXPECT_FALSE(column_cut(XYCutStrategy{}, listing, all_of(listing)));
}

TEST(XYCutProjection, PageReferencesOfAContentsList) {
    struct Case {
        const char* text;
        bool reference;
    };
    // Up to four digits or a lower-case roman numeral pass, with blanks around them or a leader of
    // dots or ellipses in front. A leader with no number after it is refused, and so is the
    // numeral in capitals.
    const Case cases[] = {{"12", true},
                          {" 7 ", true},
                          {"2048", true},
                          {". . . . . . 10", true},
                          {"\u2026 \u2026 15", true},
                          {"xiv", true},
                          {"12345", false},
                          {"CONTENTS", false},
                          {"XIV", false},
                          {"3.1", false},
                          {". . . .", false},
                          {"", false},
                          {"page 4", false}};
    for (const Case& c : cases) EXPECT_EQ(is_page_reference(c.text), c.reference) << c.text;
}

TEST(XYCutProjection, LineNumbersAreWholeNumbersOfUpToFiveDigits) {
    struct Case {
        const char* text;
        bool number;
    };
    // Five digits pass here but not as a page reference above, so 12345 tells the two predicates
    // apart. Blanks around the number are ignored, a blank inside it is not.
    const Case cases[] = {{"7", true},    {" 12 ", true}, {"12345", true}, {"123456", false},
                          {"1.", false},  {"xiv", false}, {"", false},     {" ", false},
                          {"1 2", false}, {"-3", false}};
    for (const Case& c : cases) EXPECT_EQ(is_line_number(c.text), c.number) << c.text;
}

TEST(XYCutProjection, ColumnCutFallsBackToTheValleyOfTheSmoothedProfile) {
    // Ten lines each side and four short spans bridging the 20-unit gutter: the gutter is inked
    // at 40 % of the maximum, so no bin is empty enough, but the smoothed profile has a valley.
    std::vector<CutSpan> spans;
    column(spans, 0, 200, 10);
    column(spans, 220, 200, 10);
    for (int r = 0; r < 4; ++r)
        spans.push_back(CutSpan{200, 700.0f - 12.0f * float(r), 20, 10, 10, 5});
    const auto parts = column_cut(XYCutStrategy{}, spans, all_of(spans));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first.size(), 14u); // the bridges start left of the valley
    EXPECT_EQ(parts->second.size(), 10u);

    // With the gutter inked as heavily as the columns there is no valley.
    for (int r = 4; r < 10; ++r)
        spans.push_back(CutSpan{200, 700.0f - 12.0f * float(r), 20, 10, 10, 5});
    // Ten bridges now ink the gutter to 100, the same as the columns, so the profile is flat from
    // 0 to 420.
    EXPECT_FALSE(column_cut(XYCutStrategy{}, spans, all_of(spans)));
}

TEST(XYCutProjection, ColumnCutRefusesAbsurdWidths) {
    std::vector<CutSpan> spans;
    column(spans, 0, 200, 5);
    column(spans, 150000, 200, 5);
    log::Capture capture;
    EXPECT_FALSE(column_cut(XYCutStrategy{}, spans, all_of(spans)));
    EXPECT_EQ(capture.count(log::Level::Warn, "horizontal projection width 150200 exceeds"), 1u);
}

} // namespace
} // namespace pdf_kiln::pipeline::reading_order

namespace pdf_kiln::pipeline::reading_order {
namespace {

// The bin of an offset as the library's ceiling gave it.
size_t bin_at_by_ceiling(float offset, size_t bins) {
    // The negated comparison sends NaN to bin 0 together with zero and negative offsets; offset <=
    // 0 would let NaN through to the cast.
    if (!(offset > 0)) return 0;
    const double c = std::ceil(double(offset));
    // Clamping has to come before the cast, since converting infinity or 3.4e38 to an integer is
    // undefined. The result may equal bins, one past the last bin, as for 99.5 with 100 bins.
    if (c >= double(bins)) return bins;
    return size_t(c);
}

TEST(XYCutGeometry, BinAtIsTheCeilingOfTheOffsetWithinTheBins) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> offsets = {0.0f,       -0.0f,       -1.0f,     nan,     inf,    -inf,
                                  1e-30f,     0.25f,       0.5f,      1.0f,    1.5f,   2.0f,
                                  99.0f,      99.5f,       99.99999f, 100.0f,  100.5f, 8388607.5f,
                                  8388608.0f, 16777217.0f, 3.0e9f,    1.9e19f, 3.4e38f};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 20000; ++i) {
        const float o = unit(rng) * 2000.0f - 100.0f;
        offsets.push_back(o);
        // The ceiling jumps at whole numbers: the float just above 5 belongs to bin 6, the one
        // just below to bin 5. The two neighbours of each rounded value test both sides of that
        // jump.
        offsets.push_back(std::nextafter(std::round(o), inf));
        offsets.push_back(std::nextafter(std::round(o), -inf));
    }
    // The shift by 40 needs a 64-bit size_t. For SIZE_MAX the reference compares against 2^64, the
    // nearest double, so an offset that passes the clamp still fits the cast.
    for (const size_t bins : {size_t{0}, size_t{1}, size_t{100}, size_t{1000}, size_t{100000},
                              size_t{1} << 40, SIZE_MAX})
        for (const float o : offsets) {
            SCOPED_TRACE(testing::Message() << "offset " << o << " bins " << bins);
            EXPECT_EQ(bin_at(o, bins), bin_at_by_ceiling(o, bins));
        }
}

// The rows of a region as a stable sort of (row key, span) pairs and of each row by x gave
// them.
std::vector<std::vector<RowEntry>> rows_by_stable_sort(std::span<const CutSpan> spans,
                                                       std::span<const size_t> indices) {
    std::vector<std::pair<int32_t, size_t>> keyed;
    // The index travels with its row key through the sort. Equal keys stay in the order of
    // indices, not of spans, so a shuffled region orders its ties differently.
    for (size_t i : indices) keyed.emplace_back(extractors::row_key(spans[i].y), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::vector<RowEntry>> rows;
    for (size_t k = 0; k < keyed.size(); ++k) {
        if (k == 0 || keyed[k].first != keyed[k - 1].first) rows.emplace_back();
        const CutSpan& s = spans[keyed[k].second];
        rows.back().push_back(
            RowEntry{s.x, s.right(), s.estimated_right(), s.non_whitespace, s.line_number});
    }
    // This sort must be stable too, so that pieces of a row with equal x keep the order of the
    // region.
    for (auto& row : rows)
        std::stable_sort(row.begin(), row.end(), [](const RowEntry& a, const RowEntry& b) {
            return x_reads_before(a.x, b.x);
        });
    return rows;
}

TEST(XYCutGeometry, RowTableIsTheStableSortOfRowsAndOfEachRowByX) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const size_t n = rng() % 120;
        std::vector<CutSpan> spans(n);
        for (size_t i = 0; i < n; ++i) {
            CutSpan& s = spans[i];
            // Few rows and few x positions, so that rows and x often tie; some spans top down
            // in order, as a page gives them.
            s.y = round % 3 == 0 ? 700.0f - float(i / 5) * 12.0f : float(rng() % 8) * 10.0f;
            s.y += (rng() % 4 == 0) ? unit(rng) - 0.5f : 0.0f;
            s.x = round % 3 == 0 ? float(i % 5) * 40.0f : float(rng() % 6) * 25.0f;
            s.width = 5.0f + float(rng() % 30);
            s.height = 8.0f;
            s.font_size = 8.0f + float(rng() % 4);
            s.non_whitespace = rng() % 9;
            s.line_number = rng() % 5 == 0;
            // Later lines can overwrite earlier ones, so a span ends up with one odd y at most.
            // 3.0e9 is beyond the range of the 32-bit row key.
            if (rng() % 17 == 0) s.y = nan;
            if (rng() % 19 == 0) s.x = nan;
            if (rng() % 23 == 0) s.y = (rng() % 2 ? inf : -inf);
            if (rng() % 29 == 0) s.y = (rng() % 2 ? 3.0e9f : -3.0e9f);
        }
        std::vector<size_t> indices;
        for (size_t i = 0; i < n; ++i)
            if (rng() % 4 != 0) indices.push_back(i);
        // Odd rounds keep the shuffle and even rounds sort the indices back, so ties are tested on
        // mixed and on ascending regions. About a quarter of the spans belong to no row at all.
        std::shuffle(indices.begin(), indices.end(), rng);
        if (round % 2 == 0) std::sort(indices.begin(), indices.end());

        const RowTable table(spans, indices);
        const auto expected = rows_by_stable_sort(spans, indices);
        ASSERT_EQ(table.size(), expected.size());
        for (size_t r = 0; r < expected.size(); ++r) {
            const auto row = table.row(r);
            ASSERT_EQ(row.size(), expected[r].size());
            for (size_t k = 0; k < row.size(); ++k) {
                const RowEntry &a = row[k], &b = expected[r][k];
                // Bits are compared because NaN never equals itself; this also tells 0 from -0.
                EXPECT_EQ(std::bit_cast<uint32_t>(a.x), std::bit_cast<uint32_t>(b.x));
                EXPECT_EQ(std::bit_cast<uint32_t>(a.right), std::bit_cast<uint32_t>(b.right));
                EXPECT_EQ(std::bit_cast<uint32_t>(a.est), std::bit_cast<uint32_t>(b.est));
                EXPECT_EQ(a.count, b.count);
                EXPECT_EQ(a.line_number, b.line_number);
            }
        }
    }
}

} // namespace
} // namespace pdf_kiln::pipeline::reading_order
