#include "layout/interleaved_lines.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using kiln_test::span_texts;
using pdf_kiln::layout::repair_interleaved_lines;
using pdf_kiln::layout::TextSpan;

struct Piece {
    const char* text;
    float x, y, width;
};

std::vector<TextSpan> pieces(std::initializer_list<Piece> list) {
    std::vector<TextSpan> out;
    uint64_t seq = 0;
    for (const Piece& p : list) {
        out.push_back(make_span(p.text, p.x, p.y, p.width));
        out.back().sequence = seq++;
    }
    return out;
}

TEST(InterleavedLinesTest, RunsAreReorderedAsTheirShapeSays) {
    struct Case {
        const char* what;
        std::vector<TextSpan> spans;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"one line, left to right",
         pieces({{"a", 10, 100, 15}, {"c", 50, 100, 15}, {"b", 30, 100, 15}}),
         {"a", "b", "c"}},
        {"a wide gap means separate columns",
         pieces({{"right", 60, 100, 20}, {"left", 0, 100, 20}}),
         {"right", "left"}},
        {"baselines 7 apart at size 10 are one line",
         pieces({{"b", 40, 100, 15}, {"a", 10, 107, 15}}),
         {"a", "b"}},
        {"baselines 12 apart, the usual leading, are two lines",
         pieces({{"b", 40, 100, 15}, {"a", 10, 112, 15}}),
         {"b", "a"}},
        {"baselines 13 apart are two lines",
         pieces({{"b", 40, 100, 15}, {"a", 10, 113, 15}}),
         {"b", "a"}},
        {"two stacked rows of overlapping spans, upper row first",
         pieces({{"low-left", 10, 100, 30},
                 {"up-left", 12, 106, 30},
                 {"low-right", 45, 100, 30},
                 {"up-right", 47, 106, 30}}),
         {"up-left", "up-right", "low-left", "low-right"}},
        {"one stacked pair only: left to right",
         pieces({{"q", 12, 106, 30}, {"s", 80, 100, 30}, {"p", 10, 100, 30}, {"r", 45, 100, 30}}),
         {"p", "q", "r", "s"}},
        {"three overlapping spans: left to right",
         pieces({{"c", 30, 100, 30}, {"a", 10, 106, 30}, {"b", 20, 100, 30}}),
         {"a", "b", "c"}},
        {"equal x falls back to creation order",
         [] {
             auto s = pieces({{"second", 10, 100, 15}, {"first", 10, 100, 15}});
             s[0].sequence = 5;
             return s;
         }(),
         {"first", "second"}},
        {"separate runs are repaired separately",
         pieces({{"b", 40, 200, 15}, {"a", 10, 200, 15}, {"d", 40, 100, 15}, {"c", 10, 100, 15}}),
         {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        std::vector<TextSpan> spans = c.spans;
        repair_interleaved_lines(spans);
        EXPECT_EQ(span_texts(spans), c.expected) << c.what;
    }
}

TEST(InterleavedLinesTest, EmptyAndNonFiniteInputs) {
    std::vector<TextSpan> none;
    repair_interleaved_lines(none);
    EXPECT_TRUE(none.empty());

    // A NaN baseline is on no line; a NaN x sorts last within its line.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<TextSpan> spans =
        pieces({{"n", nan, 100, 15}, {"b", 30, 100, 15}, {"a", 10, 100, 15}, {"y", 10, nan, 15}});
    repair_interleaved_lines(spans);
    EXPECT_EQ(span_texts(spans), (std::vector<std::string>{"a", "b", "n", "y"}));
}

} // namespace
