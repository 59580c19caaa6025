#include "layout/rtl_resegment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using kiln_test::span_texts;
using pdf_kiln::layout::resegment_spans_by_chars;
using pdf_kiln::layout::TextSpan;

const std::string boundary = "\uF8FF";
// Hebrew letters and points.
const std::string alef = "\u05D0", bet = "\u05D1", lamed = "\u05DC", vav = "\u05D5",
                  shin = "\u05E9", final_mem = "\u05DD", qamats = "\u05B8", holam = "\u05B9",
                  dagesh = "\u05BC";

// A mark drawn on its own: a zero-width span at x.
TextSpan point(const std::string& mark, float x, float y = 700) {
    return make_span(mark, x, y, 0);
}

TEST(ResegmentSpansByChars, RebuildsPointedHebrewLines) {
    // "shalom" drawn left to right, 10 units a letter from x 100: final mem, vav, lamed, shin.
    // Its span holds the letters in logical order, as the extractor emits them. A holam over
    // the vav and a qamats under the shin come as zero-width spans. Further left, after a space
    // span, the word alef bet, with a dagesh in the bet.
    const std::vector<TextSpan> line = {
        make_span(alef + bet, 60, 700, 20),
        make_span(" ", 85, 700, 5),
        make_span(shin + lamed + vav + final_mem, 100, 700, 40),
        point(holam, 112),
        point(qamats, 134),
        point(dagesh, 61, 700.5f),
    };
    const auto out = resegment_spans_by_chars(line);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 1u);
    const TextSpan& s = out->front();
    // Reading order, each point after its letter, the word boundary marked.
    EXPECT_EQ(s.text,
              shin + qamats + lamed + vav + holam + final_mem + boundary + alef + bet + dagesh);
    EXPECT_EQ(s.x, 60);
    EXPECT_EQ(s.width, 80);
    EXPECT_EQ(s.y, 700.5f); // the first span after sorting by baseline
    EXPECT_TRUE(s.char_widths.empty());
}

TEST(ResegmentSpansByChars, LeavesOtherLinesAlone) {
    struct Case {
        const char* name;
        std::vector<TextSpan> spans;
    };
    const Case cases[] = {
        {"two spans", {make_span(bet + alef, 60, 700, 20), point(qamats, 65)}},
        {"a Latin letter on the line",
         {make_span(bet + alef, 60, 700, 20), point(qamats, 65), make_span("x", 90, 700, 5)}},
        {"no right-to-left text",
         {make_span("12", 60, 700, 20), make_span("\u0301", 65, 700, 0),
          make_span("3", 90, 700, 5)}},
        {"the mark lies outside every span",
         {make_span(bet + alef, 60, 700, 20), point(qamats, 55), make_span(lamed, 90, 700, 10)}},
        {"the mark sits on an edge",
         {make_span(bet + alef, 60, 700, 20), point(qamats, 80), make_span(lamed, 90, 700, 10)}},
        {"no span is zero width",
         {make_span(bet + alef, 60, 700, 20), make_span(qamats, 65, 700, 1),
          make_span(lamed, 90, 700, 10)}},
        {"the mark is on another line",
         {make_span(bet + alef, 60, 700, 20), point(qamats, 65, 690),
          make_span(lamed, 90, 700, 10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(resegment_spans_by_chars(c.spans).has_value());
    }
}

TEST(ResegmentSpansByChars, WordBoundaries) {
    struct Case {
        const char* name;
        std::vector<TextSpan> spans;
        std::string text;
    };
    const Case cases[] = {
        // Drawn left to right: alef at 60, the space at 70, bet at 80, then lamed.
        {"a space inside a span between two letters is a boundary",
         {make_span(bet + " " + alef, 60, 700, 30), point(qamats, 65),
          make_span(lamed, 90, 700, 10)},
         lamed + bet + boundary + alef + qamats},
        {"a space next to punctuation is",
         {make_span(bet + " " + "\u05C3", 60, 700, 30), point(qamats, 82),
          make_span(lamed, 90, 700, 10)},
         lamed + bet + qamats + boundary + "\u05C3"},
        {"a placeholder already written is not doubled",
         {make_span(boundary + bet, 60, 700, 20), make_span(" ", 80, 700, 5), point(qamats, 62),
          make_span(lamed, 90, 700, 10)},
         lamed + boundary + bet + qamats},
        {"marks only: the first span as it was",
         {make_span(qamats + holam, 60, 700, 20), point(qamats, 65), make_span(" ", 90, 700, 10)},
         qamats + holam},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = resegment_spans_by_chars(c.spans);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(span_texts(*out), std::vector<std::string>{c.text});
    }
}

TEST(ResegmentSpansByChars, OtherLinesKeepTheirSpansInLineOrder) {
    const std::vector<TextSpan> page = {
        make_span("footer", 0, 100, 30), make_span(alef + bet, 60, 700, 20),  point(qamats, 65),
        make_span("top", 0, 750, 30),    make_span("second", 40, 100.5f, 30),
    };
    const auto out = resegment_spans_by_chars(page);
    ASSERT_TRUE(out.has_value());
    // Bet drawn at 60, alef at 70; the qamats at 65 lies as close to both and goes left.
    EXPECT_EQ(span_texts(*out),
              (std::vector<std::string>{"top", alef + bet + qamats, "second", "footer"}));
}

} // namespace
