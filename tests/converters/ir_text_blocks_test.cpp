// Spans of a PDF page grouped into lines, paragraphs and columns, and text blocks turned into IR
// headings and paragraphs: hyphen joins, heading ratios, colours, font names, alignment, rules,
// spacing and centred titles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "converters/ir_grouping.hpp"
#include "converters/ir_paragraph.hpp"
#include "converters/pdf_to_ir.hpp"
#include "converters/span_font_pieces.hpp"
#include "text/line_assembly.hpp"

#include <fmt/format.h>

namespace {

namespace oi = office_kiln;
using namespace pdf_kiln::converters;
using pdf_kiln::extractors::TextSpan;

TextSpan span(std::string text, float x, float y, float width, float size = 12) {
    TextSpan s;
    s.text = std::move(text);
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = size;
    s.font_size = size;
    return s;
}

TextSpan in_face(TextSpan s, std::string font) {
    s.font_name = std::move(font);
    return s;
}

IrLine line(std::string text, float x, float y, float width, float size = 12) {
    return {span(std::move(text), x, y, width, size)};
}

std::string text_of(const oi::Element& e) {
    if (const auto* p = e.get<oi::IrParagraph>()) return oi::inline_plain_text(p->content);
    if (const auto* h = e.get<oi::IrHeading>()) return oi::inline_plain_text(h->content);
    return {};
}

oi::Element block(std::vector<IrLine> lines, float body = 12, float width = 600,
                  const TextColorCounts& colors = {}, const PageFontNames& names = {}) {
    return paragraph_to_element(lines, PdfToIrOptions{}, colors, names, body, width);
}

TEST(IrLines, SpansJoinALineWhileTheirCentresAreCloserThanEightTenthsOfTheLargerSize) {
    // Sizes 15 and 10: the bound is 0.8 × 15 = 12 points between the centres.
    auto a = span("a", 10, 100, 5, 15);                  // centre 107.5
    auto b = span("b", 20, 107.5f - 11.875f - 5, 5, 10); // centre 11.875 lower
    EXPECT_EQ(group_page_lines({a, b}).size(), 1u);
    b.y = 107.5f - 12 - 5;
    EXPECT_EQ(group_page_lines({a, b}).size(), 2u);
    // A size that is not a number on the next span leaves the bound to the last one.
    b.font_size = NAN;
    EXPECT_EQ(group_page_lines({a, b}).size(), 2u);
}

TEST(IrLines, ARisingBaselineChainsFromTheLastSpanAndLinesRunLeftToRight) {
    std::vector<TextSpan> spans;
    for (int i = 0; i < 6; ++i)
        spans.push_back(span(std::to_string(i), 100.0f - 10 * i, 100 + 5.0f * i, 5));
    const auto lines = group_page_lines(spans);
    ASSERT_EQ(lines.size(), 1u); // 25 points from first to last, but 5 from each to the next
    for (size_t i = 1; i < lines[0].size(); ++i) EXPECT_LT(lines[0][i - 1].x, lines[0][i].x);
    EXPECT_TRUE(group_page_lines({}).empty());
}

TEST(IrLines, AFractionBetweenTwoLinesDoesNotChainThemIntoOne) {
    // Lines of size 10 twelve points apart (centres 705 and 693), an inline fraction of size 7
    // on the first (centres 707.5 and 698.5): each span is within 0.8 × 10 of the one before.
    const auto lines =
        group_page_lines({span("alpha", 72, 700, 100, 10), span("1", 200, 704, 10, 7),
                          span("4", 200, 695, 10, 7), span("beta", 300, 700, 100, 10),
                          span("gamma", 72, 688, 100, 10), span("delta", 300, 688, 100, 10)});
    std::vector<std::vector<std::string>> texts;
    for (const IrLine& l : lines) {
        texts.emplace_back();
        for (const TextSpan& s : l) texts.back().push_back(s.text);
    }
    EXPECT_EQ(texts, (std::vector<std::vector<std::string>>{{"alpha", "1", "4", "beta"},
                                                            {"gamma", "delta"}}));
}

TEST(IrLines, ASpanOnAnotherBaselineAcrossAColumnGapStartsItsOwnLine) {
    // A line of two words (x 72..280, size 10, bottom 700) and one more span beside it.
    struct Case {
        const char* what;
        float x, y;
        size_t lines;
    } cases[] = {
        {"column to the right, offset baseline", 305, 695.5f, 2},
        {"column to the left, offset baseline", 10, 695.5f, 2},
        {"same baseline across the gap (a row across the page)", 305, 700, 1},
        {"baseline within a fifth of the size across the gap", 305, 698.5f, 1},
        {"offset within the line's reach", 150, 695.5f, 1},
        // Met before the line's words, being higher: its smaller size keeps them together.
        {"smaller raised mark after the line", 282, 704, 1},
        {"smaller raised mark far to the right", 400, 704, 1},
    };
    for (const Case& c : cases) {
        const float size = std::string_view(c.what).starts_with("smaller") ? 7 : 10;
        const auto lines =
            group_page_lines({span("one two", 72, 700, 100, 10), span("three", 180, 700, 100, 10),
                              span("x", c.x, c.y, 50, size)});
        EXPECT_EQ(lines.size(), c.lines) << c.what;
    }
}

TEST(IrLines, ColumnsWithOffsetBaselinesDoNotChainIntoOneLine) {
    // Each row of one column sits half a line (6 of 12 points) below the other's: every span is
    // within 0.8 × 10 of the one before, yet no line may hold both columns.
    std::vector<TextSpan> spans;
    for (int i = 0; i < 10; ++i) {
        spans.push_back(span(fmt::format("L{}", i), 72, 700 - 12.0f * i, 210, 10));
        spans.push_back(span(fmt::format("R{}", i), 307, 694 - 12.0f * i, 210, 10));
    }
    const auto lines = group_page_lines(spans);
    ASSERT_EQ(lines.size(), 20u);
    for (const IrLine& l : lines) {
        ASSERT_EQ(l.size(), 1u) << l.front().text;
    }
}

TEST(IrParagraphs, GapsBeyondTheFactorOrSizeJumpsStartAParagraph) {
    struct Case {
        float gap;
        float second_size;
        size_t paragraphs;
    } cases[] = {{20, 12, 2}, {14, 12, 1}, {14, 14, 1}, {14, 14.5f, 2}};
    for (const Case& c : cases) {
        // First line's bottom at 700; the second's top `gap` below it.
        std::vector<IrLine> lines{line("one", 72, 700, 100),
                                  line("two", 72, 700 - c.gap - c.second_size, 100, c.second_size)};
        EXPECT_EQ(group_paragraphs(lines, 1.2f).size(), c.paragraphs)
            << c.gap << " " << c.second_size;
    }
}

TEST(IrParagraphs, ALineSetLargerThanTheLineUnderItEndsItsParagraph) {
    // Lines 12 points apart, no gap between them: only the sizes tell a heading from its text.
    struct Case {
        const char* what;
        std::vector<IrLine> lines;
        size_t paragraphs;
    } cases[] = {
        {"heading of 12 over text of 10",
         {line("5.1.3 Booting", 72, 700, 120, 12), line("To boot the installer", 72, 688, 300, 10)},
         2},
        {"heading under heading under heading",
         {line("5 Booting", 72, 700, 120, 14.4f), line("5.1 From disk", 72, 686, 120, 12),
          line("To boot the installer", 72, 674, 300, 10)},
         3},
        // A larger sign in the line above is no heading: the line shares the size of its text.
        {"sign in a line of text",
         {{span("a sum", 72, 700, 40, 10), span("\u2211", 114, 700, 10, 14)},
          line("of terms", 72, 688, 300, 10)},
         1},
        {"sizes a little apart", {line("one", 72, 700, 100, 11), line("two", 72, 688, 100, 10)}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(group_paragraphs(c.lines, 1.2f).size(), c.paragraphs) << c.what;
}

TEST(IrParagraphs, EachRowOfATableStandsAlone) {
    // Prose, three closely set table rows and prose again, 14 points from line to line: without
    // the table every line would join one paragraph. Each row is a paragraph; the prose on
    // either side keeps its lines together.
    std::vector<IrLine> lines;
    const char* texts[] = {"prose a1", "prose a2", "row 1",   "row 2",
                           "row 3",    "prose b1", "prose b2"};
    for (uint64_t i = 0; i < 7; ++i) {
        lines.push_back(line(texts[i], 72, 700 - 14.0f * float(i), 100));
        lines.back().front().sequence = i;
    }
    // A row of two cells, one of them in the table's list: the row is still a row.
    lines[3].push_back(span("cell", 200, 700 - 14.0f * 3, 40));
    lines[3].back().sequence = 30;
    const std::vector<uint64_t> table{2, 4, 30};
    std::vector<std::vector<std::string>> got;
    for (const IrParagraphLines& p : group_paragraphs(lines, 1.2f, table)) {
        got.emplace_back();
        for (const IrLine& l : p) got.back().push_back(l.front().text);
    }
    const std::vector<std::vector<std::string>> want{
        {"prose a1", "prose a2"}, {"row 1"}, {"row 2"}, {"row 3"}, {"prose b1", "prose b2"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(group_paragraphs(lines, 1.2f).size(), 1u);
    // Given the row of each table span, the lines of one row (a cell wrapped onto a second
    // line) stay one paragraph.
    const std::vector<uint64_t> rows{7, 8, 7};
    got.clear();
    for (const IrParagraphLines& p : group_paragraphs(lines, 1.2f, table, rows)) {
        got.emplace_back();
        for (const IrLine& l : p) got.back().push_back(l.front().text);
    }
    const std::vector<std::vector<std::string>> wrapped{
        {"prose a1", "prose a2"}, {"row 1", "row 2"}, {"row 3"}, {"prose b1", "prose b2"}};
    EXPECT_EQ(got, wrapped);
}

TEST(IrParagraphs, ALineBeginningWithABulletStartsAListItem) {
    // An introduction and two items, set 14 points from line to line like the prose: each item
    // starts a paragraph, and its wrapped second line, indented under the item's text, stays
    // with it. Only a bullet at the start of a line counts, after white space at most.
    struct Case {
        const char* first_of_item;
        size_t paragraphs;
    } cases[] = {
        {"\u2022 item", 3},
        {"  \u2022 item", 3},
        {"\u2219 item", 3},
        {"\u25E6 item", 3},
        {"\u25AA item", 3},
        {"\uF0B7 item", 3}, // the Symbol font's bullet, as Word sets it
        {"\u00B7 item", 3},
        {"item \u2022 x", 1},
        {"- item", 1},
        {"1. item", 1},
        {"", 3},  // the bullet a span of its own before the item's text
        {" ", 3}, // the same after a blank span
    };
    for (const Case& c : cases) {
        std::vector<IrLine> lines{line("The list:", 72, 700, 100)};
        for (int k = 0; k < 2; ++k) {
            const float y = 686 - 28.0f * float(k);
            if (std::string_view(c.first_of_item).find_first_not_of(' ') != std::string::npos) {
                lines.push_back(line(c.first_of_item, 72, y, 200));
            } else {
                lines.emplace_back();
                if (*c.first_of_item) lines.back().push_back(span(" ", 70, y, 2));
                lines.back().push_back(span("\u2022", 72, y, 6));
                lines.back().push_back(span("item", 84, y, 188));
            }
            lines.push_back(line("wrapped", 84, y - 14, 100));
        }
        EXPECT_EQ(group_paragraphs(lines, 1.2f).size(), c.paragraphs) << c.first_of_item;
    }
}

TEST(IrParagraphs, AnIndentedFirstLineStartsAParagraphWhereProseHasNoSpaceBetweenThem) {
    // Lines 12 points apart in a column from 72 to 300, each given as (left, right) and what its
    // text ends with: a first line is indented by 15 points, runs to the column's end and
    // follows a line that ends a sentence. The paragraphs that come out are listed by the
    // indices of their first lines.
    struct Line {
        float left, right;
        const char* end = "";
    };
    struct Case {
        const char* what;
        std::vector<Line> lines;
        std::vector<size_t> firsts;
        const char* text = "words";
    } cases[] = {
        {"three paragraphs of prose",
         {{87, 300},
          {72, 300},
          {72, 180, "."},
          {87, 300},
          {72, 300},
          {72, 300},
          {72, 250, ".\u201D"}, // a quotation closes after the stop
          {87, 298},
          {72, 300},
          {72, 120, "."}},
         {0, 3, 7}},
        {"a first line measured a little short of the column's end",
         {{72, 300}, {72, 200, "?"}, {87, 282}, {72, 300}, {72, 300}, {72, 150}},
         {0, 2}},
        {"a last line that happens to fill the column",
         {{72, 300}, {72, 300, "."}, {87, 300}, {72, 300}, {72, 300}, {72, 150}},
         {0, 2}},
        {"a line that runs on, then one indented",
         {{72, 300}, {72, 200}, {87, 300}, {72, 300}, {72, 300}, {72, 150}},
         {0}},
        {"a displayed address stops short",
         {{72, 300}, {72, 150, ":"}, {96, 230}, {72, 300}, {72, 300}, {72, 300}},
         {0}},
        {"an entry of three lines under a hanging indent among prose",
         {{87, 300},
          {72, 300},
          {72, 300},
          {72, 300},
          {72, 300},
          {72, 200, "."},
          {72, 300},
          {87, 300},
          {87, 298},
          {72, 300},
          {72, 300},
          {72, 300},
          {72, 300},
          {72, 150}},
         {0}},
        {"a bibliography under a hanging indent",
         {{72, 300}, {87, 220}, {72, 300}, {87, 300}, {72, 300}, {87, 180}, {72, 300}, {87, 240}},
         {0}},
        {"entries of one line among wrapped ones under a hanging indent",
         {{72, 250, "."}, {72, 300}, {87, 298, "."}, {72, 200, "."}, {72, 180, "."}},
         {0}},
        {"a table of contents with leaders, one entry wrapped",
         {{72, 300, "3"}, {72, 300}, {87, 300, "5"}, {72, 300, "8"}, {72, 300, "13"}},
         {0}},
        {"nested code",
         {{72, 200}, {84, 220}, {96, 250}, {84, 180}, {108, 296}, {84, 120}, {72, 130}},
         {0}},
        {"prose with lines of code among it, indented and short",
         {{87, 300},
          {72, 300},
          {72, 200, ":"},
          {80, 180},
          {80, 190},
          {80, 150, ")"},
          {87, 300},
          {72, 300},
          {72, 220, ":"},
          {80, 170},
          {80, 160, ";"},
          {87, 300},
          {72, 300},
          {72, 300},
          {72, 120}},
         {0, 6, 11}},
        {"a line indented by six sizes is no first line",
         {{72, 300}, {72, 200, "."}, {144, 300}, {72, 300}, {72, 300}, {72, 300}},
         {0}},
        {"right-to-left prose, whose short last lines start further right",
         {{72, 300}, {72, 300, "."}, {180, 300}, {72, 300}, {72, 300}, {72, 300}},
         {0},
         "\u0643\u0644\u0645\u0627\u062A"},
    };
    for (const Case& c : cases) {
        std::vector<IrLine> lines;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const Line& l = c.lines[i];
            lines.push_back(line(fmt::format("{} {}{}", c.text, i, l.end), l.left,
                                 700 - 12.0f * float(i), l.right - l.left, 10));
        }
        std::vector<size_t> firsts;
        size_t at = 0;
        for (const IrParagraphLines& p : group_paragraphs(lines, 1.2f)) {
            firsts.push_back(at);
            at += p.size();
        }
        EXPECT_EQ(firsts, c.firsts) << c.what;
    }
}

TEST(IrParagraphs, AHeadingSetCloseBetweenParagraphsStandsAlone) {
    // A paragraph ending short, a line in another face, then a paragraph, 12 points apart in a
    // column from 72 to 300. The line stands alone only when it starts at the edge, ends short
    // and not with a stop, comes after a short line that ends a sentence (or a heading), and
    // shares no face with its neighbours (whatever subset tag names the face).
    struct Case {
        const char* what;
        const char* text;
        const char* face;
        float left, right, before_right;
        const char* before = "two.";
        const char* after = nullptr; // a span after the line's text
        size_t paragraphs = 1;
        const char* before_face = "Serif";
    } cases[] = {
        {"a heading", "Bug reports", "Sans", 72, 160, 200, "two.", nullptr, 3},
        {"a heading after a quotation", "Bug reports", "Sans", 72, 160, 200, "two!\u201D", nullptr,
         3},
        {"with a blank span after it", "Bug reports", "Sans", 72, 160, 200, "two.", " ", 3},
        {"in the body's face", "Bug reports", "Serif", 72, 160, 200},
        {"in the body's face under a subset tag", "Bug reports", "ABCDEF+Serif", 72, 160, 200},
        {"after a full line", "Bug reports", "Sans", 72, 160, 300},
        {"a label", "Types:", "Sans", 72, 160, 200, "two.", nullptr, 3},
        {"ending a sentence", "The end.", "Sans", 72, 160, 200},
        {"ending a question", "Why?", "Sans", 72, 160, 200},
        {"ending a sentence, a blank span after it", "The end.", "Sans", 72, 160, 200, "two.", " "},
        {"running on to the end", "Bug reports", "Sans", 72, 300, 200},
        {"indented", "Bug reports", "Sans", 100, 160, 200},
        // Ragged text, each line ending short: an address in a face of fixed pitch within a
        // sentence.
        {"within a sentence of ragged text", "http://example.org/", "Mono", 72, 160, 200, "see"},
        {"after a heading above it", "Bug reports", "Sans", 72, 160, 200, "Changes", nullptr, 3,
         "SansBig"},
    };
    for (const Case& c : cases) {
        std::vector<IrLine> lines;
        const auto add = [&](const char* text, const char* face, float left, float right) {
            lines.push_back({in_face(
                span(text, left, 700 - 12.0f * float(lines.size()), right - left, 10), face)});
        };
        add("one", "Serif", 72, 300);
        add(c.before, c.before_face, 72, c.before_right);
        add(c.text, c.face, c.left, c.right);
        if (c.after) lines.back().push_back(in_face(span(c.after, c.right, 676, 3, 10), c.face));
        add("three", "Serif", 72, 300);
        add("four", "Serif", 72, 300);
        add("five", "Serif", 72, 150);
        EXPECT_EQ(group_paragraphs(lines, 1.2f).size(), c.paragraphs) << c.what;
    }
}

TEST(IrColumns, MostCommonBinRoundsHalvesAwayFromZero) {
    const float up[] = {7.5f};
    EXPECT_EQ(most_common_bin(up)->position, 10.0f);
    const float down[] = {-7.5f};
    EXPECT_EQ(most_common_bin(down)->position, -10.0f);
    const float several[] = {71, 72, 72.4f, 300, 301};
    EXPECT_EQ(most_common_bin(several)->position, 70.0f);
    EXPECT_EQ(most_common_bin(several)->count, 3u);
    EXPECT_FALSE(most_common_bin({}));
}

// Lines of a two-column page 700 points wide: the left column at 70, the right at `right`,
// the left column's lines ending at `left_end`.
std::vector<IrLine> two_column_lines(size_t n, float right, float left_end) {
    std::vector<IrLine> lines;
    for (size_t i = 0; i < n; ++i) {
        const float y = 700 - 14.0f * i;
        lines.push_back({span("left", 70, y, left_end - 70), span("right", right, y, 200)});
    }
    return lines;
}

TEST(IrColumns, TwoColumnsNeedACommonRightStartAndAGutter) {
    // Right column 300 to the right of the left start, at the middle of a page 740 wide.
    // Typeset columns 12 to 24 points apart are two columns; lines ending 10 points before the
    // right start are not.
    for (const float gutter : {24.0f, 18.0f, 12.0f}) {
        const auto narrow = detect_two_columns(two_column_lines(10, 370, 370 - gutter), 740);
        ASSERT_TRUE(narrow) << gutter;
        EXPECT_EQ(narrow->spacing_twips, uint32_t(gutter * 20)) << gutter;
        EXPECT_EQ(narrow->gutter_middle, 370 - gutter / 2) << gutter;
    }
    EXPECT_FALSE(detect_two_columns(two_column_lines(10, 370, 360), 740));
    const auto two = detect_two_columns(two_column_lines(10, 370, 310), 700);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->spacing_twips, 60u * 20);
    EXPECT_EQ(two->column_width_twips, uint32_t((600 - 60) * 0.5 * 20));
    // Modes only 72 apart: no layout.
    EXPECT_FALSE(detect_two_columns(two_column_lines(10, 140, 100), 200));

    // With four left ends, E is the right start minus 36: a gutter of exactly 36 points.
    auto four = two_column_lines(4, 370, 340);
    for (int i = 0; i < 4; ++i) four.push_back(line("lone", 70, 600 - 14.0f * i, 100));
    const auto layout = detect_two_columns(four, 700);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->spacing_twips, 36u * 20);

    // Lines with nothing ending in the left half do not pull the left column's end away.
    auto sparse = two_column_lines(10, 370, 310);
    for (int i = 0; i < 8; ++i) sparse.push_back(line("right only", 370, 500 - 14.0f * i, 200));
    const auto kept = detect_two_columns(sparse, 700);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->spacing_twips, 60u * 20);

    // A single-column page.
    std::vector<IrLine> single;
    for (int i = 0; i < 10; ++i) single.push_back(line("text", 72, 700 - 14.0f * i, 450));
    EXPECT_FALSE(detect_two_columns(single, 612));
}

// A page of justified single-column text set in word spans, 540 points wide: `aligned` lines
// happen to have a word end at 262 and the next start at 280, the other `through` lines run
// words across the middle, their first word right of it starting at one of four places.
std::vector<IrLine> justified_lines(size_t aligned, size_t through) {
    std::vector<IrLine> lines;
    float y = 700;
    for (size_t i = 0; i < aligned; ++i, y -= 14)
        lines.push_back({span("w", 72, y, 128), span("w", 204, y, 58), span("w", 280, y, 120),
                         span("w", 404, y, 64)});
    for (size_t i = 0; i < through; ++i, y -= 14) {
        const float k = 5.0f * float(i % 4);
        lines.push_back({span("w", 72, y, 78), span("w", 154, y, 86 + k), span("w", 244 + k, y, 86),
                         span("w", 334 + k, y, 134 - k)});
    }
    return lines;
}

// `lines` with `n` lines set across the whole page below them.
std::vector<IrLine> with_lines_across(std::vector<IrLine> lines, int n) {
    for (int i = 0; i < n; ++i) lines.push_back(line("across", 70, 300 - 14.0f * i, 500));
    return lines;
}

TEST(IrColumns, AGutterNarrowerThanThirtySixPointsCountsOnlyWhenFewLinesRunThroughIt) {
    auto short_lines = justified_lines(3, 7);
    for (int i = 0; i < 14; ++i) short_lines.push_back(line("short", 72, 300 - 14.0f * i, 128));
    struct Case {
        const char* what;
        std::vector<IrLine> lines;
        float page_width;
        bool columns;
    } cases[] = {
        // Words of a third of the lines open an 18-point gap near the middle, but the other
        // lines run through it.
        {"justified text", justified_lines(8, 16), 540, false},
        {"justified text, half the lines open", justified_lines(12, 12), 540, false},
        // Few lines reach the middle, but more of them run through the opening than twice the
        // lines that start right of it.
        {"justified text with short lines", short_lines, 540, false},
        // Typeset columns 18 points apart with a title and captions across both.
        {"columns and lines across", with_lines_across(two_column_lines(12, 370, 352), 4), 740,
         true},
        {"more lines across than column lines",
         with_lines_across(two_column_lines(6, 370, 352), 12), 740, false},
        // From 36 points on the gutter stands on its own.
        {"wide gutter", with_lines_across(two_column_lines(6, 370, 330), 12), 740, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detect_two_columns(c.lines, c.page_width).has_value(), c.columns) << c.what;
}

// The stretches `split_side_by_side_columns` cuts `lines` into on a page 612 wide: each line's
// texts joined by spaces, lines by "/", stretches by " | ".
std::string stretches(std::vector<IrLine> lines, std::vector<uint64_t> table_spans = {}) {
    std::string out;
    for (const auto& stretch : split_side_by_side_columns(std::move(lines), 612, table_spans)) {
        if (!out.empty()) out += " | ";
        for (size_t i = 0; i < stretch.size(); ++i) {
            if (i > 0) out += "/";
            for (size_t k = 0; k < stretch[i].size(); ++k)
                out += (k > 0 ? " " : "") + stretch[i][k].text;
        }
    }
    return out;
}

// A line of two columns side by side: `left` from 72 and `right` from 320, 220 wide each.
IrLine side_by_side(std::string left, std::string right, float y, float left_width = 220) {
    return {span(std::move(left), 72, y, left_width), span(std::move(right), 320, y, 220)};
}

TEST(IrColumns, LinesReadAcrossTwoColumnsAreReadOneColumnAfterTheOther) {
    const IrLine caption = line("caption", 72, 720, 470), footer = line("footer", 72, 600, 470);
    struct Case {
        const char* what;
        std::vector<IrLine> lines;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"interleaved prose between lines across the page",
         {caption, side_by_side("l1", "r1", 700), side_by_side("l2", "r2", 686),
          side_by_side("l3", "r3", 672), footer},
         "caption | l1/l2/l3 | r1/r2/r3 | footer"},
        {"a heading alone in the left column goes with it",
         {side_by_side("l1", "r1", 700), line("head", 72, 686, 120), side_by_side("l2", "r2", 672),
          side_by_side("l3", "r3", 658)},
         "l1/head/l2/l3 | r1/r2/r3"},
        {"a right-to-left run reads its right column first",
         {side_by_side("\u0627\u0644\u0641", "\u0628\u0627\u0621", 700),
          side_by_side("\u062a\u0627\u0621", "\u062b\u0627\u0621", 686),
          side_by_side("\u062c\u064a\u0645", "\u062d\u0627\u0621", 672)},
         "\u0628\u0627\u0621/\u062b\u0627\u0621/\u062d\u0627\u0621 | "
         "\u0627\u0644\u0641/\u062a\u0627\u0621/\u062c\u064a\u0645"},
        {"two lines across a gutter are too few",
         {side_by_side("l1", "r1", 700), side_by_side("l2", "r2", 686)},
         "l1 r1/l2 r2"},
        {"labels and their values are no column",
         {side_by_side("name", "v1", 700, 60), side_by_side("date", "v2", 686, 60),
          side_by_side("place", "v3", 672, 60)},
         "name v1/date v2/place v3"},
        {"words a word space apart are one column",
         {{span("a", 72, 700, 240), span("b", 316, 700, 220)},
          {span("c", 72, 686, 240), span("d", 316, 686, 220)},
          {span("e", 72, 672, 240), span("f", 316, 672, 220)}},
         "a b/c d/e f"},
    };
    for (const Case& c : cases) EXPECT_EQ(stretches(c.lines), c.expected) << c.what;

    // The rows of a table are read across on purpose.
    std::vector<IrLine> rows{side_by_side("a1", "b1", 700), side_by_side("a2", "b2", 686),
                             side_by_side("a3", "b3", 672)};
    std::vector<uint64_t> cells;
    for (IrLine& l : rows)
        for (TextSpan& s : l) {
            s.sequence = cells.size() + 1;
            cells.push_back(s.sequence);
        }
    EXPECT_EQ(stretches(rows, cells), "a1 b1/a2 b2/a3 b3");
}

TEST(IrParagraphElement, LineEndsJoinWithHyphensUndoneOrOneSpace) {
    struct Case {
        const char* first;
        const char* second;
        const char* joined;
    } cases[] = {
        {"infor-", "mation", "information"},
        {"Jean-", "Paul", "Jean-Paul"},      // capital after the break: the hyphen stays
        {"pages 10-", "20", "pages 10- 20"}, // a digit before the hyphen is no hyphenation
        {"ends in space ", "next", "ends in space next"},
        {"ends", " starts with space", "ends starts with space"},
        {"-", "next", "- next"}, // a lone hyphen
        {"plain", "words", "plain words"},
        {"caf\xC3\xA9-", "\xC3\xA9t\xC3\xA9", "caf\xC3\xA9\xC3\xA9t\xC3\xA9"}, // Unicode letters
        // A wrap inside Korean text joins the syllables, as the page's plain text joins them;
        // beside a Latin word it keeps its space.
        {"\uD55C\uAD6D\uC5B4", "\uBB38\uC11C", "\uD55C\uAD6D\uC5B4\uBB38\uC11C"},
        {"\uD55C\uAD6D\uC5B4", "TeX", "\uD55C\uAD6D\uC5B4 TeX"},
        // Chinese and Japanese wrap between characters: the lines run on.
        {"\u67B6\u6784\u4E0B", "\u7684\u5B89\u88C5", "\u67B6\u6784\u4E0B\u7684\u5B89\u88C5"},
        {"\u3067\u3059\u3002", "\u6B21\u306F", "\u3067\u3059\u3002\u6B21\u306F"},
        {"\u5B89\u88C5", "Debian", "\u5B89\u88C5 Debian"}, // a Latin word keeps its space
        {"\u7DE3", "\uC5F0", "\u7DE3 \uC5F0"},             // Hanja beside Hangul: Korean
    };
    for (const Case& c : cases) {
        const auto e = block({line(c.first, 72, 700, 100), line(c.second, 72, 686, 100)});
        EXPECT_EQ(text_of(e), c.joined) << c.first;
        const auto* p = e.get<oi::IrParagraph>();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->content.size(), 2u); // one run per span, never merged
    }
}

TEST(IrParagraphElement, KoreanLinesRunOnOnlyWherePlainTextRunsThemOn) {
    // Korean set at 10.5 points: plain text runs a line on into the next at the usual step of
    // about 1.2 sizes, and starts a new line where the next stands further down (a list item
    // set off by extra space). The paragraph joins the two lines as plain text does, so its
    // words are plain text's words.
    struct Case {
        float step;
        const char* joined;
    } cases[] = {
        {12.6f, "\uC788\uB2E4\uB2E4\uC74C"},
        {17.9f, "\uC788\uB2E4\uB2E4\uC74C"},
        {20.4f, "\uC788\uB2E4 \uB2E4\uC74C"},
        {26.0f, "\uC788\uB2E4 \uB2E4\uC74C"},
    };
    for (const Case& c : cases) {
        const TextSpan first = span("\uC788\uB2E4", 85, 442, 21, 10.5f);
        const TextSpan second = span("\uB2E4\uC74C", 85, 442 - c.step, 21, 10.5f);
        EXPECT_EQ(text_of(block({{first}, {second}}, 10.5f)), c.joined) << c.step;
        const std::string plain =
            pdf_kiln::text::assemble_page_text(std::vector{first, second}, {});
        EXPECT_EQ(plain.find('\n') == std::string::npos,
                  std::string(c.joined).find(' ') == std::string::npos)
            << c.step << ": " << plain;
    }
}

TEST(IrParagraphElement, AHyphenSetAsASpanOfItsOwnJoinsTheLinesAsOneInsideAWord) {
    // A word in a logo face, the hyphen after it in the text face: the break is the same as
    // within one span, and no space is put after the hyphen. A hyphen set apart from the word
    // before it, or first on its line, is a dash.
    struct Case {
        std::vector<TextSpan> first;
        const char* second;
        const char* joined;
    } cases[] = {
        {{in_face(span("META", 72, 700, 26.6f), "LOGO10"),
          in_face(span("-", 98.6f, 700, 3.3f), "CMR10")},
         "POST",
         "META-POST"},
        {{in_face(span("outline de", 72, 700, 50), "CMR10"),
          in_face(span("-", 122, 700, 3.3f), "CMSL10")},
         "sign",
         "outline design"},
        {{span("pages 10", 72, 700, 40), span("-", 112, 700, 3.3f)}, "20", "pages 10- 20"},
        {{span("word", 72, 700, 30), span("-", 110, 700, 3.3f)}, "next", "word - next"},
        {{span("-", 72, 700, 3.3f)}, "next", "- next"},
    };
    for (const Case& c : cases) {
        const auto e = block({c.first, line(c.second, 72, 686, 100)});
        EXPECT_EQ(text_of(e), c.joined) << c.joined;
    }
}

TEST(IrParagraphElement, SpansOfALineFurtherApartThanAWordSpaceAreSeparateWords) {
    struct Case {
        const char* name;
        IrLine line;
        const char* text;
    } cases[] = {
        // 12 pt: a word space is 1.8 to 3 points.
        {"wide gap", {span("left", 72, 700, 100), span("right", 300, 700, 50)}, "left right"},
        {"just over a word space",
         {span("one", 72, 700, 20), span("two", 95.5f, 700, 20)},
         "one two"},
        // A man page in Times at 10 pt: the gap is exactly the face's space, 2.5 points.
        {"a serif word space",
         {span("graph_handle", 72, 700, 55.96f, 10), span("gv.graph", 130.42f, 700, 38, 10)},
         "graph_handle gv.graph"},
        {"kerned pieces of one word", {span("gr", 72, 700, 10), span("aph", 83, 700, 17)}, "graph"},
        {"a letter piece touching", {span("W", 72, 700, 10), span("ord", 82.5f, 700, 20)}, "Word"},
        {"text already spaced",
         {span("Note: ", 72, 700, 30), span("plain", 110, 700, 30)},
         "Note: plain"},
        {"overlapping pieces", {span("ab", 72, 700, 20), span("c", 90, 700, 6)}, "abc"},
        // Labels stacked in one column, held on one line by a large glyph beside them: each
        // is a word of its own, not glued to the one above it.
        {"stacked labels",
         {span("Normal", 64, 600, 40), span("Darken", 64.5f, 410, 42), span("Hue", 64, 30, 20)},
         "Normal Darken Hue"},
        {"a raised mark still joins", {span("x", 72, 700, 6), span("2", 78, 704, 4, 8)}, "x2"},
        // Where the page's plain text parts two spans, so does the paragraph: a footnote's
        // number at the head of its note, a change of face after more than half a point.
        {"a note number before its note",
         {span("1", 72, 702, 4, 7), span("METAFONT", 76.3f, 700, 50, 10)},
         "1 METAFONT"},
        {"a change of face after a small gap",
         {in_face(span("bold", 72, 700, 25), "Times-Bold"),
          in_face(span("text", 98, 700, 20), "Times-Roman")},
         "bold text"},
        {"a change of face without a gap",
         {in_face(span("bo", 72, 700, 12), "Times-Bold"),
          in_face(span("ld", 84.3f, 700, 12), "Times-Roman")},
         "bold"},
        // A reading set beside its character in another face is one word with it.
        {"an East Asian reading beside its character",
         {in_face(span("\u7DE3", 72, 700, 12), "Hanja"),
          in_face(span("\uC5F0", 85, 700, 8, 8), "Hangul")},
         "\u7DE3\uC5F0"},
        {"an accent above its letter still joins",
         {span("e", 72, 700, 6), span("\u00B4", 72.5f, 703, 4)},
         "e\u00B4"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(block({c.line})), c.text) << c.name;
}

TEST(IrParagraphElement, HeadingLevelsFollowTheRatioToTheBodySize) {
    struct Case {
        float size;
        float body;
        int level; // 0: paragraph
    } cases[] = {{21, 12, 1},     {20, 12, 2},     {14, 12, 3}, {13.7f, 12, 0},
                 {1.2f, 0.5f, 3}, {1.0f, 0.5f, 0}, {NAN, 12, 0}};
    for (const Case& c : cases) {
        const auto e = block({line("Title", 72, 700, 100, c.size)}, c.body);
        if (c.level == 0) {
            EXPECT_TRUE(e.get<oi::IrParagraph>()) << c.size;
        } else {
            ASSERT_TRUE(e.get<oi::IrHeading>()) << c.size;
            EXPECT_EQ(e.get<oi::IrHeading>()->level, c.level) << c.size;
        }
    }
}

const oi::TextRun& first_run(const oi::Element& e) {
    const auto& content = e.get<oi::IrParagraph>() ? e.get<oi::IrParagraph>()->content
                                                   : e.get<oi::IrHeading>()->content;
    return *content.front().text();
}

TEST(IrParagraphElement, RunsCarryStyleAndKeepPureColoursOnlyWhenCommon) {
    TextColorCounts counts{{0xFF0000, 3}, {0x00FF00, 2}};
    struct Case {
        std::array<float, 3> rgb;
        std::optional<oi::RgbColor> color;
    } cases[] = {
        {{0, 0, 0}, std::nullopt},
        {{0, 0, 1}, std::nullopt},            // pure blue: links
        {{1, 0, 0}, oi::RgbColor{255, 0, 0}}, // red on three spans
        {{0, 1, 0}, std::nullopt},            // green on two
        {{0.5f, 0.5f, 0.5f}, std::nullopt},   // grey, not counted
        {{0.2f, 0.4f, 0.6f}, oi::RgbColor{51, 102, 153}},
    };
    for (const Case& c : cases) {
        IrLine l = line("x", 72, 700, 10);
        l[0].fill_color = c.rgb;
        EXPECT_EQ(first_run(block({l}, 12, 600, counts)).color, c.color) << c.rgb[0];
    }

    IrLine l = line("x", 72, 700, 10, 10.26f);
    l[0].font_weight = 599;
    l[0].is_italic = true;
    l[0].char_spacing = 0.75f;
    auto run = first_run(block({l}, 10.26f));
    EXPECT_FALSE(run.bold);
    EXPECT_TRUE(run.italic);
    EXPECT_EQ(run.font_size_half_pt, 21u);
    EXPECT_EQ(run.char_spacing_half_pt, 2);
    l[0].font_weight = 600;
    l[0].char_spacing = 0.004f;
    run = first_run(block({l}, 10.26f));
    EXPECT_TRUE(run.bold);
    EXPECT_FALSE(run.char_spacing_half_pt);
}

TEST(IrParagraphElement, RunSizesInHalfPointsAndNoneForASizeThatRoundsToZero) {
    struct Case {
        float size;
        std::optional<uint32_t> half_pt;
    } cases[] = {
        {10.26f, 21u},         {12, 24u},         {0.3f, 1u},          {0.2f, std::nullopt},
        {0.12f, std::nullopt}, {0, std::nullopt}, {NAN, std::nullopt},
    };
    for (const Case& c : cases) {
        const IrLine l = line("x", 72, 700, 10, c.size);
        EXPECT_EQ(first_run(block({l}, 12)).font_size_half_pt, c.half_pt) << c.size;
    }
}

TEST(IrParagraphElement, ResourceStyleFontNamesAreDroppedAndMappedNamesUsed) {
    const PageFontNames names{{"F2", "Georgia-Bold"}};
    struct Case {
        const char* span_font;
        std::optional<std::string> run_font;
    } cases[] = {{"F1", std::nullopt}, {"TT3", std::nullopt},  {"ABC1", "ABC1"},
                 {"Arial", "Arial"},   {"F2", "Georgia-Bold"}, {"ABCDEF+Calibri", "Calibri"},
                 {"  ", std::nullopt}};
    for (const Case& c : cases) {
        IrLine l = line("x", 72, 700, 10);
        l[0].font_name = c.span_font;
        EXPECT_EQ(first_run(block({l}, 12, 600, {}, names)).font_name, c.run_font) << c.span_font;
    }
}

// A span whose letters come from several fonts gives a run per font, each named after its own
// font and style, and the text stays what the line joining makes of the whole span.
TEST(IrParagraphElement, ASpanSetInSeveralFontsGivesARunPerFontWithTheSameText) {
    // "informa-" drawn in Arial, with the "m" in Georgia-Bold; its next line starts in lower
    // case (the hyphen goes), with a capital (it stays), or is a word after a plain end.
    const auto pieces_of = [](const std::string& text) {
        std::vector<SpanFontPiece> p;
        if (text == "informa-") {
            p = {{0, "ABCDEF+Arial"}, {5, "GHIJKL+Georgia-Bold", 700}, {6, "ABCDEF+Arial"}};
        } else if (text == "Wor d") {
            // A space before the change of font stays with the piece before it.
            p = {{0, "ABCDEF+UnBatang_2e"}, {4, "GHIJKL+UnBatang_3c", 400, true}};
        }
        return p;
    };
    struct Case {
        const char* first;
        const char* next;
        std::vector<std::pair<std::string, std::string>> runs; // text, font
    } cases[] = {
        {"informa-",
         "tion",
         {{"infor", "Arial"}, {"m", "Georgia-Bold"}, {"a", "Arial"}, {"tion", "Times New Roman"}}},
        {"informa-",
         "Tion",
         {{"infor", "Arial"}, {"m", "Georgia-Bold"}, {"a-", "Arial"}, {"Tion", "Times New Roman"}}},
        {"Wor d",
         "next",
         {{"Wor ", "UnBatang_2e"}, {"d ", "UnBatang_3c"}, {"next", "Times New Roman"}}},
    };
    for (const Case& c : cases) {
        IrLine first = line(c.first, 72, 700, 60);
        first[0].font_name = "ABCDEF+Arial";
        IrLine next = line(c.next, 72, 686, 30);
        next[0].font_name = "Times";
        SpanFontPieces pieces;
        pieces.add(first[0], pieces_of(c.first));
        const std::vector<IrLine> lines{first, next};
        const auto e = paragraph_to_element(lines, PdfToIrOptions{}, {}, {}, 12, 600, &pieces);
        const auto* p = e.get<oi::IrParagraph>();
        ASSERT_TRUE(p) << c.first;
        std::vector<std::pair<std::string, std::string>> runs;
        for (const auto& content : p->content)
            runs.emplace_back(content.text()->text, content.text()->font_name.value_or(""));
        EXPECT_EQ(runs, c.runs) << c.first << " / " << c.next;
        if (std::string(c.first) == "informa-") {
            EXPECT_FALSE(p->content[0].text()->bold);
            EXPECT_TRUE(p->content[1].text()->bold);
        } else {
            EXPECT_TRUE(p->content[1].text()->italic);
        }
    }
}

// The jamo of an old Hangul syllable, or a letter and its mark, that the page drew in fonts of
// their own stay in one run, in the font of its first: a reader shapes a character only within
// one run, and sets jamo split over several side by side instead of as one syllable.
TEST(IrParagraphElement, ACharacterSetInSeveralFontsStaysInOneRun) {
    using Runs = std::vector<std::pair<std::string, std::string>>; // text, font
    const auto runs_of = [](const oi::Element& e) {
        Runs out;
        for (const auto& content : e.get<oi::IrParagraph>()->content)
            out.emplace_back(content.text()->text, content.text()->font_name.value_or(""));
        return out;
    };
    // Leading consonant, vowel and trailing consonant as spans of their own, then a syllable.
    IrLine spans{in_face(span("\u1112", 72, 700, 4), "ogulim50"),
                 in_face(span("\u119E", 76, 700, 4), "ogulim51"),
                 in_face(span("\u11AB\uC774", 80, 700, 8), "ogulim52")};
    EXPECT_EQ(runs_of(block({spans})),
              (Runs{{"\u1112\u119E\u11AB", "ogulim50"}, {"\uC774", "ogulim52"}}));
    // One span whose fonts change inside a syllable and after a letter before its mark.
    IrLine one = line("\u1112\u119E\u11ABe\u0301", 72, 700, 20);
    SpanFontPieces pieces;
    pieces.add(one[0],
               {{0, "ogulim50"}, {3, "ogulim51"}, {6, "ogulim52"}, {9, "Arial"}, {10, "Symbol"}});
    const std::vector<IrLine> lines{one};
    EXPECT_EQ(runs_of(paragraph_to_element(lines, PdfToIrOptions{}, {}, {}, 12, 600, &pieces)),
              (Runs{{"\u1112\u119E\u11AB", "ogulim50"}, {"e\u0301", "Arial"}}));
}

TEST(IrParagraphElement, CentredAndRightAlignedBlocks) {
    auto align = [](float left, float right) {
        const auto e = block({line("x", left, 700, right - left)});
        return e.get<oi::IrParagraph>()->alignment;
    };
    EXPECT_EQ(align(150, 450), oi::Alignment::Center);
    EXPECT_EQ(align(50, 550), std::nullopt); // left margin below 60
    EXPECT_EQ(align(300, 560), oi::Alignment::Right);
    EXPECT_EQ(align(72, 300), std::nullopt);
    const auto no_width = block({line("x", 150, 700, 300)}, 12, 0);
    EXPECT_EQ(no_width.get<oi::IrParagraph>()->alignment, std::nullopt);
}

// ---- Block assembly ----------------------------------------------------------------------

std::vector<std::string> kinds(const oi::Elements& elements) {
    std::vector<std::string> out;
    for (const oi::Element& e : elements) {
        if (e.get<oi::ThematicBreak>()) {
            out.push_back("rule");
        } else if (const auto* p = e.get<oi::IrParagraph>(); p && p->content.empty()) {
            out.push_back(fmt::format("space {}", p->space_before_twips.value_or(0)));
        } else {
            out.push_back(text_of(e));
        }
    }
    return out;
}

oi::Elements assemble(std::vector<IrParagraphLines> paragraphs, std::vector<float> rules,
                      float body = 12) {
    return assemble_blocks(paragraphs, rules, PdfToIrOptions{}, {}, {}, body, 600);
}

TEST(IrBlocks, RulesBecomeBreaksOnlyAboveOrBetweenBlocks) {
    // Paragraph one spans 700..712, paragraph two 670..682.
    const std::vector<IrParagraphLines> paragraphs{{line("one", 72, 700, 100)},
                                                   {line("two", 72, 670, 100)}};
    EXPECT_EQ(kinds(assemble(paragraphs, {750, 690})),
              (std::vector<std::string>{"rule", "one", "rule", "two"}));
    // A rule crossing the first paragraph, one below the last.
    EXPECT_EQ(kinds(assemble(paragraphs, {705, 500})), (std::vector<std::string>{"one", "two"}));
}

TEST(IrBlocks, LargeGapsBecomeSpacingCappedAtTwelveThousandTwips) {
    const std::vector<IrParagraphLines> far{{line("one", 72, 900, 100)},
                                            {line("two", 72, 88, 100)}};
    EXPECT_EQ(kinds(assemble(far, {})), (std::vector<std::string>{"one", "space 12000", "two"}));
    // The expected pitch is 1.2 × 12 = 14.4: a gap of 22 is more than 1.5 pitches and gives the
    // excess as space; a gap of 21 is not.
    const std::vector<IrParagraphLines> near{{line("one", 72, 700, 100)},
                                             {line("two", 72, 700 - 22 - 12, 100)}};
    const float pitch = 1.2f * 12.0f;
    EXPECT_EQ(kinds(assemble(near, {})),
              (std::vector<std::string>{
                  "one", fmt::format("space {}", points_to_twips(22.0f - pitch)), "two"}));
    const std::vector<IrParagraphLines> nearer{{line("one", 72, 700, 100)},
                                               {line("two", 72, 700 - 21 - 12, 100)}};
    EXPECT_EQ(kinds(assemble(nearer, {})), (std::vector<std::string>{"one", "two"}));
}

TEST(IrBlocks, CentredTitleLinesSplitAndTheFirstGetsItsOwnSpacing) {
    // A 12-point paragraph whose bottom is at 600, then a centred two-line title of size 24
    // whose top lies 100 points below.
    IrParagraphLines title{line("Annual", 200, 476, 200, 24), line("Report", 220, 446, 160, 24)};
    const std::vector<IrParagraphLines> paragraphs{{line("body", 72, 600, 400)}, title};
    EXPECT_EQ(kinds(assemble(paragraphs, {})),
              (std::vector<std::string>{"body", "space 1424", "space 1424", "Annual", "Report"}));
    // A single centred line stays one element; a wide line keeps the paragraph whole.
    IrParagraphLines wide{line("Wide", 60, 476, 480, 12), line("Narrow", 220, 462, 160, 12)};
    EXPECT_EQ(kinds(assemble({wide}, {})), (std::vector<std::string>{"Wide Narrow"}));
    // A justified paragraph on a narrow measure, right of the page's middle: each line, the
    // shorter last one too, lies near enough the middle to pass for centred, but the lines do
    // not share a centre. It stays one paragraph, Korean run on across its line end, and is
    // not centred.
    const IrParagraphLines justified{line("\uD14D\uB77C\uC774\uBE0C", 120, 476, 320),
                                     line("\uC5D0 \uB4E4\uC5B4", 120, 462, 320),
                                     line("\uC788\uC9C0", 120, 448, 270)};
    const oi::Elements one = assemble({justified}, {});
    EXPECT_EQ(kinds(one), (std::vector<std::string>{
                              "\uD14D\uB77C\uC774\uBE0C\uC5D0 \uB4E4\uC5B4\uC788\uC9C0"}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].get<oi::IrParagraph>()->alignment, std::nullopt);
    // The middle of three columns, a paragraph that runs on into the next column: its lines,
    // all full, share the page's centre, but after the indented first line they all start at
    // the column's edge. It stays one paragraph and is not centred.
    const IrParagraphLines middle{line("Finally,", 243, 476, 134), line("command", 233, 462, 144),
                                  line("with", 233, 448, 144), line("that", 233, 434, 144)};
    const oi::Elements column = assemble({middle}, {});
    EXPECT_EQ(kinds(column), (std::vector<std::string>{"Finally, command with that"}));
    ASSERT_EQ(column.size(), 1u);
    EXPECT_EQ(column[0].get<oi::IrParagraph>()->alignment, std::nullopt);
    // Centred lines of different lengths still split, each centred.
    const IrParagraphLines centred{line("A title", 250, 476, 100), line("in three", 240, 462, 120),
                                   line("lines", 260, 448, 80)};
    EXPECT_EQ(kinds(assemble({centred}, {})),
              (std::vector<std::string>{"A title", "in three", "lines"}));
}

} // namespace
