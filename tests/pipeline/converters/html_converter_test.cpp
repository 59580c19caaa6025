// The HTML page converter, its runs, tables and heading rules, and the positioned writer, on
// spans built in code.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pipeline/converters/html_converter.hpp"
#include "pipeline/converters/markdown_fixture.hpp"

namespace pdf_kiln::pipeline::converters {
namespace {

using kiln_test::markdown::bold;
using kiln_test::markdown::in_block;
using kiln_test::markdown::italic;
using kiln_test::markdown::linked;
using kiln_test::markdown::numbered;
using kiln_test::markdown::ospan;
using kiln_test::markdown::role;
using kiln_test::markdown::table_of;
using structure::ExtractedTable;
using structure::TableCell;
using structure::TableRect;

// Calls the converter with 1.5 fixed as its fourth argument, so the tests below differ only in
// spans, tables and the two flags. Heading detection is on and hyphen repair off unless a test
// says otherwise; a test of either flag has to pass it by position.
std::string html(const std::vector<OrderedSpan>& spans,
                 const std::vector<ExtractedTable>& tables = {}, bool headings = true,
                 bool dehyphenate = false) {
    return spans_to_html(spans, tables, headings, 1.5f, dehyphenate);
}

// Checks the two lowest steps of the page writer: escaping a text, and wrapping it in strong, em
// and link elements.
TEST(HtmlRuns, EscapingStyleAndLinks) {
    // The text to write is the second argument, and the span's own "x" does not show in the
    // result. An entity already in the input is escaped again, "&amp;" becoming "&amp;amp;", so a
    // reader sees the characters the page held. The apostrophe stays as it is.
    EXPECT_EQ(span_text_html(ospan("x", 0, 0), "& \"word\" < it's &amp;"),
              "&amp; &quot;word&quot; &lt; it's &amp;amp;");
    const struct {
        OrderedSpan span;
        const char* run;
    } cases[] = {
        {ospan("plain", 0, 0), "plain"},
        {[] {
             // Weights 500 and 600 sit on the two sides of the bold limit: 500 gives plain text,
             // 600 and 900 give strong.
             OrderedSpan o = ospan("w500", 0, 0);
             o.span.font_weight = 500;
             return o;
         }(),
         "w500"},
        {[] {
             OrderedSpan o = ospan("w600", 0, 0);
             o.span.font_weight = 600;
             return o;
         }(),
         "<strong>w600</strong>"},
        {[] {
             OrderedSpan o = ospan("w900", 0, 0);
             o.span.font_weight = 900;
             return o;
         }(),
         "<strong>w900</strong>"},
        {linked(bold(italic(ospan("both", 0, 0))), "https://example.com/a?b=1&c=\"q\""),
         "<a href=\"https://example.com/a?b=1&amp;c=&quot;q&quot;\" rel=\"noopener "
         "noreferrer\"><strong><em>both</em></strong></a>"},
        {linked(ospan("anchor", 0, 0), "#section-2"), "anchor"},
        {linked(ospan("file", 0, 0), "chapter2.pdf"), "file"},
        {linked(ospan("mail", 0, 0), "mailto:a@b.c"),
         "<a href=\"mailto:a@b.c\" rel=\"noopener noreferrer\">mail</a>"},
        {bold(italic(ospan("", 0, 0))), "<strong><em></em></strong>"},
    };
    // The link cases show that a destination counts only with a scheme: "#section-2" and
    // "chapter2.pdf" leave plain text, while the https and mailto ones become anchors with their
    // destination escaped for the attribute. An empty text still gets its style elements, so a
    // caller that wants no empty markup has to skip such a span itself.
    for (const auto& c : cases) EXPECT_EQ(span_run_html(c.span, c.span.span.text), c.run) << c.run;
}

// Builds a cell whose text is its spans' texts put together with no separator. Any space in the
// expected HTML between two spans therefore comes from cell_html looking at their geometry, not
// from the cell's text.
TableCell styled_cell(std::vector<OrderedSpan> spans) {
    TableCell c;
    for (OrderedSpan& o : spans) {
        // The text has to be copied before the move on the next line, which may leave the span's
        // string empty.
        c.text += o.span.text;
        c.spans.push_back(std::move(o.span));
    }
    return c;
}

// Goes from whole tables down to single cells: which sections are written, when span attributes
// appear, and how the styled spans of one cell are joined.
TEST(HtmlTables, SectionsSpansAndCells) {
    // A table without rows gives an empty string, not an empty table element.
    EXPECT_EQ(table_to_html(ExtractedTable{}), "");
    EXPECT_EQ(table_to_html(table_of({{"H1", "H2"}, {"a", "b"}, {"c", "d"}}, true)),
              "<table>\n<thead>\n<tr><th scope=\"col\">H1</th><th "
              "scope=\"col\">H2</th></tr>\n</thead>\n<tbody>\n"
              "<tr><td>a</td><td>b</td></tr>\n<tr><td>c</td><td>d</td></tr>\n</tbody>\n"
              "</table>\n");
    // A header row after a body row does not make a head section.
    ExtractedTable late = table_of({{"a"}, {"b"}});
    // The flag is set on the second row only, and that row then comes out as an ordinary body row
    // with td cells.
    late.rows[1].is_header = true;
    EXPECT_EQ(table_to_html(late),
              "<table>\n<tbody>\n<tr><td>a</td></tr>\n<tr><td>b</td></tr>\n</tbody>\n</table>\n");
    // With the header as its only row, the table gets no tbody element at all.
    EXPECT_EQ(table_to_html(table_of({{"only"}}, true)),
              "<table>\n<thead>\n<tr><th scope=\"col\">only</th></tr>\n</thead>\n</table>\n");

    ExtractedTable merged = table_of({{"wide", "x"}, {"one", "two"}});
    // Spans above 1 are written as attributes. The neighbouring cell has a colspan of 1 and a
    // rowspan of 0, and both are left out, so 0 reads as "not merged".
    merged.rows[0].cells[0].colspan = 2;
    merged.rows[0].cells[0].rowspan = 3;
    merged.rows[0].cells[1].colspan = 1;
    merged.rows[0].cells[1].rowspan = 0;
    // Only the start of the first row is compared, since the second row has nothing to do with
    // merging.
    EXPECT_NE(table_to_html(merged).find("<tr><td colspan=\"2\" rowspan=\"3\">wide</td><td>x</td>"),
              std::string::npos)
        << table_to_html(merged);

    // Blanks at the ends of the cell's text are trimmed and the rest is escaped.
    EXPECT_EQ(cell_html(kiln_test::markdown::cell("  a < b  ")), "a &lt; b");
    // Two bold spans far apart on one line: two strong elements with a space between; close
    // together: none.
    EXPECT_EQ(cell_html(styled_cell({bold(ospan("one", 0, 0, 10, 15)), bold(ospan("two", 30, 0))})),
              "<strong>one</strong> <strong>two</strong>");
    // The first span runs from 0 to 15 and the second starts at 15, so the gap is 0. In the case
    // before, the second starts at 30, which leaves a gap of 15 and brings the space.
    EXPECT_EQ(cell_html(styled_cell({bold(ospan("one", 0, 0, 10, 15)), bold(ospan("two", 15, 0))})),
              "<strong>one</strong><strong>two</strong>");
    // Text wrapped onto the cell's next line: the line end is a space.
    EXPECT_EQ(cell_html(styled_cell({ospan("interface", 40, 0), ospan("documented", 0, -12)})),
              "interface documented");
    // The strong element is outside em although italic is the outer helper here. The run test
    // nests the helpers the other way round and expects the same order, so the nesting does not
    // depend on how the span was built.
    EXPECT_EQ(cell_html(styled_cell({italic(bold(ospan("b&i", 0, 0)))})),
              "<strong><em>b&amp;i</em></strong>");
    // An empty first span and a second that needs a space: the cell begins with it.
    EXPECT_EQ(cell_html(styled_cell({ospan("", 0, 0, 10, 0), ospan("x", 30, 0)})), " x");
}

// Heading level is decided from the structure role first, then from the size relative to the body
// size, and a size match can still be refused because of the text.
TEST(HtmlHeadings, StructureSizeAndRefusals) {
    // The body size is fixed at 10, so a font size divided by 10 is the ratio that the level
    // depends on.
    const auto level = [](OrderedSpan o) { return html_heading_level(o, 10.0f); };
    // Levels from the structure are brought into 1 to 6: 0 becomes 1 and 9 becomes 6. The text is
    // a single character, which as "A" is refused further down, so a heading role is taken without
    // the text checks.
    EXPECT_EQ(level(role(ospan("7", 0, 0), StructRole::Kind::Heading, 0)), 1);
    EXPECT_EQ(level(role(ospan("7", 0, 0), StructRole::Kind::Heading, 9)), 6);
    // A ratio of 1.2 is enough for level 3 without bold, and 1.15 is not.
    EXPECT_EQ(level(ospan("Body size", 0, 0, 12)), 3);
    EXPECT_EQ(level(ospan("Body size", 0, 0, 11.5f)), std::nullopt);
    // Bold lowers the bar: 10.5 over 10 is 1.05 and gives level 4, while 1.04 gives nothing.
    EXPECT_EQ(level(bold(ospan("Body size", 0, 0, 10.5f))), 4);
    EXPECT_EQ(level(bold(ospan("Body size", 0, 0, 10.4f))), std::nullopt);
    // Ratios of 1.8 and 1.4 give levels 1 and 2.
    EXPECT_EQ(level(ospan("Large", 0, 0, 18)), 1);
    EXPECT_EQ(level(ospan("Large", 0, 0, 14)), 2);
    // A size that is not a number must give no level, whatever the text is.
    OrderedSpan nan = ospan("Large", 0, 0, 18);
    nan.span.font_size = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(level(nan), std::nullopt);

    // All of these are set at 20, twice the body size, which the kept texts below show to be level
    // 1. The text alone therefore refuses them: a single character, amounts and bare numbers,
    // page, figure and table labels, an address, a number before two words, and a line of thirteen
    // words.
    for (const char* refused :
         {"A", "$1,250.00", "\u20AC 30", "12.50 \u00A3", "2023-2024", "1.2.3", "10, 20, 30",
          "Page 12", "Figure 3.1", "Table 2-1", "221 Baker Street London", "2 Related Work",
          "one two three four five six seven eight nine ten eleven twelve thirteen"})
        EXPECT_EQ(level(ospan(refused, 0, 0, 20)), std::nullopt) << refused;
    // The length check has to work without any spaces, as this is one word of 121 characters.
    EXPECT_EQ(level(ospan(std::string(121, 'x'), 0, 0, 20)), std::nullopt);
    // Near misses of the refused texts, which keep the rules from growing too wide. An amount is
    // refused only when it is the whole text; "2 Results" passes where "2 Related Work" does not;
    // and "2.1 Related Work" passes because its number has a section part.
    for (const char* kept : {"Total $1,250.00", "Chapter Eleven", "Introduction 2", "2 Results",
                             "2.1 Related Work"})
        EXPECT_EQ(level(ospan(kept, 0, 0, 20)), 1) << kept;
}

TEST(HtmlPage, WorkedPage) {
    ExtractedTable t = table_of({{"A", "B"}, {"1", "2"}}, true);
    // The box covers x 72 to 272 and y 500 to 540. The four spans at y 530 and 510 lie inside it,
    // and those from y 634 up lie outside.
    t.bbox = TableRect{72, 500, 200, 40};
    const std::string out = html(numbered({
        bold(ospan("Title", 72, 700, 20)),
        ospan("line one", 72, 670),
        ospan("line two", 72, 658),
        ospan("\u2022 first", 72, 646),
        ospan("\u2022 second", 72, 634),
        ospan("A", 80, 530),
        ospan("B", 180, 530),
        ospan("1", 80, 510),
        ospan("2", 180, 510),
    }),
                                 {t});
    // The texts of the four spans inside the box appear once, as cells, and not again as
    // paragraphs. The bullet characters are gone too, since the list elements stand for them.
    EXPECT_EQ(out, "<h1>Title</h1>\n<p>line one line two</p>\n<ul>\n<li>first</li>\n"
                   "<li>second</li>\n</ul>\n<table>\n<thead>\n<tr><th scope=\"col\">A</th><th "
                   "scope=\"col\">B</th></tr>\n"
                   "</thead>\n<tbody>\n<tr><td>1</td><td>2</td></tr>\n</tbody>\n</table>\n");
}

// Each case is a short run of spans with the blocks it must become. What opens or closes a block
// is the vertical step (14 keeps the paragraph, 16 ends it), a list marker, the span's role, or a
// change of heading level. The first item sets the kind of a list, so "1. second" after a bullet
// stays in the ul. For list roles the block number separates items: two spans in block 4 make "a
// b", and block 5 starts "c".
TEST(HtmlPage, BlocksFromSpans) {
    const struct {
        const char* name;
        std::vector<OrderedSpan> spans;
        const char* out;
    } cases[] = {
        {"one line, wide gaps", {ospan("a", 72, 700), ospan("b", 90, 700), ospan("c", 110, 700)},
         "<p>a b c</p>\n"},
        {"14 pt step keeps the paragraph", {ospan("one", 72, 700), ospan("two", 72, 686)},
         "<p>one two</p>\n"},
        {"16 pt step breaks it", {ospan("one", 72, 700), ospan("two", 72, 684)},
         "<p>one</p>\n<p>two</p>\n"},
        {"numbered item joins an open bullet list",
         {ospan("\u2022 first", 72, 700), ospan("1. second", 72, 688)},
         "<ul>\n<li>first</li>\n<li>second</li>\n</ul>\n"},
        {"numbered list", {ospan("1) first", 72, 700), ospan("2) second", 72, 688)},
         "<ol>\n<li>first</li>\n<li>second</li>\n</ol>\n"},
        {"lone bullet, then text", {ospan("\u2022", 72, 700), ospan("text", 90, 700)},
         "<ul>\n</ul>\n<p>text</p>\n"},
        {"list role continues an item in one block",
         {in_block(role(ospan("a", 72, 700), StructRole::Kind::ListBody), 4),
          in_block(role(ospan("b", 72, 688), StructRole::Kind::ListBody), 4),
          in_block(role(ospan("c", 72, 676), StructRole::Kind::ListBody), 5)},
         "<ul>\n<li>a b</li>\n<li>c</li>\n</ul>\n"},
        // The body size is at most 12, so 20 pt is an h2 and 24 pt an h1 here.
        {"heading lines join; another level starts anew",
         {ospan("Big", 72, 700, 20), ospan("Title", 72, 678, 20), ospan("Larger", 72, 650, 24)},
         "<h2>Big Title</h2>\n<h1>Larger</h1>\n"},
        {"heading is escaped and carries no markup", {bold(ospan("Q&A", 72, 700, 20))},
         "<h2>Q&amp;A</h2>\n"},
        {"space-only paragraph closed by a list", {ospan(" ", 72, 700), ospan("\u2022 x", 72, 688)},
         "<p></p>\n<ul>\n<li>x</li>\n</ul>\n"},
        {"link inside a paragraph",
         {ospan("see", 72, 700), linked(ospan("site", 100, 700), "http://a.b/")},
         "<p>see <a href=\"http://a.b/\" rel=\"noopener noreferrer\">site</a></p>\n"},
    };
    // Headings are on for these cases, which is why the larger sizes turn into h1 and h2.
    for (const auto& c : cases) EXPECT_EQ(html(numbered(c.spans)), c.out) << c.name;
    // A page with neither spans nor tables gives an empty string.
    EXPECT_EQ(html({}), "");
}

TEST(HtmlPage, TablesInTheFlow) {
    // Without a header flag the single row goes into tbody.
    ExtractedTable t = table_of({{"A", "B"}}, false);
    // The box covers x 72 to 272 and y 500 to 520. That takes in A, B and the caption at (150,
    // 505), but not the text at y 700 or 300.
    t.bbox = TableRect{72, 500, 200, 20};
    // The table is written at its first span, once; a caption inside its box that no cell
    // holds follows it instead of being lost.
    const std::string out = html(numbered({ospan("Before", 72, 700), ospan("A", 80, 510),
                                           ospan("Table caption", 150, 505), ospan("B", 180, 510),
                                           ospan("After", 72, 300)}),
                                 {t});
    // A triggers the table. The caption comes between A and B in the input but is written after
    // the table, and B adds nothing since a cell already holds it.
    EXPECT_EQ(out, "<p>Before</p>\n<table>\n<tbody>\n<tr><td>A</td><td>B</td></tr>\n</tbody>\n"
                   "</table>\n<p>Table caption</p>\n<p>After</p>\n");
    // Tables that no span reached come after the page's text, in list order.
    ExtractedTable far = table_of({{"x"}});
    // A box from 0 to 10 in both directions, which no span in this test falls into.
    far.bbox = TableRect{0, 0, 10, 10};
    // The same table is listed twice and written twice, so what has been written is tracked by
    // place in the list and not by content. The table without rows between them leaves no trace.
    EXPECT_EQ(html({}, {far, ExtractedTable{}, far}),
              "<table>\n<tbody>\n<tr><td>x</td></tr>\n</tbody>\n</table>\n"
              "<table>\n<tbody>\n<tr><td>x</td></tr>\n</tbody>\n</table>\n");
    EXPECT_EQ(html(numbered({ospan("Text", 72, 700)}), {far}),
              "<p>Text</p>\n<table>\n<tbody>\n<tr><td>x</td></tr>\n</tbody>\n</table>\n");
}

TEST(HtmlPage, HyphenatedLinesAreJoinedOnlyWithTheFlag) {
    // The middle span is a bare line feed of no width, so the two halves of the word are not
    // neighbours in the list. The repair has to work across it.
    const auto spans = numbered({ospan("the infor-", 72, 700), ospan("\n", 72, 690, 10, 0),
                                 ospan("mation here", 72, 688)});
    const std::string raw = html(spans, {}, true, false);
    // These two checks make sure that the input really shows a broken word when the flag is off;
    // without them the last check could pass with no repair done.
    ASSERT_NE(raw.find("infor-"), std::string::npos) << raw;
    ASSERT_EQ(raw.find("information"), std::string::npos) << raw;
    EXPECT_NE(html(spans, {}, true, true).find("information"), std::string::npos)
        << html(spans, {}, true, true);
}

// A paragraph flows its lines into one line of HTML, so a word the page broke at a line end is
// rejoined as the lines flow, by the same test plain text uses: a lowercase ASCII letter on
// both sides of the break.
TEST(HtmlPage, WordBrokenAtALineEndIsRejoinedWhereTheLinesFlow) {
    // In the first case the letters around the break are "c" and "t", both lowercase and on
    // different lines, so the hyphen goes and no space is put in: "pictures". Blanks on either
    // side of the break go with it. "Anglo-" before "Saxon" fails on the capital and "66-" on the
    // digit. "well-" and "known" share y 700, so there is no line end to repair. In the bold case
    // the hyphen is taken out inside the first strong element.
    const struct {
        const char* name;
        std::vector<OrderedSpan> spans;
        const char* joined;   // with repair
        const char* unjoined; // without it
    } cases[] = {
        {"paragraph", {ospan("two pic-", 72, 700), ospan("tures here", 72, 688)},
         "<p>two pictures here</p>\n", "<p>two pic- tures here</p>\n"},
        {"blanks after the hyphen and before the word",
         {ospan("two pic- ", 72, 700), ospan("  tures here", 72, 688)},
         "<p>two pictures here</p>\n", "<p>two pic-   tures here</p>\n"},
        {"inside a bold run", {bold(ospan("the pic-", 72, 700)), bold(ospan("tures", 72, 688))},
         "<p><strong>the pic</strong><strong>tures</strong></p>\n",
         "<p><strong>the pic-</strong> <strong>tures</strong></p>\n"},
        {"capital after the break is a real hyphen",
         {ospan("the Anglo-", 72, 700), ospan("Saxon era", 72, 688)},
         "<p>the Anglo- Saxon era</p>\n", "<p>the Anglo- Saxon era</p>\n"},
        {"digit before the hyphen", {ospan("route 66-", 72, 700), ospan("east", 72, 688)},
         "<p>route 66- east</p>\n", "<p>route 66- east</p>\n"},
        {"hyphen on the same line is kept", {ospan("well-", 72, 700), ospan("known", 100, 700)},
         "<p>well- known</p>\n", "<p>well- known</p>\n"},
        {"list item over two lines",
         {in_block(role(ospan("a pic-", 72, 700), StructRole::Kind::ListBody), 4),
          in_block(role(ospan("ture", 72, 688), StructRole::Kind::ListBody), 4)},
         "<ul>\n<li>a picture</li>\n</ul>\n", "<ul>\n<li>a pic- ture</li>\n</ul>\n"},
    };
    // Heading detection is off in both calls, so the only difference between them is the repair
    // flag. Cases with equal expected texts show that the flag leaves real hyphens alone.
    for (const auto& c : cases) {
        EXPECT_EQ(html(numbered(c.spans), {}, false, true), c.joined) << c.name;
        EXPECT_EQ(html(numbered(c.spans), {}, false, false), c.unjoined) << c.name;
    }
}

// Right-to-left words stand right to left on the page, so the gap between two spans is measured
// from the later span's right edge; and a heading keeps the spaces its spans hold at their
// edges and the word spaces drawn as spans of their own.
TEST(HtmlPage, WordSpacesOfRightToLeftLinesAndOfHeadings) {
    const std::string shalom = "\u05E9\u05DC\u05D5\u05DD", olam = "\u05E2\u05D5\u05DC\u05DD";
    // In the first case the earlier word starts at 200 and the later one ends at 170 + 20 = 190,
    // so a gap of 10 brings a space. In the second the later one ends at 200.5 and the pieces
    // touch. Measured left to right, the first gap would be 170 - 220 = -50 and the space would be
    // lost. In the heading cases "Big " ends at 132, just where "Title" starts, so the space can
    // only come from the text itself.
    const struct {
        const char* name;
        std::vector<OrderedSpan> spans;
        const char* out;
    } cases[] = {
        {"right-to-left words apart", {ospan(shalom, 200, 700, 10, 20), ospan(olam, 170, 700, 10, 20)},
         "<p>\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD</p>\n"},
        {"right-to-left pieces of one word touch",
         {ospan(shalom, 200, 700, 10, 20), ospan(olam, 180.5f, 700, 10, 20)},
         "<p>\u05E9\u05DC\u05D5\u05DD\u05E2\u05D5\u05DC\u05DD</p>\n"},
        {"left-to-right words apart", {ospan("ab", 72, 700, 10, 10), ospan("cd", 90, 700, 10, 10)},
         "<p>ab cd</p>\n"},
        {"right-to-left heading words apart",
         {ospan(shalom, 200, 700, 24, 40), ospan(olam, 140, 700, 24, 40)},
         "<h1>\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD</h1>\n"},
        {"heading span ending in its word space",
         {ospan("Big ", 72, 700, 24, 60), ospan("Title", 132, 700, 24, 60)}, "<h1>Big Title</h1>\n"},
        {"heading span starting with its word space",
         {ospan("Big", 72, 700, 24, 48), ospan(" Title", 120, 700, 24, 72)}, "<h1>Big Title</h1>\n"},
        {"word space drawn on its own inside a heading",
         {ospan("Big", 72, 700, 24, 48), ospan(" ", 120, 700, 24, 6), ospan("Title", 126, 700, 24, 60)},
         "<h1>Big Title</h1>\n"},
        {"blank span after a heading, then a paragraph",
         {ospan("Big", 72, 700, 24, 48), ospan(" ", 120, 700, 24, 6), ospan("text", 72, 660)},
         "<h1>Big</h1>\n<p>text</p>\n"},
    };
    // A blank span that ends a heading leaves no space before the closing tag, while one between
    // two words is kept.
    for (const auto& c : cases) EXPECT_EQ(html(numbered(c.spans)), c.out) << c.name;
}

TEST(PositionedHtml, BoxesStyleAndOrder) {
    // No spans give no output, not even an empty div.
    EXPECT_EQ(spans_to_positioned_html({}, false, {}), "");
    OrderedSpan plain = ospan("Hello", 72, 700, 12);
    // The last argument is the page's left and top edge. PDF heights grow upwards and CSS ones
    // downwards, and the box starts one font size above the baseline, so top is 792 - 700 - 12 =
    // 80. In the next case left is 72.5 - 10 = 62.5 and top is 200.5 - 100 - 10 = 90.5.
    EXPECT_EQ(spans_to_positioned_html(numbered({plain}), false, {0, 792}),
              "<div style=\"position:absolute;left:72pt;top:80pt;font-size:12pt;\">Hello</div>\n");
    // Measured from the page's own corner, with fractions written shortest.
    EXPECT_EQ(spans_to_positioned_html(numbered({ospan("x", 72.5f, 100, 10)}), false, {10, 200.5f}),
              "<div style=\"position:absolute;left:62.5pt;top:90.5pt;font-size:10pt;\">x</div>\n");
    // Channels are limited to 0 to 1, multiplied by 255 and cut off, not rounded: 0.999 gives
    // 254.7 and so fe, and 0.5 gives 127.5 and so 7f. A channel of 1.2 becomes ff; -1 and
    // not-a-number become 00. Black is the browser's default and is left out, which the null
    // pointer stands for.
    const struct {
        std::array<float, 3> rgb;
        const char* colour;
    } colours[] = {{{1, 0, 0}, "color:#ff0000;"},
                   {{0.999f, 0, 0}, "color:#fe0000;"},
                   {{1.2f, -1, 0}, "color:#ff0000;"},
                   {{std::nanf(""), 0, 0.5f}, "color:#00007f;"},
                   {{0, 0, 0}, nullptr}};
    for (const auto& c : colours) {
        OrderedSpan o = plain;
        o.span.fill_color = c.rgb;
        // The page corner stays at its default here, since only the colour is looked at.
        const std::string out = spans_to_positioned_html(numbered({o}), false, {});
        if (c.colour)
            EXPECT_NE(out.find(c.colour), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("color"), std::string::npos) << out;
    }
    // Values that are not finite are written 0.
    OrderedSpan odd = plain;
    odd.span.x = std::numeric_limits<float>::infinity();
    odd.span.font_size = std::nanf("");
    const std::string out = spans_to_positioned_html(numbered({odd}), false, {});
    EXPECT_NE(out.find("left:0pt;"), std::string::npos) << out;
    EXPECT_NE(out.find("font-size:0pt;"), std::string::npos) << out;
    // The search covers the whole output because top is worked out from the font size as well, so
    // a size that is not a number could show up there too.
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;

    // Equal positions keep their input order; styles and links come through.
    std::vector<OrderedSpan> two{bold(ospan("first", 0, 0)),
                                 linked(ospan("second", 0, 0), "https://x.y/")};
    // The spans share one position and go in without numbered(), so only their place in the vector
    // can decide the order.
    const std::string both = spans_to_positioned_html(two, false, {});
    EXPECT_LT(both.find("<strong>first</strong>"), both.find("<a href=\"https://x.y/\""))
        << both;
}

} // namespace
} // namespace pdf_kiln::pipeline::converters

namespace pdf_kiln::pipeline::converters {
namespace {

// A span that begins with its word gap is placed at its first visible character, as the page
// draws it; the browser drops the leading space the box holds.
TEST(PositionedHtml, BoxStartsAtTheFirstVisibleCharacter) {
    // Makes a span at x 100, baseline 700 and size 10, with character advances and positions given
    // separately so that a case can leave out either one.
    const auto with = [](const char* text, std::vector<float> widths, std::vector<float> positions,
                         bool rtl = false) {
        OrderedSpan o = ospan(text, 100, 700, 10);
        o.span.char_widths = std::move(widths);
        o.span.char_positions = std::move(positions);
        o.span.rtl_run = rtl;
        return o;
    };
    // In the first case the character after the space stands at 103.25, and the box starts there.
    // In the second the no-break space counts as blank and as one character despite its two bytes,
    // so the fourth position, 106.5, is used. The other cases stay at the span's own x of 100: no
    // leading blank, no positions, two positions for three characters, nothing but blanks, or a
    // right-to-left run, whose first character is not at the left edge.
    const struct {
        OrderedSpan span;
        const char* left;
    } cases[] = {
        {with(" of", {3, 5, 3}, {100, 103.25f, 108.25f}), "left:103.25pt;"},
        {with("  \u00A0ab", {}, {100, 102, 104, 106.5f, 111.5f}), "left:106.5pt;"},
        {with("of", {5, 3}, {100.5f, 105.5f}), "left:100pt;"},
        // Advances alone do not place a character: joined pieces keep them in drawing order.
        {with(" of", {3, 5, 3}, {}), "left:100pt;"},
        // Positions that do not match the characters say nothing.
        {with(" of", {}, {100, 103}), "left:100pt;"},
        {with("   ", {}, {100, 103, 106}), "left:100pt;"},
        {with(" \u05D0\u05D1", {}, {110, 105, 100}, true), "left:100pt;"},
    };
    for (const auto& c : cases) {
        const std::string out = spans_to_positioned_html(numbered({c.span}), false, {0, 792});
        EXPECT_NE(out.find(c.left), std::string::npos) << c.span.span.text << ": " << out;
        // Moving the box sideways must not change its height: 792 - 700 - 10 = 82 in every case.
        EXPECT_NE(out.find("top:82pt;"), std::string::npos) << out;
    }
}

} // namespace
} // namespace pdf_kiln::pipeline::converters
