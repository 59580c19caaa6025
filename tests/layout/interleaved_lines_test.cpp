/*
 * Checks that repair_interleaved_lines puts the spans of each line into reading order, in place.
 * Hand-made runs pin down when a run is sorted by left edge, sorted row by row or left alone, and
 * a further test covers empty and NaN input. The last test generates pages and compares the result
 * with a plain reference repair written inside the test, which sorts every run. Results are
 * compared by span text, and sequence numbers settle ties between equal positions.
 */
#include "layout/interleaved_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "layout/reading_position.hpp"
#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using kiln_test::span_texts;
using pdf_kiln::layout::repair_interleaved_lines;
using pdf_kiln::layout::TextSpan;

// One span in short form: text, left edge, baseline and width. The font size stays at make_span's
// default.
struct Piece {
    const char* text;
    float x, y, width;
};

std::vector<TextSpan> pieces(std::initializer_list<Piece> list) {
    std::vector<TextSpan> out;
    uint64_t seq = 0;
    for (const Piece& p : list) {
        out.push_back(make_span(p.text, p.x, p.y, p.width));
        // Sequence numbers follow list order, so pieces with equal positions keep the order in
        // which a case lists them unless it changes a number.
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
    // With size 10, the wide gap is 60 - 20 = 40, more than three sizes, so that run stays as
    // drawn. Sorting by rows takes at least four spans, a real overlap and two rows of two or
    // more: the "one stacked pair" case has four spans, but "q" is alone in the upper row, so it
    // reads left to right.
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
             // The span listed first gets number 5 and the other keeps 1, so the tie at x 10 must
             // reverse the input order.
             s[0].sequence = 5;
             return s;
         }(),
         {"first", "second"}},
        {"separate runs are repaired separately",
         pieces({{"b", 40, 200, 15}, {"a", 10, 200, 15}, {"d", 40, 100, 15}, {"c", 10, 100, 15}}),
         {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        // The repair works in place and the cases are const, so each one is run on a copy.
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

// Lines whose pieces come left to right already are not sorted again: the page must read as
// when every run's pieces were sorted by left edge, here on generated pages of lines drawn in
// order, stirred, overlapping, stacked, with NaN positions and gaps wide enough to part columns.
TEST(InterleavedLinesTest, RunsInOrderReadAsSortingEveryRunGives) {
    // Ordering by left edge with NaN last, then by sequence. NaN is handled apart because a plain
    // < with NaN is no strict weak ordering, which the standard sorts require.
    const auto before_x = [](const TextSpan& a, const TextSpan& b) {
        if (std::isnan(a.x) != std::isnan(b.x)) return std::isnan(b.x);
        if (!std::isnan(a.x) && a.x != b.x) return a.x < b.x;
        return a.sequence < b.sequence;
    };
    // Ordering from the top down, since a larger y is higher on the page; spans on equal baselines
    // go left to right through before_x.
    const auto before_y = [&](const TextSpan& a, const TextSpan& b) {
        if (std::isnan(a.y) != std::isnan(b.y)) return std::isnan(a.y);
        if (!std::isnan(a.y) && a.y != b.y) return a.y > b.y;
        return before_x(a, b);
    };
    // The repair with every run's left edges sorted, as it was before.
    const auto sorting_every_run = [&](std::vector<TextSpan> spans) {
        // Handles one run in one of three ways: it leaves the run as it is, sorts it by rows, or
        // sorts it by left edge. The spans themselves do not move until that is decided; the tests
        // before it work on copied edges and sizes.
        const auto repair = [&](auto first, auto last) {
            std::vector<std::pair<float, float>> pieces; // (left, right) and the size below
            std::vector<float> sizes;
            std::vector<size_t> order;
            for (auto it = first; it != last; ++it) {
                order.push_back(order.size());
                pieces.emplace_back(it->x, it->x + it->width);
                sizes.push_back(it->font_size);
            }
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return !std::isnan(pieces[a].first) &&
                       (std::isnan(pieces[b].first) || pieces[a].first < pieces[b].first);
            });
            bool overlapping = false;
            for (size_t k = 0; k + 1 < order.size(); ++k) {
                const auto &p = pieces[order[k]], &q = pieces[order[k + 1]];
                // The larger size of the two neighbours sets the scale, at least 1, so zero sizes
                // do not shrink the limits to nothing. std::fmax also passes over a NaN size.
                const float size = std::fmax(std::fmax(sizes[order[k]], sizes[order[k + 1]]), 1.0f);
                const float gap = q.first - p.second;
                // Returning here, before any sort, leaves the whole run in its input order. A NaN
                // gap fails both comparisons and so parts no columns.
                if (gap > 0 && gap > 3.0f * size) return;
                // The negated form makes a NaN edge count as overlapping. With size 10, a piece
                // ending at 40 and the next starting at 12 overlap by 28, more than the 5 allowed.
                if (!(p.second - q.first <= 0.5f * size)) overlapping = true;
            }
            std::vector<std::pair<float, float>> ys;
            for (auto it = first; it != last; ++it) ys.emplace_back(it->y, it->font_size);
            std::stable_sort(ys.begin(), ys.end(), [](const auto& a, const auto& b) {
                return std::isnan(b.first) ? false : std::isnan(a.first) || a.first > b.first;
            });
            size_t rows = 0, members = 0;
            float anchor = 0;
            // Groups baselines into rows, measuring from the first baseline of the row so that
            // small steps cannot add up. At size 10, baselines 106, 106, 100, 100 differ by 6 > 5
            // and make two rows of two.
            for (size_t k = 0; k < ys.size(); ++k) {
                if (k > 0 &&
                    std::fabs(anchor - ys[k].first) <= 0.5f * std::fmax(ys[k].second, 1.0f)) {
                    ++members;
                    continue;
                }
                // Closes the previous row, counted if it has two members or more. On the first
                // pass members is 0 and nothing is added.
                rows += members >= 2;
                anchor = ys[k].first;
                members = 1;
            }
            // The loop closes a row when the next one starts, so the last row has to be counted
            // here.
            rows += members >= 2;
            if (overlapping && std::distance(first, last) >= 4 && rows >= 2)
                std::stable_sort(first, last, before_y);
            else
                std::stable_sort(first, last, before_x);
        };
        size_t f = 0;
        while (f < spans.size()) {
            size_t end = f + 1;
            // A span joins the run if it shares a line with both the span before it and the run's
            // first span; the second condition stops slowly drifting baselines from chaining lines
            // together.
            while (end < spans.size() &&
                   pdf_kiln::layout::on_same_line(spans[end], spans[end - 1]) &&
                   pdf_kiln::layout::on_same_line(spans[end], spans[f]))
                ++end;
            if (end - f >= 2)
                repair(spans.begin() + std::ptrdiff_t(f), spans.begin() + std::ptrdiff_t(end));
            f = end;
        }
        return span_texts(spans);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The fixed seed makes the generator give the same numbers each time, so a failing round can
    // be repeated.
    std::mt19937 rng(13);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::vector<TextSpan> spans;
        const int lines = 1 + int(rng() % 12);
        for (int l = 0; l < lines; ++l) {
            const float y = 700.0f - 12.0f * float(l);
            const int n = 1 + int(rng() % 8);
            float x = 20.0f;
            for (int k = 0; k < n; ++k) {
                TextSpan s =
                    make_span(std::to_string(spans.size()), x, y + (rng() % 4 == 0 ? 6.0f : 0.0f),
                              10.0f + float(rng() % 30));
                // Gaps run from -6 to 7, with 60 added about once in fifteen, enough to part
                // columns. The cast to int comes before the subtraction because the generator's
                // values are unsigned and would wrap below zero.
                x += s.width + float(int(rng() % 14) - 6) + (rng() % 15 == 0 ? 60.0f : 0.0f);
                // The NaN goes into the span after x has advanced, so the pieces that follow keep
                // finite positions.
                if (round % 5 == 0 && rng() % 20 == 0) s.x = nan;
                // The number is set before the shuffle and so records drawing order. It equals the
                // span's text, which is unique on the page, so equal texts mean equal order.
                s.sequence = spans.size();
                spans.push_back(std::move(s));
            }
            // Some lines come stirred, most in order.
            if (rng() % 3 == 0) std::shuffle(spans.end() - n, spans.end(), rng);
        }
        std::vector<TextSpan> repaired = spans;
        repair_interleaved_lines(repaired);
        EXPECT_EQ(span_texts(repaired), sorting_every_run(spans));
    }
}

} // namespace
