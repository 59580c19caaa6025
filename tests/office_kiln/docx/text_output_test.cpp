// Plain text and Markdown of the reader model.
#include "docx/text_output.hpp"

#include <gtest/gtest.h>

#include "core/xml.hpp"
#include "docx/document.hpp"
#include "docx_fixture.hpp"
#include "support/tools.hpp"

using namespace office_kiln;
using namespace office_kiln::docx;
using docx_test::document_xml;
using docx_test::DocxPackage;
using docx_test::header_xml;
using docx_test::para;

namespace {

// A holds outline level 1 itself, B gets it only through A, and L carries list numbering instead
// of a level. The expected "##" for B depends on that chain.
constexpr std::string_view kStyles =
    R"(<w:styles><w:style w:styleId="A"><w:pPr><w:outlineLvl w:val="1"/></w:pPr></w:style>)"
    R"(<w:style w:styleId="B"><w:basedOn w:val="A"/></w:style>)"
    R"(<w:style w:styleId="L"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style></w:styles>)";

// One definition with a different number format on each of levels 0 to 4, reached through w:numId
// 1. Other ids, such as the 9 used below, are undefined on purpose.
constexpr std::string_view kNumbering =
    R"(<w:numbering><w:abstractNum w:abstractNumId="0">)"
    R"(<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/></w:lvl>)"
    R"(<w:lvl w:ilvl="1"><w:numFmt w:val="none"/></w:lvl>)"
    R"(<w:lvl w:ilvl="2"><w:numFmt w:val="bullet"/></w:lvl>)"
    R"(<w:lvl w:ilvl="3"><w:start w:val="3"/><w:numFmt w:val="upperRoman"/></w:lvl>)"
    R"(<w:lvl w:ilvl="4"><w:numFmt w:val="ordinal"/></w:lvl></w:abstractNum>)"
    R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)";

// Builds a package around the body and reads it. Without the sheets neither the parts nor their
// relationships exist, so style and list ids in the body point at nothing. The relationship id rS
// is also the target of a hyperlink case further down.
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

// Calls append_blocks_text directly on the blocks, so the line end after the last block is still
// there in the expected strings.
std::string plain(const std::string& body) {
    std::string out;
    append_blocks_text(read(body).blocks, out);
    return out;
}

std::string p_props(std::string_view ppr, std::string_view runs) {
    return "<w:p><w:pPr>" + std::string(ppr) + "</w:pPr>" + std::string(runs) + "</w:p>";
}
// Leaves w:rPr out when no run properties are given, so that a plain run has none at all instead
// of an empty set.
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
    // The self-closing w:p gives nothing, while the open and closed one gives an empty line. A
    // page break becomes a line end. In a cell, paragraphs are joined by a space, so " a " and "b"
    // become " a  b". The row without cells leaves an empty line, and the rows of the nested table
    // are joined by a space as well: "i\tj k".
    EXPECT_EQ(plain(body), "a\n\nx\ny\t\nlink\nName\t a  b\n\ni\tj k\n");
}

TEST(DocxMarkdown, ParagraphsHeadingsAndLists) {
    struct Case {
        std::string body;
        std::string want;
    };
    // A heading gets one mark more than its outline level, which counts from 0, up to nine marks:
    // level 8 and level 200 both give nine. The paragraph's own level goes before that of its
    // style, so B with an own level of 2 gives "###". List items carry the start number of their
    // level, not a running count: two items at level 0 are both "1.", and level 3 starts at 3.
    // Nested items are indented by the marker widths above them: b by 3 for "1. ", c by 5 after a
    // further "- ".
    const Case cases[] = {
        {para("a") + para("b"), "a\n\nb"},
        {"<w:p/><w:p></w:p>", ""},
        {para("a") + "<w:p></w:p>" + para("b"), "a\n\nb"},
        {"<w:p><w:r><w:tab/><w:t>x</w:t></w:r></w:p>", "x"}, // no indented code block
        {p_props(R"(<w:outlineLvl w:val="0"/>)", run("Title")) + para("x"), "# Title\n\nx"},
        {p_props(R"(<w:outlineLvl w:val="8"/>)", run("t")), "######### t"},
        {p_props(R"(<w:outlineLvl w:val="200"/>)", run("t")), "######### t"},
        {p_props(R"(<w:pStyle w:val="B"/>)", run("via chain")), "## via chain"},
        {p_props(R"(<w:pStyle w:val="B"/><w:outlineLvl w:val="2"/>)", run("own")), "### own"},
        {p_props(R"(<w:outlineLvl w:val="0"/><w:numPr><w:numId w:val="1"/></w:numPr>)", ""), "# "},
        {list_item(0, "First") + list_item(0, "Second"), "1. First\n1. Second"},
        {list_item(3, "roman"), "3. roman"},
        {list_item(2, "bullet"), "- bullet"},
        {list_item(1, "none"), "none"}, // a level without numbers makes no item
        {list_item(4, "other"), "- other"},
        {list_item(0, ""), "1. "}, // only line ends are removed at the end
        {list_item(0, "undefined", 9), "undefined"},
        // Nested items are indented to the text of the item they belong to.
        {list_item(0, "a") + list_item(2, "b") + list_item(4, "c") + list_item(0, "d"),
         "1. a\n   - b\n     - c\n1. d"},
        {list_item(0, "item") + para("after"), "1. item\n\nafter"},
        {para("before") + list_item(2, "item"), "before\n\n- item"},
        // Numbered through the paragraph style, unless the paragraph's own numbering says no.
        {p_props(R"(<w:pStyle w:val="L"/>)", run("style list")), "1. style list"},
        {p_props(R"(<w:pStyle w:val="L"/><w:numPr><w:numId w:val="0"/></w:numPr>)", run("x")), "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(markdown(c.body), c.want) << c.body;
    // The style id is still in the paragraph, but with no sheet to look it up in, the text stays
    // an ordinary paragraph. The next line shows the same for a list id.
    EXPECT_EQ(markdown(p_props(R"(<w:pStyle w:val="B"/>)", run("x")), false), "x");
    EXPECT_EQ(markdown(list_item(0, "x"), false), "x");
}

TEST(DocxMarkdown, RunsEmphasisBreaksDrawingsAndLinks) {
    // A picture with alternative text from descr. The bare variant below lacks wp:docPr, so its
    // brackets stay empty.
    const std::string pic =
        R"(<w:r><w:drawing><wp:inline><wp:docPr descr="Logo"/><a:graphic><a:graphicData><pic:pic>)"
        R"(<a:blip r:embed="rId7"/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
    const std::string bare_pic =
        R"(<w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic>)"
        R"(<a:blip r:embed="rId7"/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
    // A drawing with a shape but no picture. It has neither text nor target to show and comes out
    // as "![]()".
    const std::string shape =
        R"(<w:r><w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:spPr><a:prstGeom prst="rect"/>)"
        R"(</wps:spPr></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>)";
    struct Case {
        std::string body;
        std::string want;
    };
    // Neighbouring runs of the same format share one pair of markers, and an empty run between
    // them does not split the pair, so "p" and "rotein" give "**protein**". Spaces at the edge of
    // a run move outside the markers, and a run of nothing but spaces gets none, because
    // CommonMark does not accept a marker pair with a space just inside it. A link ends the
    // emphasis around it. A line break is two spaces and a line end; a column break is a rule.
    const Case cases[] = {
        {"<w:p>" + run("x", "<w:b/><w:i/><w:strike/>") + "</w:p>", "~~***x***~~"},
        {"<w:p>" + run("p", "<w:b/>") + run("rotein", "<w:b/>") + "</w:p>", "**protein**"},
        {"<w:p>" + run("a", "<w:b/>") + "<w:r><w:rPr><w:b/></w:rPr></w:r>" + run("b", "<w:b/>") +
             "</w:p>",
         "**ab**"},
        {"<w:p><w:r><w:rPr><w:b/></w:rPr></w:r>" + run("x") + "</w:p>", "x"},
        {"<w:p>" + run("a") + run(" ", "<w:b/>") + run("b") + "</w:p>", "a b"},
        {"<w:p>" + run("2.4 ", "<w:b/>") + run("g") + "</w:p>", "**2.4** g"},
        {"<w:p>" + run("x") + run(" lead", "<w:i/>") + "</w:p>", "x *lead*"},
        {"<w:p>" + run("a", "<w:b/>") + run("b", "<w:b/><w:i/>") + "</w:p>", "**a*****b***"},
        {"<w:p>" + run("a", "<w:b/>") +
             R"(<w:hyperlink w:anchor="t"><w:r><w:t>l</w:t></w:r></w:hyperlink>)" +
             run("b", "<w:b/>") + "</w:p>",
         "**a**[l](#t)**b**"},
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
    // The cells arrive as views of strings made in the call itself. Those strings last until the
    // full expression ends, and the row is copied out before that.
    auto row = [](std::initializer_list<std::string_view> cells) {
        std::string r = "<w:tr>";
        for (auto c : cells) r += "<w:tc>" + std::string(c) + "</w:tc>";
        return r + "</w:tr>";
    };
    const std::string simple =
        "<w:tbl>" + row({para("Name"), para("Qty")}) + row({para("pen"), para("2")}) + "</w:tbl>";
    // The first row serves as the header and the delimiter row is put in after it. The blank line
    // before "after" is needed, as a Markdown table would otherwise take that text as a further
    // row.
    EXPECT_EQ(markdown(simple + para("after")),
              "| Name | Qty |\n| --- | --- |\n| pen | 2 |\n\nafter");
    EXPECT_EQ(markdown(para("before") + simple),
              "before\n\n| Name | Qty |\n| --- | --- |\n| pen | 2 |");
    EXPECT_EQ(plain(simple), "Name\tQty\npen\t2\n");

    const std::string ragged = "<w:tbl>" + row({para("a"), para("b")}) +
                               row({para(" c "), para("x") + para("y"), para("|")}) + "</w:tbl>";
    // The widest row sets the number of columns, three here, so the header gets an empty third
    // cell and the delimiter row a third entry. Cell text is trimmed, and the paragraphs x and y
    // are joined by a space, since a Markdown table row has to stay on one line.
    EXPECT_EQ(markdown(ragged), "| a | b |  |\n| --- | --- | --- |\n| c | x y | | |");
    // A table without rows writes nothing, not even a blank line before the next paragraph.
    EXPECT_EQ(markdown("<w:tbl><w:tblPr/></w:tbl>" + para("x")), "x");
}

TEST(DocxMarkdown, HeadersBodyAndFooters) {
    // A w:sectPr inside the properties of a paragraph ends a section there. This lets one body
    // hold several sections with the same references.
    auto section = [](std::string_view refs) {
        return "<w:p><w:pPr><w:sectPr>" + std::string(refs) + "</w:sectPr></w:pPr></w:p>";
    };
    const std::string refs =
        R"(<w:headerReference r:id="h"/><w:headerReference w:type="first" r:id="h2"/>)"
        R"(<w:footerReference r:id="f"/><w:footerReference w:type="even" r:id="e"/>)";
    // Three sections refer to the same headers and footers, so a writer that printed them per
    // section would repeat them. The two header parts differ only by outer spaces, and the even
    // footer has no text.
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
    EXPECT_EQ(d->to_markdown(), "Head\n\nBody\n\nFoot");

    DocxPackage footer_only(document_xml(R"(<w:sectPr><w:footerReference r:id="f"/></w:sectPr>)"));
    footer_only.rel("f", "footer", "footer1.xml")
        .part("word/footer1.xml", header_xml(para("F"), "ftr"));
    auto f = DocxDocument::from_reader(footer_only.build());
    ASSERT_TRUE(f.has_value());
    // With no body text and no header, the footer stands alone, without blank lines in front of
    // it.
    EXPECT_EQ(f->to_markdown(), "F");
}

// The block structure of a Markdown text as a reader sees it: one entry per top-level block
// ("h1:Title", "p:text", "ol:item|item", "ul:…", "table:a,b;c,d"), and the texts of strong and
// emphasised spans.
struct MarkdownShape {
    std::vector<std::string> blocks;
    std::vector<std::string> strong, emph;
    bool operator==(const MarkdownShape&) const = default;
};

// Lets a failed comparison print both shapes in readable form. It stands in the namespace of
// MarkdownShape so that GoogleTest finds it through the argument type.
std::ostream& operator<<(std::ostream& os, const MarkdownShape& m) {
    for (const auto& b : m.blocks) os << "[" << b << "] ";
    os << "strong:";
    for (const auto& t : m.strong) os << " [" << t << "]";
    os << " emph:";
    for (const auto& t : m.emph) os << " [" << t << "]";
    return os;
}

// Through cmark-gfm, the CommonMark reference reader with the table extension: its XML tree.
std::optional<MarkdownShape> read_with_cmark(const std::string& md) {
    // An empty result means that the tool gave no answer, not that the Markdown is wrong; the
    // caller then leaves this comparison out. A failed run of the tool is treated the same way.
    if (!kiln_test::have_tool("cmark-gfm")) return std::nullopt;
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "in.md", md);
    // The table extension has to be switched on, because CommonMark itself has no tables and would
    // read the rows as a paragraph.
    const auto r = kiln_test::run_command("cmark-gfm -e table -t xml " + dir.file("in.md"));
    if (r.status != 0) return std::nullopt;
    MarkdownShape shape;
    std::vector<std::string> open; // element names
    // Points into shape.blocks, whose entries can move when it grows. It is set anew right after
    // each push_back and is null between blocks.
    std::string* block = nullptr;  // the entry of the top-level block being read
    // Open strong and emph spans: their list and index (lists grow while spans are open).
    std::vector<std::pair<std::vector<std::string>*, size_t>> spans;
    size_t items = 0, cells = 0, rows = 0;
    // Text goes to the current block and also to each open span, so emphasised words show up both
    // in their paragraph and in the list of spans.
    auto add_text = [&](std::string_view t) {
        if (block) *block += t;
        for (auto [list, index] : spans) (*list)[index] += t;
    };
    office_kiln::core::xml::Reader reader(r.output);
    for (;;) {
        auto ev = office_kiln::core::xml::next_event(reader);
        if (!ev) {
            ADD_FAILURE() << "cmark output: " << ev.error().message();
            return std::nullopt;
        }
        using office_kiln::core::xml::EventKind;
        if (ev->kind == EventKind::Eof) break;
        const std::string name(ev->local_name());
        if (ev->kind == EventKind::Start || ev->kind == EventKind::Empty) {
            // Only the document element is open at this point, as the new element is pushed
            // further down. Testing after the push would shift the depth by one.
            if (open.size() == 1) { // a child of the document
                std::string head;
                if (name == "heading") {
                    // The attribute lookup can fail or find nothing, so both layers are checked
                    // before the value is read.
                    auto level = office_kiln::core::xml::get_attr(ev->tag(), "level");
                    head = "h" + std::string(level && *level ? **level : "?") + ":";
                } else if (name == "list") {
                    auto type = office_kiln::core::xml::get_attr(ev->tag(), "type");
                    head = type && *type && **type == "ordered" ? "ol:" : "ul:";
                } else {
                    head = name == "paragraph" ? "p:" : name + ":";
                }
                shape.blocks.push_back(head);
                block = &shape.blocks.back();
                // Separators are counted per top-level block, so the first item, row and cell of a
                // new block must start from 0 again.
                items = cells = rows = 0;
            }
            // The count is tested before it goes up: the first item adds no separator and later
            // ones add "|", which gives "ol:a|b". Rows and cells work the same way with ";" and
            // ",".
            if (name == "item" && items++) add_text("|");
            if ((name == "table_header" || name == "table_row") && rows++) add_text(";");
            // Has to come before the cells of the row are met, or the first cell of the second row
            // would start with a comma.
            if (name == "table_header" || name == "table_row") cells = 0;
            if (name == "table_cell" && cells++) add_text(",");
            if (name == "softbreak" || name == "linebreak") add_text(" ");
            // An empty element has no end event. If it were pushed, nothing would take it off
            // again and the depth test above would stop finding new blocks.
            if (ev->kind == EventKind::Start) {
                for (auto* list : {name == "strong" ? &shape.strong : nullptr,
                                   name == "emph" ? &shape.emph : nullptr})
                    if (list) {
                        // The span starts as an empty string and is remembered by its index;
                        // add_text fills it until the end tag arrives.
                        list->emplace_back();
                        spans.emplace_back(list, list->size() - 1);
                    }
                open.push_back(name);
            }
        } else if (ev->kind == EventKind::End) {
            // XML elements close in reverse order, so the span that ends is the last one opened.
            if (name == "strong" || name == "emph") spans.pop_back();
            if (!open.empty()) open.pop_back();
            // Back at the document element, the top-level block is complete, and later text must
            // not be added to it.
            if (open.size() == 1) block = nullptr;
        } else if (ev->kind == EventKind::Text && !open.empty() &&
                   (open.back() == "text" || open.back() == "code")) {
            // Reached only inside text and code elements, which keeps the line ends and
            // indentation between the tags of the XML output out of the result. Text that cannot
            // be unescaped is added raw.
            auto text = office_kiln::core::xml::unescape_text(ev->data);
            add_text(text ? *text : std::string(ev->data));
        }
    }
    return shape;
}

// Without a reader installed: the blocks split at blank lines, list items by their markers,
// tables by their delimiter row, and ** and * spans by their markers.
MarkdownShape read_block_structure(const std::string& md) {
    MarkdownShape shape;
    // Starts with one empty group, so that back() is valid for the first line.
    std::vector<std::vector<std::string>> blocks(1);
    size_t start = 0;
    // The bound is inclusive so that a text ending in a line end still gets its last, empty line;
    // setting start to end + 1 then carries it past the size and ends the loop.
    while (start <= md.size()) {
        size_t end = md.find('\n', start);
        if (end == std::string::npos) end = md.size();
        const std::string line = md.substr(start, end - start);
        if (line.find_first_not_of(' ') == std::string::npos) {
            // Opens a new group only when the current one has lines, so several blank lines in a
            // row count as one separator.
            if (!blocks.back().empty()) blocks.emplace_back();
        } else {
            blocks.back().push_back(line);
        }
        start = end + 1;
    }
    auto inline_text = [&](std::string text) {
        std::string out;
        for (size_t i = 0; i < text.size();) {
            // Counts the stars from i onwards. When nothing but stars is left, the search gives
            // npos and the count is huge; substr then stops at the end of the text and adding the
            // count brings i to npos, which ends the loop.
            const size_t stars = text.find_first_not_of('*', i) - i;
            if (stars == 0) {
                out += text[i++];
                continue;
            }
            const std::string marker(std::min<size_t>(stars, 2), '*');
            const size_t close = text.find(marker, i + marker.size());
            // Stars without a partner further on are ordinary text and are copied as they stand.
            if (close == std::string::npos) {
                out += text.substr(i, stars);
                i += stars;
                continue;
            }
            const std::string inner = text.substr(i + marker.size(), close - i - marker.size());
            (marker.size() == 2 ? shape.strong : shape.emph).push_back(inner);
            out += inner;
            // Continues behind the closing marker. In "**2.4** g" the span "2.4" is recorded and
            // the scan goes on at the space.
            i = close + marker.size();
        }
        return out;
    };
    // Gives whether the item is ordered and the text behind its marker, or nothing when the line
    // is no item. It expects a line with something other than spaces, which the grouping above
    // ensures.
    auto item_text = [](const std::string& line) -> std::optional<std::pair<bool, std::string>> {
        const size_t at = line.find_first_not_of(' ');
        if (line.compare(at, 2, "- ") == 0) return std::pair{false, line.substr(at + 2)};
        const size_t digits = line.find_first_not_of("0123456789", at);
        // At least one digit must come before the dot. A line of digits alone makes the search
        // give npos and is no item.
        if (digits > at && digits != std::string::npos && line.compare(digits, 2, ". ") == 0)
            return std::pair{true, line.substr(digits + 2)};
        return std::nullopt;
    };
    for (const auto& lines : blocks) {
        // The last group is empty when the text ends in a blank line or has no lines at all.
        if (lines.empty()) continue;
        const std::string& first = lines[0];
        if (first[0] == '#') {
            const size_t level = first.find_first_not_of('#');
            // Skips the marks and the one space after them: for "# Report" the level is 1 and the
            // text starts at index 2.
            shape.blocks.push_back("h" + std::to_string(level) + ":" +
                                   inline_text(first.substr(level + 1)));
        } else if (lines.size() >= 2 && lines[1].starts_with("| ---")) {
            std::string t = "table:";
            for (size_t i = 0; i < lines.size(); ++i) {
                // Row 1 is the delimiter row, which holds no cells of the document.
                if (i == 1) continue;
                if (i) t += ";";
                // Removes the "| " in front and the " |" at the end, four characters together: "|
                // pen | 2 |" becomes "pen | 2", and the loop below turns that into "pen,2".
                std::string row = lines[i].substr(2, lines[i].size() - 4);
                for (size_t at = row.find(" | "); at != std::string::npos; at = row.find(" | "))
                    row.replace(at, 3, ",");
                t += row;
            }
            shape.blocks.push_back(t);
        } else if (const auto item = item_text(first)) {
            // The first line decides the kind of the whole list; the lines after it add only their
            // text.
            std::string t = item->first ? "ol:" : "ul:";
            for (size_t i = 0; i < lines.size(); ++i) {
                const auto it = item_text(lines[i]);
                EXPECT_TRUE(it) << "a list line that is no item: " << lines[i];
                if (i) t += "|";
                t += inline_text(it ? it->second : lines[i]);
            }
            shape.blocks.push_back(t);
        } else {
            std::string t;
            // Lines of one paragraph are joined by a space, as add_text does for a soft break, so
            // that both readers give the same string.
            for (const auto& l : lines) t += (t.empty() ? "" : " ") + l;
            shape.blocks.push_back("p:" + inline_text(t));
        }
    }
    return shape;
}

TEST(DocxMarkdown, ReadersSeeTheDocumentsBlocks) {
    // The last list item gets its numbering through style L and not from the paragraph itself, yet
    // must join the same list. The final paragraph mixes bold split over two runs, a bold number
    // with a space at its end and a bold run that is only a space.
    const std::string body =
        p_props(R"(<w:outlineLvl w:val="0"/>)", run("Report")) + para("First paragraph.") +
        para("Second paragraph.") + list_item(0, "Apples") + list_item(0, "Pears") +
        p_props(R"(<w:pStyle w:val="L"/>)", run("Styled item")) + para("After the list.") +
        para("Table follows:") + "<w:tbl><w:tr><w:tc>" + para("Name") + "</w:tc><w:tc>" +
        para("Qty") + "</w:tc></w:tr><w:tr><w:tc>" + para("pen") + "</w:tc><w:tc>" + para("2") +
        "</w:tc></w:tr></w:tbl>" + "<w:p>" + run("The ") + run("p", "<w:b/>") +
        run("rotein", "<w:b/>") + run(" level is ") + run("2.4 ", "<w:b/>") + run("g and") +
        run(" ", "<w:b/>") + run("more ") + run("text", "<w:i/>") + run(".") + "</w:p>";
    // "protein" is one strong span although two runs hold it, "2.4" is recorded without its space,
    // and the bold space leaves no span at all.
    const MarkdownShape want{{"h1:Report", "p:First paragraph.", "p:Second paragraph.",
                              "ol:Apples|Pears|Styled item", "p:After the list.",
                              "p:Table follows:", "table:Name,Qty;pen,2",
                              "p:The protein level is 2.4 g and more text."},
                             {"protein", "2.4"},
                             {"text"}};
    const std::string md = markdown(body);
    // Runs only where the tool gave an answer. The comparison after it uses the built-in reader
    // and needs no tool, so the expected shape is checked in either case.
    if (const auto read = read_with_cmark(md)) {
        EXPECT_EQ(*read, want) << md;
    }
    EXPECT_EQ(read_block_structure(md), want) << md;
}

} // namespace
