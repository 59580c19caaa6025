#include "layout/rtl_lines.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using pdf_kiln::layout::append_span_text_rtl;
using pdf_kiln::layout::arabic_inner_space_positions;
using pdf_kiln::layout::is_punctuation_only;
using pdf_kiln::layout::join_split_arabic_words;
using pdf_kiln::layout::OrderedSpan;
using pdf_kiln::layout::reorder_rtl_ordered_spans;
using pdf_kiln::layout::reverse_rtl_clusters;
using pdf_kiln::layout::rtl_append_text;
using pdf_kiln::layout::TextSpan;
using pdf_kiln::pipeline::OrderingSource;

// Arabic beh (joins both ways), alef (never joins to the left), fatha (a haraka).
const std::string beh = "\u0628", alef = "\u0627", fatha = "\u064E";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::vector<OrderedSpan> ordered(const std::vector<TextSpan>& spans) {
    std::vector<OrderedSpan> out;
    for (size_t i = 0; i < spans.size(); ++i)
        out.push_back(OrderedSpan::make(spans[i], i, OrderingSource::Simple));
    return out;
}

std::vector<std::string> texts(const std::vector<OrderedSpan>& spans) {
    std::vector<std::string> out;
    for (const OrderedSpan& s : spans) out.push_back(s.span.text);
    return out;
}

TEST(JoinSplitArabicWords, RemovesOnlyTheSpacesThatBreakAWord) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case cases[] = {
        {"no space", beh + beh, beh + beh},
        {"one break after a joining letter", beh + beh + " " + beh + beh, repeat(beh, 4)},
        {"one break after alef is a real word boundary", beh + alef + " " + beh + beh,
         beh + alef + " " + beh + beh},
        {"marks are looked through", beh + fatha + " " + fatha + beh, beh + fatha + fatha + beh},
        {"a space after marks alone is no candidate", fatha + " " + beh + beh,
         fatha + " " + beh + beh},
        {"eight letters, three breaks: 6 < 7",
         beh + beh + " " + beh + beh + " " + beh + beh + " " + beh + beh, repeat(beh, 8)},
        {"eight letters, four breaks: 8 < 7 fails",
         beh + " " + beh + " " + beh + " " + beh + " " + repeat(beh, 4),
         beh + " " + beh + " " + beh + " " + beh + " " + repeat(beh, 4)},
        {"other spaces stay",
         "12 " + repeat(beh, 4) + " " + beh + beh + " " + beh + beh + " " + repeat(beh, 4) + " x",
         "12 " + repeat(beh, 12) + " x"},
        {"Hebrew is never joined", "\u05D0\u05D1 \u05D2\u05D3", "\u05D0\u05D1 \u05D2\u05D3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(join_split_arabic_words(c.in), c.out);
    }
    // The first character is never a candidate even when it is a space.
    EXPECT_EQ(arabic_inner_space_positions({U' ', 0x0628}), std::vector<size_t>{});
    EXPECT_EQ(arabic_inner_space_positions({0x0628, U' ', 0x064E, 0x0628, U' ', U' ', 0x0628}),
              std::vector<size_t>{1});
}

TEST(ReverseRtlClusters, ReversesClustersButKeepsLeftToRightRuns) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"pointed Hebrew", "\u05E9\u05B8\u05DC\u05D5\u05B9\u05DD",
         "\u05DD\u05D5\u05B9\u05DC\u05E9\u05B8"},
        {"two marks on one letter", beh + "\u0651" + fatha + alef, alef + beh + "\u0651" + fatha},
        {"marks at the start are a cluster of their own", fatha + beh, beh + fatha},
        {"a Latin run keeps its order", "ab 12", "ab 12"},
        // Drawn left to right: "1948", a Hebrew word, "hello A4" and a Hebrew word; the
        // word-boundary mark stands for a space and joins no run.
        {"Latin words and numbers keep their order among Hebrew words",
         "1948\uF8FF\u05D0\u05E8\u05D1\uF8FFhello A4\uF8FF\u05EA\u05D9\u05E9",
         "\u05E9\u05D9\u05EA\uF8FFhello A4\uF8FF\u05D1\u05E8\u05D0\uF8FF1948"},
        {"a URL", beh + " www.example.org/a?b=1 " + alef, alef + " www.example.org/a?b=1 " + beh},
        {"a separator between digits stays inside the number", beh + " 3.14 " + alef,
         alef + " 3.14 " + beh},
        {"a separator after the number does not", "12. " + beh, beh + " .12"},
        {"Arabic-Indic digits", "\u0661\u0662\u0663 " + beh, beh + " \u0661\u0662\u0663"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reverse_rtl_clusters(c.in), c.out);
    }
}

TEST(IsPunctuationOnly, NeedsTwoCharactersAndSomePunctuation) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},   {".", false},  {",.", true},      {". ", true},
        {"  ", false}, {",a", false}, {"\u061F!", true}, {"\u060C\u00A0", true},
        {"1.", false}, {"-.", false}, // a hyphen is number punctuation only
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(is_punctuation_only(text), want) << text;
}

TEST(RtlAppendText, WritesRightToLeftSpansInLogicalOrder) {
    const std::string shalom = "\u05E9\u05DC\u05D5\u05DD";
    struct Case {
        const char* name;
        std::string text;
        bool rtl_run, rtl_page;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"Hebrew in logical order stays", shalom, false, true, std::nullopt},
        // The extractor's word breaks stand, even where letter counts alone would call them
        // stray (five words of Arabic, four spaces between joining letters).
        {"Arabic spaces stay", beh + beh + " " + beh + alef, false, false, std::nullopt},
        {"a sentence keeps its spaces", repeat(beh + beh + beh + " ", 4) + beh + beh, false, true,
         std::nullopt},
        {"word-boundary marks become spaces", beh + alef + " " + beh + beh + "\uF8FF" + beh, false,
         false, beh + alef + " " + beh + beh + " " + beh},
        {"drawn leftward: left alone", beh + beh + " " + beh + "\uF8FF" + beh, true, true,
         std::nullopt},
        {"a Latin letter keeps the span", beh + beh + " " + beh + " x", false, true, std::nullopt},
        {"one Hebrew letter", "\u05D0", false, true, std::nullopt},
        {"punctuation on a right-to-left page", ",.", false, true, std::string(".,")},
        {"punctuation on a left-to-right page", ",.", false, false, std::nullopt},
        {"a lone punctuated number", "12.", false, true, std::string(".12")},
        {"a number without punctuation", " 12 ", false, true, std::nullopt},
        {"two number runs", "12- 3", false, true, std::nullopt},
        {"a number with a letter", "12.a", false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextSpan s = make_span(c.text, 0, 700, 50);
        s.rtl_run = c.rtl_run;
        EXPECT_EQ(rtl_append_text(s, c.rtl_page), c.out);
    }

    // The appender sees a copy with the new text; the caller's span is untouched.
    const TextSpan s = make_span(shalom + "\uF8FF" + shalom, 0, 700, 50);
    std::string out = "> ";
    append_span_text_rtl(out, s, false,
                         [](std::string& o, const TextSpan& span) { o += span.text + "|"; });
    append_span_text_rtl(out, make_span("abc", 0, 0, 1), false,
                         [](std::string& o, const TextSpan& span) { o += span.text; });
    EXPECT_EQ(out, "> " + shalom + " " + shalom + "|abc");
    EXPECT_EQ(s.text, shalom + "\uF8FF" + shalom);
}

TEST(ReorderRtlOrderedSpans, LeftToRightPagesAreUntouched) {
    std::vector<OrderedSpan> spans =
        ordered({make_span("second", 100, 700, 40), make_span("first\uF8FF", 10, 700, 40)});
    spans[0].order = 7;
    spans[1].order = 3;
    const std::vector<OrderedSpan> before = spans;
    reorder_rtl_ordered_spans(spans);
    ASSERT_EQ(spans.size(), 2u);
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].span, before[i].span);
        EXPECT_EQ(spans[i].order, before[i].order);
    }
    std::vector<OrderedSpan> none;
    reorder_rtl_ordered_spans(none);
    EXPECT_TRUE(none.empty());
}

TEST(ReorderRtlOrderedSpans, ReadsEachLineFromTheRight) {
    // A Hebrew line of two words and punctuation, its spans in drawing order, left to right;
    // the extractor has put the letters of each word in logical order already, while the
    // punctuation keeps the order it was drawn in.
    std::vector<OrderedSpan> spans = ordered({
        make_span(",.", 80, 700.5f, 10),
        make_span("\u05E2\u05D5\u05DC\u05DD", 100, 700, 40),       // world
        make_span(beh + beh + "\uF8FF" + beh + beh, 150, 701, 40), // a rebuilt line
    });
    reorder_rtl_ordered_spans(spans);
    EXPECT_EQ(texts(spans), (std::vector<std::string>{beh + beh + " " + beh + beh,
                                                      "\u05E2\u05D5\u05DC\u05DD", ".,"}));
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].order, i);
        // The page is mostly Hebrew, so it was sorted top down first: the line's first span is
        // the one at 701.
        EXPECT_EQ(spans[i].span.y, 701.0f);
    }
    // A single span: not sorted, but rewritten.
    std::vector<OrderedSpan> one = ordered({make_span(beh + "\uF8FF" + alef, 0, 650, 20)});
    reorder_rtl_ordered_spans(one);
    EXPECT_EQ(texts(one), std::vector<std::string>{beh + " " + alef});
}

TEST(ReorderRtlOrderedSpans, LinesAreMeasuredFromTheirFirstSpan) {
    // Span texts are single Hebrew letters, so only the order shows the line cut.
    struct Case {
        const char* name;
        std::vector<float> ys;
        std::vector<std::string> order; // texts after the call
    };
    // x grows with the index: a, b, c from left to right.
    const Case cases[] = {
        {"3 apart: one line", {700, 703}, {"b", "a", "xyz"}},
        {"6 apart: two lines", {700, 706}, {"a", "b", "xyz"}},
        {"4 from the first: still one line", {700, 703, 704}, {"c", "b", "a", "xyz"}},
        {"5.5 from the first, 2.5 from the previous: new line",
         {700, 703, 705.5f},
         {"b", "a", "c", "xyz"}},
    };
    const std::string letters[] = {"\u05D0", "\u05D1", "\u05D2"};
    const auto name_of = [&](const std::string& t) {
        for (int i = 0; i < 3; ++i)
            if (t == letters[i]) return std::string(1, char('a' + i));
        return t;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TextSpan> in;
        for (size_t i = 0; i < c.ys.size(); ++i)
            in.push_back(make_span(letters[i], 100.0f * float(i), c.ys[i], 10));
        // Enough Latin letters that the page keeps its order.
        in.push_back(make_span("xyz", 0, 100, 10));
        std::vector<OrderedSpan> spans = ordered(in);
        reorder_rtl_ordered_spans(spans);
        std::vector<std::string> got;
        for (const OrderedSpan& s : spans) got.push_back(name_of(s.span.text));
        EXPECT_EQ(got, c.order);
    }
}

TEST(ReorderRtlOrderedSpans, MostlyRightToLeftPagesAreSortedTopDown) {
    // One Latin line of ten letters below an Arabic line; the Arabic line comes first in the
    // input. With 30 Arabic letters the page is re-sorted (30 > 20); with 20 it is not.
    for (const auto& [arabic_letters, resorted] : {std::pair{30, true}, std::pair{20, false}}) {
        SCOPED_TRACE(arabic_letters);
        std::vector<OrderedSpan> spans = ordered({
            make_span("abcdefghij", 0, 600, 60),
            make_span(repeat(beh, arabic_letters / 2), 0, 700, 60),
            make_span(repeat(alef, arabic_letters / 2), 100, 700, 60),
        });
        reorder_rtl_ordered_spans(spans);
        // The Arabic line is read from its right span either way.
        const std::vector<std::string> arabic = {repeat(alef, arabic_letters / 2),
                                                 repeat(beh, arabic_letters / 2)};
        if (resorted)
            EXPECT_EQ(texts(spans), (std::vector<std::string>{arabic[0], arabic[1], "abcdefghij"}));
        else
            EXPECT_EQ(texts(spans), (std::vector<std::string>{"abcdefghij", arabic[0], arabic[1]}));
    }
}

TEST(ReorderRtlOrderedSpans, MixedLinesStayAndPlaceholdersBecomeSpaces) {
    std::vector<OrderedSpan> spans = ordered({
        make_span("\u05D1\u05D0", 0, 700, 20),
        make_span("PDF", 50, 700, 20),
        make_span("a\uF8FFb", 0, 600, 20),
        make_span(beh + "\uF8FF" + beh + beh, 0, 500, 20),
    });
    spans[0].order = 9;
    reorder_rtl_ordered_spans(spans);
    EXPECT_EQ(texts(spans),
              (std::vector<std::string>{"\u05D1\u05D0", "PDF", "a b", beh + " " + beh + beh}));
    for (size_t i = 0; i < spans.size(); ++i) EXPECT_EQ(spans[i].order, i);
}

// Three Arabic words for lines that mix scripts.
std::array<std::string, 3> arabic_words() {
    return {"\u0645\u0633\u062A\u0646\u062F", "\u064A\u062F\u0639\u0645",
            "\u0643\u062A\u0627\u0628"};
}

TEST(ReorderRtlOrderedSpans, MixedLinesFollowThePlainTextOrder) {
    // Lines mixing Latin words into Arabic, spans in drawing order, left to right: Markdown and
    // HTML read them exactly as plain text does, from the right when the Arabic letters
    // outnumber the Latin ones, a Latin run keeping its own order.
    const auto [w1, w2, w3] = arabic_words();
    struct Case {
        const char* name;
        std::vector<TextSpan> spans;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"a latin name inside an arabic line",
         {make_span(w2, 10, 700, 20), make_span("Xe", 40, 700, 10), make_span("LaTeX", 52, 700, 20),
          make_span(w1, 80, 700, 20)},
         {w1, "Xe", "LaTeX", w2}},
        {"a latin word at the line's left end",
         {make_span("PDF", 10, 700, 20), make_span(w3, 40, 700, 20), make_span(w2, 70, 700, 20),
          make_span(w1, 100, 700, 20)},
         {w1, w2, w3, "PDF"}},
        {"more latin than arabic: read from the left",
         {make_span("see", 10, 680, 20), make_span(w3, 40, 680, 20),
          make_span("here", 70, 680, 20)},
         {"see", w3, "here"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OrderedSpan> spans = ordered(c.spans);
        reorder_rtl_ordered_spans(spans);
        EXPECT_EQ(texts(spans), c.texts);
        for (size_t i = 0; i < spans.size(); ++i) EXPECT_EQ(spans[i].order, i);
        std::vector<TextSpan> plain = c.spans;
        pdf_kiln::layout::order_rtl_text_lines(plain);
        EXPECT_EQ(kiln_test::span_texts(plain), c.texts);
    }
}

TEST(ReorderRtlOrderedSpans, NonFiniteBaselinesNeverJoinALine) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<OrderedSpan> spans =
        ordered({make_span("\u05D1\u05D0", 0, nan, 10), make_span("\u05D3\u05D2", 50, nan, 10)});
    reorder_rtl_ordered_spans(spans);
    // Each span is a line of its own, so nothing is sorted.
    EXPECT_EQ(texts(spans), (std::vector<std::string>{"\u05D1\u05D0", "\u05D3\u05D2"}));
}

} // namespace

namespace {

TEST(RtlTextLines, LinesReadFromTheRightAndAreNumbered) {
    using pdf_kiln::layout::order_rtl_text_lines;
    const auto [w1, w2, w3] = arabic_words();
    struct Case {
        const char* name;
        std::vector<TextSpan> spans;
        std::vector<std::string> texts;
        std::vector<uint32_t> lines;
    };
    const Case cases[] = {
        {"latin page untouched",
         {make_span("one", 10, 700, 20), make_span("two", 40, 700, 20)},
         {"one", "two"},
         {}},
        {"arabic words given left to right",
         {make_span(w3, 10, 700, 20), make_span(w2, 40, 700, 20), make_span(w1, 70, 700, 20)},
         {w1, w2, w3},
         {1, 1, 1}},
        {"a latin name keeps its place and its own order",
         {make_span(w2, 10, 700, 20), make_span("Xe", 40, 700, 10), make_span("LaTeX", 52, 700, 20),
          make_span(w1, 80, 700, 20)},
         {w1, "Xe", "LaTeX", w2},
         {1, 1, 1, 1}},
        {"an english line below an arabic one",
         {make_span(w2, 10, 700, 20), make_span(w1, 40, 700, 20), make_span("see", 10, 680, 20),
          make_span(w3, 40, 680, 20), make_span("here", 70, 680, 20)},
         {w1, w2, "see", w3, "here"},
         {1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TextSpan> spans = c.spans;
        EXPECT_EQ(order_rtl_text_lines(spans), c.lines);
        EXPECT_EQ(kiln_test::span_texts(spans), c.texts);
    }
}

} // namespace
