// The row of a detected table that holds a height: the first row from the top whose band holds
// it, however the bands overlap or are ordered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "converters/table_row_bands.hpp"

namespace {

using pdf_kiln::converters::RowBand;
using pdf_kiln::converters::RowBandIndex;

// A comparison with NaN is false, so a band with a NaN end can hold no height.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A height to look up and the row expected for it, counted from 0 at the top, with nullopt where
// no band holds it.
struct Ask {
    float y;
    std::optional<uint64_t> row;
};

TEST(TableRowBands, TheFirstRowWhoseBandHoldsAHeight) {
    struct Case {
        const char* label;
        std::vector<RowBand> bands;
        std::vector<Ask> asks;
    };
    // Both ends belong to a band. Where 90–100 and 80–90 meet, 90 therefore goes to row 0, the
    // earlier one, while 89.5 goes to row 1. In the unordered case 35 lies in 20–50 and in 0–100,
    // so the answer is row 2, the lower index.
    const Case cases[] = {
        {"rows from the top, each band ending where the next begins",
         {{90, 100}, {80, 90}, {70, 80}},
         {{95, 0},
          {100, 0},
          {90, 0},
          {89.5f, 1},
          {80, 1},
          {70, 2},
          {69.9f, std::nullopt},
          {100.1f, std::nullopt}}},
        {"a gap between two rows", {{90, 100}, {60, 70}}, {{80, std::nullopt}, {70, 1}, {90, 0}}},
        {"a tall cell's row reaching over the next",
         {{50, 100}, {60, 70}},
         {{65, 0}, {55, 0}, {75, 0}}},
        {"a short row before a tall one that holds it",
         {{60, 70}, {50, 100}},
         {{65, 0}, {60, 0}, {70, 0}, {55, 1}, {75, 1}, {100, 1}, {50, 1}}},
        {"overlapping rows in no order",
         {{10, 30}, {40, 60}, {20, 50}, {0, 100}},
         {{25, 0}, {30, 0}, {35, 2}, {45, 1}, {55, 1}, {70, 3}, {5, 3}, {0, 3}}},
        {"a row without boxes between two",
         {{90, 100}, {kNaN, kNaN}, {70, 80}},
         {{75, 2}, {85, std::nullopt}}},
        {"half a band not a number, and a band upside down",
         {{kNaN, 100}, {90, kNaN}, {100, 90}},
         {{95, std::nullopt}, {90, std::nullopt}, {100, std::nullopt}}},
        {"a band of no height",
         {{50, 50}},
         {{50, 0}, {50.001f, std::nullopt}, {49.999f, std::nullopt}}},
        {"bands without end",
         {{-kInf, 10}, {20, kInf}},
         {{-1e30f, 0}, {-kInf, 0}, {10, 0}, {15, std::nullopt}, {1e30f, 1}, {kInf, 1}}},
        {"a height that is not a number", {{0, 100}}, {{kNaN, std::nullopt}}},
        {"zero of either sign", {{-0.0f, 1}}, {{0.0f, 0}, {-0.0f, 0}}},
        {"no rows", {}, {{0, std::nullopt}}},
    };
    for (const Case& c : cases) {
        const RowBandIndex index(c.bands);
        for (const Ask& a : c.asks) EXPECT_EQ(index.row_at(a.y), a.row) << c.label << " at " << a.y;
    }
}

// Many overlapping bands against the rows read one by one from the top, at every band's ends,
// just beside them and between them.
TEST(TableRowBands, AgreesWithReadingTheRowsInTurn) {
    std::vector<RowBand> bands;
    uint32_t seed = 12345;
    // The seed is fixed and wraps modulo 2^32, so every run builds the same bands and a failure
    // can be repeated.
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // Gives quarter steps from 0 to 99.75. A float holds them exactly, so bands often share an
        // end and compare equal there.
        return float((seed >> 8) % 400) / 4;
    };
    for (int r = 0; r < 60; ++r) {
        const float a = next(), b = next();
        // Rows 5, 22, 39 and 56 keep the default band; the others are put in order so that low is
        // never above high.
        bands.push_back(r % 17 == 5 ? RowBand{} : RowBand{std::min(a, b), std::max(a, b)});
    }
    const RowBandIndex index(bands);
    // The plain scan that defines the right answer, with closed ends and the first match winning.
    const auto in_turn = [&](float y) -> std::optional<uint64_t> {
        for (size_t r = 0; r < bands.size(); ++r)
            if (bands[r].low <= y && y <= bands[r].high) return r;
        return std::nullopt;
    };
    // A step of 0.125 is exact in binary, so y never drifts. It lands on each quarter step and
    // halfway between, and runs past both ends of the range.
    for (float y = -1; y <= 101; y += 0.125f) EXPECT_EQ(index.row_at(y), in_turn(y)) << y;
    // The nearest floats just outside a band show whether an end was rounded or moved.
    for (const RowBand& b : bands)
        for (const float y :
             {b.low, b.high, std::nextafter(b.low, -kInf), std::nextafter(b.high, kInf)})
            EXPECT_EQ(index.row_at(y), in_turn(y)) << y;
}

} // namespace
