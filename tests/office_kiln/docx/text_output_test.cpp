// Plain text and Markdown of the reader model.
#include "docx/text_output.hpp"

#include <gtest/gtest.h>

#include "docx/document.hpp"
#include "docx_fixture.hpp"

using namespace office_kiln;
using namespace office_kiln::docx;
using docx_test::document_xml;
using docx_test::DocxPackage;
using docx_test::header_xml;
using docx_test::para;

namespace {

constexpr std::string_view kStyles =
    R"(<w:styles><w:style w:styleId="A"><w:pPr><w:outlineLvl w:val="1"/></w:pPr></w:style>)"
    R"(<w:style w:styleId="B"><w:basedOn w:val="A"/></w:style>)"
    R"(<w:style w:styleId="L"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style></w:styles>)";

constexpr std::string_view kNumbering =
    R"(<w:numbering><w:abstractNum w:abstractNumId="0">)"
    R"(<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/></w:lvl>)"
    R"(<w:lvl w:ilvl="1"><w:numFmt w:val="none"/></w:lvl>)"
    R"(<w:lvl w:ilvl="2"><w:numFmt w:val="bullet"/></w:lvl>)"
    R"(<w:lvl w:ilvl="3"><w:start w:val="3"/><w:numFmt w:val="upperRoman"/></w:lvl>)"
    R"(<w:lvl w:ilvl="4"><w:numFmt w:val="ordinal"/></w:lvl></w:abstractNum>)"
    R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)";

DocxDocument read(const std::string& body, bool with_sheets = true) {
    DocxPackage pkg(document_xml(body));
    if (with_sheets)
        pkg.rel("rS", "styles", "styles.xml")
            .rel("rN", "numbering", "numbering.xml")
            .part("word/styles.xml", std::string(kStyles))
            .part("word/numbering.xml", std::string(kNumbering));
    auto d = DocxDocument::from_reader(pkg.build());
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    return d ? std::move(*d) : DocxDocument{};
}

std::string markdown(const std::string& body, bool with_sheets = true) {
    return read(body, with_sheets).to_markdown();
}

std::string plain(const std::string& body) {
    std::string out;
    append_blocks_text(read(body).blocks, out);
    return out;
}

std::string p_props(std::string_view ppr, std::string_view runs) {
    return "<w:p><w:pPr>" + std::string(ppr) + "</w:pPr>" + std::string(runs) + "</w:p>";
}
std::string run(std::string_view text, std::string_view rpr = "") {
    return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + std::string(rpr) + "</w:rPr>") + "<w:t>" +
           std::string(text) + "</w:t></w:r>";
}
std::string list_item(int ilvl, std::string_view text, int num_id = 1) {
    return p_props("<w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"" +
                       std::to_string(num_id) + "\"/></w:numPr>",
                   run(text));
}

TEST(DocxText, ParagraphsTablesAndRunContent) {
    const std::string body =
        para("a") + "<w:p/><w:p></w:p>" +
        "<w:p><w:r><w:t>x</w:t><w:br/><w:t>y</w:t><w:tab/><w:br w:type=\"page\"/></w:r>"
        "<w:hyperlink r:id=\"none\"><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p>" +
        "<w:tbl><w:tr><w:tc>" + para("Name") + "</w:tc><w:tc>" + para(" a ") + para("b") +
        "</w:tc></w:tr><w:tr></w:tr><w:tr><w:tc><w:tbl><w:tr><w:tc>" + para("i") + "</w:tc><w:tc>" +
        para("j") + "</w:tc></w:tr><w:tr><w:tc>" + para("k") +
        "</w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>";
    EXPECT_EQ(plain(body), "a\n\nx\ny\t\nlink\nName\t a  b\n\ni\tj k\n");
}

TEST(DocxMarkdown, ParagraphsHeadingsAndLists) {
    struct Case {
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        {para("a") + para("b"), "a\nb"},
        {"<w:p/><w:p></w:p>", ""},
        {para("a") + "<w:p></w:p>" + para("b"), "a\n\nb"},
        {p_props(R"(<w:outlineLvl w:val="0"/>)", run("Title")) + para("x"), "# Title\n\nx"},
        {p_props(R"(<w:outlineLvl w:val="8"/>)", run("t")), "######### t"},
        {p_props(R"(<w:outlineLvl w:val="200"/>)", run("t")), "######### t"},
        {p_props(R"(<w:pStyle w:val="B"/>)", run("via chain")), "## via chain"},
        {p_props(R"(<w:pStyle w:val="B"/><w:outlineLvl w:val="2"/>)", run("own")), "### own"},
        {p_props(R"(<w:outlineLvl w:val="0"/><w:numPr><w:numId w:val="1"/></w:numPr>)", ""), "# "},
        {list_item(0, "First") + list_item(0, "Second"), "1. First\n1. Second"},
        {list_item(3, "roman"), "      3. roman"},
        {list_item(2, "bullet"), "    - bullet"},
        {list_item(1, "none"), "  none"},
        {list_item(4, "other"), "        - other"},
        {list_item(0, ""), "1. "}, // only line ends are removed at the end
        {list_item(0, "undefined", 9), "undefined"},
        {p_props(R"(<w:pStyle w:val="L"/>)", run("style list")), "style list"},
    };
    for (const auto& c : cases) EXPECT_EQ(markdown(c.body), c.want) << c.body;
    EXPECT_EQ(markdown(p_props(R"(<w:pStyle w:val="B"/>)", run("x")), false), "x");
    EXPECT_EQ(markdown(list_item(0, "x"), false), "x");
}

TEST(DocxMarkdown, RunsEmphasisBreaksDrawingsAndLinks) {
    const std::string pic =
        R"(<w:r><w:drawing><wp:inline><wp:docPr descr="Logo"/><a:graphic><a:graphicData><pic:pic>)"
        R"(<a:blip r:embed="rId7"/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
    const std::string bare_pic =
        R"(<w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic>)"
        R"(<a:blip r:embed="rId7"/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
    const std::string shape =
        R"(<w:r><w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:spPr><a:prstGeom prst="rect"/>)"
        R"(</wps:spPr></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>)";
    struct Case {
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        {"<w:p>" + run("x", "<w:b/><w:i/><w:strike/>") + "</w:p>", "~~***x***~~"},
        {"<w:p>" + run("a", "<w:b/>") + run("b", "<w:b/>") + "</w:p>", "**a****b**"},
        {"<w:p><w:r><w:rPr><w:b/></w:rPr></w:r>" + run("x") + "</w:p>", "x"},
        {"<w:p>" + run(" ", "<w:b/>") + "</w:p>", "** **"},
        {"<w:p>" + run("i", "<w:i/>") + run("n", "<w:b w:val=\"0\"/>") + "</w:p>", "*i*n"},
        {"<w:p>" + run("s", R"(<w:strike w:val="false"/><w:dstrike/>)") + "</w:p>", "s"},
        {"<w:p>" + run("d", "<w:dstrike/>") + "</w:p>", "~~d~~"},
        {"<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br "
         "w:type=\"column\"/><w:t>c</w:t></w:r></w:p>",
         "a  \nb\n\n---\n\nc"},
        {"<w:p>" + pic + bare_pic + shape + "</w:p>", "![Logo](rId7)![](rId7)![]()"},
        {R"(<w:p><w:hyperlink w:anchor="intro"><w:r><w:rPr><w:b/></w:rPr><w:t>see</w:t></w:r>)" +
             pic + "</w:hyperlink></w:p>",
         "[see](#intro)"},
        {R"(<w:p><w:hyperlink w:anchor="top"/><w:hyperlink w:anchor="top"></w:hyperlink></w:p>)",
         "[](#top)"},
        {R"(<w:p><w:hyperlink r:id="rS"><w:r><w:t>sheet</w:t></w:r></w:hyperlink></w:p>)",
         "[sheet](#styles.xml)"},
        {"<w:p><w:r><w:t>end</w:t><w:br/></w:r></w:p>", "end  "},
    };
    for (const auto& c : cases) EXPECT_EQ(markdown(c.body), c.want) << c.body;
}

TEST(DocxMarkdown, Tables) {
    auto row = [](std::initializer_list<std::string_view> cells) {
        std::string r = "<w:tr>";
        for (auto c : cells) r += "<w:tc>" + std::string(c) + "</w:tc>";
        return r + "</w:tr>";
    };
    const std::string simple =
        "<w:tbl>" + row({para("Name"), para("Qty")}) + row({para("pen"), para("2")}) + "</w:tbl>";
    EXPECT_EQ(markdown(simple + para("after")),
              "| Name | Qty |\n| --- | --- |\n| pen | 2 |\n\nafter");
    EXPECT_EQ(plain(simple), "Name\tQty\npen\t2\n");

    const std::string ragged = "<w:tbl>" + row({para("a"), para("b")}) +
                               row({para(" c "), para("x") + para("y"), para("|")}) + "</w:tbl>";
    EXPECT_EQ(markdown(ragged), "| a | b |  |\n| --- | --- | --- |\n| c | x y | | |");
    EXPECT_EQ(markdown("<w:tbl><w:tblPr/></w:tbl>" + para("x")), "x");
}

TEST(DocxMarkdown, HeadersBodyAndFooters) {
    auto section = [](std::string_view refs) {
        return "<w:p><w:pPr><w:sectPr>" + std::string(refs) + "</w:sectPr></w:pPr></w:p>";
    };
    const std::string refs =
        R"(<w:headerReference r:id="h"/><w:headerReference w:type="first" r:id="h2"/>)"
        R"(<w:footerReference r:id="f"/><w:footerReference w:type="even" r:id="e"/>)";
    DocxPackage pkg(document_xml(section(refs) + section(refs) + para("Body") + section(refs)));
    pkg.rel("h", "header", "header1.xml")
        .rel("h2", "header", "header2.xml")
        .rel("f", "footer", "footer1.xml")
        .rel("e", "footer", "footer2.xml")
        .part("word/header1.xml", header_xml(para(" Head ")))
        .part("word/header2.xml", header_xml(para("Head")))
        .part("word/footer1.xml", header_xml(para("Foot"), "ftr"))
        .part("word/footer2.xml", header_xml("<w:p/>", "ftr"));
    auto d = DocxDocument::from_reader(pkg.build());
    ASSERT_TRUE(d.has_value());
    // Equal header texts are written once, before the body; footers after it.
    EXPECT_EQ(d->to_markdown(), "Head\n\n\n\nBody\n\nFoot");

    DocxPackage footer_only(document_xml(R"(<w:sectPr><w:footerReference r:id="f"/></w:sectPr>)"));
    footer_only.rel("f", "footer", "footer1.xml")
        .part("word/footer1.xml", header_xml(para("F"), "ftr"));
    auto f = DocxDocument::from_reader(footer_only.build());
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->to_markdown(), "\n\nF");
}

} // namespace
