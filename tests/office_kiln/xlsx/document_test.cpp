// Reading whole packages: which parts are read from where, what their absence or damage does,
// and the pictures, text boxes, charts and fonts that come with the sheets.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "log.hpp"
#include "xlsx_package.hpp"

using namespace office_kiln;
using namespace office_kiln::xlsx;
using kiln_test::Entries;

namespace {

// The reader picks a sheet's drawing by this relationship type, so the tests spell it out in full.
// Pictures, hyperlinks and workbook sheets are found by id instead, which is why their
// relationships below get by with made-up types such as "i", "h" and "w".
constexpr std::string_view kDrawingRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";

// Uses an inline string, so a sheet needs no shared string table to show its text. The text goes
// into the XML unescaped, so it must not contain markup characters such as < or &.
std::string cell_sheet(std::string_view text) {
    return kiln_test::sheet_xml(
        fmt::format(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>{}</t></is></c></row>)", text));
}

// Renders each sheet as "name=text", which lets one comparison check which sheets were kept, their
// order and the part each was read from.
std::vector<std::string> names_of(const XlsxDocument& doc) {
    std::vector<std::string> out;
    // The loop has to bind by reference: the sheet's index comes from its address within the
    // vector, and a copy would make that subtraction meaningless.
    for (const auto& ws : doc.worksheets)
        out.push_back(ws.name + "=" + doc.sheet_text(&ws - doc.worksheets.data()).value());
    return out;
}

TEST(XlsxDocumentRead, SheetsFollowTheWorkbookRelationships) {
    // The ids rId1 to rId4 follow the order of the target list, giving an absolute target, one
    // relative to xl/, one that climbs out of xl/ and one whose part is absent. A sheet that can't
    // be resolved is tried as sheetN.xml, where N is one more than the number of sheets collected
    // so far. "NoId" is dropped without using up a number.
    Entries e = {
        {"xl/workbook.xml",
         R"(<workbook xmlns:r="r"><sheets><sheet name="NoId" sheetId="1"/><sheet name="Abs" sheetId="2" r:id="rId1"/>)"
         R"(<sheet name="Rel" sheetId="3" r:id="rId2"/><sheet name="Up" sheetId="4" r:id="rId3"/>)"
         R"(<sheet name="Unknown" sheetId="5" r:id="rId9"/><sheet name="Gone" sheetId="6" r:id="rId4"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         kiln_test::workbook_rels(
             {"/xl/worksheets/a.xml", "worksheets/b.xml", "../c.xml", "worksheets/none.xml"})},
        {"xl/worksheets/a.xml", cell_sheet("a")},
        {"xl/worksheets/b.xml", cell_sheet("b")},
        {"c.xml", cell_sheet("never read")},
        {"xl/worksheets/sheet3.xml", cell_sheet("fallback 3")},
        {"xl/worksheets/sheet4.xml", cell_sheet("fallback 4")},
    };
    XlsxDocument doc = kiln_test::open_ok(e);
    // "Up" falls back to sheet3 (two sheets collected before it), "Unknown" to sheet4, and "Gone"
    // finds neither its part nor sheet5.
    EXPECT_EQ(names_of(doc),
              (std::vector<std::string>{"Abs=a", "Rel=b", "Up=fallback 3", "Unknown=fallback 4"}));
    // The workbook's own list keeps all six entries while the document holds four sheets, so an
    // index into one can't be used for the other.
    EXPECT_EQ(doc.workbook.sheets.size(), 6u);
}

TEST(XlsxDocumentRead, WithoutWorkbookRelationshipsSheetsAreReadByNumber) {
    // The package has no workbook relationships at all, so the sheets pair with sheet1.xml and
    // sheet2.xml by position, and the theme is found by its path.
    Entries e = {
        {"xl/workbook.xml", kiln_test::workbook_xml({"One", "Two"})},
        {"xl/worksheets/sheet1.xml", cell_sheet("1")},
        {"xl/worksheets/sheet2.xml", cell_sheet("2")},
        {"xl/theme/theme1.xml", "<a:theme/>"},
    };
    XlsxDocument doc = kiln_test::open_ok(e);
    EXPECT_EQ(names_of(doc), (std::vector<std::string>{"One=1", "Two=2"}));
    // Absent styles and shared strings leave empty members and are no error. Compare PartFailures,
    // where a damaged shared string table fails the whole open.
    EXPECT_FALSE(doc.styles);
    EXPECT_TRUE(doc.shared_strings.empty());
    ASSERT_TRUE(doc.theme_xml);
    EXPECT_EQ(std::string(doc.theme_xml->begin(), doc.theme_xml->end()), "<a:theme/>");
}

TEST(XlsxDocumentRead, SheetsSharingAPartAreParsedOnce) {
    Entries e = kiln_test::workbook_entries({{"First", cell_sheet("shared")}});
    // Entries are replaced by position: index 1 is the workbook part and index 2 its
    // relationships. Changing the order in which workbook_entries builds its list would break this
    // test and the others that do the same.
    e[1].second = kiln_test::workbook_xml({"First", "Second", "Third"});
    // Three spellings of one part: relative, absolute and in different letter case. All must
    // resolve to the same entry for the content to be shared.
    e[2].second = kiln_test::workbook_rels(
        {"worksheets/sheet1.xml", "/xl/worksheets/sheet1.xml", "worksheets/SHEET1.xml"});
    XlsxDocument doc = kiln_test::open_ok(e);
    ASSERT_EQ(doc.worksheets.size(), 3u);
    EXPECT_EQ(names_of(doc),
              (std::vector<std::string>{"First=shared", "Second=shared", "Third=shared"}));
    // Compares the content members themselves, since equal text alone would also result from
    // parsing the part three times.
    EXPECT_EQ(doc.worksheets[0].content, doc.worksheets[1].content);
    EXPECT_EQ(doc.worksheets[0].content, doc.worksheets[2].content);
}

TEST(XlsxDocumentRead, PartFailures) {
    const auto base = kiln_test::workbook_entries({{"S", cell_sheet("x")}});
    // Replaces the entry if the base already has that name and appends it otherwise, so the
    // package never ends up with two entries of the same name.
    auto with = [&](std::string name, std::string data) {
        Entries e = base;
        bool replaced = false;
        for (auto& [n, d] : e)
            if (n == name) d = data, replaced = true;
        if (!replaced) e.emplace_back(name, data);
        return kiln_test::open_xlsx(kiln_test::zip_entries(e));
    };
    // Rebuilds the package with one entry left out; the rest keep their order.
    auto without = [&](std::string name) {
        Entries e;
        for (const auto& entry : base)
            if (entry.first != name) e.push_back(entry);
        return kiln_test::open_xlsx(kiln_test::zip_entries(e));
    };
    EXPECT_EQ(without("xl/workbook.xml").error().message(),
              "missing required part: xl/workbook.xml");
    // The sheet element sits directly under the workbook element and is still recognised, so the
    // error is about the missing sheetId and not about the nesting.
    EXPECT_EQ(with("xl/workbook.xml", "<workbook><sheet name='a'/></workbook>").error().message(),
              "missing required attribute 'sheetId' on element <sheet>");
    // The base package has no shared strings, so this part is appended. Its reference to an
    // undefined entity is an XML error that stops the open.
    EXPECT_EQ(with("xl/sharedStrings.xml", "<sst><si><t>&x;</t></si></sst>").error().core()->kind(),
              CoreError::Kind::Xml);
    EXPECT_EQ(with("xl/_rels/workbook.xml.rels", "<Relationships><x").error().core()->kind(),
              CoreError::Kind::Xml);
    // The unquoted value in r=A1 is reported as an attribute error, a different kind from the
    // cut-off tag above.
    EXPECT_EQ(with("xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c r=A1/>")
                  .error()
                  .core()
                  ->kind(),
              CoreError::Kind::XmlAttribute);
    // Damage that only costs the styles or a sheet's relationships.
    auto bad_styles = with(
        "xl/styles.xml",
        R"(<styleSheet><numFmts><numFmt numFmtId="x" formatCode="0"/></numFmts></styleSheet>)");
    // The format id "x" is not a number. That discards the styles as a whole, yet the document
    // opens.
    ASSERT_TRUE(bad_styles);
    EXPECT_FALSE(bad_styles->styles);
    auto bad_sheet_rels = with("xl/worksheets/_rels/sheet1.xml.rels", "<Relationships><x");
    ASSERT_TRUE(bad_sheet_rels);
    EXPECT_EQ(bad_sheet_rels->worksheets.size(), 1u);
    EXPECT_EQ(kiln_test::open_xlsx({1, 2, 3}).error().core()->kind(), CoreError::Kind::Zip);
}

TEST(XlsxDocumentRead, NonUtf8PartsAreTranscoded) {
    Entries e = kiln_test::workbook_entries({{"x", cell_sheet("y")}});
    // Byte E9 is é in ISO-8859-1 but is not valid UTF-8 by itself, so the name comes out right
    // only if the declared encoding is honoured. The expected result is the two-byte form C3 A9.
    e[1].second = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><workbook xmlns:r=\"r\"><sheets>"
                  "<sheet name=\"Caf\xE9\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    XlsxDocument doc = kiln_test::open_ok(e);
    ASSERT_EQ(doc.worksheets.size(), 1u);
    EXPECT_EQ(doc.worksheets[0].name, "Caf\xC3\xA9");
}

TEST(XlsxDocumentRead, DanglingIndexesShowNothingAndWarnOncePerSheet) {
    // Row one uses string indexes 0, 1 and 4000000000 against a table of one entry; the last also
    // exceeds a signed 32-bit integer. Row two uses formats 0, 7 and 9 against a list of one.
    Entries e = kiln_test::workbook_entries(
        {{"S",
          kiln_test::sheet_xml(
              R"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>4000000000</v></c></row>)"
              R"(<row><c s="0"><v>45658</v></c><c s="7"><v>2.5</v></c><c s="9"><v>3</v></c></row>)")}});
    e.emplace_back("xl/sharedStrings.xml", "<sst><si><t>only</t></si></sst>");
    e.emplace_back("xl/styles.xml",
                   R"(<styleSheet><cellXfs><xf numFmtId="14"/></cellXfs></styleSheet>)");
    // The capture has to exist before the document is opened, or warnings raised while reading
    // would be missed.
    pdf_kiln::log::Capture capture;
    XlsxDocument doc = kiln_test::open_ok(e);
    // A dangling string index leaves an empty cell that keeps its tab, while a dangling format
    // index still shows the raw number. Serial 45658 under format 14 is 2025-01-01.
    EXPECT_EQ(doc.plain_text(), "only\t\t\n2025-01-01\t2.5\t3");
    EXPECT_EQ(
        capture.count(
            pdf_kiln::log::Level::Warn,
            "sheet 'S': 2 cell(s) refer to shared strings past the end of the table (1 entries)"),
        1u);
    EXPECT_EQ(
        capture.count(
            pdf_kiln::log::Level::Warn,
            "sheet 'S': 2 cell(s) refer to cell formats past the end of the list (1 formats)"),
        1u);
}

TEST(XlsxDocumentRead, WorkbookTextIsBoundedByTheDecompressionCap) {
    // A hundred cells showing one 30,000-byte shared string, on two sheets sharing one part:
    // 6 MB of text from a small file. Under a 1 MiB cap the text stops there, with a warning,
    // and the cells past it (the second sheet's among them) show nothing.
    std::string cells;
    // The cells carry no reference of their own, so each one lands in the first column of its
    // numbered row.
    for (int r = 1; r <= 100; ++r)
        cells += fmt::format(R"(<row r="{}"><c t="s"><v>0</v></c></row>)", r);
    Entries e = kiln_test::workbook_entries({{"One", kiln_test::sheet_xml(cells)}});
    e[1].second = kiln_test::workbook_xml({"One", "Two"});
    e[2].second = kiln_test::workbook_rels({"worksheets/sheet1.xml", "worksheets/sheet1.xml"});
    const std::string text(30000, 'w');
    e.emplace_back("xl/sharedStrings.xml", "<sst><si><t>" + text + "</t></si></sst>");
    const auto bytes = kiln_test::zip_entries(e);
    // The long run of one letter compresses to almost nothing, which shows that the size of the
    // package says little about the size of its text.
    EXPECT_LT(bytes.size(), 8000u);

    setenv("PDF_KILN_MAX_DECOMPRESS_MB", "1", 1);
    pdf_kiln::log::Capture capture;
    auto capped = kiln_test::open_xlsx(bytes);
    // Unset before the first assertion, because a failing ASSERT returns at once and would leave
    // the cap in place for later tests. The text is still capped when it is rendered below, so the
    // limit takes effect while opening.
    unsetenv("PDF_KILN_MAX_DECOMPRESS_MB");
    ASSERT_TRUE(capped) << capped.error().message();
    const std::string plain = capped->plain_text();
    EXPECT_LE(plain.size(), 1u << 20);
    const std::string one = capped->sheet_text(0).value();
    EXPECT_EQ(one.find(text + "\n" + text), 0u); // the first cells keep their text
    // 34 texts take 1,020,000 bytes and a 35th would make 1,050,000, past the cap of 1,048,576.
    // Each of the 34 is followed by a newline, and the 66 empty rows after them need 65 more
    // between them.
    EXPECT_EQ(one.size(), 34 * 30001 + 65u);     // 34 texts, then 66 empty rows
    // The hundred rows survive without text, leaving their 99 separators. Both sheets come from
    // one part, yet their text differs, so the cap counts what is shown across sheets.
    EXPECT_EQ(capped->sheet_text(1).value(), std::string(99, '\n'));
    EXPECT_EQ(capture.count(pdf_kiln::log::Level::Warn,
                            "sheet 'One': the workbook's cells show more than 1048576 bytes"),
              1u);

    // Under the default cap the whole text is there.
    auto whole = kiln_test::open_xlsx(bytes);
    ASSERT_TRUE(whole);
    // Each sheet has 100 texts and 99 newlines; the final 2 is the separator between the sheets.
    EXPECT_EQ(whole->plain_text().size(), 2 * (100 * 30000 + 99) + 2u);
}

TEST(XlsxDocumentRead, FarCellReferencesStaySparse) {
    // XFD is column 16384 and MWLQKWU is column 4294967295, the largest 32-bit value. The first
    // reference also names a different row from its row element, and both cells still end up in
    // the same row.
    Entries e = kiln_test::workbook_entries(
        {{"Far",
          kiln_test::sheet_xml(
              R"(<row r="4294967295"><c r="XFD1048576"><v>1</v></c><c r="MWLQKWU4294967295"><v>2</v></c></row>)")}});
    XlsxDocument doc = kiln_test::open_ok(e);
    ASSERT_EQ(doc.worksheets[0].rows()[0].cells.size(), 2u);
    // Columns are stored from zero, hence one less than the number the letters spell.
    EXPECT_EQ(doc.worksheets[0].rows()[0].cells[1].col, 4294967294u);
    // One tab separates the cells despite the billions of columns between them. Output grows with
    // the cells present and not with their references, which keeps a tiny file from producing an
    // enormous row.
    EXPECT_EQ(doc.plain_text(), "1\t2");
    EXPECT_EQ(doc.to_markdown(), "## Far\n\n| 1 | 2 |\n| --- | --- |");
}

TEST(XlsxDocumentRead, DrawingsPicturesAndTextBoxes) {
    const std::string png = "\x89PNG\r\n\x1a\n-image-";
    Entries e = kiln_test::workbook_entries(
        {{"Pics",
          kiln_test::sheet_xml(R"(<row><c r="A1"><v>1</v></c></row>)",
                               R"(<hyperlinks><hyperlink ref="A1" r:id="rId2"/></hyperlinks>)")},
         {"Broken", cell_sheet("b")},
         {"NoRels", cell_sheet("c")}});
    e.emplace_back(
        "xl/worksheets/_rels/sheet1.xml.rels",
        kiln_test::rels_xml(fmt::format(
            R"(<Relationship Id="rId1" Type="{}" Target="../drawings/drawing1.xml"/>)"
            R"(<Relationship Id="rId2" Type="h" Target="http://x/" TargetMode="External"/>)",
            kDrawingRel)));
    // Six pictures and one text box. The pictures using rId3, whose part is absent, and rId9,
    // which has no relationship, are dropped, so the list is image1, blob, image1 again and
    // x.y.JPEG.
    e.emplace_back(
        "xl/drawings/drawing1.xml",
        R"(<xdr:wsDr xmlns:xdr="x" xmlns:a="a" xmlns:r="r">)"
        R"(<xdr:absoluteAnchor><xdr:pos x="1" y="2"/><xdr:ext cx="3" cy="4"/><xdr:pic><xdr:cNvPr descr="first"/><a:blip r:embed="rId1"/></xdr:pic></xdr:absoluteAnchor>)"
        R"(<xdr:oneCellAnchor><xdr:pic><a:blip r:embed="rId2"/></xdr:pic></xdr:oneCellAnchor>)"
        R"(<xdr:oneCellAnchor><xdr:pic><a:blip r:embed="rId1"/></xdr:pic></xdr:oneCellAnchor>)"
        R"(<xdr:oneCellAnchor><xdr:pic><a:blip r:embed="rId3"/></xdr:pic></xdr:oneCellAnchor>)"
        R"(<xdr:oneCellAnchor><xdr:pic><a:blip r:embed="rId4"/></xdr:pic></xdr:oneCellAnchor>)"
        R"(<xdr:oneCellAnchor><xdr:pic><a:blip r:embed="rId9"/></xdr:pic></xdr:oneCellAnchor>)"
        R"(<xdr:twoCellAnchor><xdr:sp><xdr:txBody><a:p><a:r><a:t>Note</a:t></a:r></a:p></xdr:txBody></xdr:sp></xdr:twoCellAnchor>)"
        "</xdr:wsDr>");
    e.emplace_back(
        "xl/drawings/_rels/drawing1.xml.rels",
        kiln_test::rels_xml(R"(<Relationship Id="rId1" Type="i" Target="../media/image1.PNG"/>)"
                            R"(<Relationship Id="rId2" Type="i" Target="../media/blob"/>)"
                            R"(<Relationship Id="rId3" Type="i" Target="../media/missing.png"/>)"
                            R"(<Relationship Id="rId4" Type="i" Target="/xl/media/x.y.JPEG"/>)"));
    e.emplace_back("xl/media/image1.PNG", png);
    e.emplace_back("xl/media/blob", "GIF89a...");
    e.emplace_back("xl/media/x.y.JPEG", "\xFF\xD8\xFF");
    e.emplace_back("xl/worksheets/_rels/sheet2.xml.rels",
                   kiln_test::rels_xml(fmt::format(
                       R"(<Relationship Id="rId1" Type="{}" Target="../drawings/nowhere.xml"/>)",
                       kDrawingRel)));
    e.emplace_back("xl/worksheets/_rels/sheet3.xml.rels",
                   kiln_test::rels_xml(fmt::format(
                       R"(<Relationship Id="rId1" Type="{}" Target="../drawings/drawing3.xml"/>)",
                       kDrawingRel)));
    // The element names have no prefix here, unlike in drawing1.xml, so the reader has to match
    // them by local name.
    e.emplace_back(
        "xl/drawings/drawing3.xml",
        R"(<wsDr><oneCellAnchor><pic><blip r:embed="rId1"/></pic></oneCellAnchor><oneCellAnchor><sp><txBody><r><t>kept</t></r></txBody></sp></oneCellAnchor></wsDr>)");

    pdf_kiln::log::Capture capture;
    XlsxDocument doc = kiln_test::open_ok(e);
    ASSERT_EQ(doc.worksheets.size(), 3u);
    const auto& images = doc.worksheets[0].images();
    ASSERT_EQ(images.size(), 4u);
    // The extension is lowercased from the target's ".PNG".
    EXPECT_EQ(images[0].extension, "png");
    EXPECT_EQ(std::string(images[0].data->begin(), images[0].data->end()), png);
    EXPECT_EQ(images[0].descr, "first");
    EXPECT_EQ(std::tuple(images[0].x, images[0].y, images[0].cx, images[0].cy),
              std::tuple(1, 2, 3, 4));
    EXPECT_EQ(images[1].extension, "gif");     // no extension in the target: from the bytes
    EXPECT_EQ(images[2].data, images[0].data); // one image shown twice shares its bytes
    // Taken after the last dot of "x.y.JPEG" and lowercased, but not shortened to "jpg".
    EXPECT_EQ(images[3].extension, "jpeg");
    ASSERT_EQ(doc.worksheets[0].text_shapes().size(), 1u);
    EXPECT_EQ(doc.worksheets[0].text_shapes()[0].text, "Note");
    ASSERT_EQ(doc.worksheets[0].hyperlinks().size(), 1u);
    EXPECT_EQ(doc.worksheets[0].hyperlinks()[0].target.text, "http://x/");

    EXPECT_TRUE(doc.worksheets[1].images().empty());
    // An unreadable drawing costs the sheet its pictures and is logged at debug level; the sheet
    // itself is kept.
    EXPECT_EQ(capture.count(pdf_kiln::log::Level::Debug,
                            "XlsxDocument: drawing part xl/drawings/nowhere.xml unreadable "
                            "(missing required part: xl/drawings/nowhere.xml); skipping"),
              1u);
    // Without the drawing's relationships no picture resolves; text boxes stay.
    EXPECT_TRUE(doc.worksheets[2].images().empty());
    ASSERT_EQ(doc.worksheets[2].text_shapes().size(), 1u);
}

TEST(XlsxDocumentRead, ChartsFontsAndChartSheets) {
    Entries e = kiln_test::workbook_entries({{"Data", cell_sheet("v")}});
    e[1].second = kiln_test::workbook_xml({"Data", "Chart"});
    e[2].second = kiln_test::rels_xml(
        R"(<Relationship Id="rId1" Type="w" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId2" Type="c" Target="chartsheets/sheet1.xml"/>)");
    e.emplace_back("xl/chartsheets/sheet1.xml",
                   R"(<chartsheet><drawing r:id="rId1"/></chartsheet>)");
    e.emplace_back("xl/chartsheets/_rels/sheet1.xml.rels",
                   kiln_test::rels_xml(fmt::format(
                       R"(<Relationship Id="rId1" Type="{}" Target="../drawings/drawing1.xml"/>)",
                       kDrawingRel)));
    e.emplace_back(
        "xl/drawings/drawing1.xml",
        R"(<wsDr><absoluteAnchor><sp><txBody><r><t>On the chart</t></r></txBody></sp></absoluteAnchor></wsDr>)");
    // No relationship leads to these charts, so they are found by their path. chart2 is stored
    // before chart1 to show that the result follows package order and not the number in the name.
    e.emplace_back("xl/charts/chart2.xml",
                   R"(<chartSpace><title><t>Second</t></title></chartSpace>)");
    e.emplace_back("xl/charts/chart1.xml",
                   R"(<chartSpace><title><t>First</t></title></chartSpace>)");
    e.emplace_back("xl/charts/chart3.xml", R"(<chartSpace/>)");
    // This part and the relationships part after it contain a title but are not charts; reading
    // either would add "Title: no" to the list.
    e.emplace_back("xl/charts/colors1.xml", R"(<title><t>no</t></title>)");
    e.emplace_back("xl/charts/_rels/chart1.xml.rels", R"(<title><t>no</t></title>)");
    // Both the "font_2_" prefix and the extension, matched in any letter case, are removed to get
    // the font's name.
    e.emplace_back("xl/fonts/font_2_Liberation Sans.TTF", "font-a");
    // Removing the extension here would leave an empty name, so the file name is kept whole.
    e.emplace_back("xl/fonts/.otf", "font-b");
    e.emplace_back("xl/fonts/font1.odttf", "obfuscated");
    XlsxDocument doc = kiln_test::open_ok(e);
    ASSERT_EQ(doc.worksheets.size(), 2u);
    // A chart sheet becomes a worksheet without rows, and its drawing is still read through its
    // own relationships.
    EXPECT_TRUE(doc.worksheets[1].rows().empty());
    ASSERT_EQ(doc.worksheets[1].text_shapes().size(), 1u);
    // chart3.xml has nothing to show and adds no entry, not even an empty one.
    EXPECT_EQ(doc.charts, (std::vector<std::string>{"Title: Second", "Title: First"}));
    ASSERT_EQ(doc.embedded_fonts.size(), 2u);
    EXPECT_EQ(doc.embedded_fonts[0].name, "Liberation Sans");
    EXPECT_EQ(doc.embedded_fonts[1].name, ".otf");
    // The empty chart sheet gets no heading, and its text box does not appear. The headings "Chart
    // 1" and "Chart 2" number the entries of the chart list and have nothing to do with the sheet
    // named "Chart".
    EXPECT_EQ(
        doc.to_markdown(),
        "## Data\n\n| v |\n| --- |\n\n## Chart 1\n\nTitle: Second\n\n## Chart 2\n\nTitle: First");
}

} // namespace
