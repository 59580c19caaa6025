#include "convert_xlsx.hpp"

#include <array>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ir_html.hpp"
#include "ir_json.hpp"

#include "office_kiln/xlsx/xlsx_package.hpp"

using namespace office_kiln;
using kiln_test::sheet_xml;
using kiln_test::workbook_entries;

namespace {

std::string row(int r, const std::vector<std::pair<std::string, std::string>>& cells) {
    std::string out = fmt::format(R"(<row r="{}">)", r);
    for (const auto& [ref, text] : cells)
        out += fmt::format(R"(<c r="{}" t="inlineStr"><is><t>{}</t></is></c>)", ref, text);
    return out + "</row>";
}

DocumentIR convert(const std::vector<std::pair<std::string, std::string>>& sheets) {
    return xlsx_to_ir(kiln_test::open_ok(workbook_entries(sheets)));
}

} // namespace

TEST(XlsxToIr, ProseSheetsAndTableSheets) {
    struct Case {
        std::string data;
        bool prose;
    };
    const std::vector<Case> cases = {
        {row(1, {{"A1", "Title"}}) + row(2, {{"A2", "Some words"}}) + row(3, {{"A3", "More"}}),
         true},
        {row(1, {{"A1", "a"}}) + row(2, {{"A2", "b"}}), false},
        {row(1, {{"A1", "a"}}) + row(2, {{"A2", "b"}}) + row(3, {{"A3", "c"}}) +
             row(4, {{"A4", "d"}}) + row(5, {{"A5", "e"}, {"B5", "f"}}),
         true},
        {row(1, {{"A1", "a"}}) + row(2, {{"A2", "b"}}) + row(3, {{"A3", "c"}, {"B3", "x"}}) +
             row(4, {{"A4", "d"}, {"B4", "y"}}) + row(5, {{"A5", "e"}, {"B5", "f"}}),
         false},
    };
    for (const auto& c : cases) {
        const auto ir = convert({{"S", sheet_xml(c.data)}});
        ASSERT_EQ(ir.sections.size(), 1u);
        const auto& e = ir.sections[0].elements;
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e[0].get<IrTable>() == nullptr, c.prose) << c.data;
    }
}

TEST(XlsxToIr, TrailingEmptyCellsGoAndSectionsFollowSheets) {
    const auto ir =
        convert({{"First",
                  sheet_xml(row(1, {{"A1", "h"}, {"B1", ""}, {"C1", "x"}, {"D1", ""}, {"E1", ""}}) +
                            row(2, {{"A2", ""}}))},
                 {"Second", sheet_xml("")}});
    ASSERT_EQ(ir.sections.size(), 2u);
    EXPECT_EQ(ir.metadata.title, "First");
    EXPECT_EQ(ir.metadata.format, DocumentFormat::Xlsx);
    EXPECT_EQ(ir.sections[1].break_type, SectionBreakType::NextPage);
    EXPECT_TRUE(ir.sections[1].elements.empty());
    const IrTable* t = ir.sections[0].elements.at(0).get<IrTable>();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->rows.size(), 2u);
    EXPECT_TRUE(t->rows[0].is_header);
    ASSERT_EQ(t->rows[0].cells.size(), 3u);
    EXPECT_TRUE(t->rows[0].cells[1].content.at(0).get<IrParagraph>()->content.empty());
    EXPECT_TRUE(t->rows[1].cells.empty());
}

TEST(XlsxToIr, ValuesStayInTheirColumnsAcrossGaps) {
    // The reader keeps only the cells a sheet stores; the table puts each under its column.
    const auto cells_of = [](const IrTableRow& r) {
        std::vector<std::string> out;
        for (const auto& c : r.cells) {
            const auto* p = c.content.at(0).get<IrParagraph>();
            out.push_back(p->content.empty() ? "" : p->content[0].text()->text);
        }
        return out;
    };
    using Texts = std::vector<std::string>;
    const auto ir =
        convert({{"S", sheet_xml(row(1, {{"B1", "h1"}, {"D1", "h3"}}) + row(2, {{"C2", "v2"}}) +
                                 row(3, {{"B3", "a"}, {"C3", "b"}, {"E3", "d"}}))}});
    const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->rows.size(), 3u);
    // Counted from the first used column, B.
    EXPECT_EQ(cells_of(t->rows[0]), (Texts{"h1", "", "h3"}));
    EXPECT_EQ(cells_of(t->rows[1]), (Texts{"", "v2"}));
    EXPECT_EQ(cells_of(t->rows[2]), (Texts{"a", "b", "", "d"}));

    // Values far apart in many rows would cost a huge table: stored order then.
    std::string far;
    for (int r = 1; r <= 8; ++r)
        far += row(r, {{fmt::format("A{}", r), "x"}, {fmt::format("XFD{}", r), "y"}});
    const auto wide = convert({{"S", sheet_xml(far)}});
    const IrTable* w = wide.sections.at(0).elements.at(0).get<IrTable>();
    ASSERT_TRUE(w);
    for (const auto& r : w->rows) EXPECT_EQ(cells_of(r), (Texts{"x", "y"}));
}

TEST(XlsxToIr, ColourTextsAndHalfPoints) {
    EXPECT_EQ(parse_text_box_color("#FF0000"), (RgbColor{255, 0, 0}));
    EXPECT_EQ(parse_text_box_color("##00ff00"), (RgbColor{0, 255, 0}));
    EXPECT_EQ(parse_text_box_color("+F0000"), (RgbColor{15, 0, 0}));
    EXPECT_FALSE(parse_text_box_color("FF00"));
    EXPECT_FALSE(parse_text_box_color("\xC3\xA9\xC3\xA9\xC3\xA9"));
    EXPECT_FALSE(parse_text_box_color("GG0000"));
    EXPECT_EQ(points_to_half_points(10.25), 21u);
    EXPECT_EQ(points_to_half_points(11), 22u);
    EXPECT_EQ(points_to_half_points(-3), 0u);
    EXPECT_EQ(points_to_half_points(1e12), UINT32_MAX);
}

TEST(XlsxToIr, DrawingsChartsAndPageSetup) {
    xlsx::XlsxDocument doc;
    auto content = std::make_shared<xlsx::SheetContent>();
    xlsx::DrawingTextShape box;
    box.text = "note";
    box.color = "#FF0000";
    box.size = 10.25f;
    box.bold = true;
    box.x = -3;
    box.cx = 100;
    box.cy = -1;
    content->text_shapes.push_back(box);
    xlsx::DrawingImage bare{
        std::make_shared<const std::vector<uint8_t>>(3, 1), "PNG", "d", 0, 0, 0, 5};
    xlsx::DrawingImage placed{
        std::make_shared<const std::vector<uint8_t>>(3, 1), "jpeg", {}, 1, 2, 30, 40};
    content->images = {bare, placed};
    content->page_setup = xlsx::SheetPageSetup{};
    doc.worksheets.push_back(xlsx::Worksheet{"S", content});
    doc.charts = {"chart text"};

    const auto ir = xlsx_to_ir(doc);
    ASSERT_EQ(ir.sections.size(), 2u);
    const auto& e = ir.sections[0].elements;
    ASSERT_EQ(e.size(), 3u);
    const IrTextBox* tb = e[0].get<IrTextBox>();
    ASSERT_TRUE(tb);
    EXPECT_EQ(tb->height_emu, 0u);
    EXPECT_EQ(tb->x_emu, -3);
    const TextRun& r = *tb->content.at(0).get<IrParagraph>()->content.at(0).text();
    EXPECT_EQ(r.color, (RgbColor{255, 0, 0}));
    EXPECT_EQ(r.font_size_half_pt, 21u);
    EXPECT_TRUE(r.bold);
    const IrImage* im = e[1].get<IrImage>();
    ASSERT_TRUE(im);
    EXPECT_FALSE(im->format); // the format text is compared as written
    EXPECT_EQ(im->display_width_emu, 0u);
    const IrTextBox* wrapped = e[2].get<IrTextBox>();
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->content.at(0).get<IrImage>()->format, ImageFormat::Jpeg);
    ASSERT_TRUE(ir.sections[0].page_setup);
    EXPECT_EQ(ir.sections[0].page_setup->width_twips, 12240u);
    EXPECT_EQ(ir.sections[0].page_setup->height_twips, 15840u);

    const IrSection& charts = ir.sections[1];
    EXPECT_EQ(charts.title, "Charts");
    EXPECT_EQ(charts.break_type, SectionBreakType::Continuous);
    ASSERT_EQ(charts.elements.size(), 2u);
    EXPECT_EQ(charts.elements[0].get<IrHeading>()->level, 3);
    EXPECT_EQ(inline_plain_text(charts.elements[0].get<IrHeading>()->content), "Chart 1");

    const auto none = xlsx_to_ir(xlsx::XlsxDocument{});
    EXPECT_TRUE(none.sections.empty());
    EXPECT_FALSE(none.metadata.title);
}

TEST(XlsxToIr, WrittenRowByRowAsWhenWrittenWhole) {
    // The writers given a sheet row by row write the text they write for the whole IR.
    auto with_drawings = [] {
        xlsx::XlsxDocument doc = kiln_test::open_ok(workbook_entries(
            {{"Table", sheet_xml(row(1, {{"A1", "h&lt;1&gt;"}, {"B1", "h2"}}) +
                                 row(2, {{"A2", "a &amp; b"}}) + row(3, {}))},
             {"Prose", sheet_xml(row(1, {{"A1", "Title"}}) + row(2, {{"B2", "Some words"}}) +
                                 row(3, {{"A3", "More"}}))},
             {"Empty", sheet_xml("")}}));
        auto content = std::make_shared<xlsx::SheetContent>(*doc.worksheets[0].content);
        xlsx::DrawingTextShape box;
        box.text = "note";
        content->text_shapes.push_back(box);
        content->images.push_back(xlsx::DrawingImage{
            std::make_shared<const std::vector<uint8_t>>(3, 1), "png", "pic", 1, 2, 30, 40});
        content->page_setup = xlsx::SheetPageSetup{};
        doc.worksheets[0].content = content;
        doc.charts = {"chart text"};
        return doc;
    };
    const xlsx::XlsxDocument docs[] = {with_drawings(), xlsx::XlsxDocument{},
                                       kiln_test::open_ok(workbook_entries({{"Only", ""}}))};
    for (const auto& doc : docs) {
        core::TextBuffer json, html;
        xlsx_to_sink(doc, *json_writer(json));
        xlsx_to_sink(doc, *html_writer(html));
        const DocumentIR ir = xlsx_to_ir(doc);
        EXPECT_EQ(json.str(), ir_to_json(ir));
        EXPECT_EQ(html.str(), ir_to_html(ir));
        EXPECT_TRUE(nlohmann::json::accept(json.str()));
    }
    // The first document's table and prose reach the writers as expected.
    core::TextBuffer html;
    xlsx_to_sink(docs[0], *html_writer(html));
    EXPECT_EQ(html.str(),
              "<h2>Table</h2>\n<p>note</p>\n<img alt=\"pic\" />\n<table>\n"
              "<tr><th><p>h&lt;1&gt;</p></th><th><p>h2</p></th></tr>\n"
              "<tr><td><p>a &amp; b</p></td></tr>\n<tr></tr>\n</table>\n<hr />\n"
              "<h2>Prose</h2>\n<p>Title</p>\n<p>Some words</p>\n<p>More</p>\n<hr />\n"
              "<h2>Empty</h2>\n<hr />\n<h2>Charts</h2>\n<h3>Chart 1</h3>\n<p>chart text</p>");
}

TEST(XlsxToIr, HeaderAndFooterCodes) {
    auto escaped = [](std::string_view text) {
        std::string out;
        for (char ch : text)
            out += ch == '&'   ? "&amp;"
                   : ch == '"' ? "&quot;"
                   : ch == '<' ? "&lt;"
                               : std::string(1, ch);
        return out;
    };
    // Each line: the band as the runs' texts, a field as "<P>", "<N>", "<D>" or "<T>", and the
    // paragraph's alignment when it has one part.
    auto band = [](const std::optional<HeaderFooter>& hf) {
        std::string out;
        if (!hf) return std::string("none");
        const IrParagraph* p = hf->content.at(0).get<IrParagraph>();
        for (const auto& item : p->content) {
            const TextRun& r = *item.text();
            if (r.page_field)
                out += std::array{"<P>", "<N>", "<D>", "<T>"}.at(size_t(*r.page_field));
            else
                out += r.text;
        }
        if (p->alignment) out += fmt::format(" [{}]", static_cast<int>(*p->alignment));
        return out;
    };
    struct Case {
        const char* code;
        const char* shown;
    } cases[] = {
        {R"(&L&"Arial,Bold Italic"&8 Left &CCompany &&Co&RPage &P of &N)",
         " Left \tCompany &Co\tPage <P> of <N>"},
        {R"(&C&"Times New Roman,Normal"&12&A)", "Sales [1]"},
        {"no part code is centred", "no part code is centred [1]"},
        {"&LLeft&RRight", "Left\t\tRight"},
        {"&R&KFF0000red &D &T&F", "red <D> <T> [2]"},
        // File name, path and picture codes print nothing; looks codes are never text.
        {"&CFile &F&Z&G in &A", "File  in Sales [1]"},
        {"&L&U&Ssum&S&U&E&X2&X&Y&Y&O&H&K01+000x", "sum2x [0]"},
        {"&C&12&&12", "&12 [1]"},
        {"&L&C&R", "none"},
        {"trailing &", "trailing & [1]"},
    };
    for (const Case& c : cases) {
        const std::string after = fmt::format(
            "<headerFooter><oddHeader>{0}</oddHeader><oddFooter>{0}</oddFooter></headerFooter>",
            escaped(c.code));
        const auto ir = convert({{"Sales", sheet_xml(row(1, {{"A1", "x"}}), after)}});
        EXPECT_EQ(band(ir.sections.at(0).header), c.shown) << c.code;
        EXPECT_EQ(band(ir.sections.at(0).footer), c.shown) << c.code;
    }
    // The looks the codes give: face, weight and size.
    const auto ir = convert({{"S", sheet_xml(row(1, {{"A1", "x"}}),
                                             "<headerFooter><oddFooter>&amp;L&amp;\"Arial,Bold "
                                             "Italic\"&amp;8 Left</oddFooter></headerFooter>")}});
    const TextRun& r =
        *ir.sections.at(0).footer->content.at(0).get<IrParagraph>()->content.at(0).text();
    EXPECT_EQ(r.font_name, "Arial");
    EXPECT_TRUE(r.bold);
    EXPECT_TRUE(r.italic);
    EXPECT_EQ(r.font_size_half_pt, 16u);
    EXPECT_FALSE(ir.sections.at(0).header);
    // Underline, strike, raise and colour toggle on the runs after them.
    const auto looks = convert(
        {{"S", sheet_xml(row(1, {{"A1", "x"}}), "<headerFooter><oddHeader>&amp;C&amp;U&amp;Sa"
                                                "&amp;U&amp;S&amp;X&amp;K00FF00b&amp;X&amp;K01+"
                                                "000c</oddHeader></headerFooter>")}});
    const auto& runs = looks.sections.at(0).header->content.at(0).get<IrParagraph>()->content;
    ASSERT_EQ(runs.size(), 3u);
    const TextRun &a = *runs[0].text(), &b = *runs[1].text(), &c = *runs[2].text();
    EXPECT_EQ(a.underline, UnderlineStyle::Single);
    EXPECT_TRUE(a.strikethrough);
    EXPECT_FALSE(b.underline || b.strikethrough);
    EXPECT_EQ(b.vertical_align, RunVerticalAlign::Superscript);
    EXPECT_EQ(b.color, (RgbColor{0, 255, 0}));
    // A theme colour keeps the colour before it.
    EXPECT_FALSE(c.vertical_align);
    EXPECT_EQ(c.color, (RgbColor{0, 255, 0}));
}

TEST(XlsxToIr, GeneralNumbersShowAtMostFifteenSignificantDigits) {
    // Stored values carry binary noise a sheet never shows; cached formula results too.
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"27.299999999999997", "27.3"},
        {"0.30000000000000004", "0.3"},
        {"-27.299999999999997", "-27.3"},
        {"1E-7", "0.0000001"},
        {"123456789012345678", "123456789012346000"},
        {"42", "42"},
        {"0.125", "0.125"},
    };
    for (const bool formula : {false, true}) {
        std::string rows;
        int r = 1;
        for (const auto& c : cases)
            rows += fmt::format(R"(<row r="{0}"><c r="A{0}">{1}<v>{2}</v></c>)"
                                R"(<c r="B{0}" t="inlineStr"><is><t>n</t></is></c></row>)",
                                r++, formula ? "<f>1+1</f>" : "", c.stored);
        const auto ir = convert({{"S", sheet_xml(rows)}});
        const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
        ASSERT_TRUE(t);
        ASSERT_EQ(t->rows.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const auto* p = t->rows[i].cells.at(0).content.at(0).get<IrParagraph>();
            ASSERT_TRUE(p && !p->content.empty()) << cases[i].stored;
            EXPECT_EQ(p->content[0].text()->text, cases[i].shown)
                << cases[i].stored << (formula ? " (formula)" : "");
        }
    }
}

TEST(XlsxToIr, FirstAndEvenPageBands) {
    auto text = [](const std::optional<HeaderFooter>& hf) -> std::string {
        if (!hf) return "none";
        if (hf->content.empty()) return "blank";
        return inline_plain_text(hf->content.at(0).get<IrParagraph>()->content);
    };
    struct Case {
        const char* flags;
        std::array<const char*, 6> shown; // header, footer, first header/footer, even ones
    } cases[] = {
        // Without the flags the first and even codes print nowhere.
        {"", {"Odd", "none", "none", "none", "none", "none"}},
        // A first page without a header of its own prints none there.
        {R"( differentFirst="1")", {"Odd", "none", "blank", "First foot", "none", "none"}},
        {R"( differentOddEven="true")", {"Odd", "none", "none", "none", "Even", "blank"}},
    };
    for (const Case& c : cases) {
        const std::string after = fmt::format(
            "<headerFooter{}><oddHeader>&amp;COdd</oddHeader><evenHeader>&amp;CEven</evenHeader>"
            "<firstFooter>&amp;CFirst foot</firstFooter></headerFooter>",
            c.flags);
        const auto ir = convert({{"S", sheet_xml(row(1, {{"A1", "x"}}), after)}});
        const IrSection& s = ir.sections.at(0);
        const std::array<std::string, 6> got = {text(s.header),
                                                text(s.footer),
                                                text(s.first_page_header),
                                                text(s.first_page_footer),
                                                text(s.even_page_header),
                                                text(s.even_page_footer)};
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.shown[i]) << c.flags << i;
    }
}

TEST(XlsxToIr, SheetAreaReferences) {
    const SheetArea all;
    struct Case {
        const char* reference;
        std::optional<SheetArea> area;
    } cases[] = {
        {"'My, sheet'!$B$2:$D$20,'My, sheet'!$F$1", SheetArea{1, 19, 1, 3}},
        {"Sheet1!$C$5", SheetArea{4, 4, 2, 2}},
        {"Sheet1!D9:A2", SheetArea{1, 8, 0, 3}},
        {"Sheet1!$B:$C", SheetArea{0, all.last_row, 1, 2}},
        {"$2:$5", SheetArea{1, 4, 0, all.last_column}},
        {"Sheet1!$AA$1:$AB$2", SheetArea{0, 1, 26, 27}},
        {"#REF!", std::nullopt},
        {"Sheet1!$A$1:$3", std::nullopt}, // a cell and a row do not make a block
        {"Sheet1!$A$0", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_sheet_area(c.reference), c.area) << c.reference;
}

TEST(XlsxToIr, RowHeightsBreaksAndPrintTitles) {
    // Rows 2, 4, 5, 7 and 9 hold cells from column B on; row 4 is set by hand to 30 points, row
    // 5 is hidden, row 7's height is the spreadsheet's own fit, which prints as it is. The rows
    // left out between them (3, 6 and 8) are empty rows of the default height: the table's rows
    // are rows 2 to 9.
    auto cells = [](int r) {
        return fmt::format(R"(<c r="B{0}" t="inlineStr"><is><t>b{0}</t></is></c>)"
                           R"(<c r="D{0}" t="inlineStr"><is><t>d{0}</t></is></c></row>)",
                           r);
    };
    const std::string data = R"(<row r="2">)" + cells(2) +
                             R"(<row r="4" ht="30" customHeight="1">)" + cells(4) +
                             R"(<row r="5" hidden="1">)" + cells(5) + R"(<row r="7" ht="18.75">)" +
                             cells(7) + R"(<row r="9">)" + cells(9);
    const std::string sheet = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><sheetData>{}</sheetData>)"
        // Breaks above rows 5 and 8 (table rows 3 and 6), one above row 1 (none), a repeated
        // one and one past the last row; left of columns C (table column 1) and A (none).
        R"(<rowBreaks count="5"><brk id="4" man="1"/><brk id="7" man="1"/><brk id="7"/>)"
        R"(<brk id="0"/><brk id="40"/></rowBreaks>)"
        R"(<colBreaks count="2"><brk id="2" man="1"/><brk id="0"/></colBreaks></worksheet>)",
        kiln_test::kSpreadsheetNs, data);
    struct Case {
        const char* titles;
        uint32_t first_row, end_row, first_column, end_column;
    } cases[] = {
        {"", 0, 0, 0, 0},
        // Rows 1 to 4 are the table's rows 0 to 2 (row 1 holds no cells); column B its first.
        {"'S'!$1:$4,'S'!$A:$B", 0, 3, 0, 1},
        {"S!$C:$D", 0, 0, 1, 3},
        {"S!$7:$7", 5, 6, 0, 0},
        {"#REF!", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string names =
            *c.titles ? fmt::format(R"(<definedNames><definedName name="_xlnm.Print_Titles")"
                                    R"( localSheetId="0">{}</definedName></definedNames>)",
                                    c.titles)
                      : std::string();
        kiln_test::Entries entries = {
            {"xl/worksheets/sheet1.xml", sheet},
            {"xl/workbook.xml", kiln_test::workbook_xml({"S"}, names)},
            {"xl/_rels/workbook.xml.rels", kiln_test::workbook_rels({"worksheets/sheet1.xml"})}};
        const auto ir = xlsx_to_ir(kiln_test::open_ok(entries));
        const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
        ASSERT_TRUE(t && t->sheet_print) << c.titles;
        ASSERT_EQ(t->rows.size(), 8u);
        // A row the part gives no height is the default row's 15 points.
        const std::vector<std::optional<uint32_t>> heights = {300, 300, 600, 0, 300, 375, 300, 300};
        for (size_t r = 0; r < heights.size(); ++r)
            EXPECT_EQ(t->rows[r].height_twips, heights[r]) << "row " << r;
        const SheetPrint& p = *t->sheet_print;
        EXPECT_EQ(p.row_breaks, (std::vector<uint32_t>{3, 6}));
        EXPECT_EQ(p.column_breaks, (std::vector<uint32_t>{1}));
        EXPECT_EQ(p.title_first_row, c.first_row) << c.titles;
        EXPECT_EQ(p.title_end_row, c.end_row) << c.titles;
        EXPECT_EQ(p.title_first_column, c.first_column) << c.titles;
        EXPECT_EQ(p.title_end_column, c.end_column) << c.titles;
    }
    EXPECT_EQ(parse_sheet_areas("'a,b'!$1:$2,'a,b'!$A:$A,#REF!,$C$3"),
              (std::vector<SheetArea>{{0, 1, 0, UINT32_MAX}, {0, UINT32_MAX, 0, 0}, {2, 2, 2, 2}}));
}

TEST(XlsxToIr, ColumnWidthsAndPrintSettings) {
    // 9.140625 characters of a 7-pixel digit are the 64 pixels of a default column.
    EXPECT_EQ(column_width_twips(9.140625, 7), 64u * 15);
    EXPECT_EQ(column_width_twips(11.6235, 7), 81u * 15);
    EXPECT_EQ(column_width_twips(0, 7), 0u);

    const std::string sheet = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}>)"
        R"(<sheetPr><pageSetUpPr fitToPage="1"/></sheetPr>)"
        R"(<sheetFormatPr baseColWidth="8" defaultRowHeight="15"/>)"
        R"(<cols><col min="3" max="4" width="20" customWidth="1"/>)"
        R"(<col min="5" max="5" width="9" hidden="1"/></cols><sheetData>{}</sheetData>)"
        R"(<printOptions gridLines="1"/><pageSetup paperSize="9" scale="55" fitToWidth="2" fitToHeight="0")"
        R"( pageOrder="overThenDown"/></worksheet>)",
        kiln_test::kSpreadsheetNs,
        row(2, {{"B2", "a"}, {"C2", "b"}, {"D2", "c"}, {"E2", "d"}, {"F2", "e"}}) +
            row(3, {{"B3", "f"}}) + row(5, {{"B5", "g"}}) + row(9, {{"C9", "h"}}));
    kiln_test::Entries entries = {
        {"xl/worksheets/sheet1.xml", sheet},
        {"xl/workbook.xml",
         kiln_test::workbook_xml({"Wide"}, R"(<definedNames><definedName name="_xlnm.Print_Area")"
                                           R"( localSheetId="0">Wide!$C$3:$D$5</definedName>)"
                                           R"(</definedNames>)")},
        {"xl/_rels/workbook.xml.rels", kiln_test::workbook_rels({"worksheets/sheet1.xml"})}};
    const auto ir = xlsx_to_ir(kiln_test::open_ok(entries));
    const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
    ASSERT_TRUE(t);
    // From column B on: the default width (8 digits and padding, up to 64 pixels), two of 20
    // characters, a hidden one, the default again.
    EXPECT_EQ(t->column_widths_twips, (std::vector<uint32_t>{960, 2100, 2100, 0, 960}));
    ASSERT_TRUE(t->sheet_print);
    const SheetPrint& p = *t->sheet_print;
    EXPECT_EQ(p.scale_percent, 55u);
    EXPECT_TRUE(p.fit_to_pages);
    EXPECT_EQ(p.fit_width_pages, 2u);
    EXPECT_EQ(p.fit_height_pages, 0u);
    EXPECT_TRUE(p.over_then_down);
    EXPECT_TRUE(p.gridlines);
    // Rows 3 to 5 are the table's rows 1 to 3 (row 4 prints empty); columns C and D its
    // columns 1 and 2.
    EXPECT_EQ(p.first_row, 1u);
    EXPECT_EQ(p.end_row, 4u);
    EXPECT_EQ(p.first_column, 1u);
    EXPECT_EQ(p.end_column, 3u);
    EXPECT_TRUE(p.further_blocks.empty());

    // Without print settings a sheet prints whole at full size, down then over; the rows past
    // its last one are a default row tall, 15 points for the default font.
    const auto plain = convert({{"S", sheet_xml(row(1, {{"A1", "x"}}))}});
    const IrTable* u = plain.sections.at(0).elements.at(0).get<IrTable>();
    ASSERT_TRUE(u && u->sheet_print);
    SheetPrint whole;
    whole.default_row_twips = 300;
    EXPECT_EQ(*u->sheet_print, whole);
}

TEST(XlsxToIr, CellFillsAndFontColoursTakeTheThemeWithItsTint) {
    // Fills: accent1 lightened 60% (a spreadsheet shows B8CCE4), the light colour darkened 5%
    // (F2F2F2), a plain RGB one, and a theme slot the theme does not give. Fonts: the dark
    // theme colour, and white on the dark fill.
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><color theme="1"/></font><font><color theme="0"/></font></fonts>)"
        R"(<fills><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)"
        R"(<fill><patternFill patternType="solid"><fgColor theme="4" tint="0.59999389629810485"/></patternFill></fill>)"
        R"(<fill><patternFill patternType="solid"><fgColor theme="0" tint="-4.9989318521683403E-2"/></patternFill></fill>)"
        R"(<fill><patternFill patternType="solid"><fgColor rgb="FF203040"/></patternFill></fill>)"
        R"(<fill><patternFill patternType="solid"><fgColor theme="9"/></patternFill></fill></fills>)"
        R"(<cellXfs><xf fontId="0" fillId="0"/><xf fontId="0" fillId="2"/><xf fontId="0" fillId="3"/>)"
        R"(<xf fontId="1" fillId="4"/><xf fontId="0" fillId="5"/></cellXfs></styleSheet>)";
    const std::string theme =
        R"(<?xml version="1.0" encoding="UTF-8"?><a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T">)"
        R"(<a:themeElements><a:clrScheme name="C"><a:dk1><a:srgbClr val="101010"/></a:dk1>)"
        R"(<a:lt1><a:srgbClr val="FFFFFF"/></a:lt1><a:dk2><a:srgbClr val="1F497D"/></a:dk2>)"
        R"(<a:lt2><a:srgbClr val="EEECE1"/></a:lt2><a:accent1><a:srgbClr val="4F81BD"/></a:accent1>)"
        R"(</a:clrScheme><a:fontScheme name="F"><a:majorFont><a:latin typeface="Calibri"/>)"
        R"(</a:majorFont><a:minorFont><a:latin typeface="Calibri"/></a:minorFont></a:fontScheme>)"
        R"(</a:themeElements></a:theme>)";
    std::string cells = R"(<row r="1">)";
    for (int s = 0; s < 5; ++s)
        cells += fmt::format(R"(<c r="{}1" s="{}" t="inlineStr"><is><t>x</t></is></c>)",
                             char('A' + s), s);
    cells += "</row>";
    for (const bool with_theme : {true, false}) {
        auto entries = workbook_entries({{"S", sheet_xml(cells)}});
        entries.emplace_back("xl/styles.xml", styles);
        if (with_theme) entries.emplace_back("xl/theme/theme1.xml", theme);
        const auto ir = xlsx_to_ir(kiln_test::open_ok(entries));
        const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
        ASSERT_TRUE(t);
        const auto& c = t->rows.at(0).cells;
        ASSERT_EQ(c.size(), 5u);
        auto near = [](const std::optional<RgbColor>& got, RgbColor want) {
            return got && std::abs(got->red - want.red) <= 1 &&
                   std::abs(got->green - want.green) <= 1 && std::abs(got->blue - want.blue) <= 1;
        };
        auto text_colour = [](const IrTableCell& cell) {
            return cell.content.at(0).get<IrParagraph>()->content.at(0).text()->color;
        };
        EXPECT_FALSE(c[0].background_color);
        EXPECT_EQ(c[3].background_color, (RgbColor{0x20, 0x30, 0x40}));
        EXPECT_FALSE(c[4].background_color) << "a slot the theme lacks";
        if (with_theme) {
            EXPECT_TRUE(near(c[1].background_color, {0xB8, 0xCC, 0xE4}));
            EXPECT_TRUE(near(c[2].background_color, {0xF2, 0xF2, 0xF2}));
            EXPECT_EQ(text_colour(c[0]), (RgbColor{0x10, 0x10, 0x10}));
            EXPECT_EQ(text_colour(c[3]), (RgbColor{0xFF, 0xFF, 0xFF}));
        } else {
            // Without a theme, theme colours keep the default look.
            EXPECT_FALSE(c[1].background_color || c[2].background_color);
            EXPECT_FALSE(text_colour(c[0]) || text_colour(c[3]));
        }
    }
}

// A row the part gives no height is as tall as a spreadsheet fits it to its largest text, the
// default row's height at least; a height set by hand or stored from an earlier fit holds.
TEST(XlsxToIr, RowsWithoutAHeightFitTheirLargestText) {
    const struct {
        const char* what;
        const char* fonts;  // the workbook's fonts, the first its default
        const char* format; // the sheet's sheetFormatPr, if any
        const char* row;    // the row's own attributes
        const char* cell;   // the cell's style and text
        uint32_t twips;
    } cases[] = {
        {"Calibri 11 default", R"(<font><sz val="11"/><name val="Calibri"/></font>)", "", "",
         R"(t="inlineStr"><is><t>x</t></is>)", 300},
        {"Arial 10 default", R"(<font><sz val="10"/><name val="Arial"/></font>)", "", "",
         R"(t="inlineStr"><is><t>x</t></is>)", 255},
        {"a 16-point cell",
         R"(<font><sz val="11"/><name val="Calibri"/></font><font><sz val="16"/><name val="Calibri"/></font>)",
         "", "", R"(s="1" t="inlineStr"><is><t>x</t></is>)", 420},
        {"a 20-point rich-text run", R"(<font><sz val="11"/><name val="Calibri"/></font>)", "", "",
         R"(t="inlineStr"><is><r><t>a</t></r><r><rPr><sz val="20"/></rPr><t>b</t></r></is>)", 525},
        {"an 8-point cell keeps the default height",
         R"(<font><sz val="11"/><name val="Calibri"/></font><font><sz val="8"/><name val="Calibri"/></font>)",
         "", "", R"(s="1" t="inlineStr"><is><t>x</t></is>)", 300},
        {"a 16-point cell with nothing in it",
         R"(<font><sz val="11"/><name val="Calibri"/></font><font><sz val="16"/><name val="Calibri"/></font>)",
         "", "", R"(s="1">)", 300},
        {"the sheet's taller default",
         R"(<font><sz val="11"/><name val="Calibri"/></font><font><sz val="16"/><name val="Calibri"/></font>)",
         R"(<sheetFormatPr defaultRowHeight="25"/>)", "",
         R"(s="1" t="inlineStr"><is><t>x</t></is>)", 500},
        {"a height set by hand",
         R"(<font><sz val="11"/><name val="Calibri"/></font><font><sz val="16"/><name val="Calibri"/></font>)",
         "", R"( ht="12" customHeight="1")", R"(s="1" t="inlineStr"><is><t>x</t></is>)", 240},
        {"a stored fit",
         R"(<font><sz val="11"/><name val="Calibri"/></font><font><sz val="16"/><name val="Calibri"/></font>)",
         "", R"( ht="17")", R"(s="1" t="inlineStr"><is><t>x</t></is>)", 340},
    };
    for (const auto& c : cases) {
        const std::string styles = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
            R"(<fonts>{}</fonts><cellXfs><xf fontId="0"/><xf fontId="1"/></cellXfs></styleSheet>)",
            c.fonts);
        // A second cell keeps the sheet a table.
        const std::string sheet = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}>{}<sheetData>)"
            R"(<row r="1"{}><c r="A1" {}</c><c r="B1" t="inlineStr"><is><t>y</t></is></c></row>)"
            R"(<row r="2"><c r="A2" t="inlineStr"><is><t>z</t></is></c></row></sheetData></worksheet>)",
            kiln_test::kSpreadsheetNs, c.format, c.row, c.cell);
        auto entries = workbook_entries({{"S", sheet}});
        entries.emplace_back("xl/styles.xml", styles);
        const auto ir = xlsx_to_ir(kiln_test::open_ok(entries));
        const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
        ASSERT_TRUE(t && t->rows.size() == 2) << c.what;
        EXPECT_EQ(t->rows[0].height_twips, c.twips) << c.what;
    }
}

TEST(XlsxToIr, RowsLeftOutBetweenStoredRowsPrintEmpty) {
    // Rows 1 and 4 are stored: rows 2 and 3 print as empty rows of the default height (15
    // points for the 11-point default font), and a print area from row 4 starts at the table's
    // fourth row. A gap of a million rows closes up instead of costing a row each.
    const std::string names = R"(<definedNames><definedName name="_xlnm.Print_Area")"
                              R"( localSheetId="0">S!$A$4:$B$9</definedName></definedNames>)";
    const struct {
        int last_row;
        size_t rows;
        uint32_t area_first;
    } cases[] = {{4, 4, 3}, {1000004, 2, 1}};
    for (const auto& c : cases) {
        const std::string data =
            row(1, {{"A1", "top"}}) + row(c.last_row, {{fmt::format("A{}", c.last_row), "low"}});
        kiln_test::Entries entries = {
            {"xl/worksheets/sheet1.xml", sheet_xml(data)},
            {"xl/workbook.xml", kiln_test::workbook_xml({"S"}, names)},
            {"xl/_rels/workbook.xml.rels", kiln_test::workbook_rels({"worksheets/sheet1.xml"})}};
        const auto ir = xlsx_to_ir(kiln_test::open_ok(entries));
        const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
        ASSERT_TRUE(t && t->sheet_print);
        ASSERT_EQ(t->rows.size(), c.rows) << c.last_row;
        for (size_t r = 1; r + 1 < t->rows.size(); ++r) {
            EXPECT_TRUE(t->rows[r].cells.empty());
            EXPECT_EQ(t->rows[r].height_twips, 300u);
        }
        EXPECT_EQ(t->rows.back().height_twips, 300u);
        if (c.last_row == 4) {
            EXPECT_EQ(t->sheet_print->first_row, c.area_first);
        }
    }
}

TEST(XlsxToIr, TextCellsShowTheirFormatsTextSection) {
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<numFmts><numFmt numFmtId="164" formatCode="&quot;Total: &quot;@"/>)"
        R"(<numFmt numFmtId="165" formatCode="0.00"/></numFmts>)"
        R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs></styleSheet>)";
    const std::string cells = R"(<row r="1"><c r="A1" s="1" t="inlineStr"><is><t>sum</t></is></c>)"
                              R"(<c r="B1" s="2" t="inlineStr"><is><t>as is</t></is></c></row>)";
    auto entries = workbook_entries({{"S", sheet_xml(cells)}});
    entries.emplace_back("xl/styles.xml", styles);
    const auto ir = xlsx_to_ir(kiln_test::open_ok(entries));
    const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
    ASSERT_TRUE(t);
    std::vector<std::string> shown;
    for (const auto& cell : t->rows.at(0).cells)
        shown.push_back(inline_plain_text(cell.content.at(0).get<IrParagraph>()->content));
    EXPECT_EQ(shown, (std::vector<std::string>{"Total: sum", "as is"}));
}

TEST(XlsxToIr, CellBordersHeadingsAndTheSheetsDefaultRowHeight) {
    // Borders: none; a thin left edge and a red double bottom one; a medium dashed top edge of
    // an automatic colour; a line no spreadsheet names.
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<borders><border><left/><right/><top/><bottom/></border>)"
        R"(<border><left style="thin"/><bottom style="double"><color rgb="FFFF0000"/></bottom></border>)"
        R"(<border><top style="mediumDashed"><color auto="1"/></top></border>)"
        R"(<border><left style="zigzag"/><right style="none"/></border></borders>)"
        R"(<cellXfs><xf borderId="0"/><xf borderId="1"/><xf borderId="2"/><xf borderId="3"/>)"
        R"(</cellXfs></styleSheet>)";
    // Cells from column C on, in rows 2 and 4 (row 3 left out); the headings print. Row 2 ends
    // in an empty bordered cell and an empty plain one.
    std::string cells;
    for (const int r : {2, 4}) {
        cells += fmt::format(R"(<row r="{}">)", r);
        for (int s = 0; s < 4; ++s)
            cells += fmt::format(R"(<c r="{}{}" s="{}" t="inlineStr"><is><t>x</t></is></c>)",
                                 char('C' + s), r, s);
        if (r == 2) cells += R"(<c r="H2" s="1"/><c r="I2" s="0"/>)";
        cells += "</row>";
    }
    const std::string sheet =
        fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}>)"
                    R"(<sheetFormatPr defaultRowHeight="12.75"/><sheetData>{}</sheetData>)"
                    R"(<printOptions headings="1"/></worksheet>)",
                    kiln_test::kSpreadsheetNs, cells);
    auto entries = workbook_entries({{"S", sheet}});
    entries.emplace_back("xl/styles.xml", styles);
    const auto ir = xlsx_to_ir(kiln_test::open_ok(entries));
    const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
    ASSERT_TRUE(t && t->sheet_print);
    ASSERT_EQ(t->rows.size(), 3u);
    const SheetPrint& p = *t->sheet_print;
    EXPECT_TRUE(p.headings);
    EXPECT_EQ(p.row_numbers, (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(p.first_column_number, 2u);
    // Stored rows without a height of their own, the row left out and the rows past the last
    // take the sheet's default.
    for (const IrTableRow& r : t->rows) EXPECT_EQ(r.height_twips, 255u);
    EXPECT_EQ(p.default_row_twips, 255u);

    // The empty bordered cell keeps its place; the plain one after it does not.
    ASSERT_EQ(t->rows[0].cells.size(), 6u);
    EXPECT_TRUE(t->rows[0].cells[5].border);
    EXPECT_EQ(t->rows[2].cells.size(), 4u);
    const auto& c = t->rows[0].cells;
    EXPECT_FALSE(c[0].border);
    ASSERT_TRUE(c[1].border);
    const TableBorders& b = *c[1].border;
    ASSERT_TRUE(b.left && b.bottom);
    EXPECT_FALSE(b.top || b.right);
    EXPECT_EQ(b.left->style, BorderLineStyle::Single);
    EXPECT_EQ(b.left->size, 6u);
    EXPECT_FALSE(b.left->color);
    EXPECT_EQ(b.bottom->style, BorderLineStyle::Double);
    EXPECT_EQ(b.bottom->color, (RgbColor{0xFF, 0, 0}));
    ASSERT_TRUE(c[2].border && c[2].border->top);
    EXPECT_EQ(c[2].border->top->style, BorderLineStyle::Dashed);
    EXPECT_EQ(c[2].border->top->size, 14u);
    EXPECT_FALSE(c[2].border->top->color);
    EXPECT_FALSE(c[3].border) << "lines no spreadsheet names draw nothing";

    // A sheet that does not ask for headings records no row numbers.
    const auto plain = convert({{"S", sheet_xml(row(1, {{"A1", "x"}}))}});
    const IrTable* u = plain.sections.at(0).elements.at(0).get<IrTable>();
    ASSERT_TRUE(u && u->sheet_print);
    EXPECT_FALSE(u->sheet_print->headings);
    EXPECT_TRUE(u->sheet_print->row_numbers.empty());
}

TEST(XlsxToIr, LandscapeSheetsPrintAcrossTheirPaper) {
    // Paper names are upright; a landscape sheet's page is the paper turned.
    const struct {
        const char* setup;
        uint32_t width, height;
        bool landscape;
    } cases[] = {
        {R"(<pageSetup paperSize="9" orientation="landscape"/>)", 16838, 11906, true},
        {R"(<pageSetup paperSize="9" orientation="portrait"/>)", 11906, 16838, false},
        // Paper named wider than tall and turned prints taller than wide, as a spreadsheet
        // turns it.
        {R"(<pageSetup paperWidth="100mm" paperHeight="50mm" orientation="landscape"/>)", 2835,
         5669, true},
        // No paper named: the default one, turned, with or without margins.
        {R"(<pageSetup orientation="landscape"/>)", 15840, 12240, true},
        {R"(<pageMargins left="1" right="1" top="1" bottom="1"/><pageSetup orientation="landscape"/>)",
         15840, 12240, true},
    };
    for (const auto& c : cases) {
        const auto ir = convert({{"S", sheet_xml(row(1, {{"A1", "x"}}), c.setup)}});
        const auto& page = ir.sections.at(0).page_setup;
        ASSERT_TRUE(page) << c.setup;
        EXPECT_EQ(page->width_twips, c.width) << c.setup;
        EXPECT_EQ(page->height_twips, c.height) << c.setup;
        EXPECT_EQ(page->landscape, c.landscape) << c.setup;
    }
}

TEST(XlsxToIr, CellPlacementFromTheFormat) {
    // Formats: none; centred; left; right; top; centred down; a placement no spreadsheet names.
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<cellXfs><xf/><xf applyAlignment="1"><alignment horizontal="center"/></xf>)"
        R"(<xf><alignment horizontal="left"/></xf><xf><alignment horizontal="right"/></xf>)"
        R"(<xf><alignment vertical="top"/></xf><xf><alignment vertical="center"/></xf>)"
        R"(<xf><alignment horizontal="sideways" vertical="middle"/></xf><xf/></cellXfs></styleSheet>)";
    std::string cells = R"(<row r="1">)";
    for (int s = 0; s < 7; ++s) // numbers
        cells += fmt::format(R"(<c r="{}1" s="{}"><v>1.5</v></c>)", char('A' + s), s);
    cells += R"(</row><row r="2">)";
    for (int s = 0; s < 7; ++s) // texts
        cells += fmt::format(R"(<c r="{}2" s="{}" t="inlineStr"><is><t>x</t></is></c>)",
                             char('A' + s), s);
    cells += "</row>";
    auto entries = workbook_entries({{"S", sheet_xml(cells)}});
    entries.emplace_back("xl/styles.xml", styles);
    const auto ir = xlsx_to_ir(kiln_test::open_ok(entries));
    const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
    ASSERT_TRUE(t && t->rows.size() == 2);
    using A = std::optional<Alignment>;
    using V = std::optional<CellVerticalAlign>;
    const struct {
        A number, text, given;
        V down;
    } want[] = {
        {Alignment::Right, std::nullopt, std::nullopt, std::nullopt},
        {Alignment::Center, Alignment::Center, Alignment::Center, std::nullopt},
        {Alignment::Left, Alignment::Left, Alignment::Left, std::nullopt},
        {Alignment::Right, Alignment::Right, Alignment::Right, std::nullopt},
        {Alignment::Right, std::nullopt, std::nullopt, CellVerticalAlign::Top},
        {Alignment::Right, std::nullopt, std::nullopt, CellVerticalAlign::Center},
        {Alignment::Right, std::nullopt, std::nullopt, std::nullopt},
    };
    for (size_t c = 0; c < std::size(want); ++c) {
        const IrTableCell& number = t->rows[0].cells.at(c);
        const IrTableCell& text = t->rows[1].cells.at(c);
        EXPECT_EQ(number.text_align, want[c].number) << c;
        EXPECT_EQ(text.text_align, want[c].text) << c;
        // A placement the format gives is marked on the text as well.
        EXPECT_EQ(number.content.at(0).get<IrParagraph>()->alignment, want[c].given) << c;
        EXPECT_EQ(number.vertical_align, want[c].down) << c;
        EXPECT_EQ(text.vertical_align, want[c].down) << c;
    }
}

// A cell read right to left runs its text from the right: at the right unless its format
// places it, and left and right still name the cell's sides.
TEST(XlsxToIr, CellsReadRightToLeftStartAtTheRight) {
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<cellXfs><xf/><xf><alignment readingOrder="2"/></xf>)"
        R"(<xf><alignment horizontal="left" readingOrder="2"/></xf>)"
        R"(<xf><alignment horizontal="center" readingOrder="2"></alignment></xf>)"
        R"(<xf><alignment readingOrder="1"/></xf></cellXfs></styleSheet>)";
    std::string cells = R"(<row r="1">)";
    for (int s = 0; s < 5; ++s)
        cells += fmt::format(R"(<c r="{}1" s="{}" t="inlineStr"><is><t>x</t></is></c>)",
                             char('A' + s), s);
    cells += "</row>";
    auto entries = workbook_entries({{"S", sheet_xml(cells)}});
    entries.emplace_back("xl/styles.xml", styles);
    const auto ir = xlsx_to_ir(kiln_test::open_ok(entries));
    const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
    ASSERT_TRUE(t && t->rows.size() == 1);
    const struct {
        std::optional<Alignment> align;
        bool right_to_left;
    } want[] = {
        {std::nullopt, false},     {Alignment::Right, true}, {Alignment::Left, true},
        {Alignment::Center, true}, {std::nullopt, false},
    };
    for (size_t c = 0; c < std::size(want); ++c) {
        const IrTableCell& cell = t->rows[0].cells.at(c);
        EXPECT_EQ(cell.text_align, want[c].align) << c;
        const auto* p = cell.content.at(0).get<IrParagraph>();
        ASSERT_TRUE(p) << c;
        EXPECT_EQ(p->alignment, want[c].align) << c;
        EXPECT_EQ(p->right_to_left, want[c].right_to_left) << c;
    }
}

TEST(XlsxToIr, CellsMergedAcrossColumnsSpanThem) {
    // Cells from column B on. Merges: B2:D2 (three columns), B4:B6 (one column, down), F9:G9
    // on a row the sheet does not hold, and one naming no cells.
    const std::string data = row(2, {{"B2", "wide"}, {"E2", "after"}}) + row(4, {{"B4", "down"}});
    const std::string merges = R"(<mergeCells><mergeCell ref="B2:D2"/><mergeCell ref="B4:B6"/>)"
                               R"(<mergeCell ref="F9:G9"/><mergeCell ref="#REF!"/></mergeCells>)";
    const auto ir = convert({{"S", sheet_xml(data, merges)}});
    const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->rows.size(), 3u);
    EXPECT_EQ(t->rows[0].cells.at(0).col_span, 3u);
    EXPECT_EQ(t->rows[0].cells.at(3).col_span, 1u);
    EXPECT_EQ(t->rows[2].cells.at(0).col_span, 1u);
}

// Rich text and a cell's own font reach the sheet's printing only: the cell's one run keeps the
// whole text in the cell's look, so the JSON form of the workbook is what it was without them.
// (The row has a height of its own, which a larger font would otherwise fit.)
TEST(XlsxToIr, RichTextAndCellFontsAreHeldApartForPrinting) {
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><name val="Calibri"/></font><font><u/><sz val="14"/><name val="Courier New"/></font></fonts>)"
        R"(<cellXfs><xf fontId="0"/><xf fontId="1"/></cellXfs></styleSheet>)";
    const std::string strings =
        R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<si><r><rPr><b/><sz val="11"/><color rgb="FF0000FF"/><rFont val="Calibri"/></rPr><t>Total</t></r>)"
        R"(<r><t xml:space="preserve"> due</t></r></si>)"
        R"(<si><r><t>same</t></r><r><rPr><sz val="11"/><rFont val="calibri"/></rPr><t xml:space="preserve"> look</t></r></si></sst>)";
    auto sheet = [](bool looks) {
        return sheet_xml(fmt::format(
            R"(<row r="1" ht="20" customHeight="1"><c r="A1" t="s"><v>0</v></c><c r="B1"{} t="inlineStr"><is><t>Mono</t></is></c>)"
            R"(<c r="C1" t="s"><v>1</v></c></row>)",
            looks ? R"( s="1")" : ""));
    };
    auto ir_of = [&](bool looks) {
        auto entries = workbook_entries({{"S", sheet(looks)}});
        entries.emplace_back("xl/styles.xml", styles);
        entries.emplace_back(
            "xl/sharedStrings.xml",
            looks
                ? strings
                : R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>Total due</t></si><si><t>same look</t></si></sst>)");
        return xlsx_to_ir(kiln_test::open_ok(entries));
    };
    const DocumentIR rich = ir_of(true);
    const IrTable* t = rich.sections.at(0).elements.at(0).get<IrTable>();
    ASSERT_TRUE(t);
    const IrTableCell& total = t->rows.at(0).cells.at(0);
    ASSERT_TRUE(total.sheet_text);
    EXPECT_FALSE(total.sheet_text->font_name);
    ASSERT_EQ(total.sheet_text->runs.size(), 2u);
    EXPECT_EQ(total.sheet_text->runs[0].text, "Total");
    EXPECT_TRUE(total.sheet_text->runs[0].bold);
    EXPECT_EQ(total.sheet_text->runs[0].color, (RgbColor{0, 0, 0xFF}));
    // The run names the cell's own face and size: they are not repeated on it.
    EXPECT_FALSE(total.sheet_text->runs[0].font_name);
    EXPECT_FALSE(total.sheet_text->runs[0].font_size_half_pt);
    EXPECT_EQ(total.sheet_text->runs[1].text, " due");
    EXPECT_FALSE(total.sheet_text->runs[1].bold);
    const IrTableCell& mono = t->rows.at(0).cells.at(1);
    ASSERT_TRUE(mono.sheet_text);
    EXPECT_EQ(mono.sheet_text->font_name, std::optional<std::string>("Courier New"));
    EXPECT_EQ(mono.sheet_text->font_size_half_pt, std::optional<uint32_t>(28));
    // Its font underlines it: one run of the whole text says so.
    ASSERT_EQ(mono.sheet_text->runs.size(), 1u);
    EXPECT_TRUE(mono.sheet_text->runs[0].underline);
    // Runs that all look like their cell (the same face, whatever its letters' case) print as
    // its plain text does.
    EXPECT_FALSE(t->rows.at(0).cells.at(2).sheet_text);
    EXPECT_EQ(ir_to_json(rich), ir_to_json(ir_of(false)));
}

// A sheet that reads as running text prints as paragraphs, each cell's text keeping its font:
// face, size, weight, slant, colour and lines, and a rich text's runs their own looks.
TEST(XlsxToIr, ProseCellsKeepTheirFontsAndRichRuns) {
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><name val="Calibri"/></font>)"
        R"(<font><b/><sz val="14"/><color rgb="FFFF0000"/><name val="Courier New"/></font>)"
        R"(<font><i/><strike/><u val="double"/><sz val="9"/><name val="Arial"/></font></fonts>)"
        R"(<cellXfs><xf fontId="0"/><xf fontId="1"/><xf fontId="2"/></cellXfs></styleSheet>)";
    const std::string strings =
        R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<si><r><rPr><b/><color rgb="FF0000FF"/></rPr><t>Total</t></r>)"
        R"(<r><rPr><sz val="16"/><rFont val="Arial"/></rPr><t xml:space="preserve"> due</t></r></si></sst>)";
    const std::string data =
        R"(<row r="1"><c r="A1" s="1" t="inlineStr"><is><t>Heading</t></is></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>plain words</t></is></c></row>)"
        R"(<row r="3"><c r="A3" s="2" t="s"><v>0</v></c></row>)"
        R"(<row r="4"><c r="A4" s="2" t="inlineStr"><is><t>struck</t></is></c></row>)";
    auto entries = workbook_entries({{"S", kiln_test::sheet_xml(data)}});
    entries.emplace_back("xl/styles.xml", styles);
    entries.emplace_back("xl/sharedStrings.xml", strings);
    const DocumentIR ir = xlsx_to_ir(kiln_test::open_ok(entries));
    const auto& elements = ir.sections.at(0).elements;
    ASSERT_EQ(elements.size(), 4u);
    ASSERT_FALSE(elements[0].get<IrTable>());
    const RgbColor red{0xFF, 0, 0}, blue{0, 0, 0xFF};
    struct Want {
        size_t paragraph;
        std::string text;
        std::string face;
        uint32_t half_points;
        bool bold = false, italic = false, strike = false;
        std::optional<UnderlineStyle> underline = std::nullopt;
        std::optional<RgbColor> color = std::nullopt;
    } want[][2] = {
        {{0, "Heading", "Courier New", 28, true, false, false, std::nullopt, red}},
        // A cell without a format of its own takes the workbook's default font.
        {{1, "plain words", "Calibri", 22}},
        // A run's properties name its weight, slant and strike-through; its face, size, colour
        // and underline are the cell's where it leaves them unset.
        {{2, "Total", "Arial", 18, true, false, false, UnderlineStyle::Double, blue},
         {2, " due", "Arial", 32, false, false, false, UnderlineStyle::Double}},
        {{3, "struck", "Arial", 18, false, true, true, UnderlineStyle::Double}},
    };
    for (const auto& runs : want) {
        const size_t count = runs[1].text.empty() ? 1 : 2;
        const auto* p = elements.at(runs[0].paragraph).get<IrParagraph>();
        ASSERT_TRUE(p) << runs[0].text;
        ASSERT_EQ(p->content.size(), count) << runs[0].text;
        for (size_t i = 0; i < count; ++i) {
            const Want& w = runs[i];
            const TextRun* got = p->content[i].text();
            ASSERT_TRUE(got) << w.text;
            EXPECT_EQ(got->text, w.text);
            EXPECT_EQ(got->font_name, std::optional<std::string>(w.face)) << w.text;
            EXPECT_EQ(got->font_size_half_pt, std::optional<uint32_t>(w.half_points)) << w.text;
            EXPECT_EQ(got->bold, w.bold) << w.text;
            EXPECT_EQ(got->italic, w.italic) << w.text;
            EXPECT_EQ(got->strikethrough, w.strike) << w.text;
            EXPECT_EQ(got->underline, w.underline) << w.text;
            EXPECT_EQ(got->color, w.color) << w.text;
        }
    }
}

namespace {

// An anchor element `kind` placing a chart frame as `place` (its markers, position or extent)
// says.
std::string chart_anchor(std::string_view kind, std::string_view place) {
    return fmt::format(
        R"(<xdr:{0}>{1}<xdr:graphicFrame><xdr:nvGraphicFramePr><xdr:cNvPr id="2" name="C"/>)"
        R"(<xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm/><a:graphic>)"
        R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
        R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
        R"(r:id="rId1"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/>)"
        R"(</xdr:{0}>)",
        kind, place);
}

// The from and to markers of a two-cell anchor (column, row each), with a row offset of the
// `to` marker's.
std::string two_cell_chart_anchor(const std::array<uint32_t, 4>& cells, int64_t row_offset = 0) {
    const auto& [c0, r0, c1, r1] = cells;
    return chart_anchor(
        "twoCellAnchor",
        fmt::format(
            R"(<xdr:from><xdr:col>{}</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>{}</xdr:row>)"
            R"(<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>{}</xdr:col>)"
            R"(<xdr:colOff>0</xdr:colOff><xdr:row>{}</xdr:row><xdr:rowOff>{}</xdr:rowOff>)"
            R"(</xdr:to>)",
            c0, r0, c1, r1, row_offset));
}

// A sheet of rows `rows` (each `<row>` element as written) with these chart anchors' frames,
// read into the IR.
DocumentIR sheet_with_chart_anchors(const std::string& rows, const std::string& frames) {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::string sheet = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><sheetFormatPr defaultRowHeight="15"/>)"
        R"(<cols><col min="1" max="16384" width="20" customWidth="1"/></cols>)"
        R"(<sheetData>{}</sheetData><drawing r:id="rId1"/></worksheet>)",
        kiln_test::kSpreadsheetNs, rows);
    kiln_test::Entries e = workbook_entries({{"S", sheet}});
    kiln_test::add_sheet_drawing(e, frames);
    e.emplace_back(
        "xl/drawings/_rels/drawing1.xml.rels",
        kiln_test::rels_xml(fmt::format(
            R"(<Relationship Id="rId1" Type="{}chart" Target="../charts/chart1.xml"/>)", rel)));
    e.emplace_back(
        "xl/charts/chart1.xml",
        R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
        R"(<c:chart><c:plotArea><c:barChart><c:ser><c:val><c:numLit><c:pt idx="0"><c:v>1</c:v>)"
        R"(</c:pt></c:numLit></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>)");
    return xlsx_to_ir(kiln_test::open_ok(e));
}

// The same with one chart frame per pair of markers (each its from and to markers: column,
// row).
DocumentIR sheet_with_chart_frames(const std::string& rows,
                                   const std::vector<std::array<uint32_t, 4>>& anchors) {
    std::string frames;
    for (const auto& cells : anchors) frames += two_cell_chart_anchor(cells);
    return sheet_with_chart_anchors(rows, frames);
}

// The chart frames of the first section: x, y, width and height in EMU.
std::vector<std::array<int64_t, 4>> chart_frames(const DocumentIR& ir) {
    std::vector<std::array<int64_t, 4>> out;
    for (const Element& e : ir.sections.at(0).elements)
        if (const auto* box = e.get<IrTextBox>(); box && box->content.size() == 1)
            if (const auto* im = box->content.front().get<IrImage>(); im && im->chart)
                out.push_back({*box->x_emu, *box->y_emu, int64_t(*box->width_emu),
                               int64_t(*box->height_emu)});
    return out;
}

} // namespace

// Chart frames anchored to cells stand where those cells print: measured from the first printed
// column and row through the column widths, the rows' own heights and the default one; a frame
// above the printed rows is left out, however far down the sheet's first row lies.
TEST(XlsxToIr, ChartFramesStandWhereTheirCellsPrint) {
    constexpr int64_t kRow = 15 * 12700, kTall = 30 * 12700;
    const auto ir = sheet_with_chart_frames(
        R"(<row r="1"><c r="B1"><v>1</v></c></row><row r="3" ht="30" customHeight="1">)"
        R"(<c r="B3"><v>2</v></c></row>)",
        {{{1, 1, 3, 4}}, {{2, 0, 3, 2}}, {{1, 4000, 2, 4001}}});
    const auto frames = chart_frames(ir);
    ASSERT_EQ(frames.size(), 3u);
    // The cells print from column B, so a frame there starts at the table's left edge.
    EXPECT_EQ(frames[0][0], 0);
    const int64_t column = frames[1][0];
    EXPECT_GT(column, 0);
    EXPECT_EQ(frames[0], (std::array<int64_t, 4>{0, kRow, 2 * column, 2 * kRow + kTall}));
    EXPECT_EQ(frames[1], (std::array<int64_t, 4>{column, 0, column, 2 * kRow}));
    EXPECT_EQ(frames[2][1], 4000 * kRow + (kTall - kRow));

    // The first row far down the sheet: every frame is above it, and none is kept.
    std::vector<std::array<uint32_t, 4>> many;
    for (uint32_t i = 0; i < 64; ++i) many.push_back({0, i, 2, i + 3});
    const auto far = sheet_with_chart_frames(
        R"(<row r="4000000000"><c r="A4000000000"><v>1</v></c></row>)", many);
    EXPECT_TRUE(chart_frames(far).empty());
}

// A frame's place and size may name any distance, an absolute anchor's above all: past the
// reach the sheet is measured to (4096 rows and columns, as for markers past them) a frame
// stands at its edge and grows no larger, so that laying the sheet out costs no more however
// far a hostile file puts it. A frame within reach keeps its own place and size.
TEST(XlsxToIr, ChartFramesPastTheSheetsReachStandAtItsEdge) {
    const auto absolute = [](std::string_view x, std::string_view y, std::string_view cx,
                             std::string_view cy) {
        return chart_anchor(
            "absoluteAnchor",
            fmt::format(R"(<xdr:pos x="{}" y="{}"/><xdr:ext cx="{}" cy="{}"/>)", x, y, cx, cy));
    };
    const std::string big = std::to_string(int64_t{1} << 62);
    const std::string frames =
        two_cell_chart_anchor({0, 0, 1, 1}) + absolute("1000", "2000", "3000", "4000") +
        absolute("2147483648", "2147483648", "3000", "4000") + absolute(big, big, big, big) +
        absolute("1000", "2000", big, big) +
        chart_anchor("oneCellAnchor", R"(<xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff>)"
                                      R"(<xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>)"
                                      R"(<xdr:ext cx="3000" cy=")" +
                                          big + R"("/>)") +
        two_cell_chart_anchor({0, 2, 1, 3}, int64_t{1} << 40);
    const auto ir = sheet_with_chart_anchors(R"(<row r="1"><c r="A1"><v>1</v></c></row>)", frames);
    const auto got = chart_frames(ir);
    ASSERT_EQ(got.size(), 7u);
    // A column 20 characters wide is 105 points (1,333,500 EMU), a row 15 points (190,500
    // EMU): the sheet is measured 4097 columns across and 4096 rows down.
    constexpr int64_t kColumn = 1333500, kReachX = 5463349500, kReachY = 780288000;
    const std::array<int64_t, 4> want[] = {
        {0, 0, kColumn, 190500},           {1000, 2000, 3000, 4000},
        {2147483648, kReachY, 3000, 4000}, {kReachX, kReachY, kReachX, kReachY},
        {1000, 2000, kReachX, kReachY},    {0, 190500, 3000, kReachY},
        {0, 381000, kColumn, kReachY},
    };
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "frame " << i;

    // A tall row the sheet stores takes the reach down past 4096 blank rows: 4095 rows of 15
    // points and one of 409, 61,834 points.
    const auto tall = chart_frames(sheet_with_chart_anchors(
        R"(<row r="1" ht="409" customHeight="1"><c r="A1"><v>1</v></c></row>)",
        absolute(big, big, big, big)));
    ASSERT_EQ(tall.size(), 1u);
    constexpr int64_t kTallReachY = 785291800;
    EXPECT_EQ(tall[0], (std::array<int64_t, 4>{kReachX, kTallReachY, kReachX, kTallReachY}));
}
