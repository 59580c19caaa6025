// Body blocks of the DOCX writer: breaks, code blocks, lists, text tables, full tables with
// spans, merges, borders and shading, pictures, text boxes, drawing ids and the nesting bound.
#include "docx/write_blocks.hpp"

#include <gtest/gtest.h>

#include "docx/write_drawing.hpp"
#include "support/lane_stack.hpp"
#include "write_fixture.hpp"

using namespace docx_write_test;

namespace {

// Each call starts a new drawing id counter, so the first drawing in the result has id 1. Tests
// that need ids to run on from block to block call write_block themselves with one shared counter.
std::string block_xml(const DocxBlock& b, std::span<const DocxMediaRef> media = {}) {
    uint32_t ids = 0;
    return fragment([&](PartXml& w) { write_block(w, b, media, ids); });
}

// Counts plain text matches, stepping one character at a time. Needles for elements should include
// the closing bracket: "<w:tbl>" does not match w:tblPr or w:tblGrid, while "<w:tbl" would count
// those as well.
size_t count(std::string_view hay, std::string_view needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

TEST(DocxWriteBlocks, BreaksAndSectionBreaks) {
    EXPECT_EQ(block_xml(make_block(DocxPageBreak{})),
              lines({"<w:p>", "  <w:r>", R"(    <w:br w:type="page"/>)", "  </w:r>", "</w:p>"}));
    EXPECT_EQ(block_xml(make_block(DocxColumnBreak{})),
              lines({"<w:p>", "  <w:r>", R"(    <w:br w:type="column"/>)", "  </w:r>", "</w:p>"}));
    // A section break puts nothing into the body when written as a block, not even an empty
    // paragraph.
    EXPECT_EQ(block_xml(make_block(DocxSectionBreak{})), "");
}

TEST(DocxWriteBlocks, CodeBlockLines) {
    struct Case {
        std::string code;
        std::vector<std::string_view> lines;
    };
    // A newline ends a line and does not start another, so "a\r\nb\n" has two lines and "\n" has
    // one empty line, while empty code has none. The carriage return is dropped only in front of a
    // newline; alone, as in "a\rb", it stays in the line.
    const Case cases[] = {
        {"a\r\nb\n", {"a", "b"}}, {"a\n\nb", {"a", "", "b"}}, {"\n", {""}}, {"", {}},
        {"a\rb", {"a\rb"}},       {"last", {"last"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_code_lines(c.code), c.lines) << c.code;

    // The head stops after the paragraph properties, leaving w:p open. lines() adds no newline at
    // the end, so the expectations below put one in before they continue.
    const std::string head =
        lines({"<w:p>", "  <w:pPr>", R"(    <w:pStyle w:val="Code"/>)", "  </w:pPr>"});
    EXPECT_EQ(block_xml(make_block(DocxCodeBlock{""})), head + "\n</w:p>");
    // The break is a run of its own between the two lines. The double blank in the first line
    // needs xml:space="preserve", or a reader may collapse it. {PAGE} is turned into a field even
    // inside code, written as three runs: begin, instruction, end.
    EXPECT_EQ(
        block_xml(make_block(DocxCodeBlock{"x  = 1\r\n{PAGE}"})),
        head + "\n" +
            lines({"  <w:r>", R"(    <w:t xml:space="preserve">x  = 1</w:t>)", "  </w:r>",
                   "  <w:r>", "    <w:br/>", "  </w:r>", "  <w:r>",
                   R"(    <w:fldChar w:fldCharType="begin"/>)", "  </w:r>", "  <w:r>",
                   R"(    <w:instrText xml:space="preserve"> PAGE </w:instrText>)", "  </w:r>",
                   "  <w:r>", R"(    <w:fldChar w:fldCharType="end"/>)", "  </w:r>", "</w:p>"}));
}

TEST(DocxWriteBlocks, ListNumbersTheFirstParagraphOfEachItem) {
    DocxList list;
    list.num_id = 5;
    list.level = 1;
    DocxFormattedParagraph first;
    // The style and numbering set here are there to be overridden: the output has ListParagraph,
    // and the list's own id 5 and level 1 in place of 9 and 9. keep_next has no counterpart in the
    // list and must survive.
    first.style = "Heading1";
    first.numbering = DocxParagraphNumbering{9, 9};
    first.keep_next = true;
    first.runs.push_back(DocxTextRun::plain("one"));
    DocxFormattedParagraph second;
    // Later paragraphs of an item keep their own style and get no number, so the item still shows
    // a single marker.
    second.style = "Quote";
    second.runs.push_back(DocxTextRun::plain("two"));
    list.items.push_back({make_block(first), make_block(second)});
    // An item starting with a table: nothing of it is numbered.
    DocxTableSpec table;
    table.rows.push_back(DocxRowSpec{});
    list.items.push_back({make_block(table), para("after table")});
    const std::string xml = block_xml(make_block(list));
    // Compares everything up to the first run, so the last expected piece is the two blanks that
    // indent w:r. The order inside w:pPr is checked too: style, keepNext, then numPr.
    EXPECT_EQ(xml.substr(0, xml.find("<w:r>")),
              lines({"<w:p>", "  <w:pPr>", R"(    <w:pStyle w:val="ListParagraph"/>)",
                     "    <w:keepNext/>", "    <w:numPr>", R"(      <w:ilvl w:val="1"/>)",
                     R"(      <w:numId w:val="5"/>)", "    </w:numPr>", "  </w:pPr>", "  "}));
    EXPECT_NE(xml.find(R"(<w:pStyle w:val="Quote"/>)"), std::string::npos);
    // Counted over both items. One match in all means that neither the "Quote" paragraph nor the
    // one after the table was numbered.
    EXPECT_EQ(count(xml, "<w:numPr>"), 1u);
    EXPECT_EQ(count(xml, "ListParagraph"), 1u);
    EXPECT_EQ(count(xml, "<w:tbl>"), 1u);
}

TEST(DocxWriteBlocks, TextTableGetsTheGridAndCellsItNeeds) {
    // The schema requires table properties and a grid, and a row needs a cell: an empty row
    // gets one empty cell.
    DocxTextTable t;
    // The first row asks for two columns, and the default text width of 8640 shared between them
    // gives 4320 each. The second row gets one cell and not two: it is made valid, but not filled
    // up to the grid.
    t.rows = {{"a", "b"}, {}};
    EXPECT_EQ(block_xml(make_block(t)), lines({"<w:tbl>",
                                               "  <w:tblPr>",
                                               R"(    <w:tblW w:w="0" w:type="auto"/>)",
                                               "  </w:tblPr>",
                                               "  <w:tblGrid>",
                                               R"(    <w:gridCol w:w="4320"/>)",
                                               R"(    <w:gridCol w:w="4320"/>)",
                                               "  </w:tblGrid>",
                                               "  <w:tr>",
                                               "    <w:tc>",
                                               "      <w:p>",
                                               "        <w:r>",
                                               "          <w:t>a</w:t>",
                                               "        </w:r>",
                                               "      </w:p>",
                                               "    </w:tc>",
                                               "    <w:tc>",
                                               "      <w:p>",
                                               "        <w:r>",
                                               "          <w:t>b</w:t>",
                                               "        </w:r>",
                                               "      </w:p>",
                                               "    </w:tc>",
                                               "  </w:tr>",
                                               "  <w:tr>",
                                               "    <w:tc>",
                                               "      <w:p/>",
                                               "    </w:tc>",
                                               "  </w:tr>",
                                               "</w:tbl>"}));
    // With no rows there is nothing to draw, so the table is left out altogether instead of being
    // written with an empty grid.
    EXPECT_EQ(block_xml(make_block(DocxTextTable{})), "");
}

// Fills in table, row and cell properties together and compares the whole output as text, so a
// moved element fails the test. WordprocessingML fixes the order of these children. The fields are
// set in another order than they are written, for example vertical_align before margins, so the
// order seen below comes from the writer.
TEST(DocxWriteBlocks, TablePropertiesInSchemaOrder) {
    DocxTableSpec t;
    // The caption is not a table property in the output. It becomes a paragraph of its own with
    // the Caption style, placed before w:tbl.
    t.caption = "Figures";
    t.width = 9000;
    t.indent = -120;
    t.alignment = TableAlignment::Center;
    // One value for the whole table, written out for all four sides in w:tblCellMar. The margins
    // of a single cell, set further down, are written side by side and only where a side has a
    // value.
    t.cell_margin = 80;
    t.borders = DocxTableBorders{};
    // The unset space is written as 0 and the colour as six upper-case hex digits. The sides of
    // the table borders that have no value are left out.
    t.borders->inside_h = DocxBorder{BorderStyle::Dashed, 2, std::nullopt, RgbColor{0, 0, 255}};
    t.column_widths = {4000, 5000};
    DocxRowSpec row;
    row.height = 400;
    row.is_header = true;
    // The sense is reversed in the output: w:cantSplit appears when breaks are not allowed, and a
    // row that allows them says nothing.
    row.allow_break = false;
    DocxCellSpec cell;
    cell.blocks.push_back(simple_para("c"));
    cell.width = 4000;
    cell.grid_span = 2;
    // A row span above 1 only marks this cell as the start of a merge, with w:vMerge "restart".
    // The writer adds no cells below it: each covered row must bring its own cell with
    // is_continuation set.
    cell.row_span = 2;
    cell.shading = RgbColor{0xD9, 0xE2, 0xF3};
    cell.borders = DocxTableBorders{};
    // Here the space is given and the colour is not, the reverse of the table border above. A
    // missing colour is written as 000000.
    cell.borders->left = DocxBorder{BorderStyle::Double, 6, 1, std::nullopt};
    cell.vertical_align = CellVerticalAlign::Bottom;
    cell.text_direction = TextDirection::BtLr;
    // The third and fourth members are left and right, as the expected w:tcMar shows with 100 and
    // 200. The first two have no value and produce no element.
    cell.margins = DocxCellMargins{std::nullopt, std::nullopt, 100, 200};
    row.cells.push_back(cell);
    t.rows.push_back(row);
    EXPECT_EQ(block_xml(make_block(t)),
              lines({"<w:p>",
                     "  <w:pPr>",
                     R"(    <w:pStyle w:val="Caption"/>)",
                     "  </w:pPr>",
                     "  <w:r>",
                     "    <w:t>Figures</w:t>",
                     "  </w:r>",
                     "</w:p>",
                     "<w:tbl>",
                     "  <w:tblPr>",
                     R"(    <w:tblW w:w="9000" w:type="dxa"/>)",
                     R"(    <w:jc w:val="center"/>)",
                     R"(    <w:tblInd w:w="-120" w:type="dxa"/>)",
                     "    <w:tblBorders>",
                     R"(      <w:insideH w:val="dashed" w:sz="2" w:space="0" w:color="0000FF"/>)",
                     "    </w:tblBorders>",
                     "    <w:tblCellMar>",
                     R"(      <w:top w:w="80" w:type="dxa"/>)",
                     R"(      <w:left w:w="80" w:type="dxa"/>)",
                     R"(      <w:bottom w:w="80" w:type="dxa"/>)",
                     R"(      <w:right w:w="80" w:type="dxa"/>)",
                     "    </w:tblCellMar>",
                     "  </w:tblPr>",
                     "  <w:tblGrid>",
                     R"(    <w:gridCol w:w="4000"/>)",
                     R"(    <w:gridCol w:w="5000"/>)",
                     "  </w:tblGrid>",
                     "  <w:tr>",
                     "    <w:trPr>",
                     R"(      <w:trHeight w:val="400"/>)",
                     "      <w:tblHeader/>",
                     "      <w:cantSplit/>",
                     "    </w:trPr>",
                     "    <w:tc>",
                     "      <w:tcPr>",
                     R"(        <w:tcW w:w="4000" w:type="dxa"/>)",
                     R"(        <w:gridSpan w:val="2"/>)",
                     R"(        <w:vMerge w:val="restart"/>)",
                     "        <w:tcBorders>",
                     R"(          <w:left w:val="double" w:sz="6" w:space="1" w:color="000000"/>)",
                     "        </w:tcBorders>",
                     R"(        <w:shd w:val="clear" w:fill="D9E2F3" w:color="auto"/>)",
                     "        <w:tcMar>",
                     R"(          <w:left w:w="100" w:type="dxa"/>)",
                     R"(          <w:right w:w="200" w:type="dxa"/>)",
                     "        </w:tcMar>",
                     R"(        <w:textDirection w:val="btLr"/>)",
                     R"(        <w:vAlign w:val="bottom"/>)",
                     "      </w:tcPr>",
                     "      <w:p>",
                     "        <w:r>",
                     "          <w:t>c</w:t>",
                     "        </w:r>",
                     "      </w:p>",
                     "    </w:tc>",
                     "  </w:tr>",
                     "</w:tbl>"}));
}

TEST(DocxWriteBlocks, TableDefaultsAndCellCases) {
    DocxTableSpec t;
    DocxRowSpec row; // breaks allowed, no height, no header: no w:trPr
    row.cells.emplace_back();
    t.rows.push_back(row);
    // Without widths the grid shares the default text width; an empty cell gets the paragraph
    // every cell must end with.
    EXPECT_EQ(
        block_xml(make_block(t)),
        lines({"<w:tbl>", "  <w:tblPr>", R"(    <w:tblW w:w="0" w:type="auto"/>)", "  </w:tblPr>",
               "  <w:tblGrid>", R"(    <w:gridCol w:w="8640"/>)", "  </w:tblGrid>", "  <w:tr>",
               "    <w:tc>", "      <w:p/>", "    </w:tc>", "  </w:tr>", "</w:tbl>"}));

    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*set)(DocxCellSpec&);
        std::string_view tcpr; // content of w:tcPr; "-" for no w:tcPr at all
    };
    // A w:tcPr is written as soon as one property is set, even when that property adds nothing to
    // it: text_align alone gives an empty element. Borders or margins that are present but have no
    // sides likewise give an empty container.
    const Case cases[] = {
        {"nothing", [](DocxCellSpec&) {}, "-"},
        {"span 0",
         [](DocxCellSpec& c) {
             // A span of 0 is treated like a span of 1, that is, as no merge, so neither gridSpan
             // nor vMerge is written.
             c.grid_span = 0;
             c.row_span = 0;
         },
         "-"},
        {"span 1",
         [](DocxCellSpec& c) {
             c.grid_span = 1;
             c.row_span = 1;
         },
         "-"},
        {"text align only", [](DocxCellSpec& c) { c.text_align = ParagraphJustification::Center; },
         ""},
        {"continuation",
         [](DocxCellSpec& c) {
             // Being a continuation wins over the row span: the result is a bare w:vMerge, which
             // carries on the merge from above, and not a "restart" that would begin a new one.
             c.is_continuation = true;
             c.row_span = 3;
         },
         "\n        <w:vMerge/>"},
        {"empty margins", [](DocxCellSpec& c) { c.margins = DocxCellMargins{}; },
         "\n        <w:tcMar>\n        </w:tcMar>"},
        {"empty borders", [](DocxCellSpec& c) { c.borders = DocxTableBorders{}; },
         "\n        <w:tcBorders>\n        </w:tcBorders>"},
        {"top aligned", [](DocxCellSpec& c) { c.vertical_align = CellVerticalAlign::Top; },
         "\n        <w:vAlign w:val=\"top\"/>"},
    };
    for (const Case& c : cases) {
        DocxCellSpec cell;
        c.set(cell);
        DocxTableSpec one;
        one.rows.emplace_back();
        one.rows[0].cells.push_back(cell);
        const std::string xml = block_xml(make_block(one));
        const size_t tc = xml.find("<w:tc>");
        // Cuts out what lies between the cell's tags. "<w:tc>" is six characters long, so the text
        // starts at tc + 6, and the same 6 comes off the length. The closing bracket in the search
        // keeps w:tcPr from matching.
        const std::string after = xml.substr(tc + 6, xml.find("</w:tc>") - tc - 6);
        if (c.tcpr == "-")
            EXPECT_EQ(after, "\n      <w:p/>\n    ") << c.name;
        else
            EXPECT_EQ(after, "\n      <w:tcPr>" + std::string(c.tcpr) +
                                 "\n      </w:tcPr>\n      <w:p/>\n    ")
                << c.name;
    }
}

// An item for the media list that blocks refer to by index. The size is 952500 by 476250 EMU,
// which at 9525 EMU per pixel (914400 per inch, 96 pixels per inch) is 100 by 50 pixels. Without a
// position the picture is written inline, with one it is anchored.
DocxMediaRef media_ref(uint64_t index, std::string rel, ImagePositioning pos = std::nullopt) {
    DocxMediaRef r;
    r.index = index;
    r.rel_id = std::move(rel);
    r.width_emu = 952500;
    r.height_emu = 476250;
    r.positioning = pos;
    return r;
}

TEST(DocxWritePictures, InlinePictureTree) {
    const DocxMediaRef refs[] = {media_ref(0, "rId2")};
    std::string expected = lines({
        "<w:p>",
        "  <w:r>",
        "    <w:drawing>",
        "      <wp:inline>",
        R"(        <wp:extent cx="952500" cy="476250"/>)",
        R"(        <wp:docPr id="1" name="Image1"/>)",
        "        <a:graphic>",
        R"(          <a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)",
        "            <pic:pic>",
        "              <pic:nvPicPr>",
        R"(                <pic:cNvPr id="1" name="Image1"/>)",
        "                <pic:cNvPicPr/>",
        "              </pic:nvPicPr>",
        "              <pic:blipFill>",
        R"(                <a:blip r:embed="rId2"/>)",
        "                <a:stretch>",
        "                  <a:fillRect/>",
        "                </a:stretch>",
        "              </pic:blipFill>",
        "              <pic:spPr>",
        "                <a:xfrm>",
        R"(                  <a:off x="0" y="0"/>)",
        R"(                  <a:ext cx="952500" cy="476250"/>)",
        "                </a:xfrm>",
        R"(                <a:prstGeom prst="rect">)",
        "                  <a:avLst/>",
        "                </a:prstGeom>",
        "              </pic:spPr>",
        "            </pic:pic>",
        "          </a:graphicData>",
        "        </a:graphic>",
        "      </wp:inline>",
        "    </w:drawing>",
        "  </w:r>",
        "</w:p>",
    });
    // The counter starts at 0 and is raised before use, which gives id 1. The same number appears
    // in wp:docPr, in pic:cNvPr and in both names.
    EXPECT_EQ(block_xml(make_block(DocxImageBlock{0}), refs), expected);
    // An alternative text with a quotation mark goes into descr, escaped.
    EXPECT_EQ(fragment([](PartXml& w) {
                  // Calling the inner function directly means passing the id by hand. With 1 the
                  // tree equals the one above except for the description.
                  write_inline_image(w, "rId2", 952500, 476250, std::string("say \"hi\""), 1);
              }),
              [&] {
                  // find stops at the first match, which is the one in wp:docPr. The name in
                  // pic:cNvPr further down stays unchanged, so the test also requires that the
                  // description is written only once.
                  std::string e = expected;
                  const std::string from = R"(name="Image1"/>)";
                  e.replace(e.find(from), from.size(),
                            R"(name="Image1" descr="say &quot;hi&quot;"/>)");
                  return e;
              }());
}

TEST(DocxWritePictures, FloatingPictureTree) {
    FloatingPosition pos;
    pos.x_emu = -12700;
    pos.y_emu = 25400;
    pos.width_emu = 100;
    pos.height_emu = 50;
    // Different anchors on the two axes show that each goes to its own element: "paragraph" must
    // end up in positionH and "column" in positionV. The offsets differ as well, and the negative
    // one must keep its sign.
    pos.h_anchor = AnchorRelativeTo::Paragraph;
    pos.v_anchor = AnchorRelativeTo::Column;
    // A tight wrap needs an outline. The writer uses the picture's own rectangle, so with a size
    // of 100 by 50 the polygon passes through (0,50), (100,50) and (100,0) and returns to its
    // start.
    pos.text_wrap = TextWrap::Tight;
    pos.allow_overlap = false;
    const std::string xml =
        fragment([&](PartXml& w) { write_anchored_image(w, "rId9", pos, std::nullopt, 3); });
    const std::string head = lines({
        "<w:p>",
        "  <w:r>",
        "    <w:drawing>",
        R"(      <wp:anchor behindDoc="0" distT="0" distB="0" distL="114300" distR="114300" simplePos="0" relativeHeight="251659264" locked="0" layoutInCell="1" allowOverlap="0">)",
        R"(        <wp:simplePos x="0" y="0"/>)",
        R"(        <wp:positionH relativeFrom="paragraph">)",
        "          <wp:posOffset>-12700</wp:posOffset>",
        "        </wp:positionH>",
        R"(        <wp:positionV relativeFrom="column">)",
        "          <wp:posOffset>25400</wp:posOffset>",
        "        </wp:positionV>",
        R"(        <wp:extent cx="100" cy="50"/>)",
        R"(        <wp:wrapTight wrapText="bothSides">)",
        "          <wp:wrapPolygon>",
        R"(            <wp:start x="0" y="0"/>)",
        R"(            <wp:lineTo x="0" y="50"/>)",
        R"(            <wp:lineTo x="100" y="50"/>)",
        R"(            <wp:lineTo x="100" y="0"/>)",
        R"(            <wp:lineTo x="0" y="0"/>)",
        "          </wp:wrapPolygon>",
        "        </wp:wrapTight>",
        R"(        <wp:docPr id="3" name="Image3"/>)",
        "        <a:graphic>",
    });
    // Only the start and the end are compared in full. The graphic between them has the shape
    // already checked for the inline picture, so a look at its size and its relationship id is
    // enough.
    EXPECT_EQ(xml.substr(0, head.size()), head);
    EXPECT_NE(xml.find(R"(<a:ext cx="100" cy="50"/>)"), std::string::npos);
    EXPECT_NE(xml.find(R"(<a:blip r:embed="rId9"/>)"), std::string::npos);
    EXPECT_TRUE(xml.ends_with(lines(
        {"        </a:graphic>", "      </wp:anchor>", "    </w:drawing>", "  </w:r>", "</w:p>"})));
}

TEST(DocxWritePictures, WrapKinds) {
    struct Case {
        TextWrap wrap;
        std::string_view xml;
    };
    const Case cases[] = {
        {TextWrap::Square, R"(<wp:wrapSquare wrapText="bothSides"/>)"},
        {TextWrap::TopAndBottom, "<wp:wrapTopAndBottom/>"},
        {TextWrap::Behind, "<wp:wrapNone/>"},
        {TextWrap::InFront, "<wp:wrapNone/>"},
        {TextWrap::Through,
         "<wp:wrapThrough wrapText=\"bothSides\">\n  <wp:wrapPolygon>\n    <wp:start x=\"0\" "
         "y=\"0\"/>\n    <wp:lineTo x=\"0\" y=\"7\"/>\n    <wp:lineTo x=\"9\" y=\"7\"/>\n    "
         "<wp:lineTo x=\"9\" y=\"0\"/>\n    <wp:lineTo x=\"0\" y=\"0\"/>\n  "
         "</wp:wrapPolygon>\n</wp:wrapThrough>"},
    };
    // write_wrap is called on its own with width 9 and height 7. The unequal numbers show which
    // one goes to x and which to y. Behind and InFront give the same wrapNone, so the enum value
    // is printed to tell the cases apart.
    for (const Case& c : cases)
        EXPECT_EQ(fragment([&](PartXml& w) { write_wrap(w, c.wrap, 9, 7); }), c.xml)
            << static_cast<int>(c.wrap);
    // A picture behind the text says so in behindDoc; one in front leaves it at 0.
    for (const auto& [wrap, behind] : {std::pair{TextWrap::Behind, R"(behindDoc="1")"},
                                       std::pair{TextWrap::InFront, R"(behindDoc="0")"}}) {
        FloatingPosition pos;
        pos.text_wrap = wrap;
        pos.allow_overlap = true;
        const std::string xml =
            fragment([&](PartXml& w) { write_anchored_image(w, "r", pos, {}, 1); });
        EXPECT_NE(xml.find(behind), std::string::npos) << xml;
        EXPECT_NE(xml.find(R"(allowOverlap="1")"), std::string::npos);
    }
}

TEST(DocxWritePictures, DrawingIdsAndMissingPictures) {
    FloatingPosition pos;
    pos.width_emu = 7;
    pos.height_emu = 8;
    // The list is deliberately out of order. Block 0 must find rIdA in second place, which shows
    // that the lookup goes by the index field and not by position in the list.
    const DocxMediaRef refs[] = {media_ref(1, "rIdB", pos), media_ref(0, "rIdA")};
    uint32_t ids = 0;
    const std::string xml = fragment([&](PartXml& w) {
        write_block(w, make_block(DocxImageBlock{0}), refs, ids);
        write_block(w, make_block(DocxImageBlock{5}), refs, ids); // no such picture
        write_block(w, make_block(DocxImageBlock{1}), refs, ids);
    });
    // The block without a picture still uses up a number: the first picture takes 1, the missing
    // one 2, the last one 3. Id 2 then appears nowhere in the output, and such a gap does no harm
    // because ids need only be distinct.
    EXPECT_EQ(ids, 3u);
    EXPECT_NE(xml.find(R"(<wp:docPr id="1" name="Image1"/>)"), std::string::npos);
    EXPECT_NE(xml.find(R"(<a:blip r:embed="rIdA"/>)"), std::string::npos);
    EXPECT_EQ(xml.find(R"(id="2")"), std::string::npos);
    EXPECT_NE(xml.find(R"(<wp:docPr id="3" name="Image3"/>)"), std::string::npos);
    // A floating picture is drawn at its positioning's size, not the item's.
    EXPECT_NE(xml.find(R"(<wp:extent cx="7" cy="8"/>)"), std::string::npos);
}

TEST(DocxWriteTextBox, TextBoxTree) {
    // Width, height, wrap and overlap are left alone, so the tree below also fixes the defaults:
    // 914400 by 685800 EMU (1 by 0.75 inch), square wrap, overlap allowed.
    DocxTextBox box;
    box.x = -12700;
    box.y = 25400;
    box.relative_from_h = AnchorRelativeTo::Margin;
    box.relative_from_v = AnchorRelativeTo::Paragraph;
    box.content.push_back(simple_para("inside"));
    // The anchor attributes are the ones used for a floating picture, but behindDoc stands after
    // relativeHeight here and comes first there. The comparison is on text, so the two
    // expectations cannot share this line.
    const std::string expected = lines({
        "<w:p>",
        "  <w:r>",
        "    <w:drawing>",
        R"(      <wp:anchor distT="0" distB="0" distL="114300" distR="114300" simplePos="0" relativeHeight="251659264" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">)",
        R"(        <wp:simplePos x="0" y="0"/>)",
        R"(        <wp:positionH relativeFrom="margin">)",
        "          <wp:posOffset>-12700</wp:posOffset>",
        "        </wp:positionH>",
        R"(        <wp:positionV relativeFrom="paragraph">)",
        "          <wp:posOffset>25400</wp:posOffset>",
        "        </wp:positionV>",
        R"(        <wp:extent cx="914400" cy="685800"/>)",
        R"(        <wp:wrapSquare wrapText="bothSides"/>)",
        R"(        <wp:docPr id="1" name="TextBox1"/>)",
        "        <a:graphic>",
        R"(          <a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)",
        "            <wps:wsp>",
        R"(              <wps:cNvSpPr txBox="1"/>)",
        "              <wps:spPr>",
        "                <a:xfrm>",
        R"(                  <a:off x="0" y="0"/>)",
        R"(                  <a:ext cx="914400" cy="685800"/>)",
        "                </a:xfrm>",
        R"(                <a:prstGeom prst="rect">)",
        "                  <a:avLst/>",
        "                </a:prstGeom>",
        "              </wps:spPr>",
        "              <wps:txbx>",
        "                <w:txbxContent>",
        "                  <w:p>",
        "                    <w:r>",
        "                      <w:t>inside</w:t>",
        "                    </w:r>",
        "                  </w:p>",
        "                </w:txbxContent>",
        "              </wps:txbx>",
        "              <wps:bodyPr/>",
        "            </wps:wsp>",
        "          </a:graphicData>",
        "        </a:graphic>",
        "      </wp:anchor>",
        "    </w:drawing>",
        "  </w:r>",
        "</w:p>",
    });
    EXPECT_EQ(block_xml(make_block(box)), expected);
    // An empty box still holds the paragraph its content must end with.
    DocxTextBox empty;
    // The needle includes line ends and indentation, so it matches only when the empty paragraph
    // is the sole content of the box.
    EXPECT_NE(
        block_xml(make_block(empty))
            .find("<w:txbxContent>\n                  <w:p/>\n                </w:txbxContent>"),
        std::string::npos);
}

TEST(DocxWriteTextBox, ContentContinuesTheDrawingIds) {
    const DocxMediaRef refs[] = {media_ref(0, "rId2")};
    // The inner box is filled before it is put into the outer one, since make_block takes the box
    // as it is at that moment.
    DocxTextBox inner;
    inner.content.push_back(make_block(DocxImageBlock{0}));
    DocxTextBox outer;
    outer.content.push_back(make_block(DocxImageBlock{0}));
    outer.content.push_back(make_block(inner));
    // One counter serves both calls and is handed down into the boxes, so no two drawings get the
    // same id. A box takes its number before its content is written, which is why the outer box
    // has 1 and its picture 2.
    uint32_t ids = 0;
    const std::string xml = fragment([&](PartXml& w) {
        write_block(w, make_block(outer), refs, ids);
        write_block(w, make_block(DocxImageBlock{0}), refs, ids);
    });
    // The box 1, its picture 2, the inner box 3 and its picture 4, then the picture after: 5.
    for (const char* id :
         {R"(<wp:docPr id="1" name="TextBox1")", R"(<wp:docPr id="2" name="Image2")",
          R"(<wp:docPr id="3" name="TextBox3")", R"(<wp:docPr id="4" name="Image4")",
          R"(<wp:docPr id="5" name="Image5")"})
        EXPECT_EQ(count(xml, id), 1u) << id;
    EXPECT_EQ(ids, 5u);
}

// A table nested `depth` times, the innermost cell holding `text`.
DocxBlock nested_tables(uint32_t depth, const std::string& text) {
    // Builds from the inside out: each pass puts the block made so far into the only cell of a new
    // one-row table. Depth 0 returns the bare paragraph, depth 2 a table within a table around it.
    DocxBlock b = simple_para(text);
    for (uint32_t i = 0; i < depth; ++i) {
        DocxTableSpec t;
        t.rows.emplace_back();
        t.rows[0].cells.emplace_back();
        // Moved and not copied, which would duplicate the whole inner tree at each level. b is
        // given a new value on the next line, before it is read again.
        t.rows[0].cells[0].blocks.push_back(std::move(b));
        b = make_block(std::move(t));
    }
    return b;
}

TEST(DocxWriteBlocks, NestingIsBoundedAndDeeperContentBecomesText) {
    // Exactly at the bound each table is still written as a table, so the limit is inclusive.
    const DocxBlock shallow = nested_tables(kMaxWriteNestingDepth, "deep text");
    const std::string at_bound = block_xml(shallow);
    EXPECT_EQ(count(at_bound, "<w:tbl>"), kMaxWriteNestingDepth);

    // The 40 levels past the bound must not appear as tables. The text given here is never
    // written, because the innermost block is replaced below.
    DocxBlock deep = nested_tables(kMaxWriteNestingDepth + 40, "deeper text");
    // Some other content past the bound: a text box with a list and a caption.
    DocxTextBox box;
    DocxList list;
    list.items.push_back({para("item one")});
    box.content.push_back(make_block(list));
    box.content.push_back(make_block(DocxCodeBlock{"l1\nl2"}));
    // Walks down the first cell of each table until get returns null for a block that is not a
    // table. This relies on each table having one row, one cell and one block, as nested_tables
    // builds them.
    auto* innermost = &deep;
    while (auto* t = innermost->get<DocxTableSpec>()) innermost = &t->rows[0].cells[0].blocks[0];
    *innermost = make_block(box);
    // Writing runs on a thread with the stack size of a lane.
    std::string xml;
    // Writing nested blocks goes deeper with each level, so the bound must also fit the smaller
    // stack and not just that of the main thread. The result is kept in xml, declared outside, for
    // the checks that follow.
    kiln_test::on_lane_sized_stack([&] { xml = block_xml(deep); });
    EXPECT_EQ(count(xml, "<w:tbl>"), kMaxWriteNestingDepth);
    // Past the bound the text box loses its drawing, yet its text is kept: the list item and both
    // code lines each appear once, as separate w:t elements.
    EXPECT_EQ(count(xml, "<wp:anchor"), 0u);
    for (const char* t : {"<w:t>item one</w:t>", "<w:t>l1</w:t>", "<w:t>l2</w:t>"})
        EXPECT_EQ(count(xml, t), 1u) << t;
    // Stopping at the bound must not leave a table open, so opening and closing tags have to
    // balance.
    EXPECT_EQ(count(xml, "<w:tbl>"), count(xml, "</w:tbl>"));

    // needs_numbering has to look inside containers. The only numbered paragraph here sits in a
    // text box, and the block around it must still answer yes.
    DocxTextBox numbered;
    DocxSimpleParagraph p;
    p.numbering = DocxParagraphNumbering{3, 0};
    numbered.content.push_back(make_block(p));
    DocxBlock with_numbering = make_block(numbered);
    EXPECT_TRUE(with_numbering.needs_numbering());
    // The same question at the bound: a list beneath kMaxWriteNestingDepth tables does not ask for
    // numbering. The search thus stops at a depth as the writer does, and the two limits should be
    // changed together.
    DocxBlock too_deep = nested_tables(kMaxWriteNestingDepth, "");
    innermost = &too_deep;
    while (auto* t = innermost->get<DocxTableSpec>()) innermost = &t->rows[0].cells[0].blocks[0];
    *innermost = make_block(DocxList{});
    EXPECT_FALSE(too_deep.needs_numbering());
}

} // namespace
