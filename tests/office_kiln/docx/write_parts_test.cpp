// The XML parts of the DOCX writer: document frame and section properties, styles, numbering,
// core properties, font table, headers, footers and notes.
#include "docx/write_parts.hpp"

#include <gtest/gtest.h>

#include "write_fixture.hpp"

using namespace docx_write_test;

namespace {

// Counts the places where the needle starts. The search resumes one character after the last hit,
// so overlapping hits count too: "aa" occurs twice in "aaa". Callers tell elements apart by what
// follows the name: "<w:num " with its space matches neither <w:numFmt nor <w:numbering.
size_t count(std::string_view hay, std::string_view needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// The id counter starts at 0 on each call and is dropped afterwards, so two calls within one test
// do not affect each other.
std::string document(const DocxWriter& w, const std::optional<DocxSectionContext>& ctx,
                     bool images = false, bool shapes = false) {
    uint32_t ids = 0;
    return write_document_xml(w, {}, ctx, images, shapes, ids);
}

// Compares the whole part as one string with both flags off, then checks order and presence with
// both on. In the first half a changed indent, attribute order or element order in the writer is
// enough to fail.
TEST(DocxWriteParts, StylesWithoutListsAndNotes) {
    std::vector<std::string_view> ls = {
        kDeclaration,
        R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)",
        R"(  <w:style w:type="paragraph" w:styleId="Normal">)", R"(    <w:name w:val="Normal"/>)",
        "  </w:style>"};
    std::vector<std::string> headings;
    // Both tables are indexed by n - 1. Sizes are in half-points, the unit of w:sz, so 56 for
    // level 1 is 28 pt and 22 for level 6 is 11 pt.
    const char* sizes[] = {"56", "44", "32", "28", "24", "22"};
    const char* colours[] = {"2F5496", "2F5496", "1F3864", "2F5496", "2F5496", "1F3864"};
    std::string expected;
    for (auto l : ls) expected += std::string(l) + "\n";
    // w:outlineLvl counts from 0, so Heading3 gets level 2. Levels 4 and 6 are the two with an
    // italic element, which goes between bold and colour.
    for (int n = 1; n <= 6; ++n) {
        expected += "  <w:style w:type=\"paragraph\" w:styleId=\"Heading" + std::to_string(n) +
                    "\">\n    <w:name w:val=\"heading " + std::to_string(n) +
                    "\"/>\n    <w:basedOn w:val=\"Normal\"/>\n    <w:pPr>\n      <w:spacing "
                    "w:before=\"240\" w:after=\"120\"/>\n      <w:outlineLvl w:val=\"" +
                    std::to_string(n - 1) + "\"/>\n    </w:pPr>\n    <w:rPr>\n      <w:b/>\n" +
                    (n == 4 || n == 6 ? "      <w:i/>\n" : "") + "      <w:color w:val=\"" +
                    colours[n - 1] + "\"/>\n      <w:sz w:val=\"" + sizes[n - 1] +
                    "\"/>\n      <w:szCs w:val=\"" + sizes[n - 1] +
                    "\"/>\n    </w:rPr>\n  </w:style>\n";
    }
    expected +=
        lines({R"(  <w:style w:type="paragraph" w:styleId="Code">)",
               R"(    <w:name w:val="Code"/>)", "    <w:pPr>",
               R"(      <w:shd w:val="clear" w:fill="F0F0F0" w:color="auto"/>)", "    </w:pPr>",
               "    <w:rPr>", R"(      <w:rFonts w:ascii="Courier New" w:hAnsi="Courier New"/>)",
               R"(      <w:sz w:val="20"/>)", "    </w:rPr>", "  </w:style>", "</w:styles>"});
    EXPECT_EQ(write_docx_styles_xml(false, false), expected);

    const std::string both = write_docx_styles_xml(true, true);
    // Positions stand for order. A missing style gives npos, the largest size_t, so foot < end
    // would hold even without the endnote style; the check of its name at the end covers that
    // case.
    const size_t list = both.find(R"(w:styleId="ListParagraph">)");
    const size_t code = both.find(R"(w:styleId="Code">)");
    const size_t foot = both.find(R"(<w:style w:type="character" w:styleId="FootnoteReference">)");
    const size_t end = both.find(R"(<w:style w:type="character" w:styleId="EndnoteReference">)");
    ASSERT_NE(list, std::string::npos);
    EXPECT_LT(list, code);
    EXPECT_LT(code, foot);
    EXPECT_LT(foot, end);
    EXPECT_NE(both.find("<w:name w:val=\"List Paragraph\"/>\n  </w:style>"), std::string::npos);
    EXPECT_NE(both.find("<w:name w:val=\"endnote reference\"/>\n  </w:style>"), std::string::npos);
}

TEST(DocxWriteParts, NumberingWithStartOverride) {
    DocxWriter w;
    DocxList list;
    // Ids 1 and 2 belong to the default lists, so this one takes 3. It has no items: standing
    // among the blocks is enough to be defined.
    list.num_id = 3;
    list.ordered = true;
    list.start_override = 5;
    w.blocks.push_back(make_block(list));
    const std::string xml = write_numbering_xml(w);
    // The two default lists and the list's own, each defining all nine levels a paragraph can
    // name, abstract numberings before the instances.
    EXPECT_EQ(count(xml, "<w:abstractNum "), 3u);
    // Three definitions of nine levels give 27. The space in the needle keeps <w:lvlText and
    // <w:lvlOverride out of the count.
    EXPECT_EQ(count(xml, "<w:lvl "), 27u);
    EXPECT_LT(xml.rfind("<w:abstractNum "), xml.find("<w:num "));
    // Each fragment pins a rule. Instance n points at definition n - 1, so numId 3 uses 2. Level i
    // is indented by 720 * i twips: 720 at level 1, 5760 at level 8. The placeholder is one above
    // the level, %9 at level 8. The start of 5 leaves the definition's level 0 at 1 and goes into
    // an override in the instance.
    for (const auto* want :
         {"  <w:abstractNum w:abstractNumId=\"0\">\n    <w:lvl w:ilvl=\"0\">\n      <w:start "
          "w:val=\"1\"/>\n      <w:numFmt w:val=\"bullet\"/>\n      <w:lvlText "
          "w:val=\"\u2022\"/>\n    </w:lvl>\n    <w:lvl w:ilvl=\"1\">\n      <w:start "
          "w:val=\"1\"/>\n      <w:numFmt w:val=\"bullet\"/>\n      <w:lvlText "
          "w:val=\"\u25E6\"/>\n      <w:pPr>\n        <w:ind w:left=\"720\"/>",
          "  <w:abstractNum w:abstractNumId=\"2\">\n    <w:lvl w:ilvl=\"0\">\n      <w:start "
          "w:val=\"1\"/>\n      <w:numFmt w:val=\"decimal\"/>\n      <w:lvlText "
          "w:val=\"%1.\"/>\n    </w:lvl>\n    <w:lvl w:ilvl=\"1\">\n      <w:start "
          "w:val=\"1\"/>\n      <w:numFmt w:val=\"lowerLetter\"/>\n      <w:lvlText "
          "w:val=\"%2.\"/>",
          "<w:lvl w:ilvl=\"8\">\n      <w:start w:val=\"1\"/>\n      <w:numFmt "
          "w:val=\"lowerRoman\"/>\n      <w:lvlText w:val=\"%9.\"/>\n      <w:pPr>\n        "
          "<w:ind w:left=\"5760\"/>",
          "  <w:num w:numId=\"1\">\n    <w:abstractNumId w:val=\"0\"/>\n  </w:num>\n  <w:num "
          "w:numId=\"2\">\n    <w:abstractNumId w:val=\"1\"/>\n  </w:num>\n  <w:num "
          "w:numId=\"3\">\n    <w:abstractNumId w:val=\"2\"/>\n    <w:lvlOverride "
          "w:ilvl=\"0\">\n      <w:startOverride w:val=\"5\"/>\n    </w:lvlOverride>\n  "
          "</w:num>\n</w:numbering>"})
        EXPECT_NE(xml.find(want), std::string::npos) << want << "\nin\n" << xml;
}

// The lists sit in three places: id 4 in a table cell, id 5 inside an item of that list, id 6 in a
// header. A collector that looked at the top-level blocks alone would find none of them, since the
// body holds just a table.
TEST(DocxWriteParts, ListsInCellsHeadersAndItemsAreDefinedOnce) {
    DocxWriter w;
    DocxList nested;
    nested.num_id = 5;
    nested.level = 1;
    DocxList outer;
    outer.num_id = 4;
    outer.items = {{make_block(nested)}};
    DocxTableSpec t;
    t.rows.emplace_back();
    t.rows[0].cells.emplace_back();
    t.rows[0].cells[0].blocks.push_back(make_block(outer));
    w.blocks.push_back(make_block(t));
    DocxList in_header;
    in_header.num_id = 6;
    w.headers_footers.push_back(
        DocxHeaderFooter{HeaderFooterKind::DefaultHeader, {make_block(in_header)}, std::nullopt});
    EXPECT_TRUE(w.needs_numbering());
    const std::string xml = write_numbering_xml(w);
    for (int id : {1, 2, 4, 5, 6})
        EXPECT_EQ(count(xml, "<w:num w:numId=\"" + std::to_string(id) + "\">"), 1u) << id;
    // Two defaults plus ids 4, 5 and 6 make five. The unused id 3 gets no definition, so a gap in
    // the ids stays a gap.
    EXPECT_EQ(count(xml, "<w:abstractNum "), 5u);
}

TEST(DocxWriteParts, NumberingFormatsOfListStyles) {
    struct Case {
        uint8_t style;
        bool ordered;
        std::string_view fmt, text;
    };
    // An explicit style wins over the ordered flag: 0 gives a bullet although ordered is true, and
    // 1 to 5 give numbers although it is false. For 255 and the unknown 42 the flag decides, so
    // 255 is decimal when ordered and a bullet when not.
    const Case cases[] = {{0, true, "bullet", "\u2022"},    {1, false, "decimal", "%1."},
                          {2, false, "lowerRoman", "%1."},  {3, false, "upperRoman", "%1."},
                          {4, false, "lowerLetter", "%1."}, {5, false, "upperLetter", "%1."},
                          {6, false, "bullet", "\u2013"},   {7, false, "bullet", "\u25AA"},
                          {8, false, "bullet", "\u25CB"},   {255, true, "decimal", "%1."},
                          {255, false, "bullet", "\u2022"}, {42, true, "decimal", "%1."}};
    for (const Case& c : cases) {
        DocxWriter w;
        DocxList list;
        list.num_id = 7;
        list.list_style = c.style;
        list.ordered = c.ordered;
        w.blocks.push_back(make_block(list));
        const std::string xml = write_numbering_xml(w);
        // The definition id follows from the list id, 7 - 1 = 6. It is not a running index, which
        // would be 2 after the two defaults.
        const std::string want = "<w:abstractNum w:abstractNumId=\"6\">\n    <w:lvl "
                                 "w:ilvl=\"0\">\n      <w:start w:val=\"1\"/>\n"
                                 "      <w:numFmt w:val=\"" +
                                 std::string(c.fmt) + "\"/>\n      <w:lvlText w:val=\"" +
                                 std::string(c.text) + "\"/>";
        EXPECT_NE(xml.find(want), std::string::npos) << int(c.style);
        EXPECT_LT(xml.rfind("<w:abstractNum "), xml.find("<w:num "));
    }
}

// Without a section context the body ends with no sectPr at all. A text-only document declares
// just w and r; shapes add wp, a, pic and wps, while images add pic but not wps.
TEST(DocxWriteParts, DocumentWithoutContext) {
    DocxWriter w;
    EXPECT_EQ(
        document(w, std::nullopt),
        lines(
            {kDeclaration,
             R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)",
             "  <w:body>", "  </w:body>", "</w:document>"}));
    const std::string shapes = document(w, std::nullopt, false, true);
    EXPECT_NE(
        shapes.find(
            R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)"),
        std::string::npos);
    const std::string images = document(w, std::nullopt, true, false);
    EXPECT_NE(images.find("xmlns:pic"), std::string::npos);
    EXPECT_EQ(images.find("xmlns:wps"), std::string::npos);
}

// The expected tail has the children of sectPr in the order the WordprocessingML schema fixes:
// references, footnotePr, type, page size, margins, columns, title page. A new property has to go
// in at its schema place, or a validating reader rejects the part.
TEST(DocxWriteParts, ClosingSectionProperties) {
    DocxWriter w;
    w.blocks.push_back(para("x"));
    DocxSectionContext ctx;
    // The kind decides both the element and its type: EvenFooter becomes a footerReference of type
    // even. References come out in the order given here, not grouped into headers and footers.
    ctx.header_footer_refs = {{HeaderFooterKind::DefaultHeader, "rId3"},
                              {HeaderFooterKind::EvenFooter, "rId4"},
                              {HeaderFooterKind::FirstHeader, "rId5"}};
    ctx.footnotes_rel_id = "rId6";
    ctx.break_type = SectionBreakType::OddPage;
    PageSetup page;
    // Width and height are written as given, already swapped for landscape; the flag adds w:orient
    // and swaps nothing. The margins expected below are the defaults of PageSetup, as none is set
    // here.
    page.width_twips = 16838;
    page.height_twips = 11906;
    page.landscape = true;
    ctx.page_setup = page;
    SectionColumns cols;
    cols.count = 2;
    cols.space_twips = 500;
    cols.separator = true;
    ctx.columns = cols;
    const std::string xml = document(w, ctx);
    EXPECT_TRUE(xml.ends_with(lines({
        "    <w:sectPr>",
        R"(      <w:headerReference w:type="default" r:id="rId3"/>)",
        R"(      <w:footerReference w:type="even" r:id="rId4"/>)",
        R"(      <w:headerReference w:type="first" r:id="rId5"/>)",
        "      <w:footnotePr/>",
        R"(      <w:type w:val="oddPage"/>)",
        R"(      <w:pgSz w:w="16838" w:h="11906" w:orient="landscape"/>)",
        R"(      <w:pgMar w:top="1440" w:bottom="1440" w:left="1800" w:right="1800" w:header="720" w:footer="720"/>)",
        R"(      <w:cols w:num="2" w:space="500" w:sep="1"/>)",
        // A first-page header shows only in a section with a title page.
        "      <w:titlePg/>",
        "    </w:sectPr>",
        "  </w:body>",
        "</w:document>",
    }))) << xml;

    struct Case {
        SectionBreakType type;
        std::string_view element;
    };
    // Continuous leaves the closing section without a w:type element, whereas an inline break of
    // the same type does write one, as InlineSectionBreaksAndColumns expects.
    const Case cases[] = {{SectionBreakType::Continuous, ""},
                          {SectionBreakType::NextPage, R"(<w:type w:val="nextPage"/>)"},
                          {SectionBreakType::EvenPage, R"(<w:type w:val="evenPage"/>)"}};
    for (const Case& c : cases) {
        DocxSectionContext plain;
        plain.break_type = c.type;
        const std::string doc = document(w, plain);
        if (c.element.empty())
            EXPECT_NE(doc.find("<w:sectPr>\n    </w:sectPr>"), std::string::npos);
        else
            EXPECT_NE(doc.find("<w:sectPr>\n      " + std::string(c.element) + "\n    </w:sectPr>"),
                      std::string::npos);
    }
}

TEST(DocxWriteParts, InlineSectionBreaksAndColumns) {
    DocxWriter w;
    DocxSectionBreak first;
    first.break_type = SectionBreakType::Continuous;
    SectionColumns two;
    two.count = 2;
    first.columns = two;
    DocxSectionBreak second;
    second.break_type = SectionBreakType::NextPage;
    SectionColumns widths;
    widths.count = 2;
    // Explicit widths turn w:cols into a parent with one w:col per column. Each gets a space of
    // 720 although none is set here, while the first break, with a count alone, writes no spacing.
    widths.column_widths_twips = {4000, 5000};
    second.columns = widths;
    PageSetup portrait;
    second.page_setup = portrait;
    DocxSectionBreak last;
    last.break_type = SectionBreakType::EvenPage;
    // A break stands after the content of the section it ends, so "a" belongs to the two-column
    // section and "b" to the one with explicit widths.
    w.blocks = {para("a"),          make_block(first), para("b"),
                make_block(second), para("c"),         make_block(last)};
    const std::string xml = document(w, std::nullopt);
    // An inline break becomes a paragraph of its own, with no runs, whose pPr holds the sectPr.
    EXPECT_NE(xml.find(lines({"    <w:p>", "      <w:pPr>", "        <w:sectPr>",
                              R"(          <w:type w:val="continuous"/>)",
                              R"(          <w:cols w:num="2"/>)", "        </w:sectPr>",
                              "      </w:pPr>", "    </w:p>"})),
              std::string::npos);
    // The default page is 12240 by 15840 twips, 8.5 by 11 inches at 1440 to the inch, and a
    // portrait page gets no w:orient.
    EXPECT_NE(
        xml.find(lines(
            {R"(          <w:type w:val="nextPage"/>)",
             R"(          <w:pgSz w:w="12240" w:h="15840"/>)",
             R"(          <w:pgMar w:top="1440" w:bottom="1440" w:left="1800" w:right="1800" w:header="720" w:footer="720"/>)",
             R"(          <w:cols w:num="2">)", R"(            <w:col w:w="4000" w:space="720"/>)",
             R"(            <w:col w:w="5000" w:space="720"/>)", "          </w:cols>"})),
        std::string::npos);
    // The last break is not written inline; without a context nothing closes the body.
    EXPECT_EQ(count(xml, "<w:sectPr>"), 2u);
    EXPECT_EQ(xml.find("evenPage"), std::string::npos);
}

TEST(DocxWriteParts, CorePropertiesAndFontTable) {
    DocxCoreProperties p;
    p.title = "A & B";
    // An empty creator is still a set value and gives an empty element; a property that is not
    // assigned gives none.
    p.creator = "";
    p.keywords = "x, y";
    p.modified = "2024-01-02T03:04:05Z";
    EXPECT_EQ(
        write_core_properties_xml(p),
        lines(
            {kDeclaration,
             R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)",
             "  <dc:title>A &amp; B</dc:title>", "  <dc:creator></dc:creator>",
             "  <cp:keywords>x, y</cp:keywords>",
             R"(  <dcterms:modified xsi:type="dcterms:W3CDTF">2024-01-02T03:04:05Z</dcterms:modified>)",
             "</cp:coreProperties>"}));
    const DocxFontTableEntry fonts[] = {
        {"Times New Roman", "rId1", "{00112233-4455-6677-8899-AABBCCDDEEFF}"}};
    EXPECT_EQ(
        write_font_table_xml(fonts),
        lines(
            {kDeclaration,
             R"(<w:fonts xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)",
             R"(  <w:font w:name="Times New Roman">)",
             R"(    <w:embedRegular r:id="rId1" w:fontKey="{00112233-4455-6677-8899-AABBCCDDEEFF}"/>)",
             "  </w:font>", "</w:fonts>"}));
}

TEST(DocxWriteParts, HeadersFootersAndNotes) {
    uint32_t ids = 0;
    // A footer without blocks still gets one empty paragraph, because the format requires block
    // content there.
    EXPECT_EQ(
        write_header_footer_xml({}, {}, false, ids),
        lines(
            {kDeclaration,
             R"(<w:ftr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)",
             "  <w:p></w:p>", "</w:ftr>"}));
    const std::string header = write_header_footer_xml({para("{PAGE}")}, {}, true, ids);
    EXPECT_TRUE(header.starts_with(std::string(kDeclaration) + "\n<w:hdr xmlns:w="));
    EXPECT_NE(header.find("> PAGE </w:instrText>"), std::string::npos);

    // Ids 3 and 1 show that notes keep the order given and are not sorted. The second note has no
    // blocks and so gets the filler paragraph.
    std::vector<DocxNote> notes(2);
    notes[0].id = 3;
    notes[0].blocks.push_back(para("three"));
    notes[1].id = 1;
    const std::string xml = write_endnotes_xml(notes, {}, ids);
    EXPECT_EQ(
        xml,
        lines(
            {kDeclaration,
             R"(<w:endnotes xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)",
             R"(  <w:endnote w:id="3">)", "    <w:p>", "      <w:r>", "        <w:t>three</w:t>",
             "      </w:r>", "    </w:p>", "  </w:endnote>", R"(  <w:endnote w:id="1">)",
             "    <w:p></w:p>", "  </w:endnote>", "</w:endnotes>"}));
    EXPECT_EQ(count(write_footnotes_xml(notes, {}, ids), "<w:footnote w:id="), 2u);
    // Notes with plain text declare w alone, whereas a header or footer declares r even when it is
    // empty.
    EXPECT_EQ(count(xml, "xmlns:"), 1u);
}

TEST(DocxWriteParts, DrawingsInHeadersAndNotesDeclareTheirNamespaces) {
    // The counter is raised before use, so the text box gets 11 and the image in the next part
    // gets 12. Handing the same variable to each writer keeps drawing ids distinct across parts; a
    // fresh counter per part would repeat them.
    uint32_t ids = 10;
    DocxTextBox box;
    box.content.push_back(para("boxed"));
    const std::string header = write_header_footer_xml({make_block(box)}, {}, true, ids);
    EXPECT_NE(header.find(" xmlns:wps="), std::string::npos);
    EXPECT_NE(header.find(R"(<wp:docPr id="11" name="TextBox11"/>)"), std::string::npos);
    EXPECT_EQ(ids, 11u);

    DocxMediaRef ref;
    ref.rel_id = "rId1";
    std::vector<DocxNote> notes(1);
    // The 0 is an index into the media references passed below, not a relationship id. The span
    // covers one reference, so 0 is the sole valid index.
    notes[0].blocks.push_back(make_block(DocxImageBlock{0}));
    const std::string foot = write_footnotes_xml(notes, std::span(&ref, 1), ids);
    // A picture reaches its data through a relationship id, hence r here, which notes with plain
    // text do without.
    EXPECT_NE(foot.find(" xmlns:r="), std::string::npos);
    EXPECT_NE(foot.find(" xmlns:pic="), std::string::npos);
    EXPECT_EQ(foot.find(" xmlns:wps="), std::string::npos);
    EXPECT_NE(foot.find(R"(<wp:docPr id="12" name="Image12"/>)"), std::string::npos);
}

} // namespace
