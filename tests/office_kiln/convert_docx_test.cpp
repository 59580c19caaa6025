// DOCX documents read from packages built here, then converted to the IR.
#include "convert_docx.hpp"

#include <gtest/gtest.h>

#include "ir_json.hpp"

#include "office_kiln/docx/docx_fixture.hpp"

using namespace office_kiln;
using docx_test::document_xml;
using docx_test::DocxPackage;
using docx_test::para;

namespace {

// The check is EXPECT rather than ASSERT because ASSERT returns from a void function and this
// helper returns a value. When the package does not open, the failure is recorded with the
// reader's message and the caller gets a default-made DocumentIR, so the test goes on. Code after
// it should therefore reach the content through checked access, as elements() does.
DocumentIR convert(const DocxPackage& pkg) {
    auto d = docx::DocxDocument::from_reader(pkg.build());
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    return d ? docx_to_ir(*d) : DocumentIR{};
}

// The package gets a main document and no styles, numbering, theme or settings from the test, so
// what comes out rests on the body markup alone. Tests that need another part build the
// DocxPackage themselves or use one of the other convert helpers.
DocumentIR convert_body(const std::string& body) {
    return convert(DocxPackage(document_xml(body)));
}

// Returns a reference into the IR, so the IR must be a named object that outlives it; passing a
// temporary would leave the reference dangling. It looks at the first section only. The at(0)
// throws on an IR without sections, which the test framework reports as a failure instead of
// reading past the end.
const Elements& elements(const DocumentIR& ir) {
    return ir.sections.at(0).elements;
}

// The inner markup goes in as it is: run properties have to come first, then text, breaks or
// drawings, as in run("<w:rPr>…</w:rPr>" + t("x")).
std::string run(std::string_view inner) {
    return "<w:r>" + std::string(inner) + "</w:r>";
}
// The text is not escaped, so a '<' or '&' in it would become markup and break the part. Callers
// pass plain words.
std::string t(std::string_view text) {
    return "<w:t>" + std::string(text) + "</w:t>";
}

// Anything that is neither a paragraph nor a heading gives "?", while an empty paragraph gives "".
// A list, table or break standing where text is expected thus shows up in the comparison as a
// wrong string, without a null pointer being read.
std::string text_of(const Element& e) {
    if (const auto* p = e.get<IrParagraph>()) return inline_plain_text(p->content);
    if (const auto* h = e.get<IrHeading>()) return inline_plain_text(h->content);
    return "?";
}

// num_id names a numbering instance, not an abstract numbering: with kNumbering, 1 leads to
// abstract 0 and 2 to abstract 1. ilvl counts from 0, so numbered(1, 1, "b") is an item of the
// bullet level under the decimal one.
std::string numbered(uint32_t num_id, uint32_t ilvl, std::string_view text) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) +
           "\"/><w:numId w:val=\"" + std::to_string(num_id) + "\"/></w:numPr></w:pPr>" +
           run(t(text)) + "</w:p>";
}

// A numbering part: abstract numbering 0 (decimal at level 0, bullet at level 1) behind
// instance 1, abstract numbering 1 (bullet) behind instance 2.
const std::string kNumbering =
    R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl>)"
    R"(<w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>)"
    R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl>)"
    R"(</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"
    R"(<w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num></w:numbering>)";

// The relationship target is relative to the main document's folder and the part name is the full
// one, so "numbering.xml" and "word/numbering.xml" name the same part. Changing one without the
// other would leave the numbering unresolved and the paragraphs outside any list.
DocumentIR convert_with_numbering(const std::string& body) {
    return convert(DocxPackage(document_xml(body))
                       .rel("rIdN", "numbering", "numbering.xml")
                       .part("word/numbering.xml", kNumbering));
}

} // namespace

TEST(DocxToIr, PageBreaksBordersAndEmptyParagraphs) {
    const auto ir =
        convert_body("<w:p>" + run(t("Chapter")) + run("<w:br w:type=\"page\"/>") + run(t("Two")) +
                     "</w:p>" + "<w:p>" + run("<w:br w:type=\"page\"/>") + "</w:p>" +
                     "<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\"/></w:pBdr></w:pPr></w:p>" +
                     "<w:p></w:p>" + "<w:p>" + run(t("a") + "<w:br/>" + "<w:tab/>") + "</w:p>");
    // The later elements each come from one paragraph. The one holding only a page break gives
    // e[2] and no empty paragraph beside it; the one with a bottom border and no text gives e[3],
    // also a break. The paragraph with neither text nor border stays in e[4] with empty content.
    const auto& e = elements(ir);
    // ASSERT stops the test here when the count is off. The lines below index the vector
    // unchecked, so going on with fewer elements would read past its end.
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(text_of(e[0]), "Chapter");
    EXPECT_TRUE(e[1].get<ThematicBreak>());
    EXPECT_TRUE(e[2].get<ThematicBreak>());
    EXPECT_TRUE(e[3].get<ThematicBreak>());
    ASSERT_TRUE(e[4].get<IrParagraph>());
    EXPECT_TRUE(e[4].get<IrParagraph>()->content.empty());
    // A w:br without a type is a line break inside the paragraph, unlike the page type above,
    // which becomes an element of its own. A w:tab becomes text holding a tab character. The one
    // run therefore gives three items: "a", the LineBreak and "\t".
    const auto& c = e[5].get<IrParagraph>()->content;
    ASSERT_EQ(c.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<LineBreak>(c[1].value));
    EXPECT_EQ(c[2].text()->text, "\t");
}

TEST(DocxToIr, HeadingsFromOutlineLevelsAndStyles) {
    // Child holds no outline level itself and takes 1 from Base through basedOn. Heading1 has a
    // heading's id and name but no outline level anywhere, which is what separates the level from
    // the name in the checks below.
    const std::string styles =
        R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:style w:type="paragraph" w:styleId="Base"><w:pPr><w:outlineLvl w:val="1"/></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Child"><w:basedOn w:val="Base"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style>)"
        R"(</w:styles>)";
    const auto ir = convert(
        DocxPackage(
            document_xml("<w:p><w:pPr><w:pStyle w:val=\"Child\"/><w:jc w:val=\"center\"/></w:pPr>" +
                         run(t("Styled")) + "</w:p>" +
                         "<w:p><w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr>" + run(t("Deep")) +
                         "</w:p>" + "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" +
                         run(t("Named")) + "</w:p>"))
            .rel("rIdS", "styles", "styles.xml")
            .part("word/styles.xml", styles));
    const auto& e = elements(ir);
    ASSERT_EQ(e.size(), 3u);
    ASSERT_TRUE(e[0].get<IrHeading>());
    // Outline levels count from 0 and heading levels from 1, so the inherited 1 becomes level 2.
    // The value 9 on the next paragraph would be 10 by that sum and is held at 6.
    EXPECT_EQ(e[0].get<IrHeading>()->level, 2);
    EXPECT_EQ(e[0].get<IrHeading>()->alignment, Alignment::Center);
    EXPECT_EQ(e[1].get<IrHeading>()->level, 6);
    // Neither the id "Heading1" nor the name "heading 1" makes a heading; without an outline level
    // the paragraph stays an ordinary one.
    EXPECT_TRUE(e[2].get<IrParagraph>());
    // The title of the section and of the document is the text of the first heading, "Styled",
    // although "Deep" is a heading too.
    EXPECT_EQ(ir.sections[0].title, "Styled");
    EXPECT_EQ(ir.metadata.title, "Styled");
}

TEST(DocxToIr, ListsNestSplitAndTakeTheirKind) {
    // Levels 0, 1, 1, 0 of one instance make a single list: "a" and "d" are its items, and "b" and
    // "c" sit in the list nested in "a". The outer list is ordered because level 0 of abstract
    // numbering 0 is decimal.
    auto ir = convert_with_numbering(numbered(1, 0, "a") + numbered(1, 1, "b") +
                                     numbered(1, 1, "c") + numbered(1, 0, "d"));
    ASSERT_EQ(elements(ir).size(), 1u);
    const IrList* list = elements(ir)[0].get<IrList>();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->ordered);
    ASSERT_EQ(list->items.size(), 2u);
    ASSERT_TRUE(list->items[0].nested);
    EXPECT_EQ(list->items[0].nested->items.size(), 2u);
    EXPECT_FALSE(list->items[1].nested);

    // Deeper items with nothing above them stay siblings; the last defined level (bullet)
    // makes the list unordered.
    ir = convert_with_numbering(numbered(1, 1, "a") + numbered(1, 1, "b") + numbered(1, 1, "c"));
    // The assignment to ir replaced the document the old pointer led into, so the list has to be
    // fetched again before it is used. The same holds after each later assignment.
    list = elements(ir)[0].get<IrList>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->items.size(), 3u);
    EXPECT_FALSE(list->ordered);

    // A change of instance ends the list. The third paragraph uses instance 1 again but does not
    // rejoin the first list, since instance 2 stands between them, so three lists come out and the
    // middle one is a bullet list.
    ir = convert_with_numbering(numbered(1, 0, "a") + numbered(2, 0, "b") + numbered(1, 0, "c"));
    ASSERT_EQ(elements(ir).size(), 3u);
    EXPECT_FALSE(elements(ir)[1].get<IrList>()->ordered);
}

// Word's "List Number" and "List Bullet" number their paragraphs through the paragraph style
// alone; a heading whose style is numbered stays a heading, and neither a style naming a
// numbering the part does not define nor a paragraph's own numbering 0 makes a list item.
TEST(DocxToIr, ParagraphStylesThatNumberMakeLists) {
    // ListNumber gives no level and so numbers at level 0. ListBullet2 uses the same instance at
    // level 1, which makes "Detail" a nested item and not a list of its own. Instance 9 in Unknown
    // is absent from kNumbering, which defines 1 and 2 only.
    const std::string styles =
        R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:style w:type="paragraph" w:styleId="ListNumber"><w:pPr><w:numPr>)"
        R"(<w:numId w:val="1"/></w:numPr></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="ListBullet2"><w:pPr><w:numPr><w:ilvl w:val="1"/>)"
        R"(<w:numId w:val="1"/></w:numPr></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:pPr>)"
        R"(<w:outlineLvl w:val="0"/><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Unknown"><w:pPr><w:numPr>)"
        R"(<w:numId w:val="9"/></w:numPr></w:pPr></w:style>)"
        R"(</w:styles>)";
    auto styled = [](std::string_view style, std::string_view text) {
        return "<w:p><w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>" +
               run(t(text)) + "</w:p>";
    };
    const auto ir = convert(
        DocxPackage(document_xml(styled("Heading1", "Title") + styled("ListNumber", "First") +
                                 styled("ListBullet2", "Detail") + styled("ListNumber", "Second") +
                                 styled("Unknown", "Plain") +
                                 "<w:p><w:pPr><w:pStyle w:val=\"ListNumber\"/><w:numPr><w:numId "
                                 "w:val=\"0\"/></w:numPr></w:pPr>" +
                                 run(t("Unnumbered")) + "</w:p>"))
            .rel("rIdS", "styles", "styles.xml")
            .part("word/styles.xml", styles)
            .rel("rIdN", "numbering", "numbering.xml")
            .part("word/numbering.xml", kNumbering));
    // Six paragraphs become four elements: the heading, one list, "Plain" and "Unnumbered". The
    // list holds "First" with "Detail" nested in it, then "Second". "Unnumbered" has the
    // ListNumber style, and its own numId of 0 switches that style's numbering off.
    const auto& e = elements(ir);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_TRUE(e[0].get<IrHeading>());
    const IrList* list = e[1].get<IrList>();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->ordered);
    ASSERT_EQ(list->items.size(), 2u);
    ASSERT_TRUE(list->items[0].nested);
    EXPECT_EQ(list->items[0].nested->items.size(), 1u);
    EXPECT_EQ(text_of(e[2]), "Plain");
    EXPECT_EQ(text_of(e[3]), "Unnumbered");
}

TEST(DocxToIr, VerticallyMergedCellsSpanRows) {
    // The merge argument is the attribute text with its leading space, such as ' w:val="restart"'.
    // An empty one leaves out the cell properties altogether, so the cell takes no part in a
    // merge.
    auto cell = [](std::string_view merge, std::string_view text) {
        std::string props =
            merge.empty() ? "" : "<w:tcPr><w:vMerge" + std::string(merge) + "/></w:tcPr>";
        return "<w:tc>" + props + para(text) + "</w:tc>";
    };
    const auto ir = convert_body("<w:tbl><w:tr><w:trPr><w:tblHeader/></w:trPr>" +
                                 cell(" w:val=\"restart\"", "m") + cell("", "1") + "</w:tr><w:tr>" +
                                 cell(" w:val=\"continue\"", "") + cell("", "2") + "</w:tr><w:tr>" +
                                 cell("", "") + cell("", "3") + "</w:tr></w:tbl>");
    const IrTable* table = elements(ir)[0].get<IrTable>();
    ASSERT_TRUE(table);
    // The cell that restarts the merge in row 0 takes in the one that continues it in row 1,
    // giving a row span of 2. The continuing cell is not kept, so row 1 has one cell left. Row 2
    // has no merge mark, which ends the span and leaves both its cells.
    ASSERT_EQ(table->rows.size(), 3u);
    EXPECT_TRUE(table->rows[0].is_header);
    EXPECT_EQ(table->rows[0].cells[0].row_span, 2u);
    EXPECT_EQ(table->rows[1].cells.size(), 1u);
    EXPECT_EQ(table->rows[2].cells.size(), 2u);
    // A cell's index is not its column once a merge covers the row: cells[0] of row 1 is the cell
    // of the second column, "2".
    EXPECT_EQ(text_of(table->rows[1].cells[0].content[0]), "2");
}

TEST(DocxToIr, RunFormattingColoursAndLinks) {
    const auto ir = convert(
        DocxPackage(
            document_xml("<w:p>" +
                         run("<w:rPr><w:b/><w:i/><w:dstrike/><w:sz w:val=\"28\"/>"
                             "<w:color w:val=\"FF0000\"/></w:rPr>" +
                             t("red")) +
                         run("<w:rPr><w:color w:val=\"FF0000\" w:themeColor=\"accent1\"/></w:rPr>" +
                             t("theme")) +
                         "<w:hyperlink r:id=\"rId5\">" + run(t("link")) + "</w:hyperlink>" +
                         "<w:hyperlink w:anchor=\"here\">" + run(t("anchor")) +
                         "</w:hyperlink></w:p>"))
            .rel("rId5", "hyperlink", "https://example.com/", true));
    // The paragraph holds four runs in document order: "red", "theme", "link" and "anchor".
    // Hyperlinks add no level of their own; the link target is kept on the run inside it.
    const auto& c = elements(ir)[0].get<IrParagraph>()->content;
    ASSERT_EQ(c.size(), 4u);
    const TextRun& red = *c[0].text();
    // A double strike sets the same flag as a single one. The size stays in half-points as
    // written, so 28 stands for 14 points.
    EXPECT_TRUE(red.bold && red.italic && red.strikethrough);
    EXPECT_EQ(red.font_size_half_pt, 28u);
    EXPECT_EQ(red.color, (RgbColor{255, 0, 0}));
    // A theme colour, with no theme to look it up in, prints as the value written beside it.
    EXPECT_EQ(c[1].text()->color, (RgbColor{255, 0, 0}));
    // The link keeps the target the relationship names (the reader resolves it).
    EXPECT_EQ(c[2].text()->hyperlink, "https://example.com/");
    // A link with only an anchor points inside the document and names no relationship. Its text is
    // kept, and the run has no link target.
    EXPECT_FALSE(c[3].text()->hyperlink);
}

TEST(DocxToIr, SectionRangesPageSetupAndColumns) {
    // Section properties inside a paragraph close the section, and that paragraph is still part of
    // it. The last section has no such paragraph; its properties stand directly in the body, after
    // its content.
    auto sect_para = [](std::string_view text, std::string_view sect) {
        return "<w:p><w:pPr><w:sectPr>" + std::string(sect) + "</w:sectPr></w:pPr>" + run(t(text)) +
               "</w:p>";
    };
    const auto ir = convert_body(
        para("a") +
        sect_para("b", "<w:pgSz w:w=\"-5\" w:h=\"15840\"/><w:cols w:num=\"3\" w:space=\"720\"/>") +
        para("c") +
        "<w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>"
        "<w:pgMar w:top=\"100\" w:bottom=\"200\" w:left=\"300\" w:right=\"400\"/></w:sectPr>");
    ASSERT_EQ(ir.sections.size(), 2u);
    // "a" and "b" belong to the first section because the properties sit in the paragraph of "b";
    // "c" is left for the second.
    EXPECT_EQ(ir.sections[0].elements.size(), 2u);
    EXPECT_EQ(ir.sections[0].break_type, SectionBreakType::Continuous);
    EXPECT_EQ(ir.sections[1].break_type, SectionBreakType::NextPage);
    ASSERT_TRUE(ir.sections[0].page_setup);
    // The written width is -5. The field is unsigned, and a negative length comes out as 0 instead
    // of wrapping round to a huge number. The page setup as a whole is kept.
    EXPECT_EQ(ir.sections[0].page_setup->width_twips, 0u);
    ASSERT_TRUE(ir.sections[0].columns);
    EXPECT_EQ(ir.sections[0].columns->count, 3u);
    EXPECT_EQ(ir.sections[0].columns->space_twips, 720u);
    const PageSetup& p = *ir.sections[1].page_setup;
    EXPECT_TRUE(p.landscape);
    EXPECT_EQ(p.width_twips, 16838u);
    EXPECT_EQ(p.margin_right_twips, 400u);
    // The margins in the markup give no header distance, so 720 twips, half an inch, is filled in.
    EXPECT_EQ(p.header_distance_twips, 720u);
    // Columns are set only where the section's properties name them, so a missing value means that
    // the document said nothing. In the same way the metadata title stays unset below, because
    // none of the paragraphs is a heading.
    EXPECT_FALSE(ir.sections[1].columns);
    EXPECT_FALSE(ir.metadata.title);

    // A body with nothing but section properties still gives one section with no elements, so code
    // reading the first section works for an empty document too.
    const auto empty = convert_body("<w:sectPr/>");
    ASSERT_EQ(empty.sections.size(), 1u);
    EXPECT_TRUE(empty.sections[0].elements.empty());
}

// A section starts as its own properties' w:type says: a continuous one on the page the section
// before it ends on; without a type, or with one not known, on a new page. The first section
// starts the document whatever it names.
TEST(DocxToIr, SectionsStartAsTheirTypeSays) {
    const struct {
        const char* type; // the second section's w:type, none when null
        SectionBreakType want;
    } cases[] = {
        {"continuous", SectionBreakType::Continuous}, {"nextPage", SectionBreakType::NextPage},
        {"evenPage", SectionBreakType::EvenPage},     {"oddPage", SectionBreakType::OddPage},
        {"nextColumn", SectionBreakType::NextPage},   {nullptr, SectionBreakType::NextPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "none");
        // The null case has to be tested before the string is built, since making a std::string
        // from a null pointer is undefined. With null, the properties are written without a w:type
        // at all, which differs from an unknown type.
        const std::string type =
            c.type ? "<w:type w:val=\"" + std::string(c.type) + "\"/>" : std::string();
        // The type under test goes into the body's closing properties, which belong to the section
        // of "b". The first section names nextPage and still comes out Continuous in each case,
        // because no section precedes it.
        const auto ir =
            convert_body("<w:p><w:pPr><w:sectPr><w:type w:val=\"nextPage\"/></w:sectPr></w:pPr>" +
                         run(t("a")) + "</w:p>" + para("b") + "<w:sectPr>" + type + "</w:sectPr>");
        ASSERT_EQ(ir.sections.size(), 2u);
        EXPECT_EQ(ir.sections[0].break_type, SectionBreakType::Continuous);
        EXPECT_EQ(ir.sections[1].break_type, c.want);
    }
}

TEST(DocxToIr, HeadersOfEmptyParagraphsAreDropped) {
    const std::string body = para("body") +
                             "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH1\"/>"
                             "<w:headerReference w:type=\"first\" r:id=\"rH2\"/>"
                             "<w:footerReference w:type=\"default\" r:id=\"rF1\"/>"
                             "<w:titlePg/></w:sectPr>";
    const auto ir =
        convert(DocxPackage(document_xml(body))
                    .rel("rH1", "header", "header1.xml")
                    .rel("rH2", "header", "header2.xml")
                    .rel("rF1", "footer", "footer1.xml")
                    .part("word/header1.xml", docx_test::header_xml("<w:p></w:p><w:p></w:p>"))
                    .part("word/header2.xml", docx_test::header_xml(para("Head")))
                    .part("word/footer1.xml", docx_test::header_xml("<w:p></w:p>", "ftr")));
    // The default header has two empty paragraphs and the footer has one, and both come out as
    // unset instead of as bands with empty content. The first-page header has text, and it is used
    // because the section carries w:titlePg.
    const IrSection& s = ir.sections.at(0);
    ASSERT_TRUE(s.first_page_header);
    ASSERT_EQ(s.first_page_header->content.size(), 1u);
    EXPECT_EQ(text_of(s.first_page_header->content[0]), "Head");
    EXPECT_FALSE(s.header);
    EXPECT_FALSE(s.footer);
}

// Each band goes to its own kind; the first page's only when the section asks for one, and a
// section naming no band of a kind takes the one of the section before.
TEST(DocxToIr, HeaderAndFooterKindsAndInheritance) {
    // This section ends in an empty paragraph that carries its properties. It references a
    // first-page header but has no w:titlePg, so that header must not show up for it, while the
    // default and even ones need no such switch.
    const std::string first_section =
        "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rD\"/>"
        "<w:headerReference w:type=\"even\" r:id=\"rE\"/>"
        "<w:headerReference w:type=\"first\" r:id=\"rF\"/>"
        "<w:footerReference w:type=\"default\" r:id=\"rG\"/></w:sectPr></w:pPr></w:p>";
    // The second section names only the first-page header and turns the title page on. Its default
    // header, even header and footer can therefore come from nowhere but the section before.
    const std::string body = para("one") + first_section + para("two") +
                             "<w:sectPr><w:titlePg/>"
                             "<w:headerReference w:type=\"first\" r:id=\"rF\"/></w:sectPr>";
    const auto ir = convert(DocxPackage(document_xml(body))
                                .rel("rD", "header", "h1.xml")
                                .rel("rE", "header", "h2.xml")
                                .rel("rF", "header", "h3.xml")
                                .rel("rG", "footer", "f1.xml")
                                .part("word/h1.xml", docx_test::header_xml(para("Default")))
                                .part("word/h2.xml", docx_test::header_xml(para("Even")))
                                .part("word/h3.xml", docx_test::header_xml(para("First")))
                                .part("word/f1.xml", docx_test::header_xml(para("Foot"), "ftr")));
    ASSERT_EQ(ir.sections.size(), 2u);
    // Absent bands and bands without content both give "-", a value that none of the header parts
    // contains, so a missing band cannot be taken for one with text.
    auto text = [](const std::optional<HeaderFooter>& band) {
        return band && !band->content.empty() ? text_of(band->content[0]) : std::string("-");
    };
    const IrSection& a = ir.sections[0];
    EXPECT_EQ(text(a.header), "Default");
    EXPECT_EQ(text(a.even_page_header), "Even");
    EXPECT_EQ(text(a.first_page_header), "-"); // no title page
    EXPECT_EQ(text(a.footer), "Foot");
    const IrSection& b = ir.sections[1];
    EXPECT_EQ(text(b.header), "Default");
    EXPECT_EQ(text(b.even_page_header), "Even");
    EXPECT_EQ(text(b.first_page_header), "First");
    EXPECT_EQ(text(b.footer), "Foot");
}

// Note references stay in the text where they stand, and the notes follow the last section.
TEST(DocxToIr, FootnotesAndEndnotesWithTheirReferences) {
    // One template serves both parts because their element names differ only in the stem:
    // "footnote" gives w:footnotes, w:footnote and w:footnoteRef, "endnote" the matching set. Each
    // part starts with a separator note of id -1, followed by the real note of id 1.
    auto notes = [](std::string_view kind, std::string_view text) {
        const std::string k(kind);
        return "<w:" + k + "s " + std::string(docx_test::kNamespaces) + ">" + "<w:" + k +
               " w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:" + k +
               "><w:" + k + " w:id=\"1\"><w:p><w:r><w:" + k + "Ref/></w:r>" + "<w:r><w:t>" +
               std::string(text) + "</w:t></w:r></w:p></w:" + k + "></w:" + k + "s>";
    };
    const std::string body =
        "<w:p><w:r><w:t>alpha</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/>"
        "</w:r><w:r><w:t> and gamma</w:t></w:r><w:r>"
        "<w:endnoteReference w:id=\"1\"/></w:r></w:p>";
    const auto ir = convert(DocxPackage(document_xml(body))
                                .rel("rN", "footnotes", "footnotes.xml")
                                .rel("rM", "endnotes", "endnotes.xml")
                                .part("word/footnotes.xml", notes("footnote", "About alpha."))
                                .part("word/endnotes.xml", notes("endnote", "About gamma.")));
    // The three elements are the paragraph, the footnote and the endnote. The separator notes with
    // id -1 yield nothing, otherwise there would be five.
    const auto& e = elements(ir);
    ASSERT_EQ(e.size(), 3u);
    const IrParagraph* p = e[0].get<IrParagraph>();
    ASSERT_TRUE(p);
    // The references take up places of their own between the text runs: "alpha", the footnote
    // reference, " and gamma", the endnote reference. Hence the indexes 1 and 3 below.
    ASSERT_EQ(p->content.size(), 4u);
    const auto* f = std::get_if<FootnoteRef>(&p->content[1].value);
    const auto* n = std::get_if<EndnoteRef>(&p->content[3].value);
    ASSERT_TRUE(f && n);
    // Both ids are 1, because footnotes and endnotes are numbered apart. A reference can be
    // matched to its note only by its type together with its id.
    EXPECT_EQ(f->note_id, 1u);
    EXPECT_EQ(n->note_id, 1u);
    const Footnote* footnote = e[1].get<Footnote>();
    const Endnote* endnote = e[2].get<Endnote>();
    ASSERT_TRUE(footnote && endnote);
    EXPECT_EQ(footnote->id, 1u);
    ASSERT_EQ(footnote->content.size(), 1u);
    // The run with w:footnoteRef, which stands for the mark inside the note, adds no text in front
    // of the note's own words.
    EXPECT_EQ(text_of(footnote->content[0]), "About alpha.");
    ASSERT_EQ(endnote->content.size(), 1u);
    EXPECT_EQ(text_of(endnote->content[0]), "About gamma.");
}

TEST(DocxToIr, PicturesInlineAndFloating) {
    const std::string inline_pic =
        R"(<w:drawing><wp:inline><wp:extent cx="100" cy="200"/><wp:docPr id="1" name="p" descr="alt"/>)"
        R"(<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rIdI"/></pic:blipFill>)"
        R"(</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>)";
    const std::string floating_pic =
        R"(<w:drawing><wp:anchor><wp:positionH relativeFrom="margin"><wp:posOffset>5</wp:posOffset></wp:positionH>)"
        R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>-7</wp:posOffset></wp:positionV>)"
        R"(<wp:extent cx="-1" cy="30"/><wp:docPr id="2" name="q"/>)"
        R"(<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rIdI"/></pic:blipFill>)"
        R"(</pic:pic></a:graphicData></a:graphic></wp:anchor></w:drawing>)";
    const auto ir =
        convert(DocxPackage(document_xml("<w:p>" + run(inline_pic) + run(floating_pic) + "</w:p>"))
                    .rel("rIdI", "image", "media/image1.PNG")
                    .part("word/media/image1.PNG", "\x89PNG"));
    const auto& e = elements(ir);
    // A picture's description is its alternative text, never text of the page: it is often
    // the path of the file the picture was inserted from.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(text_of(e[0]), "");
    // In the markup the inline picture comes first and the floating one second, but the floating
    // one is placed ahead of it. The indexes are therefore swapped against the order in the body
    // string.
    const IrImage* floating = e[1].get<IrImage>();
    const IrImage* inline_image = e[2].get<IrImage>();
    ASSERT_TRUE(floating && inline_image);
    ASSERT_TRUE(floating->positioning);
    EXPECT_EQ(floating->positioning->h_anchor, AnchorRelativeTo::Margin);
    EXPECT_EQ(floating->positioning->v_anchor, AnchorRelativeTo::Paragraph);
    // Offsets are signed and keep their minus, since a float may lie above its anchor. The extent
    // below is unsigned, so the written -1 becomes 0.
    EXPECT_EQ(floating->positioning->y_emu, -7);
    EXPECT_EQ(floating->display_width_emu, 0u);
    // The anchor says nothing about overlap, and the value then is true.
    EXPECT_TRUE(floating->positioning->allow_overlap);
    EXPECT_FALSE(inline_image->positioning);
    EXPECT_EQ(inline_image->format, ImageFormat::Png);
    // In the literal the escape ends at 0x89 because 'P' is no hexadecimal digit, so the part
    // holds exactly these four bytes. They come through unchanged.
    EXPECT_EQ(inline_image->data, (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(inline_image->alt_text, "alt");
}

TEST(DocxToIr, APictureDrawnManyTimesIsHeldOnce) {
    const std::string pic =
        R"(<w:r><w:drawing><wp:inline><wp:extent cx="100" cy="200"/><wp:docPr id="1" name="p"/>)"
        R"(<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rIdI"/></pic:blipFill>)"
        R"(</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
    // One hundred paragraphs draw the same relationship, so they all lead to a single media part
    // of 4096 bytes.
    std::string body;
    for (int i = 0; i < 100; ++i) body += "<w:p>" + pic + "</w:p>";
    const std::string bytes(4096, 'i');
    const auto ir = convert(DocxPackage(document_xml(body))
                                .rel("rIdI", "image", "media/image1.png")
                                .part("word/media/image1.png", bytes));
    std::vector<const IrImage*> images;
    for (const auto& e : elements(ir))
        if (const auto* im = e.get<IrImage>()) images.push_back(im);
    ASSERT_EQ(images.size(), 100u);
    for (const IrImage* im : images) {
        ASSERT_TRUE(im->data);
        // The pointers are compared, not the bytes: equal content would also pass if each image
        // held its own copy, while equal pointers prove that one buffer is shared.
        EXPECT_EQ(im->data.shared(), images[0]->data.shared());
    }
    // The JSON form writes the bytes once and refers to them 99 times.
    const std::string json = ir_to_json(ir);
    // The bound works out as 3 × 4096 + 100 × 1000 = 112288 characters: room for one encoded copy
    // and about a thousand characters for each picture's other fields. A hundred copies would need
    // at least 409600 characters and go far beyond it.
    EXPECT_LT(json.size(), 3 * bytes.size() + 100 * 1000);
    size_t refs = 0;
    // Counts the matches one after another; searching on from at + 1 keeps the loop from finding
    // the same place again. The 0 in the pattern is the first picture written, which carries the
    // bytes, so the other 99 refer to it.
    for (size_t at = json.find(R"("data":{"same_as":0})"); at != std::string::npos;
         at = json.find(R"("data":{"same_as":0})", at + 1))
        ++refs;
    EXPECT_EQ(refs, 99u);
}

namespace {

// A theme whose fonts are "Major Face" and "Minor Face" (East Asian "Minor EA"), and a style
// sheet whose defaults, default paragraph style, paragraph and character styles name them
// through theme slots or plain names.
const std::string kFontTheme =
    R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T">)"
    R"(<a:themeElements><a:clrScheme name="C"></a:clrScheme><a:fontScheme name="F"><a:majorFont>)"
    R"(<a:latin typeface="Major Face"/>)"
    R"(</a:majorFont><a:minorFont><a:latin typeface="Minor Face"/><a:ea typeface="Minor EA"/>)"
    R"(</a:minorFont></a:fontScheme></a:themeElements></a:theme>)";

// The first argument goes into the document defaults' run properties, the second into the Normal
// style's paragraph properties, and either may be empty. Heading1 and Quote are both based on
// Spaced and that on Normal, so Spaced's major face, size 28 and spacing of 480 and 0 reach both.
// Code and Asian name a face but no size. Two tests depend on these values.
std::string font_styles(std::string_view defaults_rpr, std::string_view normal_ppr) {
    return std::string(
               R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)") +
           "<w:docDefaults><w:rPrDefault><w:rPr>" + std::string(defaults_rpr) +
           "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"200\" "
           "w:line=\"276\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>"
           R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:pPr>)" +
           std::string(normal_ppr) + "</w:pPr></w:style>" +
           R"(<w:style w:type="paragraph" w:styleId="Spaced"><w:basedOn w:val="Normal"/><w:pPr>)"
           R"(<w:spacing w:before="480" w:after="0"/></w:pPr><w:rPr>)"
           R"(<w:rFonts w:asciiTheme="majorHAnsi" w:hAnsiTheme="majorHAnsi"/><w:sz w:val="28"/>)"
           R"(</w:rPr></w:style>)"
           R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:basedOn w:val="Spaced"/><w:pPr>)"
           R"(<w:outlineLvl w:val="0"/></w:pPr></w:style>)"
           R"(<w:style w:type="paragraph" w:styleId="Quote"><w:basedOn w:val="Spaced"/></w:style>)"
           R"(<w:style w:type="character" w:styleId="Code"><w:rPr><w:rFonts w:ascii="Mono Face"/>)"
           R"(</w:rPr></w:style>)"
           R"(<w:style w:type="character" w:styleId="Asian"><w:rPr>)"
           R"(<w:rFonts w:asciiTheme="minorEastAsia"/></w:rPr></w:style>)"
           "</w:styles>";
}

// Face and size are optional so that a run for which no layer names one can be told from a run
// with an empty name or a size of 0.
struct RunFace {
    std::string text;
    std::optional<std::string> font;
    std::optional<uint32_t> size;
};

// Walks the top level only, so runs inside lists, tables or text boxes are not collected. Results
// are appended in document order and the vector is not cleared, which leaves clearing to a caller
// that uses it twice.
void collect_faces(const Elements& elements, std::vector<RunFace>& out) {
    for (const Element& e : elements) {
        const std::vector<InlineContent>* content = nullptr;
        if (const auto* p = e.get<IrParagraph>()) content = &p->content;
        if (const auto* h = e.get<IrHeading>()) content = &h->content;
        if (!content) continue;
        for (const auto& item : *content)
            if (const auto* r = item.text())
                out.push_back({r->text, r->font_name, r->font_size_half_pt});
    }
}

} // namespace

// Runs take the face and size of their character style, else of their paragraph style (a
// paragraph naming none has the default style), else of the document defaults; a theme slot
// names the theme's font, and a run's own name or slot wins over every style. The high-ANSI
// name alone does not name the face of ASCII text.
TEST(DocxToIr, RunFacesComeThroughStylesDefaultsAndTheTheme) {
    // Four paragraphs carry eight runs. The first three hold one run each and test the paragraph
    // styles; the last holds five and has no style, so its runs differ only in their own
    // properties and character styles.
    const std::string body =
        "<w:p>" + run(t("body")) + "</w:p>" + "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" +
        run(t("head")) + "</w:p>" + "<w:p><w:pPr><w:pStyle w:val=\"Quote\"/></w:pPr>" +
        run(t("inherited")) + "</w:p>" + "<w:p>" +
        run("<w:rPr><w:rStyle w:val=\"Code\"/></w:rPr>" + t("code")) +
        run("<w:rPr><w:rStyle w:val=\"Asian\"/></w:rPr>" + t("asian")) +
        run("<w:rPr><w:rFonts w:ascii=\"Own Face\"/><w:sz w:val=\"30\"/></w:rPr>" + t("own")) +
        run("<w:rPr><w:rFonts w:ascii=\"Plain\" w:asciiTheme=\"majorAscii\"/></w:rPr>" +
            t("slot")) +
        run("<w:rPr><w:rFonts w:hAnsi=\"Wide Face\"/></w:rPr>" + t("hansi")) + "</w:p>";
    const auto ir =
        convert(DocxPackage(document_xml(body))
                    .rel("rIdS", "styles", "styles.xml")
                    .part("word/styles.xml", font_styles(R"(<w:rFonts w:asciiTheme="minorHAnsi"/>)"
                                                         R"(<w:sz w:val="22"/>)",
                                                         ""))
                    .rel("rIdT", "theme", "theme/theme1.xml")
                    .part("word/theme/theme1.xml", kFontTheme));
    std::vector<RunFace> faces;
    collect_faces(elements(ir), faces);
    // Face and size are looked up separately. "code" has its face from the Code style but its size
    // of 22 from the defaults, as that style names none. "slot" has both a plain name and a theme
    // slot, and the slot wins. "hansi" names only the high-ANSI face, so it falls back to the
    // defaults' minor face.
    const std::vector<std::tuple<std::string, std::string, uint32_t>> want = {
        {"body", "Minor Face", 22u}, {"head", "Major Face", 28u},  {"inherited", "Major Face", 28u},
        {"code", "Mono Face", 22u},  {"asian", "Minor EA", 22u},   {"own", "Own Face", 30u},
        {"slot", "Major Face", 22u}, {"hansi", "Minor Face", 22u},
    };
    ASSERT_EQ(faces.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& [text, font, size] = want[i];
        SCOPED_TRACE(text);
        EXPECT_EQ(faces[i].text, text);
        EXPECT_EQ(faces[i].font, font);
        EXPECT_EQ(faces[i].size, size);
    }

    // Without a theme a slot names nothing and the plain name beside it stands; with styles
    // that name no face, a run keeps only what it says itself.
    const auto bare = convert(
        DocxPackage(
            document_xml("<w:p>" +
                         run("<w:rPr><w:rFonts w:ascii=\"Plain\" w:asciiTheme=\"majorAscii\"/>"
                             "</w:rPr>" +
                             t("slot")) +
                         run(t("none")) + "</w:p>"))
            .rel("rIdS", "styles", "styles.xml")
            .part("word/styles.xml", font_styles("", "")));
    // collect_faces appends, so the eight entries of the first document have to go before the
    // second is read.
    faces.clear();
    collect_faces(elements(bare), faces);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].font, "Plain");
    // Here the defaults' run properties are empty and the paragraph's style chain names no face or
    // size. Both then stay unset; no built-in font or size is put in their place.
    EXPECT_EQ(faces[1].font, std::nullopt);
    EXPECT_EQ(faces[1].size, std::nullopt);
}

// Spacing before, after and between lines comes value by value from the paragraph, its style
// chain and the document defaults.
TEST(DocxToIr, ParagraphSpacingComesThroughStylesAndDefaults) {
    const std::string body =
        "<w:p>" + run(t("body")) + "</w:p>" + "<w:p><w:pPr><w:pStyle w:val=\"Quote\"/></w:pPr>" +
        run(t("styled")) + "</w:p>" +
        "<w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"300\" w:lineRule=\"exact\"/></w:pPr>" +
        run(t("own")) + "</w:p>";
    const auto ir =
        convert(DocxPackage(document_xml(body))
                    .rel("rIdS", "styles", "styles.xml")
                    .part("word/styles.xml", font_styles("", R"(<w:spacing w:before="60"/>)")));
    const auto& e = elements(ir);
    ASSERT_EQ(e.size(), 3u);
    struct Want {
        std::optional<uint32_t> before, after;
        LineSpacing::Rule rule;
        uint32_t line;
    };
    // The first paragraph has 60 from Normal, and 200 and 276 from the defaults. The second has
    // 480 and 0 from Spaced through Quote, with the line value still from the defaults. The third
    // sets 0 and 300 exact itself and keeps Normal's 60, so the values within one w:spacing are
    // inherited singly.
    const Want want[] = {{60u, 200u, LineSpacing::Rule::Auto, 276u},
                         {480u, 0u, LineSpacing::Rule::Auto, 276u},
                         {60u, 0u, LineSpacing::Rule::Exact, 300u}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const IrParagraph* p = e[i].get<IrParagraph>();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->space_before_twips, want[i].before);
        EXPECT_EQ(p->space_after_twips, want[i].after);
        // The unit of the value depends on the rule: with Auto it counts 240ths of a line, so 276
        // is 1.15 lines, and with Exact it is in twips. Rule and value have to be checked
        // together.
        ASSERT_TRUE(p->line_spacing);
        EXPECT_EQ(p->line_spacing->rule, want[i].rule);
        EXPECT_EQ(p->line_spacing->value, want[i].line);
    }
}

namespace {

// A run drawing a rectangle that holds a text box of `text`: floating at (7, 9) EMU from the
// margin and the paragraph when `anchored`, else inline.
std::string text_box_shape(bool anchored, std::string_view text) {
    // The same name is used for the opening and the closing tag, so the two kinds of frame differ
    // only in this word and in the position elements that an anchor gets.
    const std::string frame = anchored ? "anchor" : "inline";
    std::string out = "<w:r><w:drawing><wp:" + frame + ">";
    if (anchored)
        out += R"(<wp:positionH relativeFrom="margin"><wp:posOffset>7</wp:posOffset>)"
               R"(</wp:positionH><wp:positionV relativeFrom="paragraph"><wp:posOffset>9)"
               R"(</wp:posOffset></wp:positionV>)";
    // Size, fill, outline and the second paragraph are the same in each shape. The turning test
    // inserts its markup by searching for "<a:prstGeom" and "</wps:wsp>", so both have to stay in
    // this text.
    out += R"(<wp:extent cx="1000" cy="500"/><wp:docPr id="3" name="b"/><a:graphic>)"
           R"(<a:graphicData><wps:wsp><wps:spPr><a:prstGeom prst="rect"/><a:solidFill>)"
           R"(<a:srgbClr val="FFF2CC"/></a:solidFill><a:ln w="12700"><a:solidFill>)"
           R"(<a:srgbClr val="112233"/></a:solidFill></a:ln></wps:spPr><wps:txbx><w:txbxContent>)"
           "<w:p><w:r><w:t>" +
           std::string(text) +
           "</w:t></w:r></w:p><w:p><w:r><w:t>second</w:t></w:r></w:p></w:txbxContent>"
           "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:" +
           frame + "></w:drawing></w:r>";
    return out;
}

} // namespace

// A floating shape's text boxes become one IR text box at the shape's place, with its fill and
// outline, their paragraphs in it and not again in the flow; an inline one keeps its
// paragraphs in the flow after the paragraph that holds it.
TEST(DocxToIr, FloatingTextBoxesKeepTheirPlaceAndFill) {
    const auto ir = convert_body("<w:p>" + run(t("anchor")) + text_box_shape(true, "boxed") +
                                 "</w:p>" + "<w:p>" + run(t("after")) + "</w:p>" + "<w:p>" +
                                 text_box_shape(false, "inline") + "</w:p>");
    const auto& e = elements(ir);
    // The first paragraph gives its own text and then the box, "after" follows, and the last
    // paragraph gives three elements: itself, with no text left, and the two paragraphs of the
    // inline shape. That makes 2 + 1 + 3 = 6.
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(text_of(e[0]), "anchor");
    const IrTextBox* box = e[1].get<IrTextBox>();
    ASSERT_TRUE(box);
    // The offsets are the written numbers, in EMU and relative to the two anchors checked below;
    // they are not turned into a position on the page.
    EXPECT_EQ(box->x_emu, 7);
    EXPECT_EQ(box->y_emu, 9);
    EXPECT_EQ(box->width_emu, 1000u);
    EXPECT_EQ(box->height_emu, 500u);
    EXPECT_EQ(box->h_anchor, AnchorRelativeTo::Margin);
    EXPECT_EQ(box->v_anchor, AnchorRelativeTo::Paragraph);
    EXPECT_EQ(box->fill_rgb, (RgbColor{0xFF, 0xF2, 0xCC}));
    EXPECT_EQ(box->stroke_rgb, (RgbColor{0x11, 0x22, 0x33}));
    EXPECT_EQ(box->stroke_w_emu, 12700);
    ASSERT_EQ(box->content.size(), 2u);
    EXPECT_EQ(text_of(box->content[0]), "boxed");
    EXPECT_EQ(text_of(box->content[1]), "second");
    EXPECT_EQ(text_of(e[2]), "after");
    EXPECT_EQ(text_of(e[3]), "");
    EXPECT_EQ(text_of(e[4]), "inline");
    EXPECT_EQ(text_of(e[5]), "second");
}

// A floating shape's turn (its transform's rot, brought within a full turn) goes with its box;
// its text turns further where the shape is mirrored top to bottom or its body runs its lines
// down or up it.
TEST(DocxToIr, TurnedFloatingShapesTurnTheirBoxAndText) {
    struct Case {
        std::string xfrm, body_pr;
        int32_t rotation, text_rotation;
    };
    // Angles are in 60000ths of a degree, so 5400000 is 90 degrees and a full turn 21600000. A rot
    // of -5400000 becomes 21600000 - 5400000 = 16200000. In the last case the unreadable rot
    // counts as 0, and the mirroring (180) and vert270 (270) add up to 450 degrees, which is 90
    // after taking off a full turn.
    const Case cases[] = {
        {"", "", 0, 0},
        {R"(<a:xfrm rot="5400000"><a:off x="0" y="0"/></a:xfrm>)", "<wps:bodyPr/>", 5400000, 0},
        {R"(<a:xfrm rot="-5400000"/>)", "", 16200000, 0},
        {R"(<a:xfrm flipV="1"/>)", "", 0, 10800000},
        {"", R"(<wps:bodyPr vert="vert"/>)", 0, 5400000},
        {R"(<a:xfrm rot="bad" flipV="true"/>)", R"(<wps:bodyPr vert="vert270"></wps:bodyPr>)", 0,
         5400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xfrm + c.body_pr);
        std::string shape = text_box_shape(true, "turned");
        // Replacing zero characters inserts the markup: the transform goes in front of the
        // geometry inside the shape properties, and the body properties go in just before the
        // shape closes. An empty string changes nothing. If a marker were not found, replace would
        // throw on the position find returns.
        shape.replace(shape.find("<a:prstGeom"), 0, c.xfrm);
        shape.replace(shape.find("</wps:wsp>"), 0, c.body_pr);
        const auto ir = convert_body("<w:p>" + run(t("anchor")) + shape + "</w:p>");
        ASSERT_EQ(elements(ir).size(), 2u);
        const IrTextBox* box = elements(ir)[1].get<IrTextBox>();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->rotation, c.rotation);
        EXPECT_EQ(box->text_rotation, c.text_rotation);
        EXPECT_EQ(text_of(box->content.at(0)), "turned");
    }
}

// Text colours come through styles like faces do: a theme colour prints as the colour the
// writing application worked out for it, else through the theme; automatic colour stops a
// style's colour.
TEST(DocxToIr, RunColoursComeThroughStylesAndTheTheme) {
    const std::string styles =
        R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:rPr>)"
        R"(<w:color w:val="FF0000"/></w:rPr></w:style>)"
        R"(<w:style w:type="character" w:styleId="Accent"><w:rPr><w:color w:val="365F91" )"
        R"(w:themeColor="accent1" w:themeShade="BF"/></w:rPr></w:style></w:styles>)";
    const std::string theme =
        R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T">)"
        R"(<a:themeElements><a:clrScheme name="C"><a:accent1><a:srgbClr val="4472C4"/>)"
        R"(</a:accent1></a:clrScheme><a:fontScheme name="F"><a:majorFont><a:latin )"
        R"(typeface="A"/></a:majorFont><a:minorFont><a:latin typeface="B"/></a:minorFont>)"
        R"(</a:fontScheme></a:themeElements></a:theme>)";
    const std::string body =
        "<w:p>" + run(t("styled")) +
        run("<w:rPr><w:rStyle w:val=\"Accent\"/></w:rPr>" + t("written")) +
        run("<w:rPr><w:color w:themeColor=\"accent1\"/></w:rPr>" + t("themed")) +
        run("<w:rPr><w:color w:val=\"auto\"/></w:rPr>" + t("auto")) + "</w:p>";
    const auto ir = convert(DocxPackage(document_xml(body))
                                .rel("rIdS", "styles", "styles.xml")
                                .part("word/styles.xml", styles)
                                .rel("rIdT", "theme", "theme/theme1.xml")
                                .part("word/theme/theme1.xml", theme));
    const auto* p = elements(ir).at(0).get<IrParagraph>();
    ASSERT_TRUE(p);
    // "styled" has the default style's red. "written" keeps 365F91, the value beside the theme
    // colour, and the shade is not worked out again. "themed" has no such value and takes accent1
    // from the theme. "auto" ends the search and leaves the colour unset, so red does not come
    // through.
    const std::vector<std::pair<std::string, std::optional<RgbColor>>> want = {
        {"styled", RgbColor{0xFF, 0, 0}},
        {"written", RgbColor{0x36, 0x5F, 0x91}},
        {"themed", RgbColor{0x44, 0x72, 0xC4}},
        {"auto", std::nullopt},
    };
    ASSERT_EQ(p->content.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const TextRun* r = p->content[i].text();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->text, want[i].first);
        EXPECT_EQ(r->color, want[i].second) << want[i].first;
    }
}

namespace {

// Only the opening tag. Whoever uses it has to append the style elements and "</w:styles>", as
// convert_styled does, or the part is not well-formed.
const std::string kStylesOpen =
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)";

// The inner text must be whole runs, since it goes straight into the paragraph after its
// properties. Further paragraph properties cannot be added this way; tests that need them write
// the paragraph out.
std::string styled_para(std::string_view style, std::string_view inner) {
    return "<w:p><w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>" +
           std::string(inner) + "</w:p>";
}

// The styles argument holds only what stands between the w:styles tags, with the document defaults
// first where there are any. The numbering argument is a complete part instead; when it is empty,
// neither the relationship nor the part is added.
DocumentIR convert_styled(const std::string& body, const std::string& styles,
                          const std::string& numbering = "") {
    DocxPackage pkg(document_xml(body));
    pkg.rel("rIdS", "styles", "styles.xml")
        .part("word/styles.xml", kStylesOpen + styles + "</w:styles>");
    if (!numbering.empty())
        pkg.rel("rIdN", "numbering", "numbering.xml").part("word/numbering.xml", numbering);
    return convert(pkg);
}

} // namespace

// Word's "List Bullet 2" and "List Number 2" number through instances of their own at level 0,
// indented further than "List Bullet": the indent, not the level number, says how deep an item
// sits, and an outermost item of another numbering starts a list of its own kind.
TEST(DocxToIr, ListStylesNestByTheirLevelsIndent) {
    // Each level built here is level 0, so the left indent is the only thing that tells how deep
    // an item lies. The hanging part is 360 throughout.
    auto level = [](std::string_view fmt, int left, int start = 1) {
        return "<w:lvl w:ilvl=\"0\"><w:start w:val=\"" + std::to_string(start) +
               "\"/><w:numFmt w:val=\"" + std::string(fmt) + "\"/><w:pPr><w:ind w:left=\"" +
               std::to_string(left) + "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
    };
    auto abstract = [](int id, const std::string& lvl) {
        return "<w:abstractNum w:abstractNumId=\"" + std::to_string(id) + "\">" + lvl +
               "</w:abstractNum>";
    };
    // Instance and abstract ids differ in each pair used below (1 to 0, 2 to 1, 3 to 2, 5 to 3).
    // Looking up an abstract numbering by the instance id would therefore find the wrong one or
    // none.
    auto num = [](int id, int abstract_id) {
        return "<w:num w:numId=\"" + std::to_string(id) + "\"><w:abstractNumId w:val=\"" +
               std::to_string(abstract_id) + "\"/></w:num>";
    };
    const std::string numbering =
        R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)" +
        abstract(0, level("bullet", 360)) + abstract(1, level("bullet", 720)) +
        abstract(2, level("bullet", 1080)) + abstract(3, level("lowerRoman", 360, 4)) + num(1, 0) +
        num(2, 1) + num(3, 2) + num(5, 3) + "</w:numbering>";
    auto list_style = [](std::string_view id, int num_id) {
        return "<w:style w:type=\"paragraph\" w:styleId=\"" + std::string(id) +
               "\"><w:basedOn w:val=\"Normal\"/><w:pPr><w:numPr><w:numId w:val=\"" +
               std::to_string(num_id) + "\"/></w:numPr></w:pPr></w:style>";
    };
    // "Sub" names no numbering itself: it takes it from "ListBullet2" up its chain.
    const std::string styles =
        R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"/>)" +
        list_style("ListBullet", 1) + list_style("ListBullet2", 2) + list_style("ListBullet3", 3) +
        list_style("ListNumber", 5) +
        R"(<w:style w:type="paragraph" w:styleId="Sub"><w:basedOn w:val="ListBullet2"/></w:style>)";
    auto item = [](std::string_view style, std::string_view text) {
        return styled_para(style, run(t(text)));
    };
    // By left indent the items run 360, 720, 1080, 720, 360: "Green" goes under "Apples", "Pears"
    // returns to the level of "Apples" through the style Sub is based on, and "Bread" joins
    // "Fruit". "First" has an indent of 360 as well, but another numbering, so it opens a second
    // list instead of becoming a third item.
    const auto ir = convert_styled(item("ListBullet", "Fruit") + item("ListBullet2", "Apples") +
                                       item("ListBullet3", "Green") + item("Sub", "Pears") +
                                       item("ListBullet", "Bread") + item("ListNumber", "First") +
                                       item("ListNumber", "Second") + para("After"),
                                   styles, numbering);
    const auto& e = elements(ir);
    ASSERT_EQ(e.size(), 3u);
    const IrList* bullets = e[0].get<IrList>();
    ASSERT_TRUE(bullets);
    EXPECT_FALSE(bullets->ordered);
    ASSERT_EQ(bullets->items.size(), 2u); // Fruit, Bread
    EXPECT_EQ(text_of(bullets->items[1].content[0]), "Bread");
    const auto& fruit = bullets->items[0];
    ASSERT_TRUE(fruit.nested);
    ASSERT_EQ(fruit.nested->items.size(), 2u); // Apples, Pears
    EXPECT_EQ(text_of(fruit.nested->items[1].content[0]), "Pears");
    // Each item's paragraph holds where the document sets it: its level's indent and hang.
    const auto* apples = fruit.nested->items[0].content[0].get<IrParagraph>();
    ASSERT_TRUE(apples);
    EXPECT_EQ(apples->indent_left_twips, 720);
    EXPECT_EQ(apples->first_line_indent_twips, -360);
    ASSERT_TRUE(fruit.nested->items[0].nested);
    ASSERT_EQ(fruit.nested->items[0].nested->items.size(), 1u);
    EXPECT_EQ(text_of(fruit.nested->items[0].nested->items[0].content[0]), "Green");

    const IrList* numbers = e[1].get<IrList>();
    ASSERT_TRUE(numbers);
    // Any counting format makes a list ordered, lower-case Roman included. The start value of 4
    // comes from the level's w:start, so the first item counts as iv.
    EXPECT_TRUE(numbers->ordered);
    EXPECT_EQ(numbers->style, ListStyle::LowerRoman);
    EXPECT_EQ(numbers->start_number, 4u);
    EXPECT_EQ(numbers->items.size(), 2u);
    EXPECT_EQ(text_of(e[2]), "After");
}

// Bold, italic, strike, capitals and underline come from the run, else its character style's
// chain, else its paragraph style's chain, else the document defaults; the nearest layer that
// names a switch decides it, "off" included. A heading's runs take its style's weight like any
// other paragraph's.
TEST(DocxToIr, RunSwitchesComeThroughTheStyleChain) {
    // A switch without a value means on, and "0", "false" and "off" all mean off; each spelling
    // occurs here. Italic is on in the defaults, so a run is upright only where a nearer layer
    // turns it off.
    const std::string styles =
        R"(<w:docDefaults><w:rPrDefault><w:rPr><w:i/></w:rPr></w:rPrDefault></w:docDefaults>)"
        R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"/>)"
        R"(<w:style w:type="paragraph" w:styleId="Loud"><w:basedOn w:val="Normal"/>)"
        R"(<w:rPr><w:b/><w:caps/><w:u w:val="single"/></w:rPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Quiet"><w:basedOn w:val="Loud"/>)"
        R"(<w:rPr><w:b w:val="0"/><w:i w:val="false"/></w:rPr></w:style>)"
        R"(<w:style w:type="character" w:styleId="Strong"><w:rPr><w:b/><w:strike/></w:rPr></w:style>)"
        R"(<w:style w:type="character" w:styleId="Plain"><w:basedOn w:val="Strong"/>)"
        R"(<w:rPr><w:b w:val="off"/></w:rPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:pPr><w:outlineLvl w:val="0"/>)"
        R"(</w:pPr><w:rPr><w:b/></w:rPr></w:style>)";
    const std::string body =
        para("normal") + styled_para("Loud", run(t("loud"))) +
        styled_para("Quiet", run(t("quiet"))) +
        styled_para("Quiet", run("<w:rPr><w:rStyle w:val=\"Strong\"/></w:rPr>" + t("strong"))) +
        styled_para("Loud", run("<w:rPr><w:rStyle w:val=\"Plain\"/></w:rPr>" + t("plain"))) +
        styled_para("Loud",
                    run("<w:rPr><w:b w:val=\"0\"/><w:u w:val=\"none\"/></w:rPr>" + t("own"))) +
        styled_para("Heading1", run(t("head")));
    const auto ir = convert_styled(body, styles);
    struct Want {
        std::string text;
        bool bold, italic, strike, caps, underline;
    };
    // "quiet" turns off bold and italic but keeps capitals and underline from Loud. "strong" gets
    // bold back from its character style, while italic stays off by Quiet. "plain" has strike from
    // Strong and its own bold "off", which also beats the bold of the paragraph style Loud. "own"
    // changes bold and underline only.
    const std::vector<Want> want = {
        {"normal", false, true, false, false, false}, {"loud", true, true, false, true, true},
        {"quiet", false, false, false, true, true},   {"strong", true, false, true, true, true},
        {"plain", false, true, true, true, true},     {"own", false, true, false, true, false},
        {"head", true, true, false, false, false},
    };
    const auto& e = elements(ir);
    ASSERT_EQ(e.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].text);
        const auto* p = e[i].get<IrParagraph>();
        const auto* h = e[i].get<IrHeading>();
        // Exactly one of the two pointers is set: the body has six ordinary paragraphs and one
        // heading. A new case that gives another kind of element would need its own branch here,
        // as h would then be null.
        const auto& content = p ? p->content : h->content;
        ASSERT_EQ(content.size(), 1u);
        const TextRun& r = *content[0].text();
        EXPECT_EQ(r.text, want[i].text);
        EXPECT_EQ(r.bold, want[i].bold);
        EXPECT_EQ(r.italic, want[i].italic);
        EXPECT_EQ(r.strikethrough, want[i].strike);
        EXPECT_EQ(r.all_caps, want[i].caps);
        // The IR holds the underline as an optional, so being underlined means having a value. The
        // written "none" in "own" leaves it empty and hides the style's single line.
        EXPECT_EQ(r.underline.has_value(), want[i].underline);
    }
}

// A paragraph's borders are its own, else its style's (the Title style's rule under it); a
// side of "none" draws nothing.
TEST(DocxToIr, ParagraphBordersComeFromTheParagraphOrItsStyle) {
    const std::string styles =
        R"(<w:style w:type="paragraph" w:styleId="Title"><w:pPr><w:pBdr>)"
        R"(<w:bottom w:val="single" w:sz="8" w:space="4" w:color="4F81BD"/></w:pBdr></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Sub"><w:basedOn w:val="Title"/></w:style>)";
    const std::string body =
        styled_para("Title", run(t("title"))) + styled_para("Sub", run(t("sub"))) +
        "<w:p><w:pPr><w:pStyle w:val=\"Title\"/><w:pBdr><w:top w:val=\"dashed\" w:sz=\"4\"/>"
        "<w:bottom w:val=\"none\"/></w:pBdr></w:pPr>" +
        run(t("own")) + "</w:p>" + para("plain");
    const auto ir = convert_styled(body, styles);
    const auto& e = elements(ir);
    ASSERT_EQ(e.size(), 4u);
    // Sub names no borders and is based on Title, so both paragraphs must show the same rule. The
    // width stays in eighths of a point, so 8 is one point, and the space is in points.
    for (size_t i : {0, 1}) {
        const auto* p = e[i].get<IrParagraph>();
        ASSERT_TRUE(p && p->border && p->border->bottom) << i;
        EXPECT_EQ(p->border->bottom->style, BorderLineStyle::Single);
        EXPECT_EQ(p->border->bottom->size, 8u);
        EXPECT_EQ(p->border->bottom->space, 4u);
        EXPECT_EQ(p->border->bottom->color, (RgbColor{0x4F, 0x81, 0xBD}));
        EXPECT_FALSE(p->border->top);
    }
    const auto* own = e[2].get<IrParagraph>();
    ASSERT_TRUE(own && own->border);
    // The paragraph's own "none" removes the bottom side that its Title style would give, and the
    // side is left out of the result altogether. Table borders are treated differently: there such
    // a side is kept with the style None.
    EXPECT_FALSE(own->border->bottom);
    ASSERT_TRUE(own->border->top);
    EXPECT_EQ(own->border->top->style, BorderLineStyle::Dashed);
    EXPECT_FALSE(e[3].get<IrParagraph>()->border);
}

// The grid gives the columns their widths and w:tcW the cells theirs; a grid with a width that
// is not positive gives none.
TEST(DocxToIr, TableWidthsComeFromTheGridAndCells) {
    // The two cells stay the same and only the grid changes. The second cell's width is a
    // percentage, so these cells cannot supply the column widths when the grid fails to.
    auto table = [](std::string_view grid) {
        return "<w:tbl><w:tblGrid>" + std::string(grid) +
               "</w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:w=\"1200\" w:type=\"dxa\"/></w:tcPr>" +
               para("a") + "</w:tc><w:tc><w:tcPr><w:tcW w:w=\"50\" w:type=\"pct\"/></w:tcPr>" +
               para("b") + "</w:tc></w:tr></w:tbl>";
    };
    auto ir = convert_body(table(R"(<w:gridCol w:w="1200"/><w:gridCol w:w="3000"/>)"));
    const IrTable* t = elements(ir)[0].get<IrTable>();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->column_widths_twips, (std::vector<uint32_t>{1200, 3000}));
    EXPECT_EQ(t->rows[0].cells[0].width_twips, 1200u);
    // A width that is not in twips is left unset; the 50 is not copied as if it were a length.
    EXPECT_EQ(t->rows[0].cells[1].width_twips, std::nullopt);
    ir = convert_body(table(R"(<w:gridCol w:w="1200"/><w:gridCol w:w="0"/>)"));
    // One width of 0 discards the whole grid, the good 1200 included. The cells do not step in
    // either, because the second one gives a percentage.
    EXPECT_TRUE(elements(ir)[0].get<IrTable>()->column_widths_twips.empty());
    // Without a grid the first row's widths stand, but only when every cell gives one in twips.
    ir = convert_body(table(""));
    EXPECT_TRUE(elements(ir)[0].get<IrTable>()->column_widths_twips.empty());
    // This table has no grid element. The second cell's width has no type and is read as twips, so
    // both cells of the first row give a length and the columns become 900 and 2100.
    ir = convert_body("<w:tbl><w:tr><w:tc><w:tcPr><w:tcW w:w=\"900\" w:type=\"dxa\"/></w:tcPr>" +
                      para("a") + "</w:tc><w:tc><w:tcPr><w:tcW w:w=\"2100\"/></w:tcPr>" +
                      para("b") + "</w:tc></w:tr></w:tbl>");
    EXPECT_EQ(elements(ir)[0].get<IrTable>()->column_widths_twips,
              (std::vector<uint32_t>{900, 2100}));
}

// Alignment and indents come from the paragraph, else its style's chain, else (indents) the
// document defaults; a hanging indent is a negative first-line one.
TEST(DocxToIr, AlignmentAndIndentsComeThroughTheStyleChain) {
    const std::string styles =
        R"(<w:docDefaults><w:pPrDefault><w:pPr><w:ind w:right="100"/></w:pPr></w:pPrDefault>)"
        R"(</w:docDefaults>)"
        R"(<w:style w:type="paragraph" w:styleId="Quote"><w:pPr><w:jc w:val="center"/>)"
        R"(<w:ind w:left="720" w:hanging="360"/></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Inner"><w:basedOn w:val="Quote"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:pPr><w:outlineLvl w:val="0"/>)"
        R"(<w:jc w:val="right"/></w:pPr></w:style>)";
    const std::string body =
        para("plain") + styled_para("Inner", run(t("inner"))) +
        "<w:p><w:pPr><w:pStyle w:val=\"Quote\"/><w:jc w:val=\"both\"/><w:ind w:left=\"1440\" "
        "w:firstLine=\"200\"/></w:pPr>" +
        run(t("own")) + "</w:p>" + styled_para("Heading1", run(t("head")));
    const auto ir = convert_styled(body, styles);
    const auto& e = elements(ir);
    ASSERT_EQ(e.size(), 4u);
    struct Want {
        std::optional<Alignment> alignment;
        std::optional<int32_t> left, right, first;
    };
    // The right indent of 100 from the defaults reaches all three, since none of the styles or
    // paragraphs names that side. "own" replaces the style's hanging 360 with a first line of 200:
    // the two are one setting in the result, so the nearer one wins and they are not added. "both"
    // is the markup's word for justified.
    const Want want[] = {
        {std::nullopt, std::nullopt, 100, std::nullopt},
        {Alignment::Center, 720, 100, -360},
        {Alignment::Justify, 1440, 100, 200},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto* p = e[i].get<IrParagraph>();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->alignment, want[i].alignment);
        EXPECT_EQ(p->indent_left_twips, want[i].left);
        EXPECT_EQ(p->indent_right_twips, want[i].right);
        EXPECT_EQ(p->first_line_indent_twips, want[i].first);
    }
    ASSERT_TRUE(e[3].get<IrHeading>());
    EXPECT_EQ(e[3].get<IrHeading>()->alignment, Alignment::Right);
}

// A table's rules are its own w:tblBorders side by side, else its style chain's, else the
// default table style's; a side written as none stays, to hide what lies under it. A cell's
// w:tcBorders are its own.
TEST(DocxToIr, TableRulesComeFromTheTableItsStyleAndItsCells) {
    const std::string styles =
        R"(<w:style w:type="table" w:default="1" w:styleId="TableNormal"><w:tblPr><w:tblBorders>)"
        R"(<w:top w:val="dotted" w:sz="2"/></w:tblBorders></w:tblPr></w:style>)"
        R"(<w:style w:type="table" w:styleId="Base"><w:tblPr><w:tblBorders>)"
        R"(<w:top w:val="single" w:sz="4" w:color="auto"/><w:insideH w:val="double" w:sz="6"/>)"
        R"(</w:tblBorders></w:tblPr></w:style>)"
        R"(<w:style w:type="table" w:styleId="TableGrid"><w:basedOn w:val="Base"/><w:tblPr>)"
        R"(<w:tblBorders><w:left w:val="single" w:sz="8" w:color="FF0000"/></w:tblBorders>)"
        R"(</w:tblPr></w:style>)";
    // Builds a table of one cell. Properties of the table and of the cell are passed separately,
    // because their borders end up in different places: on the IrTable and on the IrTableCell.
    auto table = [](std::string_view tbl_pr, std::string_view tc_pr = "") {
        return "<w:tbl><w:tblPr>" + std::string(tbl_pr) + "</w:tblPr><w:tr><w:tc><w:tcPr>" +
               std::string(tc_pr) + "</w:tcPr>" + para("a") + "</w:tc></w:tr></w:tbl>";
    };
    const std::string body =
        table(R"(<w:tblStyle w:val="TableGrid"/>)") +
        table(R"(<w:tblStyle w:val="TableGrid"/><w:tblBorders><w:top w:val="nil"/>)"
              R"(<w:bottom w:val="thick" w:sz="12"/></w:tblBorders>)",
              R"(<w:tcBorders><w:left w:val="none"/><w:right w:val="dashed"/></w:tcBorders>)") +
        table("") + table(R"(<w:tblStyle w:val="Missing"/>)");
    const auto ir = convert_styled(body, styles);
    const auto& e = elements(ir);
    ASSERT_EQ(e.size(), 4u);
    const IrTable* grid = e[0].get<IrTable>();
    ASSERT_TRUE(grid && grid->border);
    // The sides are gathered singly along the chain: left comes from TableGrid itself, top and the
    // inner horizontal rule from Base. Bottom, right and the inner vertical one are named in
    // neither and stay unset.
    ASSERT_TRUE(grid->border->top && grid->border->left && grid->border->inside_h);
    EXPECT_EQ(grid->border->top->style, BorderLineStyle::Single);
    EXPECT_EQ(grid->border->top->color, std::nullopt); // automatic
    EXPECT_EQ(grid->border->left->size, 8u);
    EXPECT_EQ(grid->border->left->color, (RgbColor{0xFF, 0, 0}));
    EXPECT_EQ(grid->border->inside_h->style, BorderLineStyle::Double);
    EXPECT_FALSE(grid->border->bottom || grid->border->right || grid->border->inside_v);
    EXPECT_FALSE(grid->rows[0].cells[0].border);

    const IrTable* own = e[1].get<IrTable>();
    ASSERT_TRUE(own && own->border && own->border->top && own->border->bottom);
    // The written "nil" stays in the result as a side with the style None. An unset side would
    // mean that nothing was said about it, and the rule below it would show again. The table adds
    // a bottom side and leaves the style's left one in force.
    EXPECT_EQ(own->border->top->style, BorderLineStyle::None);
    EXPECT_EQ(own->border->bottom->style, BorderLineStyle::Thick);
    ASSERT_TRUE(own->border->left);
    EXPECT_EQ(own->border->left->size, 8u); // still the style's
    const auto& cell = own->rows[0].cells[0].border;
    ASSERT_TRUE(cell && cell->left && cell->right);
    EXPECT_EQ(cell->left->style, BorderLineStyle::None);
    EXPECT_EQ(cell->right->style, BorderLineStyle::Dashed);
    EXPECT_FALSE(cell->top);

    // No style named: the default table style's; a style that is not there gives none.
    const IrTable* plain = e[2].get<IrTable>();
    ASSERT_TRUE(plain && plain->border && plain->border->top);
    EXPECT_EQ(plain->border->top->style, BorderLineStyle::Dotted);
    // The named style does not exist, and the default table style does not take its place: it
    // counts only for tables that name no style, like the third one.
    EXPECT_FALSE(e[3].get<IrTable>()->border);
}

// A heading's weight is its runs', as the style chain and the runs give it: being a heading makes
// nothing bold. A heading all of whose text is bold is set in the bold face.
TEST(DocxToIr, HeadingsTakeTheirWeightFromTheirStyleChainAndRuns) {
    const std::string styles =
        R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:pPr><w:outlineLvl w:val="0"/>)"
        R"(</w:pPr><w:rPr><w:b/></w:rPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Light"><w:basedOn w:val="Heading1"/>)"
        R"(<w:rPr><w:b w:val="0"/></w:rPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Modern"><w:pPr><w:outlineLvl w:val="0"/>)"
        R"(</w:pPr><w:rPr><w:sz w:val="32"/><w:color w:val="2F5496"/></w:rPr></w:style>)";
    const std::string off = "<w:rPr><w:b w:val=\"0\"/></w:rPr>";
    const std::string on = "<w:rPr><w:b/></w:rPr>";
    struct Case {
        std::string paragraph;
        // True when at least one of the heading's runs is not bold, whatever its style says; false
        // only when the bold values listed beside it are all true.
        bool plain_weight;
        std::vector<bool> bold;
    };
    // Heading1 is bold, Light turns that off and Modern does not mention it. The second and fourth
    // cases mix weights and so count as plain, each reached from the other side: one bold run
    // under a light style, one light run under a bold style. In the last case the runs alone make
    // the heading bold.
    const std::vector<Case> cases = {
        {styled_para("Heading1", run(t("a"))), false, {true}},
        {styled_para("Light", run(t("a")) + run(on + t("b"))), true, {false, true}},
        {styled_para("Heading1", run(off + t("a")) + run(off + t("b"))), true, {false, false}},
        {styled_para("Heading1", run(off + t("a")) + run(t("b"))), true, {false, true}},
        {styled_para("Modern", run(t("a"))), true, {false}},
        {styled_para("Modern", run(on + t("a")) + run(on + t("b"))), false, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paragraph);
        const auto ir = convert_styled(c.paragraph, styles);
        ASSERT_EQ(elements(ir).size(), 1u);
        const auto* h = elements(ir)[0].get<IrHeading>();
        ASSERT_TRUE(h);
        EXPECT_EQ(h->plain_weight, c.plain_weight);
        ASSERT_EQ(h->content.size(), c.bold.size());
        for (size_t i = 0; i < c.bold.size(); ++i) EXPECT_EQ(h->content[i].text()->bold, c.bold[i]);
    }
}

// A cell's fill, weight and rules come from its own properties, else from the regions of its
// table's style that the table's look turns on (strongest first: first row over banded rows),
// else from the style's own; nothing fills a cell that none of them shades.
TEST(DocxToIr, TableStyleRegionsFillAndBoldTheCellsTheyCover) {
    const std::string styles =
        R"(<w:style w:type="table" w:styleId="Base"><w:tcPr><w:shd w:val="clear" w:fill="EEEEEE"/>)"
        R"(</w:tcPr><w:tblStylePr w:type="band1Horz"><w:tcPr><w:tcBorders><w:insideH w:val="nil"/>)"
        R"(</w:tcBorders><w:shd w:val="clear" w:fill="D3DFEE"/></w:tcPr></w:tblStylePr></w:style>)"
        R"(<w:style w:type="table" w:styleId="Grid"><w:basedOn w:val="Base"/><w:tblPr>)"
        R"(<w:tblCellMar><w:top w:w="40" w:type="dxa"/><w:left w:w="100" w:type="dxa"/>)"
        R"(</w:tblCellMar></w:tblPr>)"
        R"(<w:tblStylePr w:type="firstRow"><w:rPr><w:rFonts w:ascii="Courier New"/><w:b/>)"
        R"(<w:color w:val="FFFFFF"/></w:rPr>)"
        R"(<w:tcPr><w:tcBorders><w:bottom w:val="single" w:sz="18"/></w:tcBorders>)"
        R"(<w:shd w:val="clear" w:color="auto" w:fill="4F81BD"/></w:tcPr></w:tblStylePr>)"
        R"(<w:tblStylePr w:type="firstCol"><w:rPr><w:b/></w:rPr></w:tblStylePr></w:style>)";
    // Each table has four rows of two cells, lettered 'a' to 'h' by row × 2 + column. The cell
    // properties passed in go only to row 2, column 1. The table names the style Grid and a left
    // cell margin of its own, 200, next to the style's 100.
    auto table = [](std::string_view look, std::string_view own_tc_pr = "") {
        std::string out = R"(<w:tbl><w:tblPr><w:tblStyle w:val="Grid"/>)" + std::string(look) +
                          R"(<w:tblCellMar><w:left w:w="200" w:type="dxa"/></w:tblCellMar>)"
                          "</w:tblPr>";
        for (int r = 0; r < 4; ++r) {
            out += "<w:tr>";
            for (int c = 0; c < 2; ++c)
                out += "<w:tc><w:tcPr>" + std::string(r == 2 && c == 1 ? own_tc_pr : "") +
                       "</w:tcPr>" + para(std::string(1, char('a' + r * 2 + c))) + "</w:tc>";
            out += "</w:tr>";
        }
        return out + "</w:tbl>";
    };
    const std::string body =
        table(R"(<w:tblLook w:firstRow="1" w:firstColumn="1" w:noVBand="1"/>)",
              R"(<w:shd w:val="clear" w:fill="FFFF00"/><w:tcMar><w:left w:w="720" )"
              R"(w:type="dxa"/><w:bottom w:w="60" w:type="dxa"/></w:tcMar>)") +
        table(R"(<w:tblLook w:val="0020"/>)", R"(<w:shd w:val="clear" w:fill="auto"/>)") +
        table("");
    const auto ir = convert_styled(body, styles);
    const auto& e = elements(ir);
    ASSERT_EQ(e.size(), 3u);
    const RgbColor header{0x4F, 0x81, 0xBD}, band{0xD3, 0xDF, 0xEE}, plain{0xEE, 0xEE, 0xEE},
        yellow{0xFF, 0xFF, 0};
    struct Case {
        size_t table, row, cell;
        std::optional<RgbColor> fill;
        bool bold;
    };
    // In table 0 the first row is the header, so the bands start at row 1: rows 1 and 3 are
    // shaded, and row 2 falls back to Base's plain fill. The first column adds bold only. Table 1
    // turns on just the first row through the value 0020, and its "auto" fill hides the style's.
    // Table 2 has no look, so banding starts at row 0 and nothing is bold.
    const std::vector<Case> cases = {
        {0, 0, 0, header, true},        {0, 0, 1, header, true}, {0, 1, 0, band, true},
        {0, 1, 1, band, false},         {0, 2, 0, plain, true},  {0, 2, 1, yellow, false},
        {0, 3, 1, band, false},         {1, 0, 0, header, true}, {1, 1, 0, band, false},
        {1, 2, 1, std::nullopt, false}, {2, 0, 0, band, false},  {2, 1, 1, plain, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.table << "/" << c.row << "/" << c.cell);
        const IrTable* t = e[c.table].get<IrTable>();
        ASSERT_TRUE(t);
        const IrTableCell& cell = t->rows[c.row].cells[c.cell];
        EXPECT_EQ(cell.background_color, c.fill);
        const IrParagraph* p = cell.content.at(0).get<IrParagraph>();
        ASSERT_TRUE(p && p->content.at(0).text());
        EXPECT_EQ(p->content[0].text()->bold, c.bold);
    }
    // The first row's own rule below it; banded rows hide the inside rule between them, but
    // not on the table's edge.
    const IrTable* first = e[0].get<IrTable>();
    ASSERT_TRUE(first->rows[0].cells[0].border && first->rows[0].cells[0].border->bottom);
    EXPECT_EQ(first->rows[0].cells[0].border->bottom->size, 18u);
    // Row 1 is a band of a single row lying between two others, so the region's inner horizontal
    // rule meets it above and below. Both sides come out as None, and left and right stay unset
    // because the region does not name them.
    const auto& banded = first->rows[1].cells[1].border;
    ASSERT_TRUE(banded && banded->top && banded->bottom);
    EXPECT_EQ(banded->top->style, BorderLineStyle::None);
    EXPECT_FALSE(banded->left || banded->right);
    // The first row's face is its region's; the other rows keep the document's.
    for (size_t r = 0; r < 2; ++r) {
        const IrParagraph* p = first->rows[r].cells[1].content.at(0).get<IrParagraph>();
        ASSERT_TRUE(p && p->content.at(0).text());
        EXPECT_EQ(p->content[0].text()->font_name,
                  r == 0 ? std::optional<std::string>("Courier New") : std::nullopt);
    }
    // A cell's own margins, the sides it gives; the other cells give none.
    const auto& own = first->rows[2].cells[1].padding;
    ASSERT_TRUE(own);
    // The second value is the bottom margin and the third the left one, as the cell's markup gives
    // 60 and 720. The sides it does not give stay unset and are not filled from the table's
    // margins here.
    EXPECT_EQ(*own, (CellPadding{std::nullopt, 60u, 720u, std::nullopt}));
    EXPECT_FALSE(first->rows[2].cells[0].padding);
    // Margins: the table's own left, the style's top.
    ASSERT_TRUE(first->cell_margins);
    EXPECT_EQ(first->cell_margins->left_twips, 200u);
    EXPECT_EQ(first->cell_margins->top_twips, 40u);
    EXPECT_EQ(first->cell_margins->right_twips, std::nullopt);
}

// A table style's paragraph formats, its own and its regions', reach the paragraphs of the
// cells they cover below the paragraph's own and its style's and above the document defaults;
// a region's cell margins are the cell's where it gives none of its own.
TEST(DocxToIr, TableStyleParagraphFormatsAndRegionMarginsReachTheCells) {
    // The values are chosen so that each layer can be recognised: 160 after comes from the
    // defaults, 0 and the indent of 100 from Plain, right alignment and a margin of 300 from
    // Grid's first row, and 400 with justified text from Quote.
    const std::string styles =
        R"(<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="259" )"
        R"(w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)"
        R"(<w:style w:type="paragraph" w:styleId="Quote"><w:pPr><w:jc w:val="both"/>)"
        R"(<w:ind w:left="400"/></w:pPr></w:style>)"
        R"(<w:style w:type="table" w:styleId="Plain"><w:pPr><w:spacing w:after="0"/>)"
        R"(<w:jc w:val="center"/><w:ind w:left="100"/></w:pPr></w:style>)"
        R"(<w:style w:type="table" w:styleId="Grid"><w:basedOn w:val="Plain"/>)"
        R"(<w:tblStylePr w:type="firstRow"><w:pPr><w:jc w:val="right"/></w:pPr>)"
        R"(<w:tcPr><w:tcMar><w:left w:w="300" w:type="dxa"/></w:tcMar></w:tcPr></w:tblStylePr>)"
        R"(</w:style>)";
    const std::string own_left = R"(<w:p><w:pPr><w:jc w:val="left"/></w:pPr><w:r><w:t>own</w:t>)"
                                 R"(</w:r></w:p>)";
    const std::string quote = R"(<w:p><w:pPr><w:pStyle w:val="Quote"/></w:pPr><w:r><w:t>quote)"
                              R"(</w:t></w:r></w:p>)";
    const std::string own_margin = R"(<w:tcPr><w:tcMar><w:left w:w="50" w:type="dxa"/>)"
                                   R"(</w:tcMar></w:tcPr>)";
    const std::string body =
        R"(<w:tbl><w:tblPr><w:tblStyle w:val="Grid"/><w:tblLook w:firstRow="1"/></w:tblPr>)"
        "<w:tr><w:tc>" +
        para("head") + "</w:tc><w:tc>" + own_margin + own_left + "</w:tc></w:tr><w:tr><w:tc>" +
        para("body") + "</w:tc><w:tc>" + quote + "</w:tc></w:tr></w:tbl>" + para("after");
    const auto ir = convert_styled(body, styles);
    const auto& e = elements(ir);
    ASSERT_EQ(e.size(), 2u);
    const IrTable* t = e[0].get<IrTable>();
    ASSERT_TRUE(t);
    struct Case {
        size_t row, cell;
        std::optional<Alignment> alignment;
        std::optional<uint32_t> space_after;
        std::optional<int32_t> indent_left;
        std::optional<uint32_t> margin_left;
    };
    // The second case writes "left" to override the region's "right"; for left-to-right text that
    // comes out as no alignment, since it is where lines start anyway. The last has alignment and
    // indent from Quote but its space after, 0, from the table style, because Quote does not name
    // it and the table style stands above the defaults.
    for (const Case& c :
         {Case{0, 0, Alignment::Right, 0, 100, 300},     // the first row's region, then the style
          Case{0, 1, std::nullopt, 0, 100, 50},          // its own alignment (left) and margin
          Case{1, 0, Alignment::Center, 0, 100, {}},     // the table style's own
          Case{1, 1, Alignment::Justify, 0, 400, {}}}) { // its paragraph style first
        SCOPED_TRACE(testing::Message() << c.row << "/" << c.cell);
        const IrTableCell& cell = t->rows.at(c.row).cells.at(c.cell);
        const IrParagraph* p = cell.content.at(0).get<IrParagraph>();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->alignment, c.alignment);
        EXPECT_EQ(p->space_after_twips, c.space_after);
        EXPECT_EQ(p->indent_left_twips, c.indent_left);
        // A cell without padding and a cell whose padding lacks a left side are treated alike, so
        // the last two cases expect no value in either form.
        EXPECT_EQ(cell.padding ? cell.padding->left_twips : std::nullopt, c.margin_left);
    }
    // Outside the table the document defaults hold.
    const IrParagraph* after = e[1].get<IrParagraph>();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->space_after_twips, 160u);
    EXPECT_EQ(after->alignment, std::nullopt);
}

// A paragraph with contextual spacing (its own, or its style's) keeps no space above it after a
// paragraph of its own style and none below it before one; next to any other paragraph, or
// with the setting turned off, it keeps its spacing.
TEST(DocxToIr, ContextualSpacingDropsTheSpaceBetweenParagraphsOfOneStyle) {
    const std::string styles =
        R"(<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:before="40" w:after="200"/>)"
        R"(</w:pPr></w:pPrDefault></w:docDefaults>)"
        R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"/>)"
        R"(<w:style w:type="paragraph" w:styleId="Tight"><w:basedOn w:val="Normal"/><w:pPr>)"
        R"(<w:spacing w:before="120"/><w:contextualSpacing/></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Other"><w:basedOn w:val="Tight"/></w:style>)";
    auto tight = [](std::string_view text, std::string_view own = "") {
        return "<w:p><w:pPr><w:pStyle w:val=\"Tight\"/>" + std::string(own) + "</w:pPr>" +
               run(t(text)) + "</w:p>";
    };
    const std::string body = para("a") + tight("b") + tight("c") + tight("d") + para("e") +
                             tight("f", R"(<w:contextualSpacing w:val="0"/>)") + tight("g") +
                             styled_para("Other", run(t("h"))) +
                             R"(<w:p><w:pPr><w:contextualSpacing/></w:pPr>)" + run(t("i")) +
                             "</w:p>" + para("j");
    const auto ir = convert_styled(body, styles);
    const auto& e = elements(ir);
    struct Want {
        const char* text;
        uint32_t before, after;
    };
    // Each paragraph decides for itself. "f" has the setting off and keeps 120 and 200, while "g"
    // after it still drops its space above. Other is based on Tight and inherits the setting, but
    // it is another style, so "g" and "h" keep the space between them. "i" and "j" name no style
    // and so share the default one; only "i" has the setting, so "j" keeps its 40.
    const Want wants[] = {
        {"a", 40, 200},  {"b", 120, 0}, {"c", 0, 0},     {"d", 0, 200}, {"e", 40, 200},
        {"f", 120, 200}, {"g", 0, 200}, {"h", 120, 200}, {"i", 40, 0},  {"j", 40, 200},
    };
    ASSERT_EQ(e.size(), std::size(wants));
    for (size_t k = 0; k < e.size(); ++k) {
        SCOPED_TRACE(wants[k].text);
        const IrParagraph* p = e[k].get<IrParagraph>();
        ASSERT_TRUE(p);
        EXPECT_EQ(text_of(e[k]), wants[k].text);
        EXPECT_EQ(p->space_before_twips, wants[k].before);
        EXPECT_EQ(p->space_after_twips, wants[k].after);
    }
}

// A table's first cell's text stands where its indent puts it: the indent itself (its own, else
// its style's) where the settings name Word 2010 or earlier, or no version; the indent and that
// cell's left margin (its own, else the table's, else Word's default) from Word 2013 on, which
// measures the indent to the table's edge.
TEST(DocxToIr, TableIndentsPlaceTheFirstCellsText) {
    struct Case {
        std::optional<int> mode;
        std::string table_pr, first_tc_pr;
        std::optional<int32_t> indent;
    };
    const std::string ind = R"(<w:tblInd w:w="360" w:type="dxa"/>)";
    const std::string mar = R"(<w:tblCellMar><w:left w:w="200" w:type="dxa"/></w:tblCellMar>)";
    const std::string own = R"(<w:tcMar><w:left w:w="50" w:type="dxa"/></w:tcMar>)";
    // With mode 15 the margin is added: 0 + 108 by default, 360 + 200 from the table, and 100 from
    // the style + 50 from the cell, whose own margin beats the table's 200. With mode 14 the
    // cell's margin of 50 changes nothing and the indent stays 360. Without a mode and an indent
    // the result is unset, not 0.
    const Case cases[] = {
        {std::nullopt, "", "", std::nullopt},
        {std::nullopt, ind, "", 360},
        {14, ind, own, 360},
        {15, "", "", 108},
        {15, ind + mar, "", 560},
        {15, R"(<w:tblStyle w:val="Indented"/>)" + mar, own, 150},
    };
    const std::string styles =
        R"(<w:style w:type="table" w:styleId="Indented"><w:tblPr><w:tblInd w:w="100" )"
        R"(w:type="dxa"/></w:tblPr></w:style>)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table_pr + c.first_tc_pr + std::to_string(c.mode.value_or(0)));
        const std::string body = "<w:tbl><w:tblPr>" + c.table_pr +
                                 "</w:tblPr><w:tr><w:tc><w:tcPr>" + c.first_tc_pr + "</w:tcPr>" +
                                 para("a") + "</w:tc><w:tc>" + para("b") + "</w:tc></w:tr></w:tbl>";
        DocxPackage pkg(document_xml(body));
        pkg.rel("rIdS", "styles", "styles.xml")
            .part("word/styles.xml", kStylesOpen + styles + "</w:styles>");
        // The settings part is written only when a mode is given, so the cases without one have no
        // settings at all, rather than settings without a version.
        if (c.mode)
            pkg.rel("rIdT", "settings", "settings.xml")
                .part(
                    "word/settings.xml",
                    R"(<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                    R"(<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="u" w:val=")" +
                        std::to_string(*c.mode) + R"("/></w:compat></w:settings>)");
        const auto ir = convert(pkg);
        const IrTable* t = elements(ir).at(0).get<IrTable>();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->indent_left_twips, c.indent);
    }
}

// A paragraph runs right to left by its own w:bidi, else its style chain's, else the document
// defaults'; its "left" and "right" name where its lines start and end, so its alignment comes
// out as the side it prints on.
TEST(DocxToIr, ParagraphDirectionComesThroughTheStyleChainAndTurnsItsSides) {
    const std::string styles =
        R"(<w:style w:type="paragraph" w:styleId="Rtl"><w:pPr><w:bidi/></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:pPr><w:outlineLvl w:val="0"/>)"
        R"(<w:bidi/></w:pPr></w:style>)";
    // Takes the complete paragraph properties, so a case can combine a style, a direction and an
    // alignment. In the last case the style switches right-to-left on and the paragraph's own
    // value of 0 switches it off again.
    auto with = [](std::string_view ppr, std::string_view text) {
        return "<w:p><w:pPr>" + std::string(ppr) + "</w:pPr>" + run(t(text)) + "</w:p>";
    };
    struct Case {
        std::string body;
        bool right_to_left;
        std::optional<Alignment> alignment;
    };
    // With right-to-left text, "left" means the side where lines start, which is the right-hand
    // one, and that default is left unset. "right" and "end" both mean the far side and come out
    // as Left. Centre has no side to turn, and without the direction "right" stays Right.
    const Case cases[] = {
        {para("plain"), false, std::nullopt},
        {with("<w:bidi/>", "own"), true, std::nullopt},
        {with("<w:bidi/><w:jc w:val=\"left\"/>", "start"), true, std::nullopt},
        {with("<w:bidi/><w:jc w:val=\"right\"/>", "end"), true, Alignment::Left},
        {with("<w:bidi/><w:jc w:val=\"end\"/>", "end"), true, Alignment::Left},
        {with("<w:bidi/><w:jc w:val=\"center\"/>", "middle"), true, Alignment::Center},
        {with("<w:jc w:val=\"right\"/>", "right"), false, Alignment::Right},
        {styled_para("Rtl", run(t("styled"))), true, std::nullopt},
        {with("<w:pStyle w:val=\"Rtl\"/><w:bidi w:val=\"0\"/>", "undone"), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto ir = convert_styled(c.body, styles);
        ASSERT_EQ(elements(ir).size(), 1u);
        const auto* p = elements(ir)[0].get<IrParagraph>();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->right_to_left, c.right_to_left);
        EXPECT_EQ(p->alignment, c.alignment);
    }
    // Checked outside the loop because the outline level makes it an IrHeading, while the loop
    // expects a paragraph. The direction comes from the heading's style and is kept on the heading
    // as well.
    const auto heading = convert_styled(styled_para("Heading1", run(t("head"))), styles);
    ASSERT_TRUE(elements(heading).at(0).get<IrHeading>());
    EXPECT_TRUE(elements(heading)[0].get<IrHeading>()->right_to_left);
}
