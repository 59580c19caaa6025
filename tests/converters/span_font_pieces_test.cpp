// Where a span's text changes font, found from the characters of the same page: the pieces a
// span set in several fonts is split into, and the spans that are left whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converters/span_font_pieces.hpp"

namespace {

using namespace pdf_kiln::converters;
using pdf_kiln::extractors::TextChar;
using pdf_kiln::extractors::TextSpan;

// Every span starts at x 100 on the baseline 700, so the characters of a case must be placed from
// there. Width is five points for each character drawn: 25 for the five of "Wo rd", but 10 for
// "1.5", whose point has no character.
TextSpan span(std::string text, float width) {
    TextSpan s;
    s.text = std::move(text);
    s.font_name = "ABCDEF+Sans";
    s.x = 100;
    s.y = 700;
    s.width = width;
    s.height = 10;
    s.font_size = 10;
    return s;
}

// One character a letter: a 5-point advance from x, on the baseline at y.
TextChar glyph(char32_t ch, float x, const char* font, float y = 700) {
    TextChar c;
    c.ch = ch;
    c.font_name = font;
    c.origin_x = x;
    c.origin_y = y;
    // Matches the five-point steps between the x values in the cases, so neighbouring letters
    // touch without a gap.
    c.advance = 5;
    c.font_size = 10;
    return c;
}

TEST(SpanFontPieces, ASpanIsSplitOnlyWhereItsOwnCharactersChangeFont) {
    const char* sans = "ABCDEF+Sans";
    const char* serif = "GHIJKL+Serif";
    struct Case {
        const char* what;
        TextSpan span;
        std::vector<TextChar> chars;
        // Each piece is its start offset in the text and its font, running up to the next piece.
        // In "Wo rd" the serif r starts at 3 and sans returns at 4, while the space at 2 stays in
        // the first piece. An empty list means the span is left whole.
        std::vector<SpanFontPiece> pieces;
    } cases[] = {
        {"a letter in another font, a space before the change staying behind",
         span("Wo rd", 25),
         {glyph('W', 100, sans), glyph('o', 105, sans), glyph(' ', 110, sans),
          glyph('r', 115, serif), glyph('d', 120, sans)},
         {{0, sans}, {3, serif}, {4, sans}}},
        {"a letter drawn twice in one place (fill, then stroke)",
         span("Wd", 10),
         {glyph('W', 100, sans), glyph('d', 105, serif), glyph('d', 105, serif)},
         {{0, sans}, {1, serif}}},
        {"characters of other lines and of the next span are no part of it",
         span("Wd", 10),
         {glyph('W', 100, sans), glyph('d', 105, serif), glyph('x', 102, serif, 688),
          glyph('y', 110, serif)},
         {{0, sans}, {1, serif}}},
        {"all in one font", span("Wd", 10), {glyph('W', 100, sans), glyph('d', 105, sans)}, {}},
        {"a text the characters do not spell (a point put between digits)",
         span("1.5", 10),
         {glyph('1', 100, sans), glyph('5', 105, serif)},
         {}},
        {"a character of the text not found", span("Wd", 10), {glyph('W', 100, sans)}, {}},
    };
    for (const Case& c : cases) {
        // The single span is passed as a range of one. The result has an entry for it even when it
        // isn't split, so the size check holds for the empty cases too.
        const auto found = find_span_font_pieces({&c.span, 1}, c.chars);
        ASSERT_EQ(found.size(), 1u) << c.what;
        std::vector<SpanFontPiece> expected = c.pieces;
        EXPECT_EQ(found[0], expected) << c.what;
    }
}

TEST(SpanFontPieces, PiecesAreFoundAgainByTheSpansPositionAndText) {
    TextSpan s = span("Wd", 10);
    SpanFontPieces pieces;
    pieces.add(s, {{0, "A"}, {1, "B"}});
    pieces.add(span("one", 15), {{0, "A"}}); // a single piece is no split
    EXPECT_EQ(pieces.size(), 1u);
    // A separate object with equal values must be found, which shows that the lookup doesn't
    // depend on the span's address.
    const TextSpan copy = s;
    ASSERT_NE(pieces.find(copy), nullptr);
    EXPECT_EQ(pieces.find(copy)->at(1).font_name, "B");
    // Moving x from 100 to 100.5 is enough to miss, so a span shifted after add no longer leads to
    // its pieces.
    s.x += 0.5f;
    EXPECT_EQ(pieces.find(s), nullptr);
}

} // namespace
