#include "pipeline/reading_order/xycut_projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "log.hpp"
#include "pipeline/reading_order/xycut.hpp"
#include "pipeline/span_fixture.hpp"

namespace pdf_kiln::pipeline::reading_order {
namespace {

using kiln_test::span_at;

// A profile from (count, value) segments.
std::vector<float> profile(std::initializer_list<std::pair<int, float>> segments) {
    std::vector<float> p;
    for (auto [count, value] : segments) p.insert(p.end(), size_t(count), value);
    return p;
}

TEST(XYCutProjection, WidestGapSkipsMarginsMergesCloseRunsAndTakesTheLastOfEqualOnes) {
    struct Case {
        const char* name;
        std::vector<float> profile;
        std::optional<Gap> expected;
    };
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
    for (const Case& c : cases)
        EXPECT_EQ(find_widest_gap(c.profile, 0.3f, 15.0f), c.expected) << c.name;
}

// Spans stacked without gaps: `count` lines of height 10 whose lowest starts at `bottom`.
void stack(std::vector<CutSpan>& spans, float bottom, int count, float x = 72, float w = 300) {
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
        float lower_top; // the upper stack starts at 200
        int lower_count;
        int upper_count;
        bool cut;
    };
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
        if (!parts) continue;
        std::vector<size_t> upper(size_t(c.upper_count)), lower(size_t(c.lower_count));
        std::iota(upper.begin(), upper.end(), size_t{0});
        std::iota(lower.begin(), lower.end(), size_t(c.upper_count));
        EXPECT_EQ(parts->first, upper) << c.name;
        EXPECT_EQ(parts->second, lower) << c.name;
    }
}

TEST(XYCutProjection, BandCutRefusesFlatAndAbsurdRegions) {
    std::vector<CutSpan> flat;
    for (int k = 0; k < 10; ++k) flat.push_back(CutSpan{10.0f * float(k), 100, 5, 0, 10, 3});
    EXPECT_FALSE(find_band_cut(flat, all_of(flat), 0.3f, 15.0f));
    EXPECT_FALSE(find_band_cut(flat, {}, 0.3f, 15.0f));

    std::vector<CutSpan> tall;
    stack(tall, 0, 5);
    stack(tall, 150000, 5);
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
    const auto parts = find_band_cut(spans, all_of(spans), 0.3f, 15.0f);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first.size(), 5u);
    EXPECT_EQ(parts->second.back(), 10u);
}

// Lines of a column: `rows` spans at x, each `width` wide, text long enough to fill the box.
void column(std::vector<CutSpan>& spans, float x, float width, int rows, float top = 700) {
    for (int r = 0; r < rows; ++r)
        spans.push_back(CutSpan{x, top - 12.0f * float(r), width, 10, 10, uint64_t(width / 4.0f)});
}

TEST(XYCutProjection, ColumnCutSplitsAtTheGutterLeftPartFirst) {
    std::vector<CutSpan> spans;
    column(spans, 320, 200, 10); // right column first: parts keep region order
    column(spans, 72, 200, 10);
    const XYCutStrategy strategy;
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
        RunningRows expected;
    };
    auto at = [](float x, float width, int row, uint64_t chars = 10) {
        return CutSpan{x, 700.0f - 12.0f * float(row), width, 10, 10, chars};
    };
    auto page_number = [](float x, int row) {
        CutSpan s{x, 700.0f - 12.0f * float(row), 10, 10, 10, 2};
        s.page_reference = true;
        return s;
    };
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
        const auto [spans, parts] = split(cases[std::size(cases) - 3]); // abutting boxes
        EXPECT_EQ(count_rows_running_across(spans, parts, false).running, 0u);
    }
    {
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
