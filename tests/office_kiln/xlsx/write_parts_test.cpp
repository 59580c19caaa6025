// The XML parts of written workbooks, byte for byte: workbook, worksheets, styles, drawings,
// and the names, numbers and references they hold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xlsx/write_parts.hpp"

using namespace office_kiln;
using namespace office_kiln::xlsx;

namespace {

// The declaration and the worksheet's opening tag are each one line of the output; expected
// documents are built from them with lines().
constexpr std::string_view kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kWorksheetOpen =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";

// Joins with line feeds and puts none at the end, so a whole-document comparison also proves that
// the written part does not end in one.
std::string lines(std::initializer_list<std::string_view> ls) {
    std::string out;
    for (std::string_view l : ls) {
        // The separator depends on there being output already, so an empty first line would vanish
        // instead of leaving a blank line.
        if (!out.empty()) out.push_back('\n');
        out.append(l);
    }
    return out;
}

// The worksheet part of one sheet, styles collected from that sheet alone.
std::string sheet_xml(const SheetWriter& s, std::optional<std::string> drawing = std::nullopt) {
    // The style numbers in the result hold for this sheet alone. In a workbook the tables are
    // shared, and the same cell can get another number.
    const SheetWriter* list[] = {&s};
    return write_worksheet_xml(s, collect_cell_styles(list), drawing);
}

// The lines of sheetData of a sheet, without the surrounding document.
std::string sheet_data(const SheetWriter& s) {
    const std::string xml = sheet_xml(s);
    const auto b = xml.find("<sheetData");
    const auto e = xml.find("</sheetData>");
    // 12 is the length of the closing sheetData tag. The cut starts at the opening tag itself, so
    // the first line loses its indent while the later lines keep theirs.
    return xml.substr(b, e + 12 - b);
}

// Takes the sheets of a writer together, so equal styles on different sheets share one entry.
std::string styles_of(std::span<const SheetWriter> sheets) {
    return write_styles_xml(collect_cell_styles(sheets));
}

CellStyle bold() {
    CellStyle s;
    s.bold = true;
    return s;
}

TEST(XlsxWriteParts, EmptyWriterWorkbookAndStyles) {
    XlsxWriter w;
    EXPECT_EQ(
        write_workbook_xml(w, {}),
        lines(
            {kDecl,
             R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)",
             "  <sheets>", "  </sheets>", "</workbook>"}));
    EXPECT_EQ(
        styles_of(w.sheets),
        lines({kDecl,
               R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)",
               R"(  <fonts count="1">)",
               "    <font>",
               R"(      <sz val="11"/>)",
               R"(      <name val="Calibri"/>)",
               "    </font>",
               "  </fonts>",
               R"(  <fills count="2">)",
               "    <fill>",
               R"(      <patternFill patternType="none"/>)",
               "    </fill>",
               "    <fill>",
               R"(      <patternFill patternType="gray125"/>)",
               "    </fill>",
               "  </fills>",
               R"(  <borders count="1">)",
               "    <border>",
               "      <left/>",
               "      <right/>",
               "      <top/>",
               "      <bottom/>",
               "    </border>",
               "  </borders>",
               R"(  <cellStyleXfs count="1">)",
               "    <xf/>",
               "  </cellStyleXfs>",
               R"(  <cellXfs count="1">)",
               R"(    <xf xfId="0" fontId="0" fillId="0" borderId="0" numFmtId="0"/>)",
               "  </cellXfs>",
               "</styleSheet>"}));
}

TEST(XlsxWriteParts, OneBoldCell) {
    XlsxWriter w;
    w.add_sheet("Data").set_cell_styled(0, 0, CellData::text("Hi"), bold());
    const std::string styles = styles_of(w.sheets);
    // The count is part of the searched text, so this fixes the new font as entry 1, right after
    // the default, with b ahead of sz.
    EXPECT_NE(styles.find(lines({R"(  <fonts count="2">)", "    <font>", R"(      <sz val="11"/>)",
                                 R"(      <name val="Calibri"/>)", "    </font>", "    <font>",
                                 "      <b/>", R"(      <sz val="11"/>)",
                                 R"(      <name val="Calibri"/>)", "    </font>"})),
              std::string::npos)
        << styles;
    // Only the font differs from the default, so applyFont is the only apply flag. This is cell
    // format 1, which the cell below names as s="1".
    EXPECT_NE(
        styles.find(
            R"(    <xf xfId="0" fontId="1" fillId="0" borderId="0" numFmtId="0" applyFont="true"/>)"),
        std::string::npos);
    // A sheet without widths, merges, page set-up or drawing has none of those elements, not even
    // empty ones.
    EXPECT_EQ(
        sheet_xml(w.sheets[0]),
        lines({kDecl, kWorksheetOpen, "  <sheetData>", R"(    <row r="1">)",
               R"(      <c r="A1" t="inlineStr" s="1">)", "        <is>", "          <t>Hi</t>",
               "        </is>", "      </c>", "    </row>", "  </sheetData>", "</worksheet>"}));
}

TEST(XlsxWriteParts, CellNumbers) {
    // Numbers are written without an exponent and with no needless decimals. Minus zero loses its
    // sign. 9007199254740993 is 2^53 + 1, which a double cannot hold: the literal is already
    // 9007199254740992 before the function sees it.
    const struct {
        double v;
        std::string_view text;
    } cases[] = {
        {3.0, "3"},
        {-2.5, "-2.5"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {1e20, "100000000000000000000"},
        {9007199254740993.0, "9007199254740992"},
        {-9223372036854775808.0, "-9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_number_text(c.v), c.text) << c.v;
    // 1e300 is written out in full: a leading digit and 300 more, with no point, sign or exponent.
    EXPECT_EQ(cell_number_text(1e300).size(), 301u);
    EXPECT_EQ(cell_number_text(1e300).find_first_not_of("0123456789"), std::string::npos);
}

TEST(XlsxWriteParts, ColumnLetters) {
    // Column numbers count from 0 and the letters have no zero digit, so each length starts anew:
    // 26 one-letter names, then 676 of two letters, which makes 702 the first with three. The
    // largest 32-bit value gives no letters at all.
    const std::pair<uint32_t, std::string_view> cases[] = {
        {0, "A"},     {25, "Z"},      {26, "AA"},      {701, "ZZ"},
        {702, "AAA"}, {16383, "XFD"}, {UINT32_MAX, ""}};
    for (const auto& [c, letters] : cases) EXPECT_EQ(column_letters(c), letters) << c;
}

TEST(XlsxWriteParts, EveryCellKind) {
    SheetWriter s("S");
    // The cells have no style, so none of them may carry an s attribute.
    s.set_cell(0, 0, CellData::number(3))
        .set_cell(0, 1, CellData::boolean(true))
        .set_cell(0, 2, CellData::boolean(false))
        .set_cell(0, 3, CellData::formula("=A1<2"))
        .set_cell(0, 4, CellData::text(""))
        .set_cell(0, 5, CellData::empty())
        .set_cell(2, 1, CellData::empty());
    // Empty text still makes a cell, but an empty cell without a style writes nothing: there is no
    // F1. Its row is written all the same, which is why row 3 appears without cells. The less-than
    // sign in the formula must be escaped to keep the XML well formed.
    EXPECT_EQ(sheet_data(s), lines({"<sheetData>",
                                    R"(    <row r="1">)",
                                    R"(      <c r="A1">)",
                                    "        <v>3</v>",
                                    "      </c>",
                                    R"(      <c r="B1" t="b">)",
                                    "        <v>1</v>",
                                    "      </c>",
                                    R"(      <c r="C1" t="b">)",
                                    "        <v>0</v>",
                                    "      </c>",
                                    R"(      <c r="D1">)",
                                    "        <f>=A1&lt;2</f>",
                                    "      </c>",
                                    R"(      <c r="E1" t="inlineStr">)",
                                    "        <is>",
                                    "          <t></t>",
                                    "        </is>",
                                    "      </c>",
                                    "    </row>",
                                    R"(    <row r="3">)",
                                    "    </row>",
                                    "  </sheetData>"}));
}

TEST(XlsxWriteParts, TextIsMadeSafeForXml) {
    // Control characters are dropped, except tab and line feed. A byte that is not UTF-8 becomes
    // U+FFFD, while U+FFFF, which is valid UTF-8 but not an XML character, is dropped. White space
    // at either end needs xml:space, or a reader may trim it. The literal around \x01 is split
    // because a following b would be read as another hex digit, and the text with a NUL needs its
    // length of 7 given.
    const struct {
        std::string in;
        std::string_view element;
    } cases[] = {
        {"Tom & <Jerry> \"'", "<t>Tom &amp; &lt;Jerry&gt; &quot;&apos;</t>"},
        {"a\x01"
         "b\x0b"
         "c\x1f"
         "d",
         "<t>abcd</t>"},
        {std::string("nul\0end", 7), "<t>nulend</t>"},
        {"tab\there\nline", "<t>tab\there\nline</t>"},
        {" padded ", R"(<t xml:space="preserve"> padded </t>)"},
        {"\ttabbed", "<t xml:space=\"preserve\">\ttabbed</t>"},
        {"end\n", "<t xml:space=\"preserve\">end\n</t>"},
        {"bad \xff byte", "<t>bad \xEF\xBF\xBD byte</t>"},
        {"no \xEF\xBF\xBF char", "<t>no  char</t>"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "<t>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</t>"},
    };
    for (const auto& c : cases) {
        SheetWriter s("S");
        s.set_cell(0, 0, CellData::text(c.in));
        const std::string xml = sheet_xml(s);
        // Searches for the complete t element, so a missing or an extra xml:space attribute fails
        // as well.
        EXPECT_NE(xml.find(c.element), std::string::npos) << c.element << "\n" << xml;
    }
    // Attribute values too: a formula and a sheet name.
    SheetWriter s("S");
    s.set_cell(0, 0, CellData::formula("=\"a\x02\""));
    EXPECT_NE(sheet_xml(s).find("<f>=&quot;a&quot;</f>"), std::string::npos);
}

// SpreadsheetML has no number for NaN or infinity, so such a cell changes its type to an error.
TEST(XlsxWriteParts, NumbersThatAreNotFiniteAreErrorValues) {
    SheetWriter s("S");
    s.set_cell(0, 0, CellData::number(std::nan("")));
    // The error replaces the number but not the look: the expected cell still has s="1".
    s.set_cell_styled(0, 1, CellData::number(-std::numeric_limits<double>::infinity()), bold());
    // A width has no error value to fall back on, so an infinite one is left out and the finite
    // width of the next column is still written.
    s.set_column_width(0, std::numeric_limits<double>::infinity());
    s.set_column_width(1, 8.43);
    const std::string xml = sheet_xml(s);
    EXPECT_NE(xml.find(lines({R"(<c r="A1" t="e">)", "        <v>#NUM!</v>"})), std::string::npos)
        << xml;
    EXPECT_NE(xml.find(lines({R"(<c r="B1" t="e" s="1">)", "        <v>#NUM!</v>"})),
              std::string::npos);
    // Searched in the whole part, so this covers the column widths as well as the cells.
    EXPECT_EQ(xml.find("NaN"), std::string::npos);
    EXPECT_EQ(xml.find("inf"), std::string::npos);
    EXPECT_NE(
        xml.find(lines({"  <cols>", R"(    <col min="2" max="2" width="8.43" customWidth="1"/>)",
                        "  </cols>"})),
        std::string::npos);
    // Only infinite widths: no cols element at all.
    SheetWriter t("T");
    // With its only width left out, the list of columns would be empty, and the schema wants at
    // least one col in a cols element.
    t.set_column_width(3, std::nan(""));
    EXPECT_EQ(sheet_xml(t).find("<cols"), std::string::npos);
}

TEST(XlsxWriteParts, ColumnsMergesPageSetupAndDrawing) {
    SheetWriter s("S");
    // Set out of order and written by column, numbered from 1, with two decimals: 3.333 becomes
    // 3.33 and 10 becomes 10.00.
    s.set_column_width(5, 10).set_column_width(0, 8.43).set_column_width(2, 3.333);
    // The four numbers are first row, first column, row count and column count, so {0, 0, 2, 3} is
    // A1:C2. Two of the six are written and counted. For the last one, adding the count to the row
    // would wrap around to a small number, so a plain comparison of that sum with the grid's
    // height would let it through.
    s.merges = {{0, 0, 2, 3},         {4, 1, 1, 1}, {1048575, 0, 2, 1}, // reaches below the grid
                {0, 16383, 1, 2}, // reaches past the last column
                {0, 0, 0, 1},     // no cells
                {UINT64_MAX, 0, 2, 2}};
    PageSetup a4;
    // Paper sizes are written in millimetres with two decimals: 11906 / 1440 * 25.4 is 210.0086,
    // so 210.01, and 16838 gives 297.00.
    a4.width_twips = 11906;
    a4.height_twips = 16838;
    // Margins are written in inches with four decimals: 1134 / 1440 is 0.7875, 709 twips give
    // 0.4924, and a single twip still shows as 0.0007.
    a4.margin_left_twips = 1440;
    a4.margin_right_twips = 720;
    a4.margin_top_twips = 1134;
    a4.margin_bottom_twips = 0;
    a4.header_distance_twips = 709;
    a4.footer_distance_twips = 1;
    a4.landscape = true;
    s.page_setup = a4;
    // The order of the elements is part of what is tested. The schema fixes it: cols, sheetData,
    // mergeCells, pageMargins, pageSetup, drawing.
    EXPECT_EQ(
        sheet_xml(s, "rId1"),
        lines(
            {kDecl, kWorksheetOpen, "  <cols>",
             R"(    <col min="1" max="1" width="8.43" customWidth="1"/>)",
             R"(    <col min="3" max="3" width="3.33" customWidth="1"/>)",
             R"(    <col min="6" max="6" width="10.00" customWidth="1"/>)", "  </cols>",
             "  <sheetData>", "  </sheetData>", R"(  <mergeCells count="2">)",
             R"(    <mergeCell ref="A1:C2"/>)", R"(    <mergeCell ref="B5:B5"/>)",
             "  </mergeCells>",
             R"(  <pageMargins left="1.0000" right="0.5000" top="0.7875" bottom="0.0000" header="0.4924" footer="0.0007"/>)",
             R"(  <pageSetup paperWidth="210.01mm" paperHeight="297.00mm" orientation="landscape"/>)",
             R"(  <drawing r:id="rId1"/>)", "</worksheet>"}));
    PageSetup letter; // the IR default: Letter, portrait
    s.page_setup = letter;
    EXPECT_NE(
        sheet_xml(s).find(
            R"(<pageSetup paperWidth="215.90mm" paperHeight="279.40mm" orientation="portrait"/>)"),
        std::string::npos);
    // A landscape page given as printed, wider than tall: its paper is still named upright.
    std::swap(a4.width_twips, a4.height_twips);
    s.page_setup = a4;
    EXPECT_NE(
        sheet_xml(s).find(
            R"(<pageSetup paperWidth="210.01mm" paperHeight="297.00mm" orientation="landscape"/>)"),
        std::string::npos);
}

TEST(XlsxWriteParts, CellsOutsideTheGridAreNotStored) {
    SheetWriter s("S");
    // Column index 16000 is the 16001st: 23 * 676 + 17 * 26 + 11, which is W, Q, K.
    s.set_cell(1'000'000, 16'000, CellData::number(1));
    // The grid has 1,048,576 rows and 16,384 columns. Indices count from 0, so these two are the
    // first row and the first column outside it.
    s.set_cell(1'048'576, 0, CellData::number(2));
    s.set_cell(0, 16'384, CellData::number(3));
    s.set_cell_styled(UINT64_MAX, UINT64_MAX, CellData::number(4), bold());
    s.set_column_width(16'384, 5);
    // The rejected cells leave nothing behind, not even an empty row, and setting them reports no
    // error.
    EXPECT_EQ(s.cell_count(), 1u);
    EXPECT_EQ(s.rows().size(), 1u);
    EXPECT_TRUE(s.column_widths.empty());
    EXPECT_EQ(sheet_data(s),
              lines({"<sheetData>", R"(    <row r="1000001">)", R"(      <c r="WQK1000001">)",
                     "        <v>1</v>", "      </c>", "    </row>", "  </sheetData>"}));
    // Cells set out of order are written in row and column order.
    SheetWriter t("T");
    // Four calls make three cells, because the second value for row 0, column 7 replaces the
    // first.
    t.set_cell(5, 3, CellData::number(1))
        .set_cell(0, 7, CellData::number(2))
        .set_cell(5, 0, CellData::number(3))
        .set_cell(0, 7, CellData::number(4));
    EXPECT_EQ(t.cell_count(), 3u);
    const std::string data = sheet_data(t);
    // The quotes belong to the r attribute and make the match exact. The order across rows is
    // checked first, then the order within row 6.
    EXPECT_LT(data.find("\"H1\""), data.find("\"A6\""));
    EXPECT_LT(data.find("\"A6\""), data.find("\"D6\""));
    EXPECT_NE(data.find("<v>4</v>"), std::string::npos);
}

TEST(XlsxWriteParts, SetCellKeepsTheStyleAndSetCellStyledReplacesIt) {
    SheetWriter s("S");
    CellStyle italic;
    italic.italic = true;
    s.set_cell_styled(0, 0, CellData::number(1), bold());
    // A plain set_cell changes just the value, so a caller can fill in numbers after the styling
    // is done.
    s.set_cell(0, 0, CellData::number(2));
    // Stops the test here if the style is gone, since the next line goes through the pointer.
    ASSERT_NE(s.cell_style(0, 0), nullptr);
    EXPECT_TRUE(s.cell_style(0, 0)->bold);
    s.set_cell_styled(0, 0, CellData::number(3), italic);
    EXPECT_TRUE(s.cell_style(0, 0)->italic);
    EXPECT_FALSE(s.cell_style(0, 0)->bold);
    // The replaced bold style is used by no cell and enters no table.
    const SheetWriter* list[] = {&s};
    const XlsxStyles st = collect_cell_styles(list);
    // Two fonts are the default and the italic one. The italic cell therefore gets format 1,
    // although its style was the second one set.
    EXPECT_EQ(st.fonts.size(), 2u);
    EXPECT_EQ(st.cell_xf(s, 0, 0), 1u);
    // A default style still gets s="0"; an unstyled cell none.
    SheetWriter t("T");
    // Giving a default style explicitly is not the same as giving none. Both cells look alike, but
    // only the first counts as styled and names format 0.
    t.set_cell_styled(0, 0, CellData::number(1), CellStyle{});
    t.set_cell(0, 1, CellData::number(1));
    const std::string xml = sheet_xml(t);
    EXPECT_NE(xml.find(R"(<c r="A1" s="0">)"), std::string::npos);
    EXPECT_NE(xml.find(R"(<c r="B1">)"), std::string::npos);
}

TEST(XlsxWriteParts, StyleTables) {
    XlsxWriter w;
    CellStyle fill_upper, fill_lower, sized, sized2, wrap, date, every, bad_colour;
    // The same colour in two spellings. Colours are not brought to one case, so these make two
    // fills and two cell formats.
    fill_upper.fill_color = "ABCDEF";
    fill_lower.fill_color = "abcdef";
    // Sizes are compared in half points: 10.5 is 21, and 10.75 is 21.5, which rounds to 22. The
    // file gets them as sz 10 and 11. The second still has an entry of its own beside the default
    // font of size 11.
    sized.font_size = 10.5f;
    sized2.font_size = 10.75f;
    wrap.wrap_text = true;
    date.number_format = BuiltinNumberFormat::Date;
    every.font_color = "FF0000";
    every.font_name = "Arial";
    every.fill_color = "00FF00";
    every.font_size = 14;
    every.bold = every.italic = every.underline = every.wrap_text = true;
    every.horizontal = HorizontalAlignment::Center;
    every.number_format = BuiltinNumberFormat::Percent2;
    // Neither is six hex digits: the first is a word, and the second ends in G. With both colours
    // left out, nothing differs from the default format.
    bad_colour.font_color = "red";
    bad_colour.fill_color = "12345G";
    SheetWriter& a = w.add_sheet("A");
    a.set_cell_styled(0, 0, CellData::number(1), bold());
    a.set_cell_styled(0, 1, CellData::number(1), fill_upper);
    a.set_cell_styled(0, 2, CellData::number(1), fill_lower);
    a.set_cell_styled(1, 0, CellData::number(1), sized);
    a.set_cell_styled(1, 1, CellData::number(1), sized2);
    // An empty cell with a style still takes a cell format, unlike an empty cell without one.
    a.set_cell_styled(1, 2, CellData::empty(), wrap);
    SheetWriter& b = w.add_sheet("B");
    b.set_cell_styled(0, 0, CellData::text("x"), bold());
    b.set_cell_styled(0, 1, CellData::number(1), date);
    b.set_cell_styled(0, 2, CellData::number(1), every);
    b.set_cell_styled(0, 3, CellData::number(1), bad_colour);
    // Sheets are walked in order, then rows, then columns. Sheet A yields formats 1 to 6 and sheet
    // B adds the date as 7 and the combined style as 8; its bold cell reuses 1. With the default
    // that makes the nine formats expected below.
    const XlsxStyles st = collect_cell_styles(w.sheets);
    EXPECT_EQ(st.cell_xf(w.sheets[0], 0, 0), 1u);
    EXPECT_EQ(st.cell_xf(w.sheets[1], 0, 0), 1u); // shared across sheets
    EXPECT_EQ(st.cell_xf(w.sheets[1], 0, 3), 0u); // invalid colours left out: the default
    const std::string xml = write_styles_xml(st);
    // The combined style has font 4 and fill 4. The fonts before it are the default, bold and the
    // two sizes; the fills before it are the two reserved ones and the two spellings of one
    // colour. Colours are written with FF in front for full opacity.
    for (
        const std::string& want : std::initializer_list<std::string>{
            R"(<fonts count="5">)",
            // 21 half points, then 22 half points
            lines({"    <font>", R"(      <sz val="10"/>)", R"(      <name val="Calibri"/>)",
                   "    </font>", "    <font>", R"(      <sz val="11"/>)"}),
            lines({"      <b/>", "      <i/>", R"(      <u val="single"/>)",
                   R"(      <color rgb="FFFF0000"/>)", R"(      <sz val="14"/>)",
                   R"(      <name val="Arial"/>)"}),
            R"(<fills count="5">)",
            lines({R"(      <patternFill patternType="solid">)",
                   R"(        <fgColor rgb="FFABCDEF"/>)", "      </patternFill>"}),
            R"(<fgColor rgb="FFabcdef"/>)",
            R"(<cellXfs count="9">)",
            lines(
                {R"(    <xf xfId="0" fontId="0" fillId="0" borderId="0" numFmtId="0" applyAlignment="true">)",
                 R"(      <alignment wrapText="1"/>)", "    </xf>"}),
            R"(<xf xfId="0" fontId="0" fillId="0" borderId="0" numFmtId="14" applyNumberFormat="true"/>)",
            lines(
                {R"(    <xf xfId="0" fontId="4" fillId="4" borderId="0" numFmtId="10" applyFont="true" applyFill="true" applyNumberFormat="true" applyAlignment="true">)",
                 R"(      <alignment horizontal="center" wrapText="1"/>)", "    </xf>"}),
        })
        EXPECT_NE(xml.find(want), std::string::npos) << want << "\n" << xml;
    // Date and Percent2 use the built-in format numbers 14 and 10, which need no definition in the
    // file.
    EXPECT_EQ(xml.find("numFmts"), std::string::npos);
    EXPECT_EQ(xml.find("FFred"), std::string::npos);
    EXPECT_EQ(xml.find("12345G"), std::string::npos);
}

TEST(XlsxWriteParts, StyleNumberingFollowsRowsAndColumns) {
    // Styles set in reverse order are numbered in row and column order, every time.
    XlsxWriter w;
    SheetWriter& s = w.add_sheet("S");
    // Row i gets size 10 + i, so each row needs a format of its own. Row 1 asks for 11, the
    // default size, and is still given number 2 instead of sharing format 0.
    for (int i = 9; i >= 0; --i) {
        CellStyle st;
        st.font_size = static_cast<float>(10 + i);
        s.set_cell_styled(static_cast<uint64_t>(i), 0, CellData::number(i), st);
    }
    const XlsxStyles st = collect_cell_styles(w.sheets);
    for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(st.cell_xf(s, i, 0), i + 1);
    // Collects the styles a second time from the same sheets, so the numbering may not depend on
    // anything kept from the first pass.
    EXPECT_EQ(write_styles_xml(st), write_styles_xml(collect_cell_styles(w.sheets)));
}

TEST(XlsxWriteParts, SheetNamesAreMadeValid) {
    // A name that is empty, taken or reserved is replaced by "Sheet" and the sheet's place in the
    // workbook. Names are compared without regard to case, also beyond ASCII. In the third case
    // the second sheet takes Sheet2, so the third loses its own name and becomes Sheet3. History
    // is reserved by Excel. Names are cut to 31 characters and trimmed afterwards: 30 letters and
    // " tail" are cut after the blank, which then goes too.
    const struct {
        std::vector<std::string> given;
        std::vector<std::string> written;
    } cases[] = {
        {{"Data", "Data"}, {"Data", "Sheet2"}},
        {{"Data", "DATA"}, {"Data", "Sheet2"}},
        {{"Data", "data", "Sheet2"}, {"Data", "Sheet2", "Sheet3"}},
        {{"a/b:c", "x*y?[z]\\"}, {"a_b_c", "x_y__z__"}},
        {{"", "  ", "History", "HISTORY", "Histories"},
         {"Sheet1", "Sheet2", "Sheet3", "Sheet4", "Histories"}},
        {{std::string(31, 'x') + "yz"}, {std::string(31, 'x')}},
        {{std::string(30, 'x') + " tail"}, {std::string(30, 'x')}},
        {{"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"}, {"\xC3\x89t\xC3\xA9", "Sheet2"}},
        {{std::string("\x01\x02", 2), "ok\x03"}, {"Sheet1", "ok"}},
        {{"Tom & Jerry's"}, {"Tom & Jerry's"}},
    };
    for (const auto& c : cases) {
        XlsxWriter w;
        for (const auto& n : c.given) w.add_sheet(n);
        // The pointers are taken after the last add_sheet, since adding a sheet may move the ones
        // before it.
        std::vector<const SheetWriter*> list;
        for (const auto& s : w.sheets) list.push_back(&s);
        EXPECT_EQ(written_sheet_names(list), c.written);
        // The model keeps the names as given; only the written names are adjusted.
        for (size_t i = 0; i < c.given.size(); ++i) EXPECT_EQ(w.sheets[i].name, c.given[i]);
    }
    XlsxWriter w;
    w.add_sheet("Tom & Jerry's");
    w.add_sheet("Data");
    // One relationship id for each sheet, in sheet order. The ampersand and the apostrophe are
    // valid in a sheet name, so they are escaped in the XML and not replaced.
    const std::string ids[] = {"rId1", "rId2"};
    const std::string xml = write_workbook_xml(w, ids);
    EXPECT_NE(
        xml.find(lines({R"(    <sheet name="Tom &amp; Jerry&apos;s" sheetId="1" r:id="rId1"/>)",
                        R"(    <sheet name="Data" sheetId="2" r:id="rId2"/>)"})),
        std::string::npos)
        << xml;
}

// Text shapes of a sheet's drawing keep their sizes within DrawingML's 1 to 4,000 points:
// openpyxl refuses the whole workbook over one run outside it.
TEST(XlsxWriteParts, TextShapeSizesStayWithinWhatTheSchemaAllows) {
    // The sz attribute counts hundredths of a point: 10.5 becomes 1050. A size of 0.3 would be 30
    // and is raised to 100, and 9000 would be 900000 and is lowered to 400000.
    const std::pair<float, std::string> cases[] = {{0.3f, R"(sz="100")"},
                                                   {0.f, R"(sz="100")"},
                                                   {10.5f, R"(sz="1050")"},
                                                   {9000.f, R"(sz="400000")"}};
    for (const auto& [points, want] : cases) {
        std::vector<SheetTextBox> boxes(1);
        boxes[0].text = "x";
        boxes[0].font_size = points;
        // Text boxes need no relationship, so a drawing of boxes alone is written with empty lists
        // of pictures and ids.
        const std::string xml = write_drawing_xml({}, {}, boxes);
        EXPECT_NE(xml.find(want), std::string::npos) << points << ": " << xml;
    }
}

TEST(XlsxWriteParts, DrawingAnchorsAndTextShapes) {
    // Pictures and boxes share one run of shape ids: the pictures take 1 and 2, the boxes 3 to 5.
    // Positions and sizes are in EMU, 914400 to the inch.
    std::vector<SheetImage> images(2);
    images[0].x = 914400;
    images[0].cx = 1828800;
    images[0].cy = 914400;
    images[1].x = -5;
    std::vector<SheetTextBox> boxes(3);
    // The text is two NUL characters, given with their length because a plain literal would end at
    // the first. Once they are removed there is nothing left to show.
    boxes[0].text = std::string("\0\0", 2); // writes nothing, takes id 3
    boxes[1].text = " A & <b> ";
    boxes[1].font_size = 10.5f;
    boxes[1].bold = boxes[1].italic = true;
    boxes[1].x = 10;
    boxes[1].y = 20;
    boxes[1].cx = 30;
    // A height of 0 is written as 1, as for the second picture, while a negative position such as
    // that picture's -5 is kept.
    boxes[1].cy = 0;
    boxes[2].text = "plain\nline";
    // 10.004 points is 1000.4 hundredths, which is written as the whole number 1000.
    boxes[2].font_size = 10.004f;
    boxes[2].color = "336699";
    boxes[2].font_name = "Arial";
    const std::string ids[] = {"rId1"};
    const std::string xml = write_drawing_xml(images, ids, boxes);
    EXPECT_EQ(
        xml.substr(0, xml.find("<xdr:absoluteAnchor>", 0) + 20),
        lines(
            {kDecl,
             R"(<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)",
             "  <xdr:absoluteAnchor>"}));
    const std::string first = lines({"  <xdr:absoluteAnchor>",
                                     R"(    <xdr:pos x="914400" y="0"/>)",
                                     R"(    <xdr:ext cx="1828800" cy="914400"/>)",
                                     "    <xdr:pic>",
                                     "      <xdr:nvPicPr>",
                                     R"(        <xdr:cNvPr id="1" name="Picture 1"/>)",
                                     "        <xdr:cNvPicPr/>",
                                     "      </xdr:nvPicPr>",
                                     "      <xdr:blipFill>",
                                     R"(        <a:blip r:embed="rId1"/>)",
                                     "        <a:stretch>",
                                     "          <a:fillRect/>",
                                     "        </a:stretch>",
                                     "      </xdr:blipFill>",
                                     "      <xdr:spPr>",
                                     "        <a:xfrm>",
                                     R"(          <a:off x="914400" y="0"/>)",
                                     R"(          <a:ext cx="1828800" cy="914400"/>)",
                                     "        </a:xfrm>",
                                     R"(        <a:prstGeom prst="rect">)",
                                     "          <a:avLst/>",
                                     "        </a:prstGeom>",
                                     "      </xdr:spPr>",
                                     "    </xdr:pic>",
                                     "    <xdr:clientData/>",
                                     "  </xdr:absoluteAnchor>"});
    EXPECT_NE(xml.find(first), std::string::npos) << xml;
    // The second picture: size 0 by 0 written as 1 by 1, no id of its own: rId1.
    EXPECT_NE(
        xml.find(lines({R"(    <xdr:pos x="-5" y="0"/>)", R"(    <xdr:ext cx="1" cy="1"/>)"})),
        std::string::npos);
    EXPECT_NE(xml.find(R"(<xdr:cNvPr id="2" name="Picture 2"/>)"), std::string::npos);
    // The box without text keeps its id to itself: the number is skipped, not handed to the next
    // box, which is why the box below is 4.
    EXPECT_EQ(xml.find("id=\"3\""), std::string::npos);
    // Compared as one block from anchor to anchor end, so an extra or misplaced element inside the
    // shape fails too. The position and size appear twice, in the anchor and in the shape's own
    // transform, and must agree.
    const std::string box =
        lines({"  <xdr:absoluteAnchor>",
               R"(    <xdr:pos x="10" y="20"/>)",
               R"(    <xdr:ext cx="30" cy="1"/>)",
               "    <xdr:sp>",
               "      <xdr:nvSpPr>",
               R"(        <xdr:cNvPr id="4" name="TextShape 4"/>)",
               R"(        <xdr:cNvSpPr txBox="1"/>)",
               "      </xdr:nvSpPr>",
               "      <xdr:spPr>",
               "        <a:xfrm>",
               R"(          <a:off x="10" y="20"/>)",
               R"(          <a:ext cx="30" cy="1"/>)",
               "        </a:xfrm>",
               R"(        <a:prstGeom prst="rect">)",
               "          <a:avLst/>",
               "        </a:prstGeom>",
               "        <a:noFill/>",
               "      </xdr:spPr>",
               "      <xdr:txBody>",
               R"(        <a:bodyPr wrap="none" rtlCol="0" lIns="0" tIns="0" rIns="0" bIns="0"/>)",
               "        <a:lstStyle/>",
               "        <a:p>",
               R"(          <a:pPr marL="0" indent="0"/>)",
               "          <a:r>",
               R"(            <a:rPr lang="en-US" sz="1050" b="1" i="1"/>)",
               "            <a:t> A &amp; &lt;b&gt; </a:t>",
               "          </a:r>",
               "        </a:p>",
               "      </xdr:txBody>",
               "    </xdr:sp>",
               "    <xdr:clientData/>",
               "  </xdr:absoluteAnchor>"});
    EXPECT_NE(xml.find(box), std::string::npos) << xml;
    // Without bold or italic the b and i attributes are left out, not written as 0. Colour and
    // font become child elements, in that order, and the line feed stays inside the one run of
    // text.
    EXPECT_NE(xml.find(lines(
                  {R"(            <a:rPr lang="en-US" sz="1000">)", "              <a:solidFill>",
                   R"(                <a:srgbClr val="336699"/>)", "              </a:solidFill>",
                   R"(              <a:latin typeface="Arial"/>)", "            </a:rPr>",
                   "            <a:t>plain\nline</a:t>"})),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find(R"(name="TextShape 5")"), std::string::npos);
    EXPECT_TRUE(xml.ends_with("</xdr:wsDr>"));
}

} // namespace
