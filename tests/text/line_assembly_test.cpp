#include "text/line_assembly.hpp"

#include <gtest/gtest.h>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using namespace pdf_kiln::text;
using pdf_kiln::structure::ExtractedTable;
using pdf_kiln::structure::TableCell;
using pdf_kiln::structure::TableRect;
using pdf_kiln::structure::TableRow;

std::string assemble(const std::vector<TextSpan>& spans,
                     const std::vector<ExtractedTable>& tables = {}) {
    return assemble_page_text(spans, tables);
}

TEST(LineAssemblyTest, LineBreaksFollowTheBaselineDistance) {
    struct Case {
        float dy;
        const char* expected;
    } cases[] = {{14, "a\nb"}, {26, "a\n\nb"}, {60, "a\n\n\nb"}, {600, "a\n\n\nb"}};
    for (const Case& c : cases)
        EXPECT_EQ(assemble({make_span("a", 72, 700, 6), make_span("b", 72, 700 - c.dy, 6)}),
                  c.expected)
            << c.dy;
}

// Lines at the usual leading of 1.2 sizes are separate lines, also where a span starts right
// under the one above (a column of page numbers, a list of labels) and the gap rules alone
// would join them. A span less than half a size off the baseline stays on the line.
TEST(LineAssemblyTest, StackedSpansAtUsualLeadingAreSeparateLines) {
    struct Case {
        float width, dy, x;
        const char* expected;
    } cases[] = {{5, 12, 400, "1\n2"},
                 {28, 11.955f, 400, "1\n2"},
                 {40, 12, 400, "1\n2"},
                 {28, 4, 400, "12"},
                 {5, 2, 405, "12"}};
    for (const Case& c : cases)
        EXPECT_EQ(
            assemble({make_span("1", 400, 700, c.width), make_span("2", c.x, 700 - c.dy, c.width)}),
            c.expected)
            << c.width << " " << c.dy << " " << c.x;
}

TEST(LineAssemblyTest, WordsOnOneLine) {
    auto line = [](std::string a, std::string b, float gap, std::string font_b = "Body") {
        return assemble({make_span(std::move(a), 100, 500, 30, 12),
                         make_span(std::move(b), 130 + gap, 500, 30, 12, std::move(font_b))});
    };
    EXPECT_EQ(line("left", "right", 0.3f), "leftright");
    EXPECT_EQ(line("left", "right", 2.0f), "left right");
    EXPECT_EQ(line("漢", "字", 40.0f), "漢\n字");
    EXPECT_EQ(line("漢", "字", 2.0f), "漢字");
    EXPECT_EQ(line("left", "right", 1.0f, "Other"), "left right"); // a font change
    // The same word drawn twice at the same place is written once.
    EXPECT_EQ(assemble({make_span("bold", 100, 500, 30), make_span("bold", 100.3f, 500, 30)}),
              "bold");
    // Korean wrapped across a line break joins without one.
    EXPECT_EQ(assemble({make_span("하", 100, 500, 10), make_span("다", 20, 486, 10)}), "하다");
}

// A particle after a bracketed word is often set in the body face where the word was bold: the
// face change alone does not part them, a word-sized gap does.
TEST(LineAssemblyTest, KoreanAfterABracketInAnotherFaceIsPartedByItsGap) {
    struct Case {
        float gap;
        const char* expected;
    } cases[] = {{0.78f, "(dm-crypt)를"}, {1.45f, "(dm-crypt) 를"}, {4.6f, "(dm-crypt) 를"}};
    for (const Case& c : cases)
        EXPECT_EQ(assemble({make_span("(dm-crypt)", 100, 500, 60, 10, "Bold"),
                            make_span("를", 160 + c.gap, 500, 10, 10, "Regular")}),
                  c.expected)
            << c.gap;
}

TEST(LineAssemblyTest, OverlappingFragmentsOfOneWord) {
    // Previous span at x 100, 30 wide; the next starts at 128: gap -2, back 28 > 18.
    auto joined = [](std::string a, std::string b, std::vector<float> widths) {
        TextSpan prev = make_span(std::move(a), 100, 500, 30, 12);
        prev.char_widths = std::move(widths);
        return assemble({prev, make_span(std::move(b), 128, 500, 30, 12)});
    };
    EXPECT_EQ(joined("abcd", "efg", {5, 6, 7, 8}), "abcdefg");
    EXPECT_EQ(joined("abcd", "efg", {5, 5, 6, 6}), "abcd efg");
    EXPECT_EQ(joined("abcd", "Efg", {5, 6, 7, 8}), "abcd Efg");
}

// An italic word 20 wide by its glyph advances, then a roman mark. Where the page's characters
// place the word's last glyph, the gap is measured from that glyph's end; positions of another
// line's characters are passed over.
TEST(LineAssemblyTest, AMarkSetAgainstTheWordBeforeItTakesNoSpace) {
    const std::vector<float> spaced = {100, 106, 112, 118}; // letter-spaced: ends at 123
    const std::vector<float> elsewhere = {300, 306, 312, 318};
    const struct {
        const char* what;
        float x;
        std::vector<float> positions;
        const char* prev_text;
        const char* mark;
        const char* expected;
    } cases[] = {
        {"kerned word overlaps its full stop", 118.7f, {}, "word", ".", "word."},
        {"closing bracket and comma", 118.5f, {}, "word", "),", "word),"},
        {"full stop at a letter-spaced word's end", 123.2f, spaced, "word", ".", "word."},
        {"positions of other characters", 123.2f, elsewhere, "word", ".", "word ."},
        {"a word gap", 123.0f, {}, "word", ".", "word ."},
        {"a mark that starts a word", 118.7f, {}, "word", ".iso", "word .iso"},
        {"no word before the mark", 118.7f, {}, "wor-", ".", "wor- ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextSpan word = make_span(c.prev_text, 100, 500, 20, 10, "Italic");
        word.char_widths = {5, 5, 5, 5};
        word.char_positions = c.positions;
        EXPECT_EQ(assemble({word, make_span(c.mark, c.x, 500, 2.5f, 10, "Roman")}), c.expected);
    }
}

// Each mark that closes a word joins a letter-spaced word whose last letter it is set against,
// though the word's box ends short of it; another mark set there is a word of its own.
// Markdown writes the same marks against their words.
TEST(LineAssemblyTest, EveryClosingMarkJoinsItsWord) {
    struct Case {
        const char* mark;
        bool closes;
    };
    for (const Case c : {Case{".", true},
                         {",", true},
                         {";", true},
                         {":", true},
                         {"!", true},
                         {"?", true},
                         {")", true},
                         {"]", true},
                         {"}", true},
                         {".)", true},
                         {"-", false},
                         {"(", false},
                         {"*", false},
                         {"\u00BB", false},
                         {".a", false}}) {
        // Letter-spaced: the last letter ends at 123, the box at 120.
        TextSpan word = make_span("word", 100, 500, 20, 10, "Italic");
        word.char_widths = {5, 5, 5, 5};
        word.char_positions = {100, 106, 112, 118};
        EXPECT_EQ(assemble({word, make_span(c.mark, 123.2f, 500, 2.5f, 10, "Roman")}),
                  std::string(c.closes ? "word" : "word ") + c.mark)
            << c.mark;
    }
}

// The LaTeX logo as TeX sets it: an L, a small A raised and kerned under the L's edge, then
// TEX overlapping it, each piece in its own font. The pieces read as one word; two words in
// different fonts that overlap on one baseline, or a piece risen like a superscript, do not.
TEST(LineAssemblyTest, ShiftedLetterPiecesJoinTheirWord) {
    const std::vector<TextSpan> logo = {make_span("L", 144.7f, 303.7f, 6.9f, 10, "cmr10"),
                                        make_span("A", 147.5f, 305.7f, 5.0f, 7, "cmr7"),
                                        make_span("TEX", 150.9f, 303.7f, 17.9f, 10, "cmr10")};
    EXPECT_EQ(assemble(logo), "LATEX");
    struct Case {
        const char* b;
        float dy;
        const char* expected;
    } cases[] = {{"AT", 2.0f, "LAT"},     // raised by a fifth of the size
                 {"AT", 0.0f, "L AT"},    // same baseline, other font: a new word
                 {"AT", 4.0f, "L AT"},    // risen like a superscript
                 {"(AT", 2.0f, "L (AT"}}; // not letter to letter
    for (const Case& c : cases)
        EXPECT_EQ(assemble({make_span("L", 100, 500, 7, 10, "cmr10"),
                            make_span(c.b, 104, 500 + c.dy, 12, 7, "cmr7")}),
                  c.expected)
            << c.b << " " << c.dy;
    // A word on each side.
    EXPECT_EQ(assemble({make_span("Long", 80, 500, 27, 10, "cmr10"),
                        make_span("ATTACH", 104, 502, 30, 7, "cmr7")}),
              "Long ATTACH");
}

// A footnote: its number small and raised at the start of the line, right before the text.
TEST(LineAssemblyTest, LeadingFootnoteNumberIsAWordOfItsOwn) {
    const TextSpan note = make_span("The file described here", 168.9f, 185.5f, 100, 8, "cmr8");
    EXPECT_EQ(assemble({make_span("1", 164.8f, 188.3f, 3.7f, 6, "cmr6"), note}),
              "1 The file described here");
    // Within a line the same marker belongs to the word before it; on the baseline, or as
    // large as the text, it is no marker.
    EXPECT_EQ(assemble({make_span("word", 130, 185.5f, 34.4f, 8, "cmr8"),
                        make_span("1", 164.8f, 188.3f, 3.7f, 6, "cmr6"), note}),
              "word1The file described here");
    EXPECT_EQ(assemble({make_span("1", 164.8f, 185.5f, 3.7f, 6, "cmr6"), note}),
              "1The file described here");
    EXPECT_EQ(assemble({make_span("1", 164.8f, 188.3f, 3.7f, 8, "cmr6"), note}),
              "1The file described here");
}

ExtractedTable boxed_table(std::string cell, float top) {
    ExtractedTable t;
    t.column_count = 1;
    t.bbox = TableRect{72, top - 40, 200, 40};
    TableRow row;
    TableCell only;
    only.text = std::move(cell);
    row.cells.push_back(std::move(only));
    t.rows.push_back(std::move(row));
    return t;
}

TEST(LineAssemblyTest, TablesStandWhereTheyAreOnThePage) {
    const std::vector<TextSpan> spans{make_span("first", 72, 600, 30),
                                      make_span("second", 72, 400, 30)};
    EXPECT_EQ(assemble(spans, {boxed_table("T", 700)}), "\nT\nfirst\n\n\nsecond");
    EXPECT_EQ(assemble(spans, {boxed_table("Low", 100), boxed_table("High", 500)}),
              "first\n\nHigh\nsecond\n\nLow\n");
    ExtractedTable unboxed = boxed_table("never", 700);
    unboxed.bbox.reset();
    EXPECT_EQ(assemble(spans, {unboxed}), "first\n\n\nsecond");
}

} // namespace
