/*
 * Parses small hand-written slides and compares the plain text and Markdown of a PptxDocument with
 * the expected output. Small builders produce the XML, slide_of parses it and attaches notes, and
 * deck_of gathers slides into a document without reading a package. The whole-deck methods and the
 * per-slide ones, which take a zero-based index, are then checked on the result. Plain text and
 * Markdown treat titles, empty slides, tables and notes differently, so many cases check both on
 * the same input.
 */
#include "pptx/text_output.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "office_kiln/pptx/deck_builder.hpp"
#include "pptx/document.hpp"
#include "pptx/graphic_frame.hpp"

using namespace office_kiln;
using namespace office_kiln::pptx;
using kiln_test::pptx::para;
using kiln_test::pptx::text_shape;
using kiln_test::pptx::xfrm;

namespace {

Slide slide_of(std::string_view tree, std::optional<std::string> notes = {},
               const core::Relationships& rels = {}) {
    auto s = parse_slide_xml(kiln_test::pptx::slide_xml(tree), "", rels, {});
    EXPECT_TRUE(s) << s.error().message();
    // After a failed parse, already recorded above, the test goes on with an empty slide instead
    // of dereferencing an error.
    Slide slide = s ? std::move(*s) : Slide{};
    // Notes are not part of the slide's XML, so they are set by hand after parsing.
    slide.notes = std::move(notes);
    return slide;
}

PptxDocument deck_of(std::vector<Slide> slides) {
    PptxDocument d;
    d.slides = std::move(slides);
    return d;
}

// With no position the p:xfrm stays empty. The URI comes from the constant in the graphic frame
// header, so the test and that header cannot drift apart.
std::string table_frame(std::string_view rows, std::string_view pos = "") {
    return fmt::format(
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="9" name="T"/></p:nvGraphicFramePr>)"
        R"(<p:xfrm>{}</p:xfrm><a:graphic><a:graphicData uri="{}"><a:tbl>{}</a:tbl>)"
        R"(</a:graphicData></a:graphic></p:graphicFrame>)",
        pos, kTableGraphicDataUri, rows);
}

// The text is paragraph XML, not bare characters, and attrs must begin with a space because it is
// put straight after the tag name.
std::string tc(std::string_view text, std::string_view attrs = "") {
    return fmt::format("<a:tc{}><a:txBody>{}</a:txBody></a:tc>", attrs, text);
}

// No value leaves the descr attribute out, while an empty string writes an empty one. The
// description must already be escaped for XML.
std::string picture(std::optional<std::string_view> descr, std::string_view pos = "") {
    return fmt::format(R"(<p:pic><p:nvPicPr><p:cNvPr id="5" name="P"{}/></p:nvPicPr>)"
                       R"(<p:spPr>{}</p:spPr></p:pic>)",
                       descr ? fmt::format(R"( descr="{}")", *descr) : "", pos);
}

} // namespace

TEST(PptxTextOutput, EmptyPresentationsAndSlides) {
    EXPECT_EQ(deck_of({}).plain_text(), "");
    EXPECT_EQ(deck_of({}).to_markdown(), "");
    const PptxDocument d = deck_of({slide_of(text_shape(2, para("one"))), slide_of(""),
                                    slide_of(picture("")), slide_of("", "just notes")});
    // Plain text leaves out slides two and three, which have no content, together with their
    // separators. The notes block brings its own blank line even when no slide text precedes it,
    // hence the four newlines after the rule.
    EXPECT_EQ(d.plain_text(), "one\n\n---\n\n\n\n[Notes]\njust notes");
    EXPECT_EQ(d.to_markdown(), "## Slide 1\n\none\n\n## Slide 2\n\n## Slide 3\n\n"
                               "## Slide 4\n\n> just notes");
    // An empty slide gives an empty string, which differs from the missing value for an index past
    // the end.
    EXPECT_EQ(d.slide_plain_text(1), "");
    // Index 2 is headed Slide 3: indexes count from zero, headings from one.
    EXPECT_EQ(d.slide_markdown(2), "## Slide 3");
    EXPECT_FALSE(d.slide_plain_text(4));
    EXPECT_FALSE(d.slide_markdown(4));
}

TEST(PptxTextOutput, ElementsRunTopToBottomThenLeftToRight) {
    const PptxDocument d = deck_of(
        {slide_of(text_shape(2, para("unplaced 1")) + text_shape(3, para("low"), "", xfrm(0, 500)) +
                  text_shape(4, para("right"), "", xfrm(300, 100)) +
                  text_shape(5, para("title"), "title", xfrm(0, 900)) + "<p:grpSp><p:grpSpPr>" +
                  xfrm(0, 0) + "</p:grpSpPr>" + text_shape(6, para("left"), "", xfrm(100, 100)) +
                  text_shape(7, para("same place, later"), "", xfrm(100, 100)) + "</p:grpSp>" +
                  text_shape(8, para("unplaced 2")) + picture("a picture", xfrm(0, -10)) +
                  "<p:cxnSp><p:spPr>" + xfrm(0, 0) + "</p:spPr></p:cxnSp>")});
    // Sorted by the vertical position first: the picture at -10, then the three shapes at 100 with
    // x of 100, 100 and 300, then 500 and 900. Equal positions keep their file order, unplaced
    // shapes come last in file order, and the connector gives nothing.
    EXPECT_EQ(*d.slide_plain_text(0), "a picture\n\nleft\n\nsame place, later\n\nright\n\nlow\n\n"
                                      "title\n\nunplaced 1\n\nunplaced 2");
    EXPECT_EQ(*d.slide_markdown(0), "## title\n\n![a picture]()\n\nleft\n\nsame place, later\n\n"
                                    "right\n\nlow\n\nunplaced 1\n\nunplaced 2");
}

TEST(PptxTextOutput, Titles) {
    // The first title placeholder with text, depth first in file order; every title
    // placeholder stays out of the Markdown body.
    const Slide s = slide_of(text_shape(2, "<a:p/>", "title", xfrm(0, 0)) +
                             text_shape(3, para("body text"), "body", xfrm(0, 50)) + "<p:grpSp>" +
                             text_shape(4, para("Centre") + para("Two"), "ctrTitle") +
                             "</p:grpSp>" + text_shape(5, para("Other title"), "title") +
                             text_shape(6, para("Not a title"), "Title"));
    // The topmost title holds only an empty paragraph, so the search goes on into the group and
    // finds the ctrTitle there. Its two paragraphs are joined by a newline.
    EXPECT_EQ(find_slide_title(s.shapes), "Centre\nTwo");
    const PptxDocument d = deck_of({s});
    // "Other title" is dropped although it is not the heading. The placeholder type is matched by
    // case, so the shape of type "Title" counts as body text.
    EXPECT_EQ(*d.slide_markdown(0), "## Centre\nTwo\n\nbody text\n\nNot a title");
    // Plain text has no heading, so title shapes stay in their sorted places. Only the body text
    // has a position among the shapes with text, and it therefore comes first.
    EXPECT_EQ(*d.slide_plain_text(0), "body text\n\nCentre\nTwo\n\nOther title\n\nNot a title");
}

TEST(PptxTextOutput, Tables) {
    const std::string rows = "<a:tr>" + tc(para("h1")) + tc(para("h2")) + "</a:tr>" + "<a:tr>" +
                             tc(para("a") + para("b")) + tc(para("c"), R"( hMerge="1")") +
                             tc(para("x|y")) + tc("<a:p/>") + "</a:tr>" + "<a:tr>" +
                             tc(para("gone"), R"( vMerge="1")") + "</a:tr>" +
                             "<a:tr><a:tc/><a:tc><a:tcPr/></a:tc></a:tr>";
    const PptxDocument d = deck_of({slide_of(table_frame(rows, xfrm(0, 0)))});
    // Cells are joined by tabs and rows by newlines. The merged cell "c" leaves no gap, and a row
    // with only a merged cell still gives an empty line. The last row has no tab, so its two bare
    // a:tc elements do not count as two cells.
    EXPECT_EQ(*d.slide_plain_text(0), "h1\th2\na\nb\tx|y\t\n\n");
    // The second row has three cells once "c" is skipped, so the header and the rule are widened
    // to three columns. Paragraphs within a cell are joined by a space here, not by a newline as
    // in plain text.
    EXPECT_EQ(*d.slide_markdown(0), "## Slide 1\n\n"
                                    "| h1 | h2 |  |\n"
                                    "| --- | --- | --- |\n"
                                    "| a b | x|y |  |\n"
                                    "|  |  |  |\n"
                                    "|  |  |  |");
    // Padding is bounded by the cells the table holds: a very wide row above very many empty
    // rows does not turn into rows times columns of padding.
    std::string wide = "<a:tr>";
    for (int i = 0; i < 2000; ++i) wide += tc(para("w"));
    wide += "</a:tr>";
    for (int i = 0; i < 3000; ++i) wide += "<a:tr></a:tr>";
    const PptxDocument uneven = deck_of({slide_of(table_frame(wide))});
    const std::string md = uneven.to_markdown();
    // The header takes 8,001 bytes, the rule 12,001 and 3,000 rows of a lone bar about 6,000, so
    // the limit leaves room for a little padding. Full padding would be 2,000 times 3,000 cells of
    // 3 bytes.
    EXPECT_LT(md.size(), 40000u); // padded, it would take 18 MB
    EXPECT_TRUE(md.ends_with("|\n|\n|"));
    // Two newlines after the heading, one after the header, one after the rule and 2,999 between
    // the rows.
    EXPECT_EQ(std::count(md.begin(), md.end(), '\n'), 3003); // heading, header, rule, 3000 rows

    // Every cell covered by a merge: nothing at all.
    const PptxDocument merged =
        deck_of({slide_of(table_frame("<a:tr>" + tc(para("m"), R"( hMerge="true")") + "</a:tr>"))});
    // The value "true" marks a merge just as "1" does above, and no blank line is left for the
    // table.
    EXPECT_EQ(merged.plain_text(), "");
    EXPECT_EQ(merged.to_markdown(), "## Slide 1");
}

TEST(PptxTextOutput, MarkdownRunsListsAndNotes) {
    const auto rels = kiln_test::pptx::parse_rels(
        {{"rId1", std::string(kiln_test::pptx::kRelHyperlink), "https://example.org/", true},
         {"rId2", std::string(kiln_test::pptx::kRelSlide), "slide2.xml"}});
    // Covers the nesting of marks: strike is innermost, then bold or italic, with the link
    // outermost. An empty run writes no marks, an internal link gives only its text, and a field
    // ignores its bold. A break becomes two spaces and a newline.
    const std::string runs =
        R"(<a:p><a:r><a:rPr b="1" i="1"/><a:t>both</a:t></a:r><a:r><a:rPr b="1"/><a:t> </a:t></a:r>)"
        R"(<a:r><a:rPr i="1"/><a:t>it</a:t></a:r><a:r><a:rPr b="0"/><a:t></a:t></a:r>)"
        R"(<a:r><a:rPr b="1" strike="sngStrike"><a:hlinkClick r:id="rId1"/></a:rPr><a:t>ext</a:t></a:r>)"
        R"(<a:br/><a:r><a:rPr><a:hlinkClick r:id="rId2"/></a:rPr><a:t>int</a:t></a:r>)"
        R"(<a:fld type="slidenum"><a:rPr b="1"/><a:t>7</a:t></a:fld></a:p>)"
        R"(<a:p><a:pPr lvl="1"/><a:r><a:t>one</a:t></a:r></a:p>)"
        R"(<a:p><a:pPr lvl="2"/><a:r><a:t>two</a:t></a:r></a:p><a:p></a:p>)"
        R"(<a:p><a:pPr lvl="4000000000"/><a:r><a:t>deep</a:t></a:r></a:p>)";
    // List items are indented two spaces per level, so without the cap the level of 4000000000
    // would ask for eight billion spaces. The notes mix line endings to show that Markdown quotes
    // them line by line, with no extra line for the final carriage return.
    const PptxDocument d = deck_of({slide_of(text_shape(2, runs), "a\r\nb\r\n\r\nc\r", rels)});
    // A level past the deepest list level is shown at that level.
    EXPECT_EQ(*d.slide_markdown(0), "## Slide 1\n\n"
                                    "***both***** ***it*[**~~ext~~**](https://example.org/)  \n"
                                    "int7\n"
                                    "  - one\n"
                                    "    - two\n"
                                    "\n" +
                                        std::string(2 * kMaxMarkdownListLevel, ' ') +
                                        "- deep\n\n"
                                        "> a\n> b\n> \n> c");
    // Plain text drops all marks, link targets and indents, and passes the notes through with
    // their carriage returns unchanged.
    EXPECT_EQ(*d.slide_plain_text(0), "both itext\nint7\none\ntwo\n\ndeep\n\n[Notes]\n"
                                      "a\r\nb\r\n\r\nc\r");

    const PptxDocument lf = deck_of({slide_of("", "a\nb\n")});
    // The newline at the end of the notes does not open another quoted line.
    EXPECT_EQ(lf.to_markdown(), "## Slide 1\n\n> a\n> b");
    // Trailing white space of every kind is trimmed from a slide's Markdown.
    const PptxDocument ws = deck_of({slide_of(text_shape(2, para("x \xE2\x80\x83")))});
    // The three bytes after the space are U+2003, an em space, so trimming only ASCII white space
    // would leave both characters behind.
    EXPECT_EQ(ws.to_markdown(), "## Slide 1\n\nx");
}

TEST(PptxTextOutput, PicturesGiveTheirDescription) {
    const PptxDocument d =
        deck_of({slide_of(picture("A chart &amp; more", xfrm(0, 0)) +
                          picture(std::nullopt, xfrm(0, 1)) + picture("", xfrm(0, 2)))});
    // A missing and an empty description are treated alike: neither leaves a blank line.
    EXPECT_EQ(d.plain_text(), "A chart & more");
    // The description is written with its entity decoded, and the image target stays empty.
    EXPECT_EQ(d.to_markdown(), "## Slide 1\n\n![A chart & more]()");
}
