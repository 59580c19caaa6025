// Cell text from the spans placed in a cell: lines top down, spaces between pieces by gap and
// script.
#include "structure/cell_text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pdf_kiln::structure {
namespace {

using extractors::TextSpan;

TextSpan span(std::string text, float x, float y, float width, float size = 10) {
    TextSpan s;
    s.text = std::move(text);
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = size;
    s.font_size = size;
    return s;
}

std::string text_of(const std::vector<TextSpan>& spans) {
    std::vector<size_t> all;
    for (size_t i = 0; i < spans.size(); ++i) all.push_back(i);
    return cell_text_from_spans(all, spans);
}

TEST(CellText, EmptyAndOutOfRange) {
    const std::vector<TextSpan> spans{span("a", 0, 0, 5)};
    EXPECT_EQ(cell_text_from_spans({}, spans), "");
    const std::vector<size_t> beyond{3, 7};
    EXPECT_EQ(cell_text_from_spans(beyond, spans), "");
    const std::vector<size_t> twice{0, 0};
    EXPECT_EQ(cell_text_from_spans(twice, spans),
              "aa"); // the second starts left of the first's end
}

struct PairCase {
    const char* name;
    TextSpan left;
    TextSpan right;
    std::string text;
};

TEST(CellText, SpacesBetweenPiecesOfALine) {
    const std::string ideo = "\xE4\xB8\x80";   // U+4E00
    const std::string ideo2 = "\xE4\xBA\x8C";  // U+4E8C
    const std::string fw_eq = "\xEF\xBC\x9D";  // U+FF1D
    const std::string plus_minus = "\xC2\xB1"; // U+00B1
    const std::vector<PairCase> cases{
        {"touching words run together", span("Total", 10, 0, 30), span("amount", 41, 0, 30),
         "Totalamount"},
        {"a wider gap gets a space", span("Total", 10, 0, 30), span("amount", 42, 0, 30),
         "Total amount"},
        {"trailing space suppresses another", span("Total ", 10, 0, 30), span("x", 90, 0, 5),
         "Total x"},
        {"leading space suppresses another", span("Total", 10, 0, 30), span(" x", 90, 0, 5),
         "Total x"},
        {"ideographs far apart join", span(ideo, 10, 0, 10), span(ideo2, 80, 0, 10), ideo + ideo2},
        {"ideograph then ASCII equals", span(ideo, 10, 0, 10), span("=", 80, 0, 10), ideo + " ="},
        {"ideograph then full-width equals", span(ideo, 10, 0, 10), span(fw_eq, 80, 0, 10),
         ideo + fw_eq},
        {"plus-minus then ideograph", span(plus_minus, 10, 0, 10), span(ideo, 80, 0, 10),
         plus_minus + ideo},
        {"plus-minus then digit", span(plus_minus, 10, 0, 10), span("5", 80, 0, 10),
         plus_minus + " 5"},
    };
    for (const PairCase& c : cases) EXPECT_EQ(text_of({c.left, c.right}), c.text) << c.name;
}

TEST(CellText, LinesBreakTwoPointsFromEachLinesFirstPiece) {
    // Centres 100, 98.5 and 97: the third is 3 from the reference.
    const std::vector<TextSpan> spans{span("a", 0, 95, 5), span("b", 50, 93.5f, 5),
                                      span("c", 0, 92, 5)};
    EXPECT_EQ(text_of(spans), "a b\nc");
    // A raised piece on the right comes first: no left-to-right sort within a line (and the
    // piece after it starts left of its end, so no space).
    EXPECT_EQ(text_of({span("left", 0, 100, 20), span("right", 50, 100.3f, 20)}), "rightleft");
}

TEST(CellText, WideDecimalSplitsIntoItsTwoNumbers) {
    // One span holding numbers of two columns joined by a point, drawn much wider than its text.
    TextSpan s = span("12.50", 10, 0, 200);
    s.char_widths = {5, 5, 5, 5, 5};
    EXPECT_EQ(text_of({s}), "12 50");
}

} // namespace
} // namespace pdf_kiln::structure
