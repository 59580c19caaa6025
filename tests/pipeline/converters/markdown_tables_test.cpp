/*
 * Checks how tables become Markdown pipe tables, first alone and then as part of a page. The early
 * tests call render_markdown_table, is_table_separator_row and escape_stray_table_pipes directly
 * with small inputs and compare the results exactly. The later ones use the fixture's convert with
 * spans and tables together: a span whose position falls inside a table's rectangle decides where
 * the table is written, and its words are left out of the running text if the cells already hold
 * them. Tables that no span reaches go to the end of the page.
 */
#include "pipeline/converters/markdown_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/converters/markdown_fixture.hpp"

namespace pdf_kiln::pipeline::converters {
namespace {

using namespace kiln_test::markdown;
using structure::ExtractedTable;
using structure::TableCell;

// The spans share y 0 and so stand on one line unless a test moves them; x gives their order and
// gaps. In the expected strings weight 700 shows as bold and 400 as plain.
extractors::TextSpan cell_span(std::string text, float x, uint16_t weight = 400,
                               bool is_italic = false) {
    extractors::TextSpan s = ospan(std::move(text), x, 0).span;
    s.font_weight = weight;
    s.is_italic = is_italic;
    return s;
}

TEST(MarkdownTables, Rendering) {
    struct Case {
        const char* name;
        ExtractedTable table;
        std::string want;
    };
    // Two cells fill three columns: the first covers columns one and two, so z must land in the
    // third, after one empty position.
    ExtractedTable spanning = table_of({{"a", "b", "c"}, {"text", "z"}}, true);
    spanning.rows[1].cells[0].colspan = 2;
    // The same shortage without a colspan: the missing positions are filled on the right.
    ExtractedTable short_row = table_of({{"a", "b", "c"}, {"text"}}, true);
    ExtractedTable no_header_mark = table_of({{"a", "b"}, {"c", "d"}}, false);
    ExtractedTable first_not_header = table_of({{"a", "b"}, {"c", "d"}}, true);
    first_not_header.rows[0].is_header = false;
    ExtractedTable two_headers = table_of({{"a", "b"}, {"c", "d"}, {"e", "f"}}, true);
    two_headers.rows[1].is_header = true;
    ExtractedTable all_headers = table_of({{"a", "b"}, {"c", "d"}}, true);
    all_headers.rows[1].is_header = true;
    // The tall cell takes column one of the last row too, so that row lists just two cells and
    // they shift right: p goes to column two and q to column three.
    ExtractedTable tall = table_of({{"a", "b", "c"}, {"tall", "x", "y"}, {"p", "q"}}, true);
    tall.rows[1].cells[0].rowspan = 2;
    // Here the covered position lies between the two cells: p keeps column one, and q skips column
    // two and lands in column three.
    ExtractedTable tall_mid = table_of({{"a", "b", "c"}, {"x", "tall", "y"}, {"p", "q"}}, true);
    tall_mid.rows[1].cells[1].rowspan = 2;
    // A block of two by two covers columns one and two in both rows, so the single cell q of the
    // last row belongs in column three.
    ExtractedTable tall_wide = table_of({{"a", "b", "c"}, {"tall", "y"}, {"q"}}, true);
    tall_wide.rows[1].cells[0].rowspan = 2;
    tall_wide.rows[1].cells[0].colspan = 2;
    // A carriage return followed by a line feed counts as one break and gives one space, as does
    // either character alone.
    ExtractedTable pipes = table_of({{"x|y", "line\nbreak"}, {"cr\r\nlf", "lone\rcr"}}, true);
    const Case cases[] = {
        {"header and one row", table_of({{"Name", "Qty"}, {"Pen", "2"}}, true),
         "| Name | Qty |\n|---|---|\n| Pen | 2 |\n"},
        {"a cell over two columns", spanning, "| a | b | c |\n|---|---|---|\n| text | | z |\n"},
        {"a short row is padded", short_row, "| a | b | c |\n|---|---|---|\n| text | | |\n"},
        {"no header mark: the first row heads", no_header_mark,
         "| a | b |\n|---|---|\n| c | d |\n"},
        {"a marked table whose first row is no header still has its delimiter",
         first_not_header, "| a | b |\n|---|---|\n| c | d |\n"},
        {"two header rows: the delimiter follows the first", two_headers,
         "| a | b |\n|---|---|\n| c | d |\n| e | f |\n"},
        {"every row a header: one header row", all_headers, "| a | b |\n|---|---|\n| c | d |\n"},
        {"pipes escaped, line breaks as spaces", pipes,
         "| x\\|y | line break |\n|---|---|\n| cr lf | lone cr |\n"},
        {"a cell over two rows leaves its position empty below", tall,
         "| a | b | c |\n|---|---|---|\n| tall | x | y |\n| | p | q |\n"},
        {"the same in the middle column", tall_mid,
         "| a | b | c |\n|---|---|---|\n| x | tall | y |\n| p | | q |\n"},
        {"a cell over two rows and two columns", tall_wide,
         "| a | b | c |\n|---|---|---|\n| tall | | y |\n| | | q |\n"},
        {"no rows", ExtractedTable{}, ""},
        {"a single column", table_of({{"a"}, {"b"}}, true), "| a |\n|---|\n| b |\n"},
    };
    // Pipe tables need a delimiter after their first line, so the expected text has exactly one
    // whatever the header marks say. A table with no rows gives an empty string, without a
    // delimiter.
    for (const Case& c : cases) EXPECT_EQ(render_markdown_table(c.table, false), c.want) << c.name;
}

TEST(MarkdownTables, CellSpansCarryEmphasisOutsideTheHeader) {
    // The body cells have empty text, so their words in the output can come only from the spans
    // set below. The header cell Qty has text but no spans and is written from that text.
    ExtractedTable t = table_of({{"Name", "Qty"}, {"", ""}}, true);
    t.rows[0].cells[0].spans = {cell_span("Name", 0, 700)};
    // "Pen" bold then " red" italic, apart; then "2" bold alone.
    t.rows[1].cells[0].spans = {cell_span("Pen", 0, 700), cell_span(" red", 30, 400, true)};
    t.rows[1].cells[1].spans = {cell_span("2", 0, 700)};
    EXPECT_EQ(render_markdown_table(t, false),
              "| Name | Qty |\n|---|---|\n| **Pen** *red* | **2** |\n");

    // Glued spans, a text-positioning space and a blank bold span.
    ExtractedTable g = table_of({{"h"}, {""}}, true);
    // The flagged span supplies the one space in "abcd ef"; ab and cd join without any. The blank
    // bold span at the end must leave neither stars nor trailing spaces.
    auto gap = cell_span(" ", 15, 400);
    gap.offset_semantic = true;
    g.rows[1].cells[0].spans = {cell_span("ab", 0), cell_span("cd", 10), gap, cell_span("ef", 20),
                                cell_span("  ", 40, 700)};
    EXPECT_EQ(render_markdown_table(g, false), "| h |\n|---|\n| abcd ef |\n");

    // A cell's text that wraps to a second line, set in two styles: the line end is a space.
    ExtractedTable wrapped = table_of({{"h"}, {""}}, true);
    // Moved 14 units down and back to x 0, this span starts left of the one before it, so a
    // horizontal gap cannot tell that a space is due; the change of line has to.
    auto next_line = cell_span("Bravo", 0, 400, true);
    next_line.y -= 14;
    wrapped.rows[1].cells[0].spans = {cell_span("Umber", 0), cell_span("Meadow", 40), next_line};
    EXPECT_EQ(render_markdown_table(wrapped, false), "| h |\n|---|\n| Umber Meadow *Bravo* |\n");

    // A second header row is a body line of the pipe table: its bold shows, the first's not.
    ExtractedTable two = table_of({{"", ""}, {"", ""}, {"c", "d"}}, true);
    two.rows[1].is_header = true;
    two.rows[0].cells[0].spans = {cell_span("Year", 0, 700)};
    two.rows[1].cells[0].spans = {cell_span("Q1", 0, 700)};
    // An existing cell without text is written as two spaces between its pipes, while a position
    // that no cell fills, as in the padded rows of the Rendering test, gets one.
    EXPECT_EQ(render_markdown_table(two, false),
              "| Year |  |\n|---|---|\n| **Q1** |  |\n| c | d |\n");
}

TEST(MarkdownTables, SeparatorRowsAndStrayPipes) {
    struct Case {
        std::string line;
        bool want;
    };
    // A separator needs a pipe at both ends and at least one dash in each cell, with optional
    // colons around the dashes and spaces around the row. So "|---||" fails on its empty second
    // cell, and "---|---" on its missing outer pipes.
    const Case rows[] = {
        {"|---|---|", true}, {"  | :--- | ---: |  ", true},
        {"|---|", true},     {"|:-:|", true},
        {"|", false},        {"||", false},
        {"|---||", false},   {"|-x-|", false},
        {"---|---", false},  {"", false},
    };
    for (const Case& c : rows) EXPECT_EQ(is_table_separator_row(c.line), c.want) << c.line;

    struct Pass {
        std::string in, out;
    };
    // Lines starting with a pipe are left alone when a separator row marks them as a table, even
    // if that separator has no header above it. Otherwise one backslash goes before the first
    // pipe, after any indentation, which is enough to stop the line from opening a table; the
    // later pipes stay as they are.
    const Pass passes[] = {
        {"| a | b |\n|---|---|\n| c | d |\n\ntext", "| a | b |\n|---|---|\n| c | d |\n\ntext"},
        {"| a |\n|---|\n| b |\n", "| a |\n|---|\n| b |\n"}, // one column stays a table
        {"| not a table\nnext", "\\| not a table\nnext"},
        {"  |x\n", "  \\|x\n"},
        {"|\n", "\\|\n"},
        {"| a | b |\n| c | d |", "\\| a | b |\n\\| c | d |"}, // no separator: no table
        {"text\n|---|---|\n| c |", "text\n|---|---|\n| c |"},
        {"|---|\n|---|\n| x |", "|---|\n|---|\n| x |"},
    };
    for (const Pass& p : passes) EXPECT_EQ(escape_stray_table_pipes(p.in), p.out) << p.in;
}

TEST(MarkdownTables, EmptyPageAndTableOnlyPage) {
    EXPECT_EQ(convert({}), "");
    const auto pens = table_of({{"Name", "Qty"}, {"Pen", "2"}}, true);
    EXPECT_EQ(convert({}, {pens}), "| Name | Qty |\n|---|---|\n| Pen | 2 |\n");
    // A table without rows is not written at the end of the page.
    EXPECT_EQ(convert({}, {table_of({})}), "");
}

TEST(MarkdownTables, ArtifactsNeverShow) {
    auto footer = ospan("Page 3 of 9", 72, 40);
    footer.span.artifact_kind = extractors::ArtifactKind::Footer;
    // This one lies inside the table's rectangle and in none of its cells. Without the artifact
    // mark it would come back as a stray paragraph after the table.
    auto in_table = ospan("Watermark", 80, 610);
    in_table.span.artifact_kind = extractors::ArtifactKind::Watermark;
    auto t = table_of({{"a", "b"}}, true);
    // The rectangle is x, y, width, height, so it reaches from 72 to 272 across and from 600 to
    // 640 upwards. The span "a" at (80, 620) falls in it and places the table after the body text.
    t.bbox = structure::TableRect{72, 600, 200, 40};
    const auto spans =
        numbered({ospan("Body text here.", 72, 700), footer, in_table, ospan("a", 80, 620)});
    const std::string md = convert(spans, {t});
    EXPECT_EQ(md.find("Page 3"), std::string::npos) << md;
    EXPECT_EQ(md.find("Watermark"), std::string::npos) << md;
    EXPECT_EQ(md, "Body text here.\n\n| a | b |\n|---|---|\n");
}

TEST(MarkdownTables, HeadingBeforeTable) {
    auto t = table_of({{"Name", "Qty"}, {"Pen", "2"}}, true);
    t.bbox = structure::TableRect{72, 600, 200, 80};
    // Two of the four cells have spans here. The table is still written whole, from its own cells,
    // at the point where its first span comes up between heading and closing words.
    const auto spans = numbered({bold(ospan("Annual Results", 72, 700, 20)), ospan("Name", 80, 660),
                                 ospan("Pen", 80, 620), ospan("Closing words.", 72, 500)});
    EXPECT_EQ(convert(spans, {t}),
              "# Annual Results\n\n| Name | Qty |\n|---|---|\n| Pen | 2 |\n\nClosing words.\n");
}

TEST(MarkdownTables, TablesNoSpanReachedComeLastAndStraySpansFollowTheirTable) {
    auto placed = table_of({{"Name", "Qty"}, {"Pen", "2"}}, true);
    placed.bbox = structure::TableRect{72, 600, 200, 80};
    auto unplaced = table_of({{"X", "Y"}, {"1", "2"}}, true);
    // This rectangle covers y 100 to 140, and the lowest span is at 500, so nothing on the page
    // triggers the table and it is written last.
    unplaced.bbox = structure::TableRect{72, 100, 200, 40};
    // "(note)" at y 640 is inside the first table, which reaches from 600 to 680, but matches no
    // cell. It has to follow the table as a paragraph of its own and not be lost or merged with
    // "After".
    const auto spans = numbered({ospan("Before.", 72, 700), ospan("Name", 80, 660),
                                 ospan("(note)", 150, 640), ospan("After", 72, 500)});
    EXPECT_EQ(convert(spans, {placed, unplaced}),
              "Before.\n\n| Name | Qty |\n|---|---|\n| Pen | 2 |\n\n(note)\n\nAfter\n\n"
              "| X | Y |\n|---|---|\n| 1 | 2 |\n");
}

// Every word of the spans inside a table is written once: in its cell, or, when no cell holds
// it, in a paragraph right after the table.
TEST(MarkdownTables, WordsInsideATableAreWrittenOnce) {
    auto t = table_of({{"Kiln", "User", "Manual"}, {"1.23", "12.5", "300"}}, true);
    t.bbox = structure::TableRect{72, 600, 300, 80};
    struct Case {
        const char* name;
        std::vector<OrderedSpan> spans;
        std::string want;
    };
    // Words are matched one by one and a cell's word is used up by its first match: with Kiln
    // twice on the page and once in the cells, the second comes back after the table. Cell words
    // that no span repeats, such as User in the third case, are still written.
    const Case cases[] = {
        {"a line the cells took word by word is not written again",
         numbered({ospan("Kiln User Manual", 80, 660), ospan("1.23 12.5 300", 80, 620),
                   ospan("After.", 72, 500)}),
         "| Kiln | User | Manual |\n|---|---|---|\n| 1.23 | 12.5 | 300 |\n\nAfter.\n"},
        {"only the words no cell holds come back",
         numbered({ospan("Kiln User Manual edition", 80, 660), ospan("1.23 12.5 300", 80, 620)}),
         "| Kiln | User | Manual |\n|---|---|---|\n| 1.23 | 12.5 | 300 |\n\nedition\n"},
        {"a span none of whose words a cell holds comes back whole",
         numbered({ospan("Kiln", 80, 660), ospan("(see note 4)", 200, 640)}),
         "| Kiln | User | Manual |\n|---|---|---|\n| 1.23 | 12.5 | 300 |\n\n(see note 4)\n"},
        {"a word twice on the page but once in the cells comes back once",
         numbered({ospan("Kiln", 80, 660), ospan("Kiln", 80, 650)}),
         "| Kiln | User | Manual |\n|---|---|---|\n| 1.23 | 12.5 | 300 |\n\nKiln\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.spans, {t}), c.want) << c.name;
}

} // namespace
} // namespace pdf_kiln::pipeline::converters
