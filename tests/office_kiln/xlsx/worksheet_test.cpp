// Worksheet parts: cells and their values, rows, merged ranges, hyperlinks, page set-up.
#include <string>

#include <gtest/gtest.h>

#include "core/xml.hpp"
#include "xlsx/page_setup.hpp"
#include "xlsx/shared_strings.hpp"
#include "xlsx/worksheet.hpp"

using namespace office_kiln;
using namespace office_kiln::xlsx;

namespace {

// Wraps the body in a worksheet element, so a case holds only the elements under test. A parse
// error is recorded as a non-fatal failure and an empty SheetContent is returned; the calling test
// carries on and its own checks then run against an empty sheet.
SheetContent parse(std::string_view body, const core::Relationships& rels = {}) {
    auto ws = parse_worksheet_content(fmt::format("<worksheet>{}</worksheet>", body), rels);
    if (!ws) {
        ADD_FAILURE() << ws.error().message();
        return {};
    }
    return std::move(*ws);
}

// The one cell of a one-row sheet.
SheetCell cell_of(std::string_view c) {
    // The row has no r attribute and a case may leave out the cell's r too, so only the cell's
    // type and content matter here.
    SheetContent s = parse(fmt::format("<sheetData><row>{}</row></sheetData>", c));
    // Both sizes are checked before anything is indexed. A case that yields no cell, or two, is
    // reported with its XML instead of reading past the end.
    if (s.rows.size() != 1 || s.rows[0].cells.size() != 1) {
        ADD_FAILURE() << "no single cell in " << c;
        return {};
    }
    return s.rows[0].cells[0];
}

// Puts the kind in front of the value, so a number 3 and a text '3' never compare equal. The
// quotes make empty text and outer blanks visible in a failure message.
std::string describe(const CellValue& v) {
    switch (v.kind) {
    case CellValue::Kind::Empty: return "Empty";
    case CellValue::Kind::Number: return fmt::format("Number {}", v.number);
    case CellValue::Kind::Text: return "Text '" + v.text + "'";
    case CellValue::Kind::SharedString: return fmt::format("SharedString {}", v.shared_string);
    case CellValue::Kind::Bool: return v.boolean ? "Bool true" : "Bool false";
    case CellValue::Kind::Error: return "Error '" + v.text + "'";
    }
    // The switch has no default, which lets a compiler warn when an enumerator is added; this line
    // is reached only by a kind the switch does not name.
    return "?";
}

TEST(XlsxWorksheet, CellValuesByType) {
    // A shared string index must be bare digits: a blank, a plus sign or 99999999999, which is
    // beyond 32 bits, leaves the cell Empty. Types are matched by case, so t="S" is read like an
    // untyped cell. Untyped content that is not a number is kept as text. An open and closed v or
    // is gives empty text, a self-closed one gives Empty. The last v of a cell wins, and a v
    // inside extLst does not count.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(<c t="s"><v>5</v></c>)", "SharedString 5"},
        {R"(<c t="s"><v> 5</v></c>)", "Empty"},
        {R"(<c t="s"><v>5 </v></c>)", "Empty"},
        {R"(<c t="s"><v>+5</v></c>)", "Empty"},
        {R"(<c t="s"><v>99999999999</v></c>)", "Empty"},
        {R"(<c t="s"></c>)", "Empty"},
        {R"(<c t="b"><v>1</v></c>)", "Bool true"},
        {R"(<c t="b"><v>false</v></c>)", "Bool false"},
        {R"(<c t="b"><v>TRUE</v></c>)", "Empty"},
        {R"(<c t="e"></c>)", "Error ''"},
        {R"(<c t="e"><v>#DIV/0!</v></c>)", "Error '#DIV/0!'"},
        {R"(<c t="str"><v>01</v></c>)", "Text '01'"},
        {R"(<c t="inlineStr"><is><t>in</t><t>line</t></is></c>)", "Text 'inline'"},
        {R"(<c t="inlineStr"><is><r><t>ri</t></r><r><rPr><b/></rPr><t>ch</t></r><rPh><t>x</t></rPh></is></c>)",
         "Text 'rich'"},
        {R"(<c t="inlineStr"><is><w><t>wr</t><w><r><t>apped</t></r></w></w></is></c>)",
         "Text 'wrapped'"},
        {R"(<c t="inlineStr"><is/></c>)", "Empty"},
        {R"(<c t="inlineStr"><is></is></c>)", "Text ''"},
        {R"(<c><v>1.5E3</v></c>)", "Number 1500"},
        {R"(<c t="n"><v>-0.25</v></c>)", "Number -0.25"},
        {R"(<c><v>12,5</v></c>)", "Text '12,5'"},
        {R"(<c t="d"><v>2024-03-01T00:00:00</v></c>)", "Text '2024-03-01T00:00:00'"},
        {R"(<c><v></v></c>)", "Text ''"},
        {R"(<c><v/></c>)", "Empty"},
        {R"(<c><v>A &amp; B</v></c>)", "Text 'A & B'"},
        {R"(<c><v>1</v><v>2</v></c>)", "Number 2"},
        {R"(<c t="S"><v>3</v></c>)", "Number 3"},
        {R"(<c><extLst><v>9</v></extLst><v>4</v></c>)", "Number 4"},
    };
    for (auto [xml, want] : cases) EXPECT_EQ(describe(cell_of(xml).value), want) << xml;
}

// An inline string written as rich text keeps its runs where one of them has a look of its
// own; its text beside the runs is a run of the cell's look.
TEST(XlsxWorksheet, InlineRichTextKeepsItsRuns) {
    // An empty list of runs is the expectation for a cell that keeps none. The weight has three
    // states: nullopt where the run has no b element, true for a bare b, and false for b with
    // val="0".
    struct Case {
        const char* cell;
        std::vector<std::pair<std::string, std::optional<bool>>> runs; // text and weight
    } cases[] = {
        {R"(<c t="inlineStr"><is><t>plain</t></is></c>)", {}},
        {R"(<c t="inlineStr"><is><r><t>no </t></r><r><t>looks</t></r></is></c>)", {}},
        {R"(<c t="inlineStr"><is><r><rPr><b/></rPr><t>Total</t></r><r><t xml:space="preserve"> due</t></r></is></c>)",
         {{"Total", true}, {" due", std::nullopt}}},
        {R"(<c t="inlineStr"><is><t>a</t><r><rPr><b val="0"/></rPr><t>b</t></r><rPh><t>x</t></rPh></is></c>)",
         {{"a", std::nullopt}, {"b", false}}},
    };
    for (const Case& c : cases) {
        const SheetCell cell = cell_of(c.cell);
        std::vector<std::pair<std::string, std::optional<bool>>> got;
        // A cell without runs leaves got empty, which is what the first two cases expect; the
        // second has run elements, but none with a look of its own.
        if (cell.runs)
            for (const RichTextRun& r : *cell.runs) got.emplace_back(r.text, r.bold);
        EXPECT_EQ(got, c.runs) << c.cell;
    }
}

TEST(XlsxWorksheet, ReferencesStylesFormulasAndRows) {
    // References are read from each cell, not from the row around it: the row says 3, while its
    // cells name rows 3, 10 and 1048576.
    SheetContent s = parse(
        R"(<sheetData><row r="3"><c r="B3" s="4"/><c r="aa10" s="+1"><f>SUM(A1:A2)</f><v>3</v></c>)"
        R"(<c r="$B$3" s="4294967296"><f>X</f><f/><v>1</v></c><c r="XFD1048576" s=" 2"/>)"
        R"(<c/></row><row/><row><c r="A4294967295"/></row><row r="0"></row><row r="x1"></row>)"
        R"(<row r="4294967295"><c r="B3C"/><foo><c r="C1"><v>7</v></c></foo></row></sheetData>)");
    // Six row elements go in and five come out, because the self-closed row is dropped. A
    // self-closed cell is kept, which is why the first row below has five cells.
    ASSERT_EQ(s.rows.size(), 5u);
    EXPECT_EQ(s.rows[0].row_number, 3u);
    const auto& c = s.rows[0].cells;
    ASSERT_EQ(c.size(), 5u);
    // Cell positions count from 0 and row_number counts from 1, so B3 is column 1, row 2 inside
    // row number 3.
    EXPECT_EQ(std::pair(c[0].col, c[0].row), std::pair(1u, 2u));
    EXPECT_EQ(c[0].style_index, 4u);
    EXPECT_EQ(c[0].value.kind, CellValue::Kind::Empty);
    // Lower-case letters are accepted: "aa" is 1 * 26 + 1 = 27, so index 26. The style "+1" is not
    // a plain number and is left out.
    EXPECT_EQ(std::pair(c[1].col, c[1].row), std::pair(26u, 9u));
    EXPECT_FALSE(c[1].style_index);
    EXPECT_EQ(c[1].formula, "SUM(A1:A2)");
    EXPECT_EQ(c[1].value.number, 3);
    // A reference with dollar signs is not understood and falls back to column 0, row 0. Its style
    // 4294967296 is one more than 32 bits can hold.
    EXPECT_EQ(std::pair(c[2].col, c[2].row), std::pair(0u, 0u));
    EXPECT_FALSE(c[2].style_index);
    // The second, self-closed f clears the formula X read before it.
    EXPECT_FALSE(c[2].formula);
    EXPECT_EQ(std::pair(c[3].col, c[3].row), std::pair(16383u, 1048575u));
    EXPECT_FALSE(c[3].style_index);
    EXPECT_EQ(std::pair(c[4].col, c[4].row), std::pair(0u, 0u));
    // A row without r gets number 1; it does not continue from the row before it, which was 3. The
    // unreadable "x1" below gives 1 as well, while an explicit 0 stays 0.
    EXPECT_EQ(s.rows[1].row_number, 1u);
    EXPECT_EQ(s.rows[1].cells[0].row, 4294967294u);
    EXPECT_EQ(s.rows[2].row_number, 0u);
    EXPECT_EQ(s.rows[3].row_number, 1u);
    EXPECT_EQ(s.rows[4].row_number, 4294967295u);
    ASSERT_EQ(s.rows[4].cells.size(), 1u); // cells inside other elements of a row are skipped
}

TEST(XlsxWorksheet, MergesHyperlinksAndDimension) {
    auto rels = core::Relationships::parse(
        R"(<Relationships><Relationship Id="rId1" Type="h" Target="https://example.com/?a=1" TargetMode="External"/></Relationships>)");
    ASSERT_TRUE(rels);
    // A merge without ref is dropped, and one with ref is kept as decoded text without a check
    // that it names a range.
    SheetContent s = parse(
        R"(<dimension ref="A1:B2"/><dimension ref="A1:D20"/><sheetData/>)"
        R"(<mergeCells><mergeCell ref="A1:C3"/><mergeCell/><mergeCell ref="D&amp;1"/></mergeCells>)"
        R"(<hyperlinks><hyperlink ref="A1" r:id="rId1" location="ignored" tooltip="T&lt;"/>)"
        R"(<hyperlink ref="B2" location="it&apos;s!A1"/><hyperlink ref="C3" r:id="rId9" location="x"/>)"
        R"(<hyperlink r:id="rId1"/><hyperlink ref="D4" display="d"/></hyperlinks>)",
        *rels);
    EXPECT_EQ(s.dimension, "A1:D20");
    EXPECT_EQ(s.merged_ranges, (std::vector<std::string>{"A1:C3", "D&1"}));
    // Two of five links remain. C3 names an unknown relationship and its location is not used
    // instead, the fourth has no ref, and D4 has no target. For A1 the relationship wins over the
    // location.
    ASSERT_EQ(s.hyperlinks.size(), 2u);
    EXPECT_EQ(s.hyperlinks[0].cell_ref, "A1");
    EXPECT_EQ(s.hyperlinks[0].target.kind, HyperlinkTarget::Kind::Url);
    EXPECT_EQ(s.hyperlinks[0].target.text, "https://example.com/?a=1");
    EXPECT_EQ(s.hyperlinks[0].tooltip, "T<");
    EXPECT_EQ(s.hyperlinks[1].cell_ref, "B2");
    EXPECT_EQ(s.hyperlinks[1].target.kind, HyperlinkTarget::Kind::Location);
    EXPECT_EQ(s.hyperlinks[1].target.text, "it's!A1");
    EXPECT_FALSE(s.hyperlinks[1].tooltip);
    // A later dimension without ref clears the earlier value.
    EXPECT_FALSE(parse(R"(<dimension ref="A1"/><dimension/>)").dimension);
}

TEST(XlsxWorksheet, OpenElementsCloseAtEndOfInputAndErrorsFail) {
    // parse() still adds the closing worksheet tag, so that tag arrives while v, c, row and
    // sheetData are open. The value read so far is kept with its cell and row.
    SheetContent s = parse(R"(<sheetData><row r="2"><c r="A2"><v>5)");
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].cells[0].value.number, 5);
    // The kind tells the causes apart: unquoted attributes, an unknown entity, and a byte that
    // cannot occur in UTF-8. The last case has five end tags for four start tags once the wrapper
    // is counted.
    const std::pair<std::string_view, CoreError::Kind> bad[] = {
        {R"(<sheetData><row><c r=B1/></row></sheetData>)", CoreError::Kind::XmlAttribute},
        {"<sheetData><row><c><v>&nope;</v></c></row></sheetData>", CoreError::Kind::Xml},
        {"<sheetData><row><c r=\"\xFF\"/></row></sheetData>", CoreError::Kind::Utf8},
        {R"(<pageMargins left=1 right="2"/>)", CoreError::Kind::XmlAttribute},
        {"<sheetData><row><c></row></sheetData></worksheet></x>", CoreError::Kind::Xml},
    };
    for (auto [xml, kind] : bad) {
        // Calls the parser directly, because parse() would record the expected error as a test
        // failure.
        auto r = parse_worksheet_content(fmt::format("<worksheet>{}</worksheet>", xml), {});
        ASSERT_FALSE(r) << xml;
        EXPECT_EQ(r.error().kind(), kind) << xml << ": " << r.error().message();
    }
}

TEST(XlsxPageSetup, MarginsPaperAndCombination) {
    auto setup = [](std::string_view xml) { return parse(xml).page_setup; };
    EXPECT_FALSE(setup("<sheetData/>"));
    EXPECT_FALSE(setup(R"(<pageMargins header="0.3" footer="0.3"/>)"));
    SheetPageSetup narrow;
    // 0.25 inch times 1440 twips is 360. The other margins are not set here, so the values read
    // from the XML must equal those a new SheetPageSetup starts with.
    narrow.margin_left_twips = narrow.margin_right_twips = 360;
    EXPECT_EQ(
        setup(
            R"(<pageMargins left="0.25" right="0.25" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)"),
        narrow);
    SheetPageSetup top;
    top.margin_top_twips = 1440;
    EXPECT_EQ(setup(R"(<pageMargins top="1"/>)"), top);
    // Margins are bare numbers in inches. A unit or a leading blank makes the value unreadable,
    // and that margin is treated as not given.
    EXPECT_EQ(setup(R"(<pageMargins top="1" left="0.5in" right=" 0.5"/>)"), top);
    // Out-of-range margins are clamped to the unsigned 32-bit range: -1 becomes 0 and 1e300
    // becomes 4294967295.
    SheetPageSetup negative;
    negative.margin_top_twips = 0;
    negative.margin_bottom_twips = 4294967295u;
    EXPECT_EQ(setup(R"(<pageMargins top="-1" bottom="1e300"/>)"), negative);

    SheetPageSetup a4;
    // 210 mm / 25.4 * 1440 is 11905.5, rounded to 11906; 297 mm gives 16837.8, rounded to 16838.
    a4.paper_width_twips = 11906;
    a4.paper_height_twips = 16838;
    EXPECT_EQ(setup(R"(<pageSetup paperSize="9" orientation="portrait"/>)"), a4);
    // Landscape only sets the flag; width and height stay those of the upright sheet.
    SheetPageSetup a4_landscape = a4;
    a4_landscape.landscape = true;
    EXPECT_EQ(setup(R"(<pageSetup paperSize="9" orientation="landscape"/>)"), a4_landscape);
    EXPECT_EQ(setup(R"(<pageSetup paperSize="0"/>)"), a4);
    EXPECT_EQ(setup(R"(<pageSetup paperSize="70"/>)"), a4);
    // The plus sign makes the paper size unreadable, and an orientation alone yields no page
    // set-up.
    EXPECT_FALSE(setup(R"(<pageSetup paperSize="+9" orientation="landscape"/>)"));
    // A later element that gives nothing replaces an earlier value.
    EXPECT_FALSE(setup(R"(<pageSetup paperSize="9"/><pageSetup orientation="landscape"/>)"));

    // A width and height given together win over paperSize="1", which is Letter. A number without
    // a unit is in millimetres, and blanks around it are ignored.
    const std::tuple<std::string_view, std::string_view, uint32_t, uint32_t> sizes[] = {
        {"210mm", "297mm", 11906, 16838},
        {"8.5in", "11in", 12240, 15840},
        {"21cm", "29.7cm", 11906, 16838},
        {"210", " 297 ", 11906, 16838},
    };
    for (auto [w, h, tw, th] : sizes) {
        auto p = setup(
            fmt::format(R"(<pageSetup paperWidth="{}" paperHeight="{}" paperSize="1"/>)", w, h));
        ASSERT_TRUE(p) << w;
        EXPECT_EQ(std::pair(p->paper_width_twips, p->paper_height_twips), std::pair(tw, th)) << w;
    }
    // A width without a height is not used, so the paper size decides: 8.5 and 11 inches are 12240
    // and 15840 twips.
    auto letter = setup(R"(<pageSetup paperWidth="210mm" paperSize="1"/>)");
    EXPECT_EQ(std::pair(letter->paper_width_twips, letter->paper_height_twips),
              std::pair(12240u, 15840u));

    // Zero, negative and missing numbers give nothing, and neither do "m" and upper-case "MM". A
    // blank before the unit is allowed, and 1e30 inches is clamped to the largest 32-bit value.
    const std::pair<std::string_view, std::optional<uint32_t>> dims[] = {
        {"", std::nullopt},     {"mm", std::nullopt},    {"0mm", std::nullopt},
        {"-5in", std::nullopt}, {"10MM", std::nullopt},  {"1 in", 1440u},
        {"m", std::nullopt},    {"1e30in", 4294967295u},
    };
    for (auto [text, want] : dims) EXPECT_EQ(parse_paper_dimension(text), want) << text;
}

} // namespace
