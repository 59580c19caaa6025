/*
 * Builds small document trees by hand and compares the HTML made from them, mostly as whole
 * strings, so tag order, escaping and newlines are fixed exactly. `para` and `section` supply the
 * common pieces, and each test then calls the renderer for a document, an element, a list or
 * inline content. Separate tests cover which link targets become anchors and how far nested lists
 * are followed.
 */
#include <gtest/gtest.h>

#include "ir_html.hpp"

using namespace office_kiln;

namespace {

IrParagraph para(std::string text) {
    IrParagraph p;
    p.content.push_back(inline_text(TextRun::plain(std::move(text))));
    return p;
}

// Leaving out the title gives a section without a heading line; a given title is expected as an
// escaped `<h2>`.
IrSection section(std::vector<Element> elements, std::optional<std::string> title = {}) {
    IrSection s;
    s.elements = std::move(elements);
    s.title = std::move(title);
    return s;
}

} // namespace

TEST(IrHtml, SectionsAndSeparators) {
    DocumentIR d;
    d.sections.push_back(section({}));
    EXPECT_EQ(ir_to_html(d), "");
    std::vector<Element> only_break;
    only_break.push_back(make_element(PageBreak{}));
    // A section holding only a page break renders to nothing, and the next one must then start
    // without an `<hr />`. The rule goes only between sections that produced output, and an empty
    // paragraph counts as output, as the third section shows.
    d.sections[0] = section(std::move(only_break));
    std::vector<Element> second;
    second.push_back(make_element(para("x")));
    d.sections.push_back(section(std::move(second), "A & B"));
    EXPECT_EQ(ir_to_html(d), "<h2>A &amp; B</h2>\n<p>x</p>");
    std::vector<Element> third;
    third.push_back(make_element(IrParagraph{}));
    d.sections.push_back(section(std::move(third)));
    EXPECT_EQ(ir_to_html(d), "<h2>A &amp; B</h2>\n<p>x</p>\n<hr />\n<p></p>");
}

TEST(IrHtml, HeadingLevelsAndInlineNesting) {
    IrHeading h;
    // Levels outside HTML's range are pulled to the nearest end: 0 becomes h1 and 9 becomes h6.
    h.level = 0;
    EXPECT_EQ(element_to_html(make_element(h)), "<h1></h1>");
    h.level = 9;
    EXPECT_EQ(element_to_html(make_element(h)), "<h6></h6>");

    TextRun r = TextRun::plain("it's <b>");
    // Setting every mark at once fixes the nesting: the link outermost, then del, em and strong.
    // Quotes are escaped inside the attribute, while the apostrophe in the text stays as it is.
    r.bold = r.italic = r.strikethrough = true;
    r.hyperlink = "http://x/?a=\"q\"&b";
    IrParagraph p;
    p.content.push_back(inline_text(r));
    p.content.push_back(InlineContent{LineBreak{}});
    // A footnote reference adds nothing to the expected HTML.
    p.content.push_back(InlineContent{FootnoteRef{}});
    p.content.push_back(inline_text(TextRun::plain("\xC3\xA9")));
    EXPECT_EQ(element_to_html(make_element(p)),
              "<p><a href=\"http://x/?a=&quot;q&quot;&amp;b\"><del><em><strong>it's "
              "&lt;b&gt;</strong></em></del></a><br />\xC3\xA9</p>");
}

TEST(IrHtml, LinksOnlyForWebTargets) {
    struct Case {
        std::string target;
        bool linked;
    };
    // A target without a scheme is linked, even an empty one; with a scheme, the web and mail ones
    // are. Case, leading spaces and inner tabs must not hide a scheme, because browsers drop such
    // spaces and tabs when they read a URL. An empty scheme, as in ":x", is refused.
    const std::vector<Case> cases = {
        {"https://example.com/a", true},
        {"HTTP://x", true},
        {"mailto:a@b", true},
        {"#bookmark", true},
        {"rId5", true},
        {"../doc.html", true},
        {"", true},
        {"javascript:alert(1)", false},
        {" JavaScript:x", false},
        {"java\tscript:x", false},
        {"data:text/html,x", false},
        {"vbscript:x", false},
        {"file:///etc/passwd", false},
        {":x", false},
    };
    for (const auto& c : cases) {
        TextRun r = TextRun::plain("t");
        r.hyperlink = c.target;
        const std::string html = inline_to_html({inline_text(r)});
        EXPECT_EQ(html.starts_with("<a href="), c.linked) << c.target << " -> " << html;
        // A refused target loses only its anchor; the run's text still appears.
        if (!c.linked) {
            EXPECT_EQ(html, "t") << c.target;
        }
    }
}

TEST(IrHtml, TablesListsImagesCode) {
    IrTable t;
    IrTableRow head;
    head.is_header = true;
    IrTableCell wide;
    wide.col_span = 2;
    wide.content.push_back(make_element(para("a")));
    wide.content.push_back(make_element(para("b")));
    head.cells.push_back(wide);
    IrTableCell zero;
    // Span attributes are written only above 1, so a span of 0 leaves no `colspan` while the row
    // span of 3 is kept.
    zero.col_span = 0;
    zero.row_span = 3;
    head.cells.push_back(zero);
    t.rows.push_back(head);
    t.rows.push_back(IrTableRow{});
    EXPECT_EQ(element_to_html(make_element(t)),
              "<table>\n<tr><th colspan=\"2\"><p>a</p><p>b</p></th><th rowspan=\"3\"></th></tr>\n"
              "<tr></tr>\n</table>");

    // The nested list has to land inside its parent's `<li>`, after that item's own paragraph.
    IrList nested;
    nested.items.push_back(IrListItem{list_item_content({inline_text(TextRun::plain("c"))}), {}});
    nested.items.push_back(IrListItem{list_item_content({inline_text(TextRun::plain("d"))}), {}});
    IrList ol;
    ol.ordered = true;
    ol.items.push_back(IrListItem{list_item_content({inline_text(TextRun::plain("a"))}), {}});
    ol.items.push_back(
        IrListItem{list_item_content({inline_text(TextRun::plain("b"))}), Box<IrList>(nested)});
    EXPECT_EQ(list_to_html(ol), "<ol>\n<li><p>a</p></li>\n<li><p>b</p>\n<ul>\n<li><p>c</p></li>\n"
                                "<li><p>d</p></li>\n</ul></li>\n</ol>");

    EXPECT_EQ(element_to_html(make_element(IrImage{})), "<img alt=\"\" />");
    IrImage im;
    im.alt_text = "a \"b\"";
    EXPECT_EQ(element_to_html(make_element(im)), "<img alt=\"a &quot;b&quot;\" />");
    // The language is not part of the expected HTML, only the escaped content is.
    IrCodeBlock code{"rust", "x < y && z"};
    EXPECT_EQ(element_to_html(make_element(code)), "<pre><code>x &lt; y &amp;&amp; z</code></pre>");
    EXPECT_EQ(element_to_html(make_element(ThematicBreak{})), "<hr />");

    // A text box has no tag of its own: its elements are joined by newlines. The page break
    // renders as an empty string but keeps its place in the join, hence the two newlines in a row.
    IrTextBox box;
    box.content.push_back(make_element(para("1")));
    box.content.push_back(make_element(PageBreak{}));
    box.content.push_back(make_element(para("2")));
    EXPECT_EQ(element_to_html(make_element(box)), "<p>1</p>\n\n<p>2</p>");
    Endnote n;
    n.content.push_back(make_element(para("note")));
    EXPECT_EQ(element_to_html(make_element(n)), "<p>note</p>");
    EXPECT_EQ(element_to_html(make_element(IrShape{})), "");
}

TEST(IrHtml, DeepNestingIsBounded) {
    IrList list;
    // Wrapping from the inside out builds the depth without recursion: 2,000 rounds around the
    // first empty list make 2,001 levels.
    for (int i = 0; i < 2000; ++i) {
        IrList outer;
        outer.items.push_back(IrListItem{{}, Box<IrList>(std::move(list))});
        list = std::move(outer);
    }
    const std::string html = list_to_html(list);
    size_t opens = 0;
    for (size_t p = html.find("<ul>"); p != std::string::npos; p = html.find("<ul>", p + 1))
        ++opens;
    // The count must equal the bound exactly, so cutting off one level too early fails as well as
    // going too deep.
    EXPECT_EQ(opens, kMaxIrDepth);
    // Destroying the 2,000-level value recurses once per level; that is the caller's tree.
}
