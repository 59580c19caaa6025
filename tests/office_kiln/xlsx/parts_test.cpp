// The readers of the workbook's own parts: cell references, workbook, shared strings, styles.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "xlsx/cell.hpp"
#include "xlsx/shared_strings.hpp"
#include "xlsx/styles.hpp"
#include "xlsx/workbook.hpp"

using namespace office_kiln;
using namespace office_kiln::xlsx;
using core::ThemeColorSlot;

namespace {

TEST(XlsxCellRef, ParsesAndRejects) {
    // Results are column then row, both counted from zero. Letters work in base 26 in either case:
    // aa is 1 * 26 + 1 = 27, so index 26, and row 10 becomes 9. Row 0 does not exist and is
    // refused. Dollar signs, ranges and sheet prefixes are refused too, so a caller that may meet
    // them must strip or split them first.
    const std::pair<std::string_view, std::optional<CellRef>> cases[] = {
        {"A1", CellRef{0, 0}},
        {"B3", CellRef{1, 2}},
        {"aa10", CellRef{26, 9}},
        {"XFD1048576", CellRef{16383, 1048575}},
        {"A4294967295", CellRef{0, 4294967294}},
        {"MWLQKWU1", CellRef{4294967294, 0}},
        {"MWLQKWV1", std::nullopt}, // column past 2^32 - 1
        {"A4294967296", std::nullopt},
        {"$B$3", std::nullopt},
        {"B", std::nullopt},
        {"3", std::nullopt},
        {"B0", std::nullopt},
        {"B3C", std::nullopt},
        {"B3:C4", std::nullopt},
        {"Sheet1!B3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_cell_ref(text), want) << text;
}

TEST(XlsxNumbers, StrictReaders) {
    // One leading plus is accepted here, whereas parse_plain_u32 below refuses it. The error kinds
    // keep empty input, a bad digit and overflow apart; a lone sign counts as a bad digit, not as
    // empty.
    EXPECT_EQ(parse_u32("+7"), 7u);
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    EXPECT_EQ(parse_u32("4294967296").error(), ParseIntErrorKind::PosOverflow);
    EXPECT_EQ(parse_u32("").error(), ParseIntErrorKind::Empty);
    EXPECT_EQ(parse_u32("-1").error(), ParseIntErrorKind::InvalidDigit);
    EXPECT_EQ(parse_u32("+").error(), ParseIntErrorKind::InvalidDigit);
    EXPECT_EQ(parse_plain_u32("+7"), std::nullopt);
    // The smallest value has no positive counterpart in 64 bits, so a reader that parses the
    // digits first and negates afterwards would lose it.
    EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
    EXPECT_FALSE(parse_i64("9223372036854775808"));
    EXPECT_EQ(parse_i32("-1200"), -1200);

    // The whole text must be a decimal number: spaces, a decimal comma, hexadecimal and an
    // exponent without digits are refused. A number too large for a double becomes infinity rather
    // than an error.
    const std::pair<std::string_view, std::optional<double>> floats[] = {
        {"1.5E3", 1500},
        {"-2", -2},
        {"+.5", 0.5},
        {"7.", 7},
        {"1e400", HUGE_VAL},
        {"12,5", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"0x10", std::nullopt},
        {"nan(1)", std::nullopt},
        {"INF", HUGE_VAL},
        {"-Infinity", -HUGE_VAL},
    };
    for (const auto& [text, want] : floats) EXPECT_EQ(parse_f64(text), want) << text;
    // Checked apart from the table because NaN does not compare equal to itself.
    EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
}

TEST(XlsxWorkbook, SheetsDefinedNamesAndDateSystem) {
    auto wb = parse_workbook_xml(
        R"(<workbook xmlns:r="r" xmlns:x="x"><workbookPr date1904="1"/><sheets>)"
        R"(<sheet name="Data" sheetId="1" r:id="rId1"/>)"
        R"(<sheet name="R&amp;D" sheetId="+7" x:id="rId&amp;2" state="hidden"/>)"
        R"(<sheet name="None" sheetId="3" state="VeryHidden"></sheet>)"
        R"(<sheet name="Gone" sheetId="4" r:id="rId4" state="veryHidden"/></sheets>)"
        R"(<definedNames><definedName name="Total" localSheetId="abc" hidden="1">A &amp; B</definedName>)"
        R"(<definedName name="Empty"/><definedName name="P" localSheetId="+2">Data!$A$1</definedName>)"
        R"(</definedNames><other><sheet name="Nested" sheetId="9"/></other></workbook>)");
    ASSERT_TRUE(wb) << wb.error().message();
    // The fifth sheet is the one nested in an unknown element, so sheets are found by element name
    // wherever they stand.
    ASSERT_EQ(wb->sheets.size(), 5u);
    EXPECT_EQ(wb->sheets[0], (SheetInfo{"Data", 1, "rId1", SheetState::Visible}));
    // The relationship id is recognised by its name after the prefix, and entities are decoded in
    // both the name and the id. The sheet id may carry a plus sign.
    EXPECT_EQ(wb->sheets[1], (SheetInfo{"R&D", 7, "rId&2", SheetState::Hidden}));
    // A sheet without a relationship id is kept with an empty one. State names are case-sensitive,
    // so "VeryHidden" does not read as a state and the sheet stays visible.
    EXPECT_EQ(wb->sheets[2], (SheetInfo{"None", 3, "", SheetState::Visible}));
    EXPECT_EQ(wb->sheets[3].state, SheetState::VeryHidden);
    EXPECT_EQ(wb->sheets[4].name, "Nested");
    // Three defined names go in; the self-closed one has no content and is dropped.
    ASSERT_EQ(wb->defined_names.size(), 2u);
    // An unreadable localSheetId only leaves the scope unset, unlike a bad sheetId, which fails
    // the whole workbook.
    EXPECT_EQ(wb->defined_names[0], (DefinedName{"Total", std::nullopt, true, "A & B"}));
    EXPECT_EQ(wb->defined_names[1], (DefinedName{"P", 2u, false, "Data!$A$1"}));
    EXPECT_TRUE(wb->date1904);

    // The flag is on for exactly the spellings "true" and "1" among these; "TRUE" and "on" leave
    // the 1900 date system in place.
    for (auto [attr, want] : {std::pair{"true", true}, {"1", true}, {"TRUE", false}, {"on", false}})
        EXPECT_EQ(parse_workbook_xml(
                      fmt::format(R"(<workbook><workbookPr date1904="{}"/></workbook>)", attr))
                      ->date1904,
                  want);
}

TEST(XlsxWorkbook, Failures) {
    // One bad sheet or defined name fails the workbook. The messages name the element without its
    // prefix, as the x:sheet case shows.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(<sheet name="A" sheetId="-1"/>)", "integer parse error: invalid digit found in string"},
        {R"(<sheet name="A" sheetId=""/>)",
         "integer parse error: cannot parse integer from empty string"},
        {R"(<sheet name="A" sheetId="4294967296"/>)",
         "integer parse error: number too large to fit in target type"},
        {R"(<sheet sheetId="1"/>)", "missing required attribute 'name' on element <sheet>"},
        {R"(<x:sheet name="A"/>)", "missing required attribute 'sheetId' on element <sheet>"},
        {R"(<definedName>x</definedName>)",
         "missing required attribute 'name' on element <definedName>"},
    };
    for (auto [xml, message] : cases) {
        auto wb = parse_workbook_xml(fmt::format("<workbook>{}</workbook>", xml));
        // Must be fatal, since asking a successful result for its error is not allowed.
        ASSERT_FALSE(wb) << xml;
        EXPECT_EQ(wb.error().message(), message);
    }
    // An unquoted attribute value and a tag cut off by the end of input are told apart by their
    // error kinds.
    EXPECT_EQ(parse_workbook_xml("<workbook><sheet name=A/></workbook>").error().kind(),
              CoreError::Kind::XmlAttribute);
    EXPECT_EQ(parse_workbook_xml("<workbook><sheet").error().kind(), CoreError::Kind::Xml);
}

TEST(XlsxSharedStrings, ItemsRunsAndText) {
    // The count attribute says 9 while twelve strings are expected, so it must not be used to
    // limit the result. The input also ends inside a text element on purpose: what was read up to
    // there still counts.
    auto items = read_shared_strings(
        R"(<x:sst xmlns:x="main" count="9">)"
        R"(<x:si><x:t>Tom &amp; Jerry</x:t></x:si>)"
        R"(<si><t xml:space="preserve">  a  </t></si>)"
        R"(<si><t/></si><si></si><si/>)"
        R"(<si><t>a</t><t>b</t></si>)"
        R"(<si><r><rPr><b/><t>ignored</t></rPr><t>Bold</t></r><r><t xml:space="preserve"> text</t></r></si>)"
        R"(<si><t>x</t><r><t>y</t></r></si>)"
        R"(<si><t>base</t><rPh sb="0" eb="1"><t>ruby</t></rPh><phoneticPr fontId="1"/></si>)"
        R"(<si><t><![CDATA[<b>&amp;</b>]]></t></si>)"
        R"(<si><t>_x000D_</t></si>)"
        R"(<si><x:wrap><t>wrapped</t><x:more><r><t>run</t></r></x:more></x:wrap></si>)"
        R"(<si><r><t>open)");
    ASSERT_TRUE(items) << items.error().message();
    std::vector<std::string> texts;
    for (const auto& i : *items) texts.push_back(i.text);
    // A second plain text replaces the first, so a and b give "b", while the texts of runs are
    // joined. Runs win over plain text in the same item, giving "y". Phonetic text and text inside
    // run properties stay out. CDATA is taken literally, and the _x000D_ escape is kept as
    // written.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Tom & Jerry", "  a  ", "", "", "b", "Bold text", "y",
                                        "base", "<b>&amp;</b>", "_x000D_", "run", "open"}));
    // Texts inside elements the reader does not know are kept, however deep.
    std::string deep = "<sst><si>";
    // At this depth a reader that calls itself for each nested element could exhaust the stack.
    for (int i = 0; i < 100000; ++i) deep += "<w>";
    deep += "<t>deep</t>";
    for (int i = 0; i < 100000; ++i) deep += "</w>";
    deep += "</si><si><t>next</t></si></sst>";
    auto deep_items = read_shared_strings(deep);
    ASSERT_TRUE(deep_items);
    ASSERT_EQ(deep_items->size(), 2u);
    EXPECT_EQ((*deep_items)[0].text, "deep");
    // The following item shows that the reader finds its way back out of the nesting.
    EXPECT_EQ((*deep_items)[1].text, "next");
    // Plain items leave runs unset; an item with runs has both the runs and their joined text.
    EXPECT_FALSE((*items)[0].runs);
    ASSERT_TRUE((*items)[5].runs);
    ASSERT_EQ((*items)[5].runs->size(), 2u);
    EXPECT_EQ((*items)[5].runs->at(0).text, "Bold");
    // The run's properties give its look; what they hold beyond their children is not read.
    EXPECT_EQ((*items)[5].runs->at(0).bold, true);
    EXPECT_FALSE((*items)[5].runs->at(1).bold);
    // The plain text beside the run does not become a run of its own.
    EXPECT_EQ((*items)[6].runs->size(), 1u);

    EXPECT_TRUE(read_shared_strings("<sst/>")->empty());
    // An unknown entity fails the whole table, and so does an end tag after the root has closed,
    // even though every string was read by then.
    EXPECT_EQ(read_shared_strings("<sst><si><t>&bogus;</t></si></sst>").error().kind(),
              CoreError::Kind::Xml);
    EXPECT_EQ(read_shared_strings("<sst><si><t>a</t></si></sst></x>").error().kind(),
              CoreError::Kind::Xml);
}

// The look one run's properties give it: a run without properties takes the cell's font (all
// unset); properties set weight, slant and strike-through, off unless named, and what else
// they name. A value that does not read leaves its field unset and costs nothing else.
TEST(XlsxSharedStrings, RunPropertiesGiveEachRunItsLook) {
    // One run element as XML and the complete run expected from it.
    struct Case {
        const char* run;
        RichTextRun want;
    };
    // The text is fixed to "x" because each case's run holds it, and the comparison at the end
    // covers the whole run, text included.
    auto look = [](std::optional<bool> bold, std::optional<bool> italic,
                   std::optional<bool> strike) {
        RichTextRun r;
        r.text = "x";
        r.bold = bold;
        r.italic = italic;
        r.strike = strike;
        return r;
    };
    // Starts from weight, slant and strike-through switched off, as the cases that use it have run
    // properties; set then changes just the fields under test.
    auto with = [&](auto set) {
        RichTextRun r = look(false, false, false);
        set(r);
        return r;
    };
    // A flag element without a value switches its flag on, val="0" switches it off, and an
    // underline without a value is "single". The first two digits of an eight-digit colour are not
    // kept: FFFF0000 gives 255, 0, 0. Theme index 1 maps to Dk1. Properties placed after the text
    // apply all the same.
    const Case cases[] = {
        {"<r><t>x</t></r>", look({}, {}, {})},
        {"<r><rPr/><t>x</t></r>", look(false, false, false)},
        {"<r><rPr></rPr><t>x</t></r>", look(false, false, false)},
        {"<r><rPr><b/><i val=\"0\"/><strike/></rPr><t>x</t></r>", look(true, false, true)},
        {"<r><rPr><b></b></rPr><t>x</t></r>", look(true, false, false)},
        {"<r><rPr><u/></rPr><t>x</t></r>", with([](RichTextRun& r) { r.underline = "single"; })},
        {"<r><rPr><u val=\"double\"/></rPr><t>x</t></r>",
         with([](RichTextRun& r) { r.underline = "double"; })},
        {"<r><rPr><sz val=\"14.5\"/><rFont val=\"Courier New\"/></rPr><t>x</t></r>",
         with([](RichTextRun& r) {
             r.size = 14.5;
             r.font_name = "Courier New";
         })},
        {"<r><rPr><sz val=\"big\"/><rFont/></rPr><t>x</t></r>", look(false, false, false)},
        {"<r><rPr><color rgb=\"FFFF0000\"/></rPr><t>x</t></r>", with([](RichTextRun& r) {
             r.color = OfficeColor{core::Rgb{255, 0, 0}};
         })},
        {"<r><rPr><color theme=\"1\"/></rPr><t>x</t></r>", with([](RichTextRun& r) {
             r.color = OfficeColor{OfficeColor::ThemeColor{ThemeColorSlot::Dk1, {}, {}}};
         })},
        // A colour that does not read is left out; the string still reads.
        {"<r><rPr><color rgb=\"FFZZ0000\"/><b/></rPr><t>x</t></r>", look(true, false, false)},
        // Only the properties' own children count.
        {"<r><rPr><x><b/></x></rPr><t>x</t></r>", look(false, false, false)},
        {"<r><t>x</t><rPr><i/></rPr></r>", look(false, true, false)},
    };
    for (const Case& c : cases) {
        auto items = read_shared_strings(std::string("<sst><si>") + c.run + "</si></sst>");
        ASSERT_TRUE(items) << c.run << ": " << items.error().message();
        // The size checks are fatal because front is called on the runs afterwards.
        ASSERT_EQ(items->size(), 1u) << c.run;
        ASSERT_TRUE((*items)[0].runs) << c.run;
        ASSERT_EQ((*items)[0].runs->size(), 1u) << c.run;
        EXPECT_EQ((*items)[0].runs->front(), c.want) << c.run;
    }
}

TEST(XlsxStyles, FontsFillsBordersAndFormats) {
    // One style sheet covers the readable, odd and unreadable forms together. Its sections are
    // position-based, so adding an item in the middle shifts the indexes used in the checks below.
    // The font inside dxfs must not join the main list, which is expected to hold eight fonts.
    auto s = read_styles(R"(<styleSheet>
      <numFmts count="2"><numFmt numFmtId="164" formatCode="&quot;$&quot;#,##0.00"/>
        <numFmt numFmtId="+165" formatCode="yyyy"/><numFmt numFmtId="164" formatCode="0.0"/></numFmts>
      <fonts><font><b/><sz val="11"/><color theme="1"/><name val="Calibri"/></font>
        <font><b val="0"/><i val="true"/><strike val="yes"/><u/><sz val="big"/><color rgb="FFFF0000"/></font>
        <font><b val="off"/><u val="double"/><color rgb="00FF00"/><color theme="0" tint="-0.25"/></font>
        <font><color theme="12"/></font><font><color indexed="8"/></font><font><color auto="0"/></font>
        <font><color rgb="ABCDEFA"/></font><font/></fonts>
      <fills><fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor indexed="64"/></patternFill></fill>
        <fill><gradientFill><stop position="0"><color theme="1"/></stop></gradientFill></fill><fill/></fills>
      <borders><border><left style="thin"><color auto="1"/></left><right></right><top style="medium"/><bottom/><diagonal style="thin"/></border>
        <border><start style="thin"/><end style="dashed"><color rgb="FF0000FF"/></end></border>
        <border><left><color auto="1"/></left></border></borders>
      <cellStyleXfs><xf numFmtId="0" fontId="0"/></cellStyleXfs>
      <cellXfs><xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>
        <xf/><xf numFmtId="x" fontId="-1" fillId="+2" applyNumberFormat="yes"><alignment horizontal="left"/></xf></cellXfs>
      <dxfs><dxf><font><b/></font></dxf></dxfs></styleSheet>)");
    ASSERT_TRUE(s) << s.error().message();
    // Three formats give two entries because id 164 occurs twice, and the later code replaces the
    // earlier one.
    EXPECT_EQ(s->num_fmts.size(), 2u);
    EXPECT_EQ(s->num_fmts.at(164), "0.0");
    EXPECT_EQ(s->num_fmts.at(165), "yyyy");

    // The empty tags "<font/>" and "<fill/>" are items too: a cell's index counts them.
    ASSERT_EQ(s->fonts.size(), 8u);
    EXPECT_EQ(s->fonts[7], XlsxFont{});
    // Built from a default font, so the comparison also shows that the fields not set here were
    // left at their defaults.
    XlsxFont f0;
    f0.bold = true;
    f0.size = 11;
    f0.color = OfficeColor{OfficeColor::ThemeColor{ThemeColorSlot::Dk1, {}, {}}};
    f0.name = "Calibri";
    EXPECT_EQ(s->fonts[0], f0);
    // The second font tries the flag spellings: "0" is off, while "true" and even "yes" are on.
    // Its unreadable size stays unset without failing the font.
    EXPECT_FALSE(s->fonts[1].bold);
    EXPECT_TRUE(s->fonts[1].italic);
    EXPECT_TRUE(s->fonts[1].strike);
    EXPECT_EQ(s->fonts[1].underline, "single");
    EXPECT_FALSE(s->fonts[1].size);
    EXPECT_EQ(s->fonts[1].color, (OfficeColor{core::Rgb{255, 0, 0}}));
    EXPECT_EQ(s->fonts[2].underline, "double");
    // Of two colours in one font the theme colour that comes last is kept. Index 0 maps to Lt1,
    // and the tint is carried along, not applied.
    EXPECT_EQ(s->fonts[2].color,
              (OfficeColor{OfficeColor::ThemeColor{ThemeColorSlot::Lt1, -0.25, {}}}));
    // A theme index of 12, an indexed colour and a seven-digit colour leave the colour unset
    // without an error.
    EXPECT_FALSE(s->fonts[3].color);
    EXPECT_FALSE(s->fonts[4].color);
    // The presence of the auto attribute is enough, even with the value "0".
    EXPECT_EQ(s->fonts[5].color, (OfficeColor{OfficeColor::Auto{}}));
    EXPECT_FALSE(s->fonts[6].color);

    ASSERT_EQ(s->fills.size(), 3u);
    // The solid pattern keeps its foreground, FFFFFF00 without the first two digits, while the
    // indexed background stays unset like an indexed font colour.
    EXPECT_EQ(s->fills[0], (XlsxFill{"solid", OfficeColor{core::Rgb{255, 255, 0}}, std::nullopt}));
    // A gradient is not read, but it must still take its place in the list, or the fill index of
    // later cells would point at the wrong item.
    EXPECT_EQ(s->fills[1], XlsxFill{});
    EXPECT_EQ(s->fills[2], XlsxFill{});

    ASSERT_EQ(s->borders.size(), 3u);
    EXPECT_EQ(s->borders[0].left, (BorderSide{"thin", OfficeColor{OfficeColor::Auto{}}}));
    // A side exists only if it names a style. The right and bottom sides here have none, and the
    // third border shows that a colour alone is not enough.
    EXPECT_FALSE(s->borders[0].right);
    EXPECT_EQ(s->borders[0].top, (BorderSide{"medium", std::nullopt}));
    EXPECT_FALSE(s->borders[0].bottom);
    // The start and end elements fill the left and right sides.
    EXPECT_EQ(s->borders[1].left, (BorderSide{"thin", std::nullopt}));
    EXPECT_EQ(s->borders[1].right, (BorderSide{"dashed", OfficeColor{core::Rgb{0, 0, 255}}}));
    EXPECT_FALSE(s->borders[2].left);

    ASSERT_EQ(s->cell_xfs.size(), 3u);
    EXPECT_EQ(s->cell_xfs[0], (CellXf{14, 0u, 0u, 0u, 0u, true, std::nullopt, std::nullopt}));
    EXPECT_EQ(s->cell_xfs[1], CellXf{});
    // Bad values in a cell format cost only themselves: the format id falls back to 0 and the font
    // index -1 stays unset, while "+2" reads as 2. Here "yes" does not switch the flag on, in
    // contrast to the strike-through of a font.
    EXPECT_EQ(s->cell_xfs[2], (CellXf{0, std::nullopt, 2u, std::nullopt, std::nullopt, false,
                                      "left", std::nullopt}));
    // Style formats are kept in their own list; mixed into the cell formats they would shift the
    // indexes that cells use.
    EXPECT_EQ(s->cell_style_xfs.size(), 1u);

    // Self-closed sections are valid and give empty lists, not errors.
    auto empty = read_styles("<styleSheet><fonts/><cellXfs count='0'/></styleSheet>");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->fonts.empty());
    EXPECT_TRUE(empty->cell_xfs.empty());
}

TEST(XlsxStyles, Failures) {
    // A number format must have a readable id and a code, or the whole style sheet fails. Colour
    // digits that are not hexadecimal fail it as well, although the same mistake in a shared
    // string's run is merely left out.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(<numFmts><numFmt numFmtId="164"/></numFmts>)",
         "missing required attribute 'formatCode' on element <numFmt>"},
        {R"(<numFmts><numFmt formatCode="0"/></numFmts>)",
         "missing required attribute 'numFmtId' on element <numFmt>"},
        {R"(<numFmts><numFmt numFmtId="-3" formatCode="0"/></numFmts>)",
         "integer parse error: invalid digit found in string"},
        {R"(<fonts><font><color rgb="GG0000"/></font></fonts>)", "integer parse error"},
        {R"(<fills><fill><patternFill><fgColor rgb="FF00FF0Z"/></patternFill></fill></fills>)",
         "integer parse error"},
    };
    for (auto [xml, message] : cases) {
        auto s = read_styles(fmt::format("<styleSheet>{}</styleSheet>", xml));
        ASSERT_FALSE(s) << xml;
        // Compared by prefix because the colour cases give just the start of their message.
        EXPECT_TRUE(s.error().message().starts_with(message)) << s.error().message();
    }
}

} // namespace
