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
using pdf_kiln::layout::TextChar;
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
        {"Latin letters outnumber the Hebrew ones",
         {make_span(bet + alef, 60, 700, 20), point(qamats, 65), make_span("xyz", 90, 700, 15)}},
        {"a Latin column beside the Hebrew one",
         {make_span(bet + alef, 60, 700, 20), point(qamats, 65), make_span(lamed, 80, 700, 10),
          make_span("in", 300, 700, 10)}},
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

TEST(ResegmentSpansByChars, LatinWordsAndNumbersKeepTheirOrder) {
    // Drawn left to right at 10 units a character, blank spans between the words: "12" at 20,
    // "shalom" at 50 (its span in logical order), "hello" at 100, "alef bet" at 160, a qamats
    // drawn apart over the shin.
    const std::vector<TextSpan> line = {
        make_span("12", 20, 700, 20),
        make_span(" ", 40, 700, 10),
        make_span(shin + lamed + vav + final_mem, 50, 700, 40),
        make_span(" ", 90, 700, 10),
        make_span("hello", 100, 700, 50),
        make_span(" ", 150, 700, 10),
        make_span(alef + bet, 160, 700, 20),
        point(qamats, 84),
    };
    const auto out = resegment_spans_by_chars(line);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(span_texts(*out),
              std::vector<std::string>{alef + bet + boundary + "hello" + boundary + shin + qamats +
                                       lamed + vav + final_mem + boundary + "12"});
}

// A page character drawn at x with the given advance.
TextChar page_char(char32_t c, float x, float advance, float y = 700) {
    TextChar t;
    t.ch = c;
    t.origin_x = x;
    t.origin_y = y;
    t.advance = advance;
    t.font_size = 10;
    t.bbox = {x, y, advance, 10};
    return t;
}

TEST(ResegmentSpansByChars, PageCharactersPlaceTheLetters) {
    // The extractor's spans put a space inside a word and their advances are estimates; the
    // page's characters say where each glyph was drawn: lamed and shin touch (one word), a gap
    // of 4 units before bet alef (a word space), the qamats drawn over the shin.
    const std::vector<TextSpan> line = {
        make_span(alef + bet, 60, 700, 20),
        make_span(shin + " " + lamed, 84, 700, 20),
        point(qamats, 95, 699),
    };
    const std::vector<TextChar> chars = {
        page_char(U'\u05D1', 60, 10),
        page_char(U'\u05D0', 70, 10),
        page_char(U'\u05DC', 84, 10),
        page_char(U'\u05E9', 94, 10),
        page_char(U'\u05B8', 95, 0, 699),
        // Another line's letter, outside the band.
        page_char(U'\u05D0', 70, 10, 680),
    };
    const auto from_page = resegment_spans_by_chars(line, [&] { return std::span(chars); });
    ASSERT_TRUE(from_page.has_value());
    EXPECT_EQ(span_texts(*from_page),
              std::vector<std::string>{shin + qamats + lamed + boundary + alef + bet});

    // Characters that are not exactly the line's leave the spans' own estimates in charge.
    const std::vector<TextChar> other = {page_char(U'\u05D1', 60, 10),
                                         page_char(U'\u05E9', 94, 10)};
    const auto from_spans = resegment_spans_by_chars(line, [&] { return std::span(other); });
    ASSERT_TRUE(from_spans.has_value());
    EXPECT_EQ(*from_spans, *resegment_spans_by_chars(line));
}

TEST(ResegmentSpansByChars, MarksStayWhereTheSpansLaidThemWithinAWord) {
    // The spans lay the qamats right after the bet it was drawn with; the page's record puts its
    // origin nearer the alef of the same word, as fonts that draw marks from one side of their
    // origin do. The letters agree, so the spans' choice stands; the gap before the lamed still
    // comes from the page.
    const std::vector<TextSpan> line = {
        make_span(bet + alef, 60, 700, 20),
        point(qamats, 71),
        make_span(lamed, 90, 700, 10),
    };
    const std::vector<TextChar> chars = {
        page_char(U'\u05D0', 60, 10),
        page_char(U'\u05D1', 70, 10),
        page_char(U'\u05B8', 64, 0),
        page_char(U'\u05DC', 90, 10),
    };
    const auto out = resegment_spans_by_chars(line, [&] { return std::span(chars); });
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(span_texts(*out), std::vector<std::string>{lamed + boundary + bet + qamats + alef});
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
