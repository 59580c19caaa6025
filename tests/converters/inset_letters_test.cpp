// Letters drawn inside the extent of a longer span of their line go back between their
// neighbours; accents, other lines and larger letters stay where they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converters/inset_letters.hpp"
#include "layout/span_fixture.hpp"

namespace {

using namespace pdf_kiln::converters;
using pdf_kiln::extractors::TextSpan;

TextSpan span(std::string text, float x, float y, float width, float size,
              std::vector<float> widths = {}) {
    TextSpan s = kiln_test::make_span(std::move(text), x, y, width, size);
    s.char_widths = std::move(widths);
    return s;
}

std::vector<std::string> texts(const std::vector<TextSpan>& spans) {
    return kiln_test::span_texts(spans);
}

// "LTeX" at 10 points from x = 100, the L 6 wide, the others 6, 5 and 7.
TextSpan logo() {
    return span("LTeX", 100, 700, 24, 10, {6, 6, 5, 7});
}

TEST(InsetLetters, ALetterInsideASpanGoesBetweenItsNeighbours) {
    struct Case {
        const char* name;
        TextSpan letter;
        std::vector<std::string> expected;
    } cases[] = {
        // The raised small A of LaTeX over the seam of L and T.
        {"raised A", span("A", 104, 702, 4.7f, 7), {"L", "A", "TeX", "!"}},
        // A mark over a letter belongs with it, wherever it is drawn.
        {"accent", span("\u00B4", 104, 702, 4, 7), {"LTeX", "!", "\u00B4"}},
        // A modifier letter (a caron set apart) goes with its letter too.
        {"modifier", span("\u02C7", 104, 702, 4, 7), {"LTeX", "!", "\u02C7"}},
        // The same size on the same baseline: text drawn over text, not a piece of it.
        {"overprint", span("A", 104, 700, 6, 10), {"LTeX", "!", "A"}},
        // A letter of the span's size off its baseline: text drawn over text.
        {"same size", span("E", 104, 698, 5, 10), {"LTeX", "!", "E"}},
        // Half a line up: a letter of another line.
        {"other line", span("A", 104, 707, 4.7f, 7), {"LTeX", "!", "A"}},
        // Larger than the span's letters: no piece of it.
        {"larger", span("A", 104, 700, 8, 14), {"LTeX", "!", "A"}},
        // Beyond the span's ends: read by position as before.
        {"after", span("A", 124.5f, 700, 4, 7), {"LTeX", "!", "A"}},
    };
    for (const Case& c : cases) {
        std::vector<TextSpan> spans{logo(), span("!", 130, 700, 3, 10), c.letter};
        SpanFontPieces pieces;
        set_inset_letters_in_place(spans, pieces);
        EXPECT_EQ(texts(spans), c.expected) << c.name;
    }
    // Inside two spans at once (text drawn over text, as in a figure of repeated words): left.
    std::vector<TextSpan> over{logo(), span("Word", 101, 700, 22, 10, {5, 6, 5, 6}),
                               span("A", 104, 702, 4.7f, 7)};
    SpanFontPieces empty;
    set_inset_letters_in_place(over, empty);
    EXPECT_EQ(texts(over), (std::vector<std::string>{"LTeX", "Word", "A"}));
    // Right-to-left text runs the other way from its span's left edge: never cut.
    std::vector<TextSpan> arabic{span("\u0648\u0627\u062D\u062F", 100, 700, 24, 10),
                                 span("\u0629", 104, 700, 4, 10)};
    SpanFontPieces none;
    set_inset_letters_in_place(arabic, none);
    EXPECT_EQ(texts(arabic), (std::vector<std::string>{"\u0648\u0627\u062D\u062F", "\u0629"}));
    // The parts keep the span's place and widths between them.
    std::vector<TextSpan> spans{span("A", 104, 702, 4.7f, 7), logo()};
    SpanFontPieces pieces;
    set_inset_letters_in_place(spans, pieces);
    ASSERT_EQ(texts(spans), (std::vector<std::string>{"L", "A", "TeX"}));
    EXPECT_FLOAT_EQ(spans[0].x, 100);
    EXPECT_FLOAT_EQ(spans[0].width, 6);
    EXPECT_FLOAT_EQ(spans[2].x, 106);
    EXPECT_FLOAT_EQ(spans[2].width, 18);
    EXPECT_EQ(spans[2].char_widths, (std::vector<float>{6, 5, 7}));
}

// A letter goes to the boundary of its span nearest its centre, the first of those as near:
// boundaries that stand together (scalars without width) or at equal distances, and widths that
// run back, as a span with a negative advance has.
TEST(InsetLetters, ALetterGoesToTheFirstNearestBoundary) {
    struct Case {
        const char* name;
        std::vector<float> widths; // of "ABCDEFGH", 24 wide from x = 100
        float centre;              // of the letter, 2 wide
        std::vector<std::string> expected;
    } cases[] = {
        {"nearest", {3, 3, 3, 3, 3, 3, 3, 3}, 112.4f, {"ABCD", "Q", "EFGH"}},
        {"halfway", {3, 3, 3, 3, 3, 3, 3, 3}, 104.5f, {"A", "Q", "BCDEFGH"}},
        {"standing together", {3, 3, 0, 0, 3, 3, 6, 6}, 106.4f, {"AB", "Q", "CDEFGH"}},
        {"right of those together", {3, 3, 0, 0, 3, 3, 6, 6}, 108.6f, {"ABCDE", "Q", "FGH"}},
        {"running back", {3, 3, -3, 3, 6, 3, 3, 6}, 105.8f, {"AB", "Q", "CDEFGH"}},
        {"unmeasured", {}, 115.2f, {"ABCDE", "Q", "FGH"}},
    };
    for (const Case& c : cases) {
        std::vector<TextSpan> spans{span("ABCDEFGH", 100, 700, 24, 10, c.widths),
                                    span("Q", c.centre - 1, 702, 2, 7)};
        SpanFontPieces pieces;
        set_inset_letters_in_place(spans, pieces);
        EXPECT_EQ(texts(spans), c.expected) << c.name;
    }
}

TEST(InsetLetters, ThePartsKeepTheFontsOfTheirCharacters) {
    // "LTeX" then a Korean particle in a face of its own; an A inside the logo cuts it after
    // the L: the L part is all in the logo's face, the rest in both faces.
    TextSpan holder = span("LTeX\uC740", 100, 700, 34, 10, {6, 6, 5, 7, 10});
    SpanFontPieces pieces;
    pieces.add(holder, {{0, "Logo"}, {4, "Hangul"}});
    std::vector<TextSpan> spans{holder, span("A", 104, 702, 4.7f, 7)};
    set_inset_letters_in_place(spans, pieces);
    ASSERT_EQ(texts(spans), (std::vector<std::string>{"L", "A", "TeX\uC740"}));
    EXPECT_EQ(spans[0].font_name, "Logo");
    EXPECT_EQ(pieces.find(spans[0]), nullptr);
    const auto* rest = pieces.find(spans[2]);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(*rest, (std::vector<SpanFontPiece>{{0, "Logo"}, {3, "Hangul"}}));
}

// Combining marks the page draws apart from their words, at the edge of their letter: the
// hamza below of an Arabic word drawn left to right (its widths run in the drawn order, its
// text in reading order) and a diaeresis after a Latin letter.
TEST(LooseMarks, AMarkGoesAfterItsLetterInReadingOrder) {
    // Kaf, alef, lam, alef, noon: drawn from the left noon (4), alef (3), lam (5), alef (3),
    // kaf (9), so the second alef ends at x = 104 and the noon starts there.
    const std::string arabic = "\u0643\u0627\u0644\u0627\u0646";
    const TextSpan kalan = span(arabic, 100, 700, 24, 10, {4, 3, 5, 3, 9});
    // "naive", its a from x = 105 to 110.
    const TextSpan naive = span("naive", 100, 700, 23, 10, {5, 5, 3, 5, 5});
    struct Case {
        const char* name;
        TextSpan holder, mark;
        std::vector<std::string> expected;
    } cases[] = {
        {"hamza below", kalan, span("\u0655", 104.1f, 702, 0, 10),
         {"\u0643\u0627\u0644\u0627\u0655\u0646", "!"}},
        {"diaeresis", naive, span("\u0308", 110, 700, 0, 10), {"na\u0308ive", "!"}},
        {"two marks", naive, span("\u0308\u0301", 110, 700, 0, 10), {"na\u0308\u0301ive", "!"}},
        // Centred over its letter, far from either edge: no boundary is its own.
        {"centred", naive, span("\u0308", 107.5f, 700, 0, 10), {"naive", "!", "\u0308"}},
        // Centred over a narrow letter, as near its one edge as its other.
        {"centred over a narrow letter", span("lil", 100, 700, 5.6f, 10, {2, 1.6f, 2}),
         span("\u0301", 102.8f, 700, 0, 10), {"lil", "!", "\u0301"}},
        // A second mark at the same edge goes in beside the first.
        {"a mark drawn where one was set", span("na\u0308ive", 100, 700, 23, 10, {5, 5, 0, 3, 5, 5}),
         span("\u0301", 110, 700, 0, 10), {"na\u0301\u0308ive", "!"}},
        // A line lower: a mark of another line.
        {"other line", naive, span("\u0308", 110, 688, 0, 10), {"naive", "!", "\u0308"}},
        // Beyond the span's ends: read by position as before.
        {"after", naive, span("\u0308", 126, 700, 0, 10), {"naive", "!", "\u0308"}},
        // A letter with its mark is no loose mark.
        {"letter", naive, span("e\u0308", 110, 700, 5, 10), {"naive", "!", "e\u0308"}},
    };
    for (const Case& c : cases) {
        std::vector<TextSpan> spans{c.holder, span("!", 130, 700, 3, 10), c.mark};
        SpanFontPieces pieces;
        set_loose_marks_in_place(spans, pieces);
        EXPECT_EQ(texts(spans), c.expected) << c.name;
        // The widths stay one for each character.
        size_t scalars = 0;
        for (const char b : c.expected[0]) scalars += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
        EXPECT_EQ(spans[0].char_widths.size(), scalars)
            << c.name;
    }
}

TEST(LooseMarks, AMarkInsideTwoSpansOrAPieceOfFontsIsPlacedOnlyWhereClear) {
    // Drawn over two spans of one line at once: no place to choose, the mark stays.
    {
        std::vector<TextSpan> spans{span("naive", 100, 700, 23, 10, {5, 5, 3, 5, 5}),
                                    span("naive", 100, 700, 23, 10, {5, 5, 3, 5, 5}),
                                    span("\u0308", 110, 700, 0, 10)};
        SpanFontPieces pieces;
        set_loose_marks_in_place(spans, pieces);
        EXPECT_EQ(texts(spans), (std::vector<std::string>{"naive", "naive", "\u0308"}));
    }
    // A span set in two faces keeps them, the second starting past the mark.
    {
        const TextSpan holder = span("naive", 100, 700, 23, 10, {5, 5, 3, 5, 5});
        SpanFontPieces pieces;
        pieces.add(holder, {{0, "Roman"}, {3, "Italic"}});
        std::vector<TextSpan> spans{holder, span("\u0308", 110, 700, 0, 10)};
        set_loose_marks_in_place(spans, pieces);
        ASSERT_EQ(texts(spans), (std::vector<std::string>{"na\u0308ive"}));
        const auto* found = pieces.find(spans[0]);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, (std::vector<SpanFontPiece>{{0, "Roman"}, {5, "Italic"}}));
    }
    // A face starting at the letter after the mark starts after it: the mark keeps its own
    // letter's face.
    {
        const TextSpan holder = span("naive", 100, 700, 23, 10, {5, 5, 3, 5, 5});
        SpanFontPieces pieces;
        pieces.add(holder, {{0, "Roman"}, {2, "Italic"}});
        std::vector<TextSpan> spans{holder, span("\u0308", 110, 700, 0, 10)};
        set_loose_marks_in_place(spans, pieces);
        ASSERT_EQ(texts(spans), (std::vector<std::string>{"na\u0308ive"}));
        const auto* found = pieces.find(spans[0]);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, (std::vector<SpanFontPiece>{{0, "Roman"}, {4, "Italic"}}));
    }
    // Many marks over one span: it takes a bounded number, and every mark is kept.
    {
        std::vector<TextSpan> spans{span("naive", 100, 700, 23, 10, {5, 5, 3, 5, 5})};
        for (int k = 0; k < 100; ++k) spans.push_back(span("\u0308", 110, 700, 0, 10));
        SpanFontPieces pieces;
        set_loose_marks_in_place(spans, pieces);
        size_t marks = 0;
        for (const TextSpan& s : spans)
            for (size_t at = s.text.find("\u0308"); at != std::string::npos;
                 at = s.text.find("\u0308", at + 1))
                ++marks;
        EXPECT_EQ(marks, 100u);
        EXPECT_EQ(spans.size(), 1u + 100 - 64);
    }
}

} // namespace
