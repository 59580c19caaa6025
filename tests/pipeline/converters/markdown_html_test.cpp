/*
 * Checks the HTML made from Markdown at three levels: inline text, blocks of a page, and a page
 * that MarkdownConverter has just written. The first two feed short strings in and compare the
 * exact output, line feeds and attributes included. Tables can take two routes: with no
 * PlacedTable the cells are read from the pipe rows, while a PlacedTable pairs a table with its
 * Markdown, and the matching rows are replaced by HTML built from the table's own cells. The last
 * test runs converter and HTML writer in sequence and counts tags in the result.
 */
#include "pipeline/converters/markdown_html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/converters/markdown_converter.hpp"
#include "pipeline/converters/markdown_fixture.hpp"

namespace pdf_kiln::pipeline::converters {
namespace {

using namespace kiln_test::markdown;

// Passes no placed tables, so a pipe table in the input has to be parsed from its text.
std::string html(std::string_view md) {
    return markdown_page_to_html(md, {});
}

// The search resumes one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa". Matching is literal, so a tag with an attribute, such as a right-to-left
// list item, is not counted when the bare tag is asked for.
size_t count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(MarkdownHtml, Blocks) {
    struct Case {
        const char* name;
        std::string md, want;
    };
    // An item's closing tag comes after the list nested in it. An ordered list states its start
    // when the first number is not 1: "3. Third" gives start 3, while the inner list beginning at
    // 1 has no such attribute.
    const Case cases[] = {
        {"headings and a paragraph of two lines", "## Title\n\nline one\nline two\n",
         "<h2>Title</h2>\n<p>line one\nline two</p>\n"},
        {"a flat list", "- one\n- two\n\nAfter.\n",
         "<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n<p>After.</p>\n"},
        {"items nest at their indentation",
         "- one\n  - deep\n    - deeper\n  - deep again\n- two\n",
         "<ul>\n<li>one\n<ul>\n<li>deep\n<ul>\n<li>deeper</li>\n</ul>\n</li>\n<li>deep again</li>"
         "\n</ul>\n</li>\n<li>two</li>\n</ul>\n"},
        {"numbered items keep their first number, nested under their item",
         "3. Third\n   1. Inner\n4. Fourth\n",
         "<ol "
         "start=\"3\">\n<li>Third\n<ol>\n<li>Inner</li>\n</ol>\n</li>\n<li>Fourth</li>\n</ol>\n"},
        {"a bullet after numbers starts a list of its own", "1. one\n- dash\n",
         "<ol>\n<li>one</li>\n</ol>\n<ul>\n<li>dash</li>\n</ul>\n"},
        {"a line right after an item continues it", "- item\nmore text\n",
         "<ul>\n<li>item\nmore text</li>\n</ul>\n"},
        {"fenced code is escaped and kept line for line",
         "Intro\n\n```\nif (a < b) {\n  x = \"*y*\";\n}\n```\n",
         "<p>Intro</p>\n<pre><code>if (a &lt; b) {\n  x = &quot;*y*&quot;;\n}\n</code></pre>\n"},
        {"a thematic break", "above\n\n---\n\nbelow\n", "<p>above</p>\n<hr>\n<p>below</p>\n"},
        {"a pipe table of the text itself, header cells scoped",
         "| A | B |\n|---|---|\n| 1 | \\| |\n",
         "<table>\n<thead>\n<tr><th scope=\"col\">A</th><th scope=\"col\">B</th></tr>\n</thead>\n"
         "<tbody>\n<tr><td>1</td><td>|</td></tr>\n</tbody>\n</table>\n"},
        {"an escaped pipe line stays a paragraph", "\\| not a table\n", "<p>| not a table</p>\n"},
        {"a right-to-left paragraph", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645\n",
         "<p dir=\"rtl\">\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645</p>\n"},
        {"a right-to-left heading and item",
         "# \u0639\u0646\u0648\u0627\u0646\n\n- \u0628\u0646\u062F\n",
         "<h1 dir=\"rtl\">\u0639\u0646\u0648\u0627\u0646</h1>\n<ul>\n<li dir=\"rtl\">"
         "\u0628\u0646\u062F</li>\n</ul>\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(html(c.md), c.want) << c.name;
}

// These inputs go straight to the inline function, so the expected strings have no paragraph tags
// and no final line feed.
TEST(MarkdownHtml, Inline) {
    struct Case {
        const char* name;
        std::string md, want;
    };
    // In the crossing case, the closing pair is split: its first star closes the single star
    // before b, its second closes one star of the opening pair, and the final star closes the
    // other. That gives three nested em elements and no strong one.
    const Case cases[] = {
        {"emphasis", "**bold** and *it* and ***both***",
         "<strong>bold</strong> and <em>it</em> and <em><strong>both</strong></em>"},
        {"unmatched stars stay text", "a * b and 2*3 **open", "a * b and 2*3 **open"},
        {"crossing runs still nest", "**a *b** c*", "<em><em>a <em>b</em></em> c</em>"},
        {"escapes give their character", "\\*not\\* \\[x\\] \\<b> \\|", "*not* [x] &lt;b&gt; |"},
        {"markup characters are escaped", "a < b & \"c\"", "a &lt; b &amp; &quot;c&quot;"},
        {"a web link", "see [the site](https://example.org/a%20b) now",
         "see <a href=\"https://example.org/a%20b\" rel=\"noopener noreferrer\">the site</a> now"},
        {"a mail link with emphasis inside", "[**me**](mailto:me@example.org)",
         "<a href=\"mailto:me@example.org\" rel=\"noopener noreferrer\"><strong>me</strong></a>"},
        {"a script target stays text", "[x](javascript:alert(1))", "[x](javascript:alert(1))"},
        {"brackets without a destination stay text", "[^1] and [note]", "[^1] and [note]"},
    };
    for (const Case& c : cases) EXPECT_EQ(markdown_inline_to_html(c.md), c.want) << c.name;
}

TEST(MarkdownHtml, PlacedTablesKeepTheirCells) {
    auto merged = table_of({{"Head", "Other"}, {"wide"}, {"x", "y"}}, true);
    // The row has one cell, and its span of two columns is what the Markdown cannot express: "|
    // wide | |" read as text would give two cells. A colspan in the output therefore proves that
    // the table object was used.
    merged.rows[1].cells[0].colspan = 2;
    const std::string table_md = "| Head | Other |\n|---|---|\n| wide | |\n| x | y |\n";
    const std::string md = "Before.\n\n" + table_md + "\nAfter.\n";
    // The entry points at merged, which must stay alive until the call below returns.
    const PlacedTable placed[] = {{&merged, table_md}};
    const std::string out = markdown_page_to_html(md, placed);
    EXPECT_EQ(out, "<p>Before.</p>\n<table>\n<thead>\n<tr><th scope=\"col\">Head</th>"
                   "<th scope=\"col\">Other</th></tr>\n</thead>\n<tbody>\n"
                   "<tr><td colspan=\"2\">wide</td></tr>\n<tr><td>x</td><td>y</td></tr>\n"
                   "</tbody>\n</table>\n<p>After.</p>\n")
        << out;
    // A table whose Markdown the finishing passes escaped (no delimiter row) is still found.
    auto plain = table_of({{"a", "b"}, {"c", "d"}}, true);
    plain.rows[0].is_header = false;
    // Just the first pipe of each line is escaped here, while the PlacedTable below holds the
    // unescaped rows, so the lookup has to match across that difference.
    const std::string escaped = "\\| a | b |\n\\| c | d |\n";
    const PlacedTable second[] = {{&plain, "| a | b |\n| c | d |\n"}};
    EXPECT_EQ(markdown_page_to_html(escaped, second),
              "<table>\n<tbody>\n<tr><td>a</td><td>b</td></tr>\n<tr><td>c</td><td>d</td></tr>\n"
              "</tbody>\n</table>\n");
}

// The HTML of a converted page has the blocks its Markdown has.
TEST(MarkdownHtml, ConvertedPageHasTheMarkdownsBlocks) {
    // The two bullets at x 72 form one list and the one at x 92 a list inside it, which makes
    // three items in two lists. The monospaced lines, 12 units apart, belong to a single code
    // block.
    const auto spans = numbered(
        {bold(ospan("Annual Report", 72, 740, 20)), ospan("Opening words of the year.", 72, 700),
         ospan("\u2022 first point", 72, 680), ospan("\u2022 second point", 72, 668),
         ospan("\u2022 nested point", 92, 656), mono(ospan("int main() { return 0; }", 72, 620)),
         mono(ospan("// the end", 72, 608)), ospan("Closing words.", 72, 560)});
    const MarkdownConverter converter;
    const MarkdownPage page = converter.convert_page(spans, {}, MarkdownOptions{});
    const std::string out = markdown_page_to_html(page.text, {});
    EXPECT_EQ(count(out, "<h1>"), 1u) << page.text << out;
    EXPECT_EQ(count(out, "<li>"), 3u) << page.text << out;
    EXPECT_EQ(count(out, "<ul>"), 2u) << page.text << out;
    EXPECT_EQ(count(out, "<pre><code>"), 1u) << page.text << out;
    // The line feed between the two code lines must survive both conversions, so they are searched
    // for as one string.
    EXPECT_NE(out.find("int main() { return 0; }\n// the end"), std::string::npos) << out;
}

} // namespace
} // namespace pdf_kiln::pipeline::converters
