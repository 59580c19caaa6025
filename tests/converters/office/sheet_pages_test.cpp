// Sheets printed as a spreadsheet program prints them: columns at their widths in bands that
// fit the page, rows in bands that fit it, pages in the sheet's order, empty pages left out.
// Workbooks are written in the test; poppler reads the pages back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>

#include "converters/office/office_to_pdf.hpp"
#include "converters/office/sheet_pages.hpp"
#include "office_kiln/xlsx/xlsx_package.hpp"
#include "support/biff_builder.hpp"
#include "support/cfb_builder.hpp"
#include "support/corpus.hpp"
#include "support/tools.hpp"

namespace pdf_kiln::converters {
namespace {

using kiln_test::have_tool;
using kiln_test::run_command;
using kiln_test::shell_quote;

TEST(SheetPages, Bands) {
    struct Case {
        const char* what;
        std::vector<float> sizes;
        float first_room, room;
        std::vector<size_t> starts;
    } cases[] = {
        {"all fit", {10, 20, 30}, 100, 100, {0}},
        {"exactly full", {50, 50, 50, 50}, 100, 100, {0, 2}},
        {"one too many", {40, 40, 40, 40, 40}, 100, 100, {0, 2, 4}},
        {"wider than the room goes alone", {30, 150, 30, 30}, 100, 100, {0, 1, 2}},
        {"a first band with less room", {40, 40, 40, 40}, 50, 100, {0, 1, 3}},
        {"a first band with no room still takes one", {40, 40}, 0, 100, {0, 1}},
        {"nothing", {}, 100, 100, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sheet_row_bands(c.sizes, c.first_room, c.room), c.starts) << c.what;
        if (c.first_room == c.room) {
            EXPECT_EQ(sheet_column_bands(c.sizes, c.room), c.starts) << c.what;
        }
    }
}

// The end of one band of rows from the middle of a sheet is where planning the rows from there
// on starts its second band.
TEST(SheetPages, OneBandFromTheMiddle) {
    const std::vector<std::vector<float>> lists = {
        {10, 20, 30},       {50, 50, 50, 50},    {40, 40, 40, 40, 40},     {30, 150, 30, 30},
        {0, 0, 120, 0, 10}, {99.995f, 0.01f, 5}, {33.34f, 33.33f, 33.33f}, {200}};
    for (const std::vector<float>& heights : lists)
        for (const float room : {0.0f, 50.0f, 100.0f})
            for (size_t start = 0; start < heights.size(); ++start) {
                const std::vector<float> rest(heights.begin() + ptrdiff_t(start), heights.end());
                const std::vector<size_t> plan = sheet_row_bands(rest, room, room);
                const size_t end = plan.size() > 1 ? start + plan[1] : heights.size();
                EXPECT_EQ(sheet_row_band_end(heights, start, room), end)
                    << "list of " << heights.size() << " from " << start << " in " << room;
            }
}

// A sheet of `rows` rows and nine columns 29 characters wide (152.25 points: three fit between
// the margins of a letter page), each cell "R{row}C{column}" unless `empty` names its column.
// `row_attrs` gives each row's further attributes, `tail` follows the page setup.
std::vector<uint8_t> wide_workbook(int rows, const std::string& sheet_pr,
                                   const std::string& page_setup, std::set<int> empty = {},
                                   const std::string& names = "",
                                   std::string (*row_attrs)(int) = nullptr,
                                   const std::string& tail = "") {
    std::string data;
    for (int r = 1; r <= rows; ++r) {
        data += fmt::format(R"(<row r="{}"{}>)", r, row_attrs ? row_attrs(r) : "");
        for (int c = 1; c <= 9; ++c)
            if (!empty.contains(c))
                data += fmt::format(R"(<c r="{}{}" t="inlineStr"><is><t>R{}C{}</t></is></c>)",
                                    char('A' + c - 1), r, r, c);
        data += "</row>";
    }
    const std::string sheet = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}>{}<cols><col min="1" max="9")"
        R"( width="29" customWidth="1"/></cols><sheetData>{}</sheetData><pageSetup paperSize="1"{}/>)"
        R"({}</worksheet>)",
        kiln_test::kSpreadsheetNs, sheet_pr, data, page_setup, tail);
    return kiln_test::zip_entries(
        {{"xl/worksheets/sheet1.xml", sheet},
         {"xl/workbook.xml", kiln_test::workbook_xml({"Wide"}, names)},
         {"xl/_rels/workbook.xml.rels", kiln_test::workbook_rels({"worksheets/sheet1.xml"})}});
}

// The cells of one printed page: their columns and the first and last row.
struct PageCells {
    std::set<int> columns;
    std::set<int> rows;
    int first_row = 0, last_row = 0;
};

std::vector<PageCells> printed_pages(const Bytes& pdf) {
    kiln_test::TempDir dir;
    const std::string path = dir.file("sheet.pdf");
    kiln_test::write_file(path, std::string(as_text(pdf)));
    const std::string info = run_command("pdfinfo " + shell_quote(path)).output;
    std::smatch m;
    const int pages =
        std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1].str()) : 0;
    std::vector<PageCells> out;
    const std::regex cell(R"(R(\d+)C(\d+))");
    for (int p = 1; p <= pages; ++p) {
        const std::string text =
            run_command(fmt::format("pdftotext -f {0} -l {0} {1} -", p, shell_quote(path))).output;
        PageCells page;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), cell);
             it != std::sregex_iterator(); ++it) {
            const int r = std::stoi((*it)[1].str());
            page.columns.insert(std::stoi((*it)[2].str()));
            page.rows.insert(r);
            page.first_row = page.first_row ? std::min(page.first_row, r) : r;
            page.last_row = std::max(page.last_row, r);
        }
        out.push_back(std::move(page));
    }
    return out;
}

std::string describe(const std::vector<PageCells>& pages) {
    std::string out;
    for (const PageCells& p : pages) {
        out += "[";
        for (int c : p.columns) out += fmt::format("C{} ", c);
        out += fmt::format("R{}-R{}] ", p.first_row, p.last_row);
    }
    return out;
}

TEST(SheetPages, ColumnsThatDoNotFitGoOnFurtherPages) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    const std::set<int> band1 = {1, 2, 3}, band2 = {4, 5, 6}, band3 = {7, 8, 9};
    const std::set<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char* what;
        std::vector<uint8_t> workbook;
        // The column bands in the order their pages come, each printed over all rows.
        std::vector<std::set<int>> bands;
        bool over_then_down;
        int rows = 80;
    } cases[] = {
        {"down, then over", wide_workbook(80, "", ""), {band1, band2, band3}, false},
        {"over, then down",
         wide_workbook(80, "", R"( pageOrder="overThenDown")"),
         {band1, band2, band3},
         true},
        {"a band of empty columns prints no pages",
         wide_workbook(80, "", "", {4, 5, 6}),
         {band1, band3},
         false},
        // A third of full size: three times the rows on a page too.
        {"fitted to one page across",
         wide_workbook(300, R"(<sheetPr><pageSetUpPr fitToPage="1"/></sheetPr>)",
                       R"( fitToWidth="1" fitToHeight="0")"),
         {all},
         false,
         300},
    };
    for (const Case& c : cases) {
        auto pdf = convert_office_bytes_to_pdf(c.workbook, "xlsx");
        ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().message();
        const std::vector<PageCells> pages = printed_pages(*pdf);
        const std::string seen = describe(pages);
        // Rows that do not fit go on further pages too: every band takes the same pages down.
        ASSERT_GE(pages.size(), 2 * c.bands.size()) << c.what << ": " << seen;
        ASSERT_EQ(pages.size() % c.bands.size(), 0u) << c.what << ": " << seen;
        const size_t down = pages.size() / c.bands.size();
        for (size_t i = 0; i < pages.size(); ++i) {
            const size_t band = c.over_then_down ? i % c.bands.size() : i / down;
            const size_t step = c.over_then_down ? i / c.bands.size() : i % down;
            EXPECT_EQ(pages[i].columns, c.bands[band]) << c.what << " page " << i + 1 << seen;
            // The pages of one band follow on from each other, row after row.
            const size_t above = c.over_then_down ? i - c.bands.size() : i - 1;
            if (step == 0) {
                EXPECT_EQ(pages[i].first_row, 1) << c.what << " page " << i + 1 << seen;
            } else {
                EXPECT_EQ(pages[i].first_row, pages[above].last_row + 1)
                    << c.what << " page " << i + 1 << seen;
            }
            if (step + 1 == down) {
                EXPECT_EQ(pages[i].last_row, c.rows) << c.what << seen;
            }
        }
    }
}

TEST(SheetPages, ColumnsKeepTheirWidthsAndThePrintAreaAlonePrints) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    auto pdf = convert_office_bytes_to_pdf(wide_workbook(3, "", ""), "xlsx");
    ASSERT_TRUE(pdf) << pdf.error().message();
    kiln_test::TempDir dir;
    const std::string path = dir.file("sheet.pdf");
    kiln_test::write_file(path, std::string(as_text(*pdf)));
    const std::string boxes =
        run_command("pdftotext -f 1 -l 1 -bbox " + shell_quote(path) + " -").output;
    std::map<std::string, double> left;
    const std::regex word(R"re(<word xMin="([0-9.]+)"[^>]*>(R1C\d)</word>)re");
    for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word);
         it != std::sregex_iterator(); ++it)
        left[(*it)[2].str()] = std::stod((*it)[1].str());
    ASSERT_TRUE(left.contains("R1C1") && left.contains("R1C2") && left.contains("R1C3")) << boxes;
    // 203 pixels of 0.75 points: the sheet's width, not one squeezed to fit the page.
    EXPECT_NEAR(left["R1C2"] - left["R1C1"], 152.25, 0.5);
    EXPECT_NEAR(left["R1C3"] - left["R1C2"], 152.25, 0.5);

    const std::string area = R"(<definedNames><definedName name="_xlnm.Print_Area")"
                             R"( localSheetId="0">'Wide'!$B$2:$C$5</definedName></definedNames>)";
    pdf = convert_office_bytes_to_pdf(wide_workbook(80, "", "", {}, area), "xlsx");
    ASSERT_TRUE(pdf) << pdf.error().message();
    const std::vector<PageCells> pages = printed_pages(*pdf);
    ASSERT_EQ(pages.size(), 1u) << describe(pages);
    EXPECT_EQ(pages[0].columns, (std::set<int>{2, 3}));
    EXPECT_EQ(pages[0].first_row, 2);
    EXPECT_EQ(pages[0].last_row, 5);

    // A print area of three blocks: each on a page of its own, in the order given; a block
    // naming no cells prints nothing.
    const std::string blocks = R"(<definedNames><definedName name="_xlnm.Print_Area")"
                               R"( localSheetId="0">Wide!$E$70:$E$71,Wide!$A$1:$B$2,)"
                               R"(Wide!$A$90:$B$95,Wide!$H$3</definedName></definedNames>)";
    pdf = convert_office_bytes_to_pdf(wide_workbook(80, "", "", {}, blocks), "xlsx");
    ASSERT_TRUE(pdf) << pdf.error().message();
    const std::vector<PageCells> each = printed_pages(*pdf);
    ASSERT_EQ(each.size(), 3u) << describe(each);
    const std::vector<std::pair<std::set<int>, std::set<int>>> want = {
        {{5}, {70, 71}}, {{1, 2}, {1, 2}}, {{8}, {3}}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(each[i].columns, want[i].first) << i << describe(each);
        EXPECT_EQ(each[i].rows, want[i].second) << i << describe(each);
    }
}

TEST(SheetPages, BinaryWorkbookPrintAreaAndTitles) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    // Cells "R{row}C{column}" over 40 rows and 6 columns; the print area is two blocks, rows
    // 2-4 of columns B-C and rows 30-31 of columns E-F, and row 1 is repeated atop each page.
    xls_test::Bytes cells;
    for (uint16_t r = 0; r < 40; ++r)
        for (uint16_t c = 0; c < 6; ++c) {
            const auto label = xls_test::label(r, c, fmt::format("R{}C{}", r + 1, c + 1));
            cells.insert(cells.end(), label.begin(), label.end());
        }
    const xls_test::Bytes area =
        xls_test::cat({xls_test::Bytes{0x29, 22, 0}, xls_test::area3d(1, 3, 1, 2),
                       xls_test::area3d(29, 30, 4, 5), xls_test::Bytes{0x10}});
    const xls_test::Bytes globals =
        xls_test::cat({xls_test::boundsheet("S"), xls_test::builtin_name(6, 1, area),
                       xls_test::builtin_name(7, 1, xls_test::area3d(0, 0, 0, 255))});
    const auto file =
        kiln_test::build_cfb({{"Workbook", xls_test::workbook(globals, {cells})}}).bytes;
    auto pdf = convert_office_bytes_to_pdf(file, "xls");
    ASSERT_TRUE(pdf) << pdf.error().message();
    const std::vector<PageCells> pages = printed_pages(*pdf);
    ASSERT_EQ(pages.size(), 2u) << describe(pages);
    EXPECT_EQ(pages[0].columns, (std::set<int>{2, 3})) << describe(pages);
    EXPECT_EQ(pages[0].rows, (std::set<int>{1, 2, 3, 4})) << describe(pages);
    EXPECT_EQ(pages[1].columns, (std::set<int>{5, 6})) << describe(pages);
    EXPECT_EQ(pages[1].rows, (std::set<int>{1, 30, 31})) << describe(pages);
}

TEST(SheetPages, TextRunsOnPastTheLastColumnOnlyWhereTheRowHoldsNothingMore) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    // Columns of 4 digits. Row 1's long text in the last column runs on in one line; row 2's
    // in the first column stops at the number beside it and wraps.
    const std::string sentence = "every word of this sentence stays on one line";
    Bytes colinfo;
    for (uint16_t v : {uint16_t(0), uint16_t(1), uint16_t(4 * 256), uint16_t(0x0F), uint16_t(0)})
        xls_test::add16(colinfo, v);
    colinfo.resize(12, 0);
    const Bytes cells =
        xls_test::cat({xls_test::record(0x007D, colinfo), xls_test::label(0, 0, "x"),
                       xls_test::label(0, 1, sentence),
                       xls_test::label(1, 0, "wraps at its neighbour"), xls_test::number(1, 1, 7)});
    const auto file =
        kiln_test::build_cfb({{"Workbook", xls_test::workbook(xls_test::boundsheet("S"), {cells})}})
            .bytes;
    auto pdf = convert_office_bytes_to_pdf(file, "xls");
    ASSERT_TRUE(pdf) << pdf.error().message();
    kiln_test::TempDir dir;
    const std::string path = dir.file("sheet.pdf");
    kiln_test::write_file(path, std::string(as_text(*pdf)));
    const std::string text = run_command("pdftotext -layout " + shell_quote(path) + " -").output;
    EXPECT_NE(text.find(sentence), std::string::npos) << text;
    EXPECT_EQ(text.find("wraps at its neighbour"), std::string::npos) << text;
}

// The words of a PDF's first page with their boxes, as pdftotext reads them.
struct PlacedWord {
    std::string text;
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

std::vector<PlacedWord> first_page_words(const Bytes& pdf) {
    kiln_test::TempDir dir;
    const std::string path = dir.file("sheet.pdf");
    kiln_test::write_file(path, std::string(as_text(pdf)));
    const std::string boxes =
        run_command("pdftotext -f 1 -l 1 -bbox " + shell_quote(path) + " -").output;
    std::vector<PlacedWord> out;
    const std::regex word(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word);
         it != std::sregex_iterator(); ++it)
        out.push_back({(*it)[5].str(), std::stod((*it)[1].str()), std::stod((*it)[2].str()),
                       std::stod((*it)[3].str()), std::stod((*it)[4].str())});
    return out;
}

// The first page's size in points, as pdfinfo reads it; (0, 0) where it reads none.
std::pair<double, double> first_page_size(const Bytes& pdf) {
    kiln_test::TempDir dir;
    const std::string path = dir.file("sheet.pdf");
    kiln_test::write_file(path, std::string(as_text(pdf)));
    const std::string info = run_command("pdfinfo " + shell_quote(path)).output;
    std::smatch m;
    if (!std::regex_search(info, m, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+))")))
        return {0, 0};
    return {std::stod(m[1].str()), std::stod(m[2].str())};
}

// How far each of the cells "R1C1" ... "R1C4" on the first page starts past the one before:
// the widths of columns A, B and C as printed. Empty where a cell is not found.
std::vector<double> first_row_steps(const Bytes& pdf) {
    std::map<std::string, double> left;
    for (const PlacedWord& w : first_page_words(pdf)) left.emplace(w.text, w.x_min);
    std::vector<double> steps;
    for (int c = 2; c <= 4; ++c) {
        const auto here = left.find(fmt::format("R1C{}", c));
        const auto before = left.find(fmt::format("R1C{}", c - 1));
        if (here == left.end() || before == left.end()) return {};
        steps.push_back(here->second - before->second);
    }
    return steps;
}

// What a sheet's page and columns should print as: the page in points, the widths of columns
// A, B and C in points.
struct PrintedGeometry {
    double width, height;
    std::vector<double> columns;
};

void expect_geometry(const Bytes& pdf, const PrintedGeometry& want, const char* what) {
    const auto [width, height] = first_page_size(pdf);
    EXPECT_NEAR(width, want.width, 0.05) << what;
    EXPECT_NEAR(height, want.height, 0.05) << what;
    const std::vector<double> steps = first_row_steps(pdf);
    ASSERT_EQ(steps.size(), want.columns.size()) << what;
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_NEAR(steps[i], want.columns[i], 0.3) << what << ": column " << i + 1;
}

// Columns take the width the spreadsheet shows: the default font's widest digit in whole
// pixels (7 for Calibri 11 and Arial 10, 8 for an 11-point face of wider digits), a width of
// characters that holds its padding counted in those pixels, a default width of characters
// without it padded and rounded up to 8 pixels; 0.75 points to the pixel. The paper is the
// one the sheet names, upright, turned for landscape; Letter where it names none.
TEST(SheetPages, PackageSheetPaperAndColumnWidths) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    const PrintedGeometry letter_default = {612, 792, {48, 48, 48}};
    struct Case {
        const char* what;
        const char* font; // the workbook's default font, as a styles part's first font
        const char* format;
        const char* cols;
        const char* setup;
        PrintedGeometry want;
    } cases[] = {
        {"nothing named: Calibri 11, 64-pixel columns, Letter", nullptr, "", "", "",
         letter_default},
        {"Arial 10 has the same 7-pixel digit", R"(<sz val="10"/><name val="Arial"/>)", "", "", "",
         letter_default},
        {"an 8-pixel digit makes 72-pixel columns",
         R"(<sz val="11"/><name val="MS PGothic"/>)",
         "",
         "",
         "",
         {612, 792, {54, 54, 54}}},
        {"a base width of 10 digits pads to 80 pixels",
         nullptr,
         R"(<sheetFormatPr baseColWidth="10" defaultRowHeight="15"/>)",
         "",
         "",
         {612, 792, {60, 60, 60}}},
        {"a default width of 20 holds its padding: 140 pixels",
         nullptr,
         R"(<sheetFormatPr defaultColWidth="20" defaultRowHeight="15"/>)",
         "",
         "",
         {612, 792, {105, 105, 105}}},
        {"the default width wins over the base width",
         nullptr,
         R"(<sheetFormatPr baseColWidth="10" defaultColWidth="20" defaultRowHeight="15"/>)",
         "",
         "",
         {612, 792, {105, 105, 105}}},
        {"columns given their own width",
         nullptr,
         "",
         R"(<cols><col min="2" max="3" width="20" customWidth="1"/></cols>)",
         "",
         {612, 792, {48, 105, 105}}},
        {"a scale of a half halves them",
         nullptr,
         "",
         "",
         R"(<pageSetup scale="50"/>)",
         {612, 792, {24, 24, 24}}},
        {"A4", nullptr, "", "", R"(<pageSetup paperSize="9"/>)", {595.3, 841.9, {48, 48, 48}}},
        {"A4 turned",
         nullptr,
         "",
         "",
         R"(<pageSetup paperSize="9" orientation="landscape"/>)",
         {841.9, 595.3, {48, 48, 48}}},
        {"Legal", nullptr, "", "", R"(<pageSetup paperSize="5"/>)", {612, 1008, {48, 48, 48}}},
        {"B5 of 182 by 257 mm",
         nullptr,
         "",
         "",
         R"(<pageSetup paperSize="13"/>)",
         {515.9, 728.5, {48, 48, 48}}},
        {"paper given in millimetres",
         nullptr,
         "",
         "",
         R"(<pageSetup paperWidth="210mm" paperHeight="297mm"/>)",
         {595.3, 841.9, {48, 48, 48}}},
        {"no paper named, turned: Letter turned",
         nullptr,
         "",
         "",
         R"(<pageSetup orientation="landscape"/>)",
         {792, 612, {48, 48, 48}}},
    };
    for (const Case& c : cases) {
        std::string data = R"(<row r="1">)";
        for (int col = 1; col <= 4; ++col)
            data += fmt::format(R"(<c r="{}1" t="inlineStr"><is><t>R1C{}</t></is></c>)",
                                char('A' + col - 1), col);
        data += "</row>";
        const std::string sheet = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}>{}{}<sheetData>{}</sheetData>{}</worksheet>)",
            kiln_test::kSpreadsheetNs, c.format, c.cols, data, c.setup);
        auto entries = kiln_test::workbook_entries({{"S", sheet}});
        if (c.font)
            entries.emplace_back(
                "xl/styles.xml",
                fmt::format(
                    R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet {}><fonts>)"
                    R"(<font>{}</font></fonts><cellXfs><xf fontId="0"/></cellXfs></styleSheet>)",
                    kiln_test::kSpreadsheetNs, c.font));
        auto pdf = convert_office_bytes_to_pdf(kiln_test::zip_entries(entries), "xlsx");
        ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().message();
        expect_geometry(*pdf, c.want, c.what);
    }
}

// The binary form's own records say the same: the first FONT is the default font, DEFCOLWIDTH
// a width of characters without padding, STANDARDWIDTH and COLINFO widths in 256ths of a
// character with it (STANDARDWIDTH before DEFCOLWIDTH), SETUP the paper, scale and turn unless
// its flags say they were never set.
TEST(SheetPages, BinarySheetPaperAndColumnWidths) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    using xls_test::Bytes;
    auto u16 = [](uint16_t v) {
        Bytes b;
        xls_test::add16(b, v);
        return b;
    };
    auto font = [](uint16_t twentieths, std::string_view name) {
        Bytes b;
        for (uint16_t v : {twentieths, uint16_t(0), uint16_t(0x7FFF), uint16_t(400), uint16_t(0)})
            xls_test::add16(b, v);
        b.insert(b.end(), {0, 0, 0, 0, static_cast<uint8_t>(name.size()), 0});
        b.insert(b.end(), name.begin(), name.end());
        return xls_test::record(0x0031, b);
    };
    auto colinfo = [](uint16_t first, uint16_t last, uint16_t width) {
        Bytes b;
        for (uint16_t v : {first, last, width, uint16_t(0x0F), uint16_t(0), uint16_t(0)})
            xls_test::add16(b, v);
        return xls_test::record(0x007D, b);
    };
    // SETUP: paper, scale, first page number, pages across and down, flags; resolutions,
    // header and footer margins, copies.
    auto setup = [](uint16_t paper, uint16_t scale, uint16_t flags) {
        Bytes b;
        for (uint16_t v : {paper, scale, uint16_t(1), uint16_t(1), uint16_t(1), flags,
                           uint16_t(600), uint16_t(600)})
            xls_test::add16(b, v);
        xls_test::add_double(b, 0.5);
        xls_test::add_double(b, 0.5);
        xls_test::add16(b, 1);
        return xls_test::record(0x00A1, b);
    };
    constexpr uint16_t kPortrait = 0x0002, kNeverSet = 0x0004;
    const PrintedGeometry letter_default = {612, 792, {48, 48, 48}};
    struct Case {
        const char* what;
        Bytes globals, sheet;
        PrintedGeometry want;
    } cases[] = {
        {"nothing given: Arial 10, 64-pixel columns, Letter", {}, {}, letter_default},
        {"an 11-point default font of 8-pixel digits",
         font(220, "MS PGothic"),
         {},
         {612, 792, {54, 54, 54}}},
        {"DEFCOLWIDTH of 10 pads to 80 pixels",
         {},
         xls_test::record(0x0055, u16(10)),
         {612, 792, {60, 60, 60}}},
        {"STANDARDWIDTH of 20 holds its padding and wins over DEFCOLWIDTH",
         {},
         xls_test::cat({xls_test::record(0x0055, u16(10)), xls_test::record(0x0099, u16(5120))}),
         {612, 792, {105, 105, 105}}},
        {"COLINFO gives columns B and C their own width",
         {},
         colinfo(1, 2, 5120),
         {612, 792, {48, 105, 105}}},
        {"A4 turned at half size", {}, setup(9, 50, 0), {841.9, 595.3, {24, 24, 24}}},
        {"A4 upright", {}, setup(9, 100, kPortrait), {595.3, 841.9, {48, 48, 48}}},
        {"paper, scale and turn never set", {}, setup(9, 50, kNeverSet), letter_default},
    };
    for (const Case& c : cases) {
        Bytes body = c.sheet;
        for (uint16_t col = 0; col < 4; ++col) {
            const Bytes label = xls_test::label(0, col, fmt::format("R1C{}", col + 1));
            body.insert(body.end(), label.begin(), label.end());
        }
        const Bytes globals = xls_test::cat({c.globals, xls_test::boundsheet("S")});
        const auto file =
            kiln_test::build_cfb({{"Workbook", xls_test::workbook(globals, {body})}}).bytes;
        auto pdf = convert_office_bytes_to_pdf(file, "xls");
        ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().message();
        expect_geometry(*pdf, c.want, c.what);
    }
}

// The first page's words of a one-sheet workbook of six columns 8 characters wide holding the
// rows `data`, with the style part `styles`.
std::vector<PlacedWord> narrow_column_sheet_words(const std::string& data,
                                                  const std::string& styles) {
    const std::string sheet = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><cols><col min="1" max="6")"
        R"( width="8" customWidth="1"/></cols><sheetData>{}</sheetData></worksheet>)",
        kiln_test::kSpreadsheetNs, data);
    auto entries = kiln_test::workbook_entries({{"S", sheet}});
    entries.emplace_back("xl/styles.xml", styles);
    auto pdf = convert_office_bytes_to_pdf(kiln_test::zip_entries(entries), "xlsx");
    if (!pdf) {
        ADD_FAILURE() << pdf.error().message();
        return {};
    }
    return first_page_words(*pdf);
}

TEST(SheetPages, TextRunsIntoEmptyNeighboursAndWrapsBeforeFilledOnes) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    // Six columns 42 points wide from the left margin at 50.4: A [50.4, 92.4], B to 134.4,
    // C to 176.4, D to 218.4. Formats: 1 right, 2 centred, 3 wrapped, 4 whole numbers.
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><name val="Calibri"/></font></fonts>)"
        R"(<cellXfs><xf/><xf><alignment horizontal="right"/></xf><xf><alignment horizontal="center"/></xf>)"
        R"(<xf><alignment wrapText="1"/></xf><xf numFmtId="1" applyNumberFormat="1"/></cellXfs></styleSheet>)";
    auto text = [](const char* ref, const char* value, int style = 0) {
        return fmt::format(R"(<c r="{}" s="{}" t="inlineStr"><is><t>{}</t></is></c>)", ref, style,
                           value);
    };
    const std::string data =
        "<row r=\"1\">" + text("A1", "alpha beta gamma delta") + "</row><row r=\"2\">" +
        text("A2", "cut short at its neighbour text") + text("B2", "N2") + "</row><row r=\"3\">" +
        text("D3", "runs to the left", 1) + "</row><row r=\"4\">" +
        text("C4", "centred both ways here", 2) + "</row><row r=\"5\">" +
        R"(<c r="A5" s="4"><v>1234567890</v></c></row><row r="6">)" +
        text("A6", "wraps over several lines inside", 3) + text("B6", "x") + "</row>";
    const std::vector<PlacedWord> words = narrow_column_sheet_words(data, styles);
    ASSERT_FALSE(words.empty());
    std::string seen;
    for (const PlacedWord& w : words) seen += w.text + " ";
    auto find = [&](const std::string& t) -> const PlacedWord* {
        for (const PlacedWord& w : words)
            if (w.text == t) return &w;
        return nullptr;
    };
    // Each text's words: whether each shows, and the span they cover together.
    struct Case {
        const char* what;
        std::vector<std::string> shown, cut;
        double starts_before = 1e9, ends_after = 0;
        bool one_line = true;
    } cases[] = {
        {"left-aligned text runs right", {"alpha", "beta", "gamma", "delta"}, {}, 1e9, 134.4},
        {"text wraps before a filled neighbour",
         {"cut", "short", "at", "its", "neighbour", "text", "N2"},
         {},
         1e9,
         0,
         false},
        {"right-aligned text runs left", {"runs", "to", "the", "left"}, {}, 176.4, 0},
        {"centred text runs both ways", {"centred", "both", "ways", "here"}, {}, 134.4, 176.4},
        {"a wrapped cell keeps its words in its column",
         {"wraps", "over", "several", "lines", "inside"},
         {},
         1e9,
         0,
         false},
    };
    for (const Case& c : cases) {
        double from = 1e9, to = 0;
        std::set<long> lines;
        for (const std::string& t : c.shown) {
            const PlacedWord* w = find(t);
            ASSERT_TRUE(w) << c.what << ": " << t << " missing from " << seen;
            from = std::min(from, w->x_min);
            to = std::max(to, w->x_max);
            lines.insert(std::lround(w->y_min));
        }
        for (const std::string& t : c.cut) EXPECT_FALSE(find(t)) << c.what << ": " << seen;
        EXPECT_LT(from, c.starts_before) << c.what;
        EXPECT_GT(to, c.ends_after) << c.what;
        EXPECT_EQ(lines.size() == 1, c.one_line) << c.what;
    }
    // The wrapped text ends before its neighbour begins.
    const PlacedWord* neighbour = find("N2");
    ASSERT_TRUE(neighbour);
    for (const PlacedWord& w : words) {
        if (std::lround(w.y_min) == std::lround(neighbour->y_min) && w.text != "N2") {
            EXPECT_LE(w.x_max, neighbour->x_min + 0.01) << w.text;
        }
    }
    // A number too wide for its column keeps every digit (a spreadsheet shows "###").
    EXPECT_TRUE(find("1234567890")) << seen;
    EXPECT_FALSE(find("###")) << seen;
}

// A number is a number wherever its format places it: it stays in its own column, giving up
// decimals to fit, where text placed the same way runs into its empty neighbours.
TEST(SheetPages, NumbersStayInTheirColumnWhereverTheirFormatPlacesThem) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    // Columns 42 points wide from the left margin at 50.4. Formats: 1 right, 2 centred, 3 left.
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><name val="Calibri"/></font></fonts>)"
        R"(<cellXfs><xf/><xf><alignment horizontal="right"/></xf><xf><alignment horizontal="center"/></xf>)"
        R"(<xf><alignment horizontal="left"/></xf></cellXfs></styleSheet>)";
    struct Case {
        const char* what;
        int column; // zero-based; the columns on either side are empty (A and G hold text)
        int style;
        const char* value;
        const char* shown_prefix;
    } cases[] = {
        {"by default, against the right edge", 2, 0, "1.4142135623731", "1.41"},
        {"placed right", 2, 1, "2.71828182845905", "2.71"},
        {"centred", 2, 2, "3.14159265358979", "3.14"},
        {"placed left", 2, 3, "-1.95963510212979", "-1.9"},
    };
    std::string data;
    for (size_t r = 0; r < std::size(cases); ++r)
        data += fmt::format(R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>x</t></is></c>)"
                            R"(<c r="{1}{0}" s="{2}"><v>{3}</v></c>)"
                            R"(<c r="G{0}" t="inlineStr"><is><t>x</t></is></c></row>)",
                            r + 1, char('A' + cases[r].column), cases[r].style, cases[r].value);
    const std::vector<PlacedWord> words = narrow_column_sheet_words(data, styles);
    ASSERT_FALSE(words.empty());
    std::string seen;
    for (const PlacedWord& w : words) seen += w.text + " ";
    for (const Case& c : cases) {
        const PlacedWord* found = nullptr;
        for (const PlacedWord& w : words)
            if (w.text.starts_with(c.shown_prefix)) found = &w;
        ASSERT_TRUE(found) << c.what << ": " << seen;
        // Rounded to fit, never the whole stored value, nor broken over lines.
        EXPECT_LT(found->text.size(), std::string_view(c.value).size()) << c.what;
        EXPECT_NEAR(std::stod(found->text), std::stod(c.value), 1e-3) << c.what;
        const double left = 50.4 + 42 * c.column;
        EXPECT_GE(found->x_min, left - 0.01) << c.what << ": " << found->text;
        EXPECT_LE(found->x_max, left + 42 + 0.01) << c.what << ": " << found->text;
    }
    // Each number is one word; everything else is the filler text.
    EXPECT_EQ(std::count_if(words.begin(), words.end(),
                            [](const PlacedWord& w) { return w.text != "x"; }),
              std::ssize(cases))
        << seen;
}

// Writes the PDF of a one-sheet workbook (`sheet`, with `styles`) under `dir` and gives its
// path; empty, with the failure reported, when the conversion fails.
std::string write_sheet_pdf(const kiln_test::TempDir& dir, const std::string& sheet,
                            const std::string& styles) {
    auto entries = kiln_test::workbook_entries({{"S", sheet}});
    entries.emplace_back("xl/styles.xml", styles);
    auto pdf = convert_office_bytes_to_pdf(kiln_test::zip_entries(entries), "xlsx");
    if (!pdf) {
        ADD_FAILURE() << pdf.error().message();
        return {};
    }
    const std::string path = dir.file("sheet.pdf");
    kiln_test::write_file(path, std::string(as_text(*pdf)));
    return path;
}

TEST(SheetPages, PrintedGridlinesAreBlack) {
    if (!have_tool("pdftoppm")) GTEST_SKIP() << "poppler missing";
    // Cells of white text, so that only the gridlines draw anything dark.
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><color rgb="FFFFFFFF"/><name val="Calibri"/></font></fonts>)"
        R"(<cellXfs><xf fontId="0"/></cellXfs></styleSheet>)";
    std::string data;
    for (int r = 1; r <= 4; ++r)
        data += fmt::format(R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>a</t></is></c>)"
                            R"(<c r="B{0}" t="inlineStr"><is><t>b</t></is></c></row>)",
                            r);
    const std::string sheet = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><sheetData>{}</sheetData>)"
        R"(<printOptions gridLines="1"/></worksheet>)",
        kiln_test::kSpreadsheetNs, data);
    kiln_test::TempDir dir;
    const std::string path = write_sheet_pdf(dir, sheet, styles);
    ASSERT_FALSE(path.empty());
    // One pixel per half point: a thin rule covers its pixels.
    run_command("pdftoppm -r 144 -gray -f 1 -l 1 -singlefile " + shell_quote(path) + " " +
                shell_quote(dir.file("page")));
    const std::vector<uint8_t> pgm = kiln_test::read_file(dir.file("page.pgm"));
    // The header's three lines ("P5", the size, the largest value) come before the pixels.
    auto at = pgm.begin();
    for (int line = 0; line < 3 && at != pgm.end(); ++line)
        if ((at = std::find(at, pgm.end(), uint8_t('\n'))) != pgm.end()) ++at;
    ASSERT_TRUE(at != pgm.end()) << "no page image";
    const int darkest = *std::min_element(at, pgm.end());
    EXPECT_LT(darkest, 64) << "the gridlines print light";
}

// The cells are set in the workbook's default font: an installed face of it (Carlito for
// Calibri, whose widths it shares) is embedded and gives the digits their width; a name the
// standard fonts stand for stays in them. A bold cell keeps its weight.
TEST(SheetPages, CellsAreSetInTheWorkbooksDefaultFont) {
    if (!have_tool("pdftotext") || !have_tool("pdffonts")) GTEST_SKIP() << "poppler missing";
    if (run_command("fc-match -f '%{family}' Calibri").output.find("Carlito") == std::string::npos)
        GTEST_SKIP() << "no installed face stands in for Calibri";
    struct Case {
        const char* family;
        const char* embedded; // the face pdffonts lists as embedded (its own name), or none
        double digit_em;      // the advance of a digit in the face drawn
    } cases[] = {
        {"Calibri", "Carlito", 1038.0 / 2048},
        {"Arial", nullptr, 0.556},
    };
    for (const Case& c : cases) {
        const std::string styles = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
            R"(<fonts><font><sz val="11"/><name val="{0}"/></font><font><b/><sz val="11"/><name val="{0}"/></font></fonts>)"
            R"(<cellXfs><xf fontId="0"/><xf fontId="1"/></cellXfs></styleSheet>)",
            c.family);
        const std::string sheet = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><cols><col min="1" max="1")"
            R"( width="40" customWidth="1"/></cols><sheetData>)"
            R"(<row r="1"><c r="A1" t="inlineStr"><is><t>01234567890123456789</t></is></c></row>)"
            R"(<row r="2"><c r="A2" s="1" t="inlineStr"><is><t>heavy</t></is></c></row>)"
            R"(</sheetData></worksheet>)",
            kiln_test::kSpreadsheetNs);
        kiln_test::TempDir dir;
        const std::string path = write_sheet_pdf(dir, sheet, styles);
        ASSERT_FALSE(path.empty()) << c.family;
        const std::string fonts = run_command("pdffonts " + shell_quote(path)).output;
        if (c.embedded) {
            for (const std::string& face :
                 {std::string(c.embedded), c.embedded + std::string("-Bold")})
                EXPECT_TRUE(std::regex_search(
                    fonts, std::regex("\\+" + face + R"(\s.*\syes\s+yes\s+yes\s)")))
                    << c.family << ": " << face << " not embedded in\n"
                    << fonts;
        } else {
            EXPECT_EQ(fonts.find(" yes "), std::string::npos) << c.family << ":\n" << fonts;
        }
        const std::vector<PlacedWord> words = first_page_words(kiln_test::read_file(path));
        const auto digits = std::find_if(words.begin(), words.end(), [](const PlacedWord& w) {
            return w.text == "01234567890123456789";
        });
        ASSERT_NE(digits, words.end()) << c.family;
        EXPECT_NEAR(digits->x_max - digits->x_min, 20 * 11 * c.digit_em, 1.5) << c.family;
    }
}

// The words of a PDF's first page as `mutool draw -F stext` reports them: each word's text and
// the font name, size, colour and baseline of its first character.
struct FontWord {
    std::string text, font, color;
    double size = 0;
    double baseline = 0;
};

std::vector<FontWord> stext_words(const std::string& pdf) {
    const std::string stext =
        run_command("mutool draw -q -F stext -o - " + shell_quote(pdf) + " 1").output;
    const std::regex item(
        R"re(<font name="([^"]*)" size="([^"]*)"|<char [^>]*y="([^"]*)" color="([^"]*)" c="([^"]*)"|</line>)re");
    std::vector<FontWord> words;
    std::string font;
    double size = 0;
    bool open = false;
    for (std::sregex_iterator it(stext.begin(), stext.end(), item), end; it != end; ++it) {
        const std::smatch& m = *it;
        if (m[1].matched) {
            font = m[1];
            size = std::stod(m[2].str());
        } else if (m[5].matched && m[5] != " ") {
            if (!open) words.push_back({"", font, m[4], size, std::stod(m[3].str())});
            words.back().text += m[5].str() == "&amp;" ? "&" : m[5].str();
            open = true;
        } else {
            open = false; // a blank or the line's end ends the word
        }
    }
    return words;
}

// A word of `stext_words` with its character references ("&#x41f;") turned back into UTF-8.
std::string decoded(const std::string& word) {
    std::string out;
    for (size_t i = 0; i < word.size();) {
        const size_t end = word.find(';', i);
        if (word.compare(i, 3, "&#x") != 0 || end == std::string::npos) {
            out += word[i++];
            continue;
        }
        const auto c =
            static_cast<uint32_t>(std::stoul(word.substr(i + 3, end - i - 3), nullptr, 16));
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
        i = end + 1;
    }
    return out;
}

// A sheet's text is set in the sheet's face wherever that face draws it. Calibri's stand-in
// draws Cyrillic and Greek, so only Han goes to a fallback face; Helvetica shows neither, so
// those cells go to a fallback face while the Latin cells beside them stay in Helvetica.
TEST(SheetPages, TextOfEveryScriptTheSheetsFaceDrawsIsSetInIt) {
    if (!have_tool("mutool") || !have_tool("pdftotext")) GTEST_SKIP() << "poppler or mupdf missing";
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
        GTEST_SKIP() << "no DejaVu Sans to fall back on";
    const bool carlito =
        run_command("fc-match -f '%{family}' Calibri").output.find("Carlito") != std::string::npos;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Съешь ещё", "Latin"}, {"Ξεσκεπάζω ψυχοφθόρα", "plain"}, {"漢字 mixed", "end"}};
    struct Case {
        const char* family;
        const char* face;                   // the face the sheet's words are set in
        std::vector<std::string> in_face;   // words set in it
        std::vector<std::string> elsewhere; // words set in another face
    } cases[] = {
        {"Calibri",
         "Carlito",
         {"Съешь", "ещё", "Ξεσκεπάζω", "ψυχοφθόρα", "Latin", "plain", "mixed", "end"},
         {"漢字"}},
        {"Arial",
         "Helvetica",
         {"Latin", "plain", "end"},
         {"Съешь", "ещё", "Ξεσκεπάζω", "ψυχοφθόρα", "漢字"}},
    };
    for (const Case& c : cases) {
        if (std::string_view(c.face) == "Carlito" && !carlito) continue;
        const std::string styles = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
            R"(<fonts><font><sz val="11"/><name val="{}"/></font></fonts><cellXfs><xf/></cellXfs></styleSheet>)",
            c.family);
        std::string data;
        for (size_t r = 0; r < rows.size(); ++r)
            data += fmt::format(R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>{1}</t></is></c>)"
                                R"(<c r="B{0}" t="inlineStr"><is><t>{2}</t></is></c></row>)",
                                r + 1, rows[r].first, rows[r].second);
        const std::string sheet = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><cols><col min="1" max="1")"
            R"( width="30" customWidth="1"/></cols><sheetData>{}</sheetData></worksheet>)",
            kiln_test::kSpreadsheetNs, data);
        kiln_test::TempDir dir;
        const std::string path = write_sheet_pdf(dir, sheet, styles);
        ASSERT_FALSE(path.empty()) << c.family;
        const std::string text = run_command("pdftotext " + shell_quote(path) + " -").output;
        for (const auto& [first, second] : rows) {
            EXPECT_NE(text.find(first), std::string::npos) << c.family << ": " << first << " in\n"
                                                           << text;
            EXPECT_NE(text.find(second), std::string::npos) << c.family << ": " << second << " in\n"
                                                            << text;
        }
        std::map<std::string, std::string> faces;
        for (const FontWord& w : stext_words(path)) faces[decoded(w.text)] = w.font;
        for (const std::string& word : c.in_face)
            EXPECT_EQ(faces[word], c.face) << c.family << ": " << word;
        for (const std::string& word : c.elsewhere) {
            // Han needs a face of its own, which may not be installed.
            if (word == "漢字" && !faces.contains(word)) continue;
            EXPECT_NE(faces[word], c.face) << c.family << ": " << word;
            EXPECT_FALSE(faces[word].empty()) << c.family << ": " << word;
        }
    }
}

// A cell's rich text is set run by run, each in its own weight, slant, size and colour, and a
// cell whose format names another font than the workbook's default is set in that font and its
// size; the other cells keep the sheet's face. (A second column keeps the sheet a table.)
TEST(SheetPages, CellsKeepTheirOwnFontsAndRichTextRuns) {
    if (!have_tool("mutool")) GTEST_SKIP() << "mupdf missing";
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><name val="Arial"/></font>)"
        R"(<font><sz val="11"/><name val="Courier New"/></font>)"
        R"(<font><i/><sz val="16.5"/><name val="Times New Roman"/></font></fonts>)"
        R"(<cellXfs><xf fontId="0"/><xf fontId="1"/><xf fontId="2"/></cellXfs></styleSheet>)";
    const std::string strings =
        R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<si><r><rPr><b/><sz val="11"/><rFont val="Arial"/></rPr><t>Total</t></r>)"
        R"(<r><t xml:space="preserve"> due</t></r></si>)"
        R"(<si><r><rPr><i/><color rgb="FFFF0000"/><rFont val="Arial"/></rPr><t>Redword</t></r>)"
        R"(<r><rPr><sz val="22"/><rFont val="Courier New"/></rPr><t xml:space="preserve"> Bigmono</t></r></si></sst>)";
    const std::string sheet = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><cols><col min="1" max="1")"
        R"( width="60" customWidth="1"/></cols><sheetData>)"
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>x</t></is></c></row>)"
        R"(<row r="2" ht="30" customHeight="1"><c r="A2" t="s"><v>1</v></c><c r="B2" t="inlineStr"><is><t>x</t></is></c></row>)"
        R"(<row r="3"><c r="A3" s="1" t="inlineStr"><is><t>Typed words</t></is></c><c r="B3" t="inlineStr"><is><t>x</t></is></c></row>)"
        R"(<row r="4" ht="24" customHeight="1"><c r="A4" s="2" t="inlineStr"><is><t>Slanted serif</t></is></c><c r="B4" t="inlineStr"><is><t>x</t></is></c></row>)"
        R"(<row r="5"><c r="A5" t="inlineStr"><is><t>Plain words</t></is></c><c r="B5" t="inlineStr"><is><t>x</t></is></c></row>)"
        R"(<row r="6"><c r="A6" t="inlineStr"><is><r><rPr><b/></rPr><t>Inline</t></r><r><t xml:space="preserve"> rich</t></r></is></c><c r="B6" t="inlineStr"><is><t>x</t></is></c></row>)"
        R"(</sheetData></worksheet>)",
        kiln_test::kSpreadsheetNs);
    auto entries = kiln_test::workbook_entries({{"S", sheet}});
    entries.emplace_back("xl/styles.xml", styles);
    entries.emplace_back("xl/sharedStrings.xml", strings);
    auto pdf = convert_office_bytes_to_pdf(kiln_test::zip_entries(entries), "xlsx");
    ASSERT_TRUE(pdf) << pdf.error().message();
    kiln_test::TempDir dir;
    const std::string path = dir.file("sheet.pdf");
    kiln_test::write_file(path, std::string(as_text(*pdf)));
    const std::vector<FontWord> words = stext_words(path);
    auto word = [&](const std::string& text) {
        const auto it = std::find_if(words.begin(), words.end(),
                                     [&](const FontWord& w) { return w.text == text; });
        return it == words.end() ? FontWord{text, "(missing)", "", 0} : *it;
    };
    const FontWord plain = word("Plain");
    ASSERT_EQ(plain.font, "Helvetica");
    const struct {
        const char* text;
        const char* font;
        double size_share; // of the plain text's size
        const char* color;
    } cases[] = {
        {"Total", "Helvetica-Bold", 1, "#000000"},
        {"due", "Helvetica", 1, "#000000"},
        {"Redword", "Helvetica-Oblique", 1, "#ff0000"},
        {"Bigmono", "Courier", 2, "#000000"},
        {"Typed", "Courier", 1, "#000000"},
        {"words", "Courier", 1, "#000000"},
        {"Slanted", "Times-Italic", 1.5, "#000000"},
        {"serif", "Times-Italic", 1.5, "#000000"},
        {"Inline", "Helvetica-Bold", 1, "#000000"},
        {"rich", "Helvetica", 1, "#000000"},
    };
    for (const auto& c : cases) {
        const FontWord w = word(c.text);
        EXPECT_EQ(w.font, c.font) << c.text;
        EXPECT_NEAR(w.size, plain.size * c.size_share, 0.05) << c.text;
        EXPECT_EQ(w.color, c.color) << c.text;
    }
    // Each run starts where the one before it ends, on one baseline: "due" follows "Total".
    const std::vector<PlacedWord> placed = first_page_words(kiln_test::read_file(path));
    auto box = [&](const std::string& text) {
        const auto it = std::find_if(placed.begin(), placed.end(),
                                     [&](const PlacedWord& w) { return w.text == text; });
        return it == placed.end() ? PlacedWord{} : *it;
    };
    EXPECT_GT(box("due").x_min, box("Total").x_max);
    EXPECT_NEAR(box("due").y_max, box("Total").y_max, 0.5);
}

// A cell whose format names a larger size prints at that size, its row (given no height of its
// own) as tall as a spreadsheet fits it, the other cells of the row on the same baseline, and a
// text running into an empty neighbour at its size drawn smaller rather than over the next
// filled cell. The sheet's cells: "Above" | "Small" "Large" "Wide spill words" (empty) "tail" |
// "Below", the large ones in the 16-point font.
TEST(SheetPages, ACellsOwnSizeSetsItsTextAndItsRowsHeight) {
    if (!have_tool("mutool") || !have_tool("pdftotext")) GTEST_SKIP() << "poppler or mupdf missing";
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><name val="Arial"/></font><font><sz val="16"/><name val="Arial"/></font></fonts>)"
        R"(<cellXfs><xf fontId="0"/><xf fontId="1"/></cellXfs></styleSheet>)";
    auto xlsx_cell = [](const char* ref, const char* text, bool large) {
        return fmt::format(R"(<c r="{}"{} t="inlineStr"><is><t>{}</t></is></c>)", ref,
                           large ? R"( s="1")" : "", text);
    };
    const std::string sheet = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><sheetData>)"
        R"(<row r="1">{}</row><row r="2">{}{}{}{}</row><row r="3">{}</row></sheetData></worksheet>)",
        kiln_test::kSpreadsheetNs, xlsx_cell("A1", "Above", false), xlsx_cell("A2", "Small", false),
        xlsx_cell("B2", "Large", true), xlsx_cell("C2", "Wide spill words", true),
        xlsx_cell("E2", "tail", false), xlsx_cell("A3", "Below", false));
    auto entries = kiln_test::workbook_entries({{"S", sheet}});
    entries.emplace_back("xl/styles.xml", styles);

    using xls_test::Bytes;
    auto font = [](uint16_t twentieths) {
        Bytes b;
        for (uint16_t v : {twentieths, uint16_t(0), uint16_t(0x7FFF), uint16_t(400), uint16_t(0)})
            xls_test::add16(b, v);
        b.insert(b.end(), {0, 0, 0, 0, 5, 0, 'A', 'r', 'i', 'a', 'l'});
        return xls_test::record(0x0031, b);
    };
    // XF 0 shows its cell in the 10-point default font, XF 1 in the 16-point one.
    const Bytes globals = xls_test::cat({font(200), font(320), xls_test::xf_with_font(0),
                                         xls_test::xf_with_font(1), xls_test::boundsheet("S")});
    const Bytes body = xls_test::cat(
        {xls_test::label(0, 0, "Above", 0), xls_test::label(1, 0, "Small", 0),
         xls_test::label(1, 1, "Large", 1), xls_test::label(1, 2, "Wide spill words", 1),
         xls_test::label(1, 4, "tail", 0), xls_test::label(2, 0, "Below", 0)});

    const struct {
        const char* what;
        Bytes file;
        const char* format;
        double share;    // the large text's size over the plain text's
        double two_rows; // the height of rows 2 and 3 together, in points
    } cases[] = {
        // Arial 11 rows are 13.5 points, Arial 16 ones 19.5.
        {"package workbook", kiln_test::zip_entries(entries), "xlsx", 16.0 / 11, 13.5 + 19.5},
        // Arial 10 rows are 12.75 points.
        {"binary workbook",
         kiln_test::build_cfb({{"Workbook", xls_test::workbook(globals, {body})}}).bytes, "xls",
         16.0 / 10, 12.75 + 19.5},
    };
    for (const auto& c : cases) {
        auto pdf = convert_office_bytes_to_pdf(c.file, c.format);
        ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().message();
        kiln_test::TempDir dir;
        const std::string path = dir.file("sheet.pdf");
        kiln_test::write_file(path, std::string(as_text(*pdf)));
        const std::vector<FontWord> words = stext_words(path);
        auto word = [&](const std::string& text) {
            const auto it = std::find_if(words.begin(), words.end(),
                                         [&](const FontWord& w) { return w.text == text; });
            return it == words.end() ? FontWord{text, "(missing)", "", 0, 0} : *it;
        };
        const FontWord small = word("Small"), large = word("Large");
        ASSERT_GT(small.size, 0) << c.what;
        EXPECT_NEAR(large.size / small.size, c.share, 0.02) << c.what;
        // Bottom-set text of every size stands on the row's one baseline.
        EXPECT_NEAR(large.baseline, small.baseline, 0.1) << c.what;
        EXPECT_NEAR(word("Wide").baseline, small.baseline, 0.1) << c.what;
        // The rows above and below hold plain text alone, so their baselines lie the two rows'
        // heights apart.
        EXPECT_NEAR(word("Below").baseline - word("Above").baseline, c.two_rows, 0.3) << c.what;

        const std::vector<PlacedWord> placed = first_page_words(*pdf);
        auto box = [&](const std::string& text) {
            const auto it = std::find_if(placed.begin(), placed.end(),
                                         [&](const PlacedWord& w) { return w.text == text; });
            return it == placed.end() ? PlacedWord{text, -1, -1, -1, -1} : *it;
        };
        const PlacedWord above = box("Above"), below = box("Below"), tail = box("tail");
        for (const char* text : {"Small", "Large", "Wide", "spill", "words"}) {
            const PlacedWord w = box(text);
            ASSERT_GE(w.x_min, 0) << c.what << ": " << text << " missing";
            EXPECT_GE(w.y_min, above.y_max - 0.5) << c.what << ": " << text;
            EXPECT_LE(w.y_max, below.y_min + 0.5) << c.what << ": " << text;
        }
        EXPECT_LE(box("words").x_max, tail.x_min) << c.what;
    }
}

// A binary workbook's rich shared string ("example", its letters in sizes, colours and faces of
// their own) prints each letter in its run's look, on one line.
TEST(SheetPages, BinaryWorkbookRichTextPrintsRunByRun) {
    const auto dir = kiln_test::sample_corpus_dir();
    const auto file =
        dir ? *dir / "office/libspreadsheet-parseexcel-perl/Rich.xls" : std::filesystem::path();
    if (!dir || !std::filesystem::exists(file)) GTEST_SKIP() << "corpus workbook missing";
    if (!have_tool("mutool")) GTEST_SKIP() << "mupdf missing";
    auto pdf = convert_office_bytes_to_pdf(kiln_test::read_file(file.string()), "xls");
    ASSERT_TRUE(pdf) << pdf.error().message();
    kiln_test::TempDir tmp;
    const std::string path = tmp.file("rich.pdf");
    kiln_test::write_file(path, std::string(as_text(*pdf)));
    const std::string stext =
        run_command("mutool draw -q -F stext -o - " + shell_quote(path) + " 1").output;
    // The second "example": each letter's face, size and colour, in order.
    std::vector<std::tuple<std::string, double, std::string, std::string>> letters;
    const std::regex item(
        R"re(<font name="([^"]*)" size="([^"]*)"|<char [^>]*color="([^"]*)" c="([^"]*)")re");
    std::string font;
    double size = 0;
    for (std::sregex_iterator it(stext.begin(), stext.end(), item), end; it != end; ++it)
        if ((*it)[1].matched) {
            font = (*it)[1];
            size = std::stod((*it)[2].str());
        } else if ((*it)[4] != " ") {
            letters.emplace_back((*it)[4], size, font, (*it)[3]);
        }
    ASSERT_EQ(letters.size(), 14u);
    std::string second;
    for (size_t i = 7; i < 14; ++i) second += std::get<0>(letters[i]);
    EXPECT_EQ(second, "example");
    const double plain = std::get<1>(letters[0]);
    EXPECT_NEAR(std::get<1>(letters[7]) / plain, 14.0 / 11, 0.02) << "e";
    EXPECT_NEAR(std::get<1>(letters[8]) / plain, 18.0 / 11, 0.02) << "x";
    EXPECT_EQ(std::get<3>(letters[7]), "#ff0000");
    EXPECT_EQ(std::get<3>(letters[9]), "#0000ff");
    EXPECT_NE(std::get<2>(letters[11]).find("BoldItalic"), std::string::npos)
        << std::get<2>(letters[11]);
    EXPECT_EQ(std::get<2>(letters[12]), std::get<2>(letters[0]));
}

TEST(SheetPages, AHeaderSetBelowTheTopMarginPushesTheCellsDown) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    // The header and footer stand two inches into the page, past margins of half an inch.
    std::string data;
    for (int r = 1; r <= 60; ++r)
        data += fmt::format(R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>cell{0}</t></is></c>)"
                            R"(<c r="B{0}"><v>{0}</v></c></row>)",
                            r);
    const std::string sheet = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><sheetData>{}</sheetData>)"
        R"(<pageMargins left="0.7" right="0.7" top="0.5" bottom="0.5" header="2" footer="2"/>)"
        R"(<pageSetup paperSize="1"/><headerFooter><oddHeader>&amp;CHEADMARK</oddHeader>)"
        R"(<oddFooter>&amp;CFOOTMARK</oddFooter></headerFooter></worksheet>)",
        kiln_test::kSpreadsheetNs, data);
    auto pdf = convert_office_bytes_to_pdf(
        kiln_test::zip_entries(kiln_test::workbook_entries({{"S", sheet}})), "xlsx");
    ASSERT_TRUE(pdf) << pdf.error().message();
    const std::vector<PlacedWord> words = first_page_words(*pdf);
    double header = -1, footer = -1, first = 1e9, last = 0;
    for (const PlacedWord& w : words) {
        if (w.text == "HEADMARK") header = w.y_max;
        if (w.text == "FOOTMARK") footer = w.y_min;
        if (w.text.starts_with("cell")) {
            first = std::min(first, w.y_min);
            last = std::max(last, w.y_max);
        }
    }
    ASSERT_GE(header, 0);
    ASSERT_GE(footer, 0);
    // The cells start below the header's line and end above the footer's (y grows down).
    EXPECT_GE(first, header);
    EXPECT_LE(last, footer);
}

// A sheet's header and footer line up with its cells: their left parts start at the left
// margin and their right parts end at the right one, as a spreadsheet aligns them with the
// page margins.
TEST(SheetPages, HeaderAndFooterStandBetweenTheSheetsMargins) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    const std::string bands = "&amp;LHEADLEFT&amp;CHEADMID&amp;RHEADRIGHT";
    auto package = [&](const std::string& margins) {
        const std::string sheet = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><sheetData><row r="1">)"
            R"(<c r="A1" t="inlineStr"><is><t>cell</t></is></c></row></sheetData>{})"
            R"(<headerFooter><oddHeader>{}</oddHeader><oddFooter>&amp;LFOOTLEFT</oddFooter>)"
            R"(</headerFooter></worksheet>)",
            kiln_test::kSpreadsheetNs, margins, bands);
        return kiln_test::zip_entries(kiln_test::workbook_entries({{"S", sheet}}));
    };
    auto binary = [](double left, double right) {
        using xls_test::Bytes;
        auto margin = [](uint16_t type, double inches) {
            Bytes b;
            xls_test::add_double(b, inches);
            return xls_test::record(type, b);
        };
        auto band = [](uint16_t type, std::string_view text) {
            Bytes b;
            xls_test::add16(b, static_cast<uint16_t>(text.size()));
            b.push_back(0);
            b.insert(b.end(), text.begin(), text.end());
            return xls_test::record(type, b);
        };
        const Bytes sheet = xls_test::cat({band(0x0014, "&LHEADLEFT&CHEADMID&RHEADRIGHT"),
                                           band(0x0015, "&LFOOTLEFT"), margin(0x0026, left),
                                           margin(0x0027, right), xls_test::label(0, 0, "cell")});
        return kiln_test::build_cfb(
                   {{"Workbook", xls_test::workbook(xls_test::boundsheet("S"), {sheet})}})
            .bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* format;
        double left, right; // where the left parts start and the right part ends
    } cases[] = {
        {"the sheet's own margins",
         package(R"(<pageMargins left="0.25" right="1.5" top="1" bottom="1" header="0.3")"
                 R"( footer="0.3"/><pageSetup paperSize="1"/>)"),
         "xlsx", 18, 612 - 108},
        {"no margins given: a spreadsheet's 0.7 inches", package(""), "xlsx", 50.4, 612 - 50.4},
        {"a binary sheet's margins", binary(0.25, 1.5), "xls", 18, 612 - 108},
    };
    for (const Case& c : cases) {
        auto pdf = convert_office_bytes_to_pdf(c.file, c.format);
        ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().message();
        std::map<std::string, PlacedWord> at;
        for (const PlacedWord& w : first_page_words(*pdf)) at.emplace(w.text, w);
        for (const char* word : {"HEADLEFT", "HEADMID", "HEADRIGHT", "FOOTLEFT"})
            ASSERT_TRUE(at.contains(word)) << c.what << ": " << word;
        EXPECT_NEAR(at["HEADLEFT"].x_min, c.left, 0.5) << c.what;
        EXPECT_NEAR(at["FOOTLEFT"].x_min, c.left, 0.5) << c.what;
        EXPECT_NEAR(at["HEADRIGHT"].x_max, c.right, 0.5) << c.what;
        // The centre part is centred between the margins.
        EXPECT_NEAR((at["HEADMID"].x_min + at["HEADMID"].x_max) / 2, (c.left + c.right) / 2, 0.5)
            << c.what;
    }
}

// A sheet centred on the page prints its cells midway between the side margins, or between
// the top and bottom ones; a sheet that does not ask keeps them at the top left.
TEST(SheetPages, CellsCentredOnThePageWhereTheSheetAsks) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    // One cell in column A (64 pixels, 48 points) on a Letter page with a spreadsheet's margins
    // (0.7 in at the sides, 0.75 in above and below).
    auto package = [](const std::string& options) {
        const std::string sheet = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><sheetData><row r="1">)"
            R"(<c r="A1" t="inlineStr"><is><t>cell</t></is></c></row></sheetData>{})"
            R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3")"
            R"( footer="0.3"/><pageSetup paperSize="1"/></worksheet>)",
            kiln_test::kSpreadsheetNs, options);
        return kiln_test::zip_entries(kiln_test::workbook_entries({{"S", sheet}}));
    };
    auto binary = [](bool across, bool down) {
        using xls_test::Bytes;
        auto flag = [](uint16_t type, bool on) {
            Bytes b;
            xls_test::add16(b, on ? 1 : 0);
            return xls_test::record(type, b);
        };
        auto margin = [](uint16_t type, double inches) {
            Bytes b;
            xls_test::add_double(b, inches);
            return xls_test::record(type, b);
        };
        const Bytes sheet = xls_test::cat(
            {flag(0x0083, across), flag(0x0084, down), margin(0x0026, 0.7), margin(0x0027, 0.7),
             margin(0x0028, 0.75), margin(0x0029, 0.75), xls_test::label(0, 0, "cell")});
        return kiln_test::build_cfb(
                   {{"Workbook", xls_test::workbook(xls_test::boundsheet("S"), {sheet})}})
            .bytes;
    };
    // Midway across: half the room left beside the column; midway down: half the room left
    // below one row of about 15 points.
    constexpr double kAcross = (612 - 2 * 50.4 - 48) / 2, kDown = (792 - 2 * 54 - 15) / 2;
    struct Case {
        const char* what;
        std::vector<uint8_t> file, plain;
        const char* format;
        bool across, down;
    } cases[] = {
        {"across", package(R"(<printOptions horizontalCentered="1"/>)"), package(""), "xlsx", true,
         false},
        {"down", package(R"(<printOptions verticalCentered="1"/>)"), package(""), "xlsx", false,
         true},
        {"asked not to", package(R"(<printOptions horizontalCentered="0" verticalCentered="0"/>)"),
         package(""), "xlsx", false, false},
        {"a binary sheet, both ways", binary(true, true), binary(false, false), "xls", true, true},
    };
    auto cell = [](const Bytes& pdf) {
        for (const PlacedWord& w : first_page_words(pdf))
            if (w.text == "cell") return std::optional<PlacedWord>(w);
        return std::optional<PlacedWord>();
    };
    for (const Case& c : cases) {
        auto centred = convert_office_bytes_to_pdf(c.file, c.format);
        auto plain = convert_office_bytes_to_pdf(c.plain, c.format);
        ASSERT_TRUE(centred && plain) << c.what;
        const auto moved = cell(*centred), kept = cell(*plain);
        ASSERT_TRUE(moved && kept) << c.what;
        EXPECT_NEAR(moved->x_min - kept->x_min, c.across ? kAcross : 0, 0.5) << c.what;
        EXPECT_NEAR(moved->y_min - kept->y_min, c.down ? kDown : 0, 3) << c.what;
    }
}

TEST(SheetPages, BreaksRowHeightsAndPrintTitles) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    const std::set<int> right = {4, 5, 6, 7, 8, 9};
    const std::string titles = R"(<definedNames><definedName name="_xlnm.Print_Titles")"
                               R"( localSheetId="0">'Wide'!$1:$1,'Wide'!$A:$A</definedName>)"
                               R"(</definedNames>)";
    // Every row 100 points tall by hand (six fit a letter page between its margins), row 2
    // hidden.
    auto tall = [](int r) -> std::string {
        return r == 2 ? R"( hidden="1")" : R"( ht="100" customHeight="1")";
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> workbook;
        // Per page: its columns and rows.
        std::vector<std::pair<std::set<int>, std::set<int>>> pages;
    } cases[] = {
        {"a manual row break",
         wide_workbook(14, "", "", right, "", nullptr,
                       R"(<rowBreaks><brk id="5" man="1"/></rowBreaks>)"),
         {{{1, 2, 3}, {1, 2, 3, 4, 5}}, {{1, 2, 3}, {6, 7, 8, 9, 10, 11, 12, 13, 14}}}},
        {"a manual column break",
         wide_workbook(2, "", "", {}, "", nullptr,
                       R"(<colBreaks><brk id="1" man="1"/></colBreaks>)"),
         {{{1}, {1, 2}}, {{2, 3, 4}, {1, 2}}, {{5, 6, 7}, {1, 2}}, {{8, 9}, {1, 2}}}},
        {"rows at their own height, a hidden row left out",
         wide_workbook(12, "", "", right, "", tall),
         {{{1, 2, 3}, {1, 3, 4, 5, 6, 7}}, {{1, 2, 3}, {8, 9, 10, 11, 12}}}},
        {"print titles on every page past them",
         wide_workbook(3, "", "", {}, titles, nullptr,
                       R"(<rowBreaks><brk id="2" man="1"/></rowBreaks>)"),
         {{{1, 2, 3}, {1, 2}},
          {{1, 2, 3}, {1, 3}},
          {{1, 4, 5}, {1, 2}},
          {{1, 4, 5}, {1, 3}},
          {{1, 6, 7}, {1, 2}},
          {{1, 6, 7}, {1, 3}},
          {{1, 8, 9}, {1, 2}},
          {{1, 8, 9}, {1, 3}}}},
    };
    for (const Case& c : cases) {
        auto pdf = convert_office_bytes_to_pdf(c.workbook, "xlsx");
        ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().message();
        const std::vector<PageCells> pages = printed_pages(*pdf);
        const std::string seen = describe(pages);
        ASSERT_EQ(pages.size(), c.pages.size()) << c.what << ": " << seen;
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pages[i].columns, c.pages[i].first) << c.what << " page " << i + 1 << seen;
            EXPECT_EQ(pages[i].rows, c.pages[i].second) << c.what << " page " << i + 1 << seen;
        }
    }
}

// The headings a page prints: its words that are column letters and those that are numbers.
struct PageHeadings {
    std::set<std::string> letters;
    std::set<int> numbers;
};

std::vector<PageHeadings> printed_headings(const Bytes& pdf) {
    kiln_test::TempDir dir;
    const std::string path = dir.file("sheet.pdf");
    kiln_test::write_file(path, std::string(as_text(pdf)));
    std::vector<PageHeadings> out;
    for (size_t p = 1;; ++p) {
        const auto r =
            run_command(fmt::format("pdftotext -f {0} -l {0} {1} -", p, shell_quote(path)));
        if (r.status != 0) break;
        PageHeadings page;
        std::istringstream words(r.output);
        for (std::string w; words >> w;) {
            if (std::regex_match(w, std::regex("[A-Z]{1,2}"))) page.letters.insert(w);
            if (std::regex_match(w, std::regex("[0-9]+"))) page.numbers.insert(std::stoi(w));
        }
        out.push_back(std::move(page));
        if (p > 64) break;
    }
    return out;
}

TEST(SheetPages, HeadingsNameTheSheetsRowsAndColumnsOnEveryPage) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    const std::string headings = R"(<printOptions headings="1"/>)";
    const std::string area = R"(<definedNames><definedName name="_xlnm.Print_Area")"
                             R"( localSheetId="0">'Wide'!$B$2:$C$5</definedName></definedNames>)";
    // The binary workbook: 40 rows of cells in columns C to E, asking for its headings.
    Bytes cells;
    xls_test::add16(cells, 1);
    cells = xls_test::record(0x002A, cells);
    for (uint16_t r = 0; r < 40; ++r)
        for (uint16_t c = 2; c < 5; ++c) {
            const auto label = xls_test::label(r, c, fmt::format("R{}C{}", r + 1, c + 1));
            cells.insert(cells.end(), label.begin(), label.end());
        }
    const auto xls =
        kiln_test::build_cfb({{"Workbook", xls_test::workbook(xls_test::boundsheet("S"), {cells})}})
            .bytes;
    struct Case {
        const char* what;
        std::vector<uint8_t> workbook;
        const char* format;
        // The letters of each column band, in page order.
        std::vector<std::set<std::string>> bands;
    } cases[] = {
        {"a sheet of three bands",
         wide_workbook(80, "", "", {}, "", nullptr, headings),
         "xlsx",
         {{"A", "B", "C"}, {"D", "E", "F"}, {"G", "H", "I"}}},
        {"a print area names its own rows and columns",
         wide_workbook(80, "", "", {}, area, nullptr, headings),
         "xlsx",
         {{"B", "C"}}},
        // Its cells start at column C: the empty columns before them print too.
        {"a binary workbook", xls, "xls", {{"A", "B", "C", "D", "E"}}},
    };
    for (const Case& c : cases) {
        auto pdf = convert_office_bytes_to_pdf(c.workbook, c.format);
        ASSERT_TRUE(pdf) << c.what << ": " << pdf.error().message();
        const std::vector<PageCells> pages = printed_pages(*pdf);
        const std::vector<PageHeadings> heads = printed_headings(*pdf);
        ASSERT_EQ(heads.size(), pages.size()) << c.what;
        ASSERT_EQ(pages.size() % c.bands.size(), 0u) << c.what << describe(pages);
        const size_t down = pages.size() / c.bands.size();
        for (size_t i = 0; i < pages.size(); ++i) {
            // Each page names the columns of its band and exactly the rows it prints.
            EXPECT_EQ(heads[i].letters, c.bands[i / down]) << c.what << " page " << i + 1;
            std::set<int> rows = pages[i].rows;
            EXPECT_EQ(heads[i].numbers, rows) << c.what << " page " << i + 1 << describe(pages);
        }
    }
}

TEST(SheetPages, APageShowingOnlyABorderPrintsAndOneOnlyShadedDoesNot) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    // Text in A1; far below, each on a page of its own, an empty bordered cell, an empty shaded
    // cell and an empty plain one.
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fills><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)"
        R"(<fill><patternFill patternType="solid"><fgColor rgb="FF8080FF"/></patternFill></fill></fills>)"
        R"(<borders><border/><border><bottom style="thin"/></border></borders>)"
        R"(<cellXfs><xf borderId="0"/><xf borderId="1"/><xf fillId="2"/></cellXfs></styleSheet>)";
    const std::string data = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>top</t></is></c></row>)"
                             R"(<row r="120"><c r="A120" s="1"/></row>)"
                             R"(<row r="240"><c r="A240" s="2"/></row>)"
                             R"(<row r="360"><c r="A360"/></row>)";
    auto entries = kiln_test::workbook_entries({{"S", kiln_test::sheet_xml(data)}});
    entries.emplace_back("xl/styles.xml", styles);
    auto pdf = convert_office_bytes_to_pdf(kiln_test::zip_entries(entries), "xlsx");
    ASSERT_TRUE(pdf) << pdf.error().message();
    kiln_test::TempDir dir;
    const std::string path = dir.file("sheet.pdf");
    kiln_test::write_file(path, std::string(as_text(*pdf)));
    const std::string info = run_command("pdfinfo " + shell_quote(path)).output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) << info;
    EXPECT_EQ(m[1].str(), "2") << "the text's page and the border's";
}

TEST(SheetPages, TextMergedAcrossColumnsIsSetAcrossThem) {
    if (!have_tool("pdftotext")) GTEST_SKIP() << "poppler missing";
    // Six narrow columns; A1 centred and merged across all six, bordered cells beside it.
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<borders><border/><border><left style="thin"/><right style="thin"/></border></borders>)"
        R"(<cellXfs><xf/><xf borderId="1"><alignment horizontal="center"/></xf></cellXfs></styleSheet>)";
    const std::string sentence = "no data for this report yet";
    std::string cells =
        fmt::format(R"(<row r="1"><c r="A1" s="1" t="inlineStr"><is><t>{}</t></is></c>)", sentence);
    for (char c = 'B'; c <= 'F'; ++c) cells += fmt::format(R"(<c r="{}1" s="1"/>)", c);
    cells += R"(</row><row r="2"><c r="A2" t="inlineStr"><is><t>x</t></is></c></row>)";
    const std::string sheet = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><cols><col min="1" max="6")"
        R"( width="5" customWidth="1"/></cols><sheetData>{}</sheetData>)"
        R"(<mergeCells><mergeCell ref="A1:F1"/></mergeCells></worksheet>)",
        kiln_test::kSpreadsheetNs, cells);
    kiln_test::TempDir dir;
    const std::string path = write_sheet_pdf(dir, sheet, styles);
    ASSERT_FALSE(path.empty());
    const std::string text = run_command("pdftotext -layout " + shell_quote(path) + " -").output;
    // One line, not wrapped word by word inside the first narrow column.
    EXPECT_NE(text.find(sentence), std::string::npos) << text;
}

// The words of every page of a PDF with their boxes, page by page, as pdftotext reads them.
std::vector<std::vector<PlacedWord>> page_words(const std::string& path) {
    const std::string boxes = run_command("pdftotext -bbox " + shell_quote(path) + " -").output;
    std::vector<std::vector<PlacedWord>> pages;
    const std::regex item(
        R"re(<page |<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), item);
         it != std::sregex_iterator(); ++it) {
        if (!(*it)[1].matched) {
            pages.emplace_back();
            continue;
        }
        if (pages.empty()) pages.emplace_back();
        pages.back().push_back({(*it)[5].str(), std::stod((*it)[1].str()),
                                std::stod((*it)[2].str()), std::stod((*it)[3].str()),
                                std::stod((*it)[4].str())});
    }
    return pages;
}

// A wrapped cell whose lines need more than a page goes on over the pages after it: every
// word prints once, in order, inside its column, no line over another, and no page is left
// without text.
TEST(SheetPages, AWrappedCellTallerThanAPageGoesOnOverTheNextPages) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><name val="Arial"/></font><font><sz val="409"/><name val="Arial"/></font></fonts>)"
        R"(<cellXfs><xf fontId="0"/><xf fontId="0"><alignment wrapText="1"/></xf>)"
        R"(<xf fontId="1"><alignment wrapText="1"/></xf></cellXfs></styleSheet>)";
    std::string many;
    std::vector<std::string> many_words;
    for (int i = 0; i < 900; ++i) {
        many_words.push_back(fmt::format("w{:03}", i));
        many += (i ? " " : "") + many_words.back();
    }
    struct Case {
        const char* what;
        std::string cell;               // A1's text
        int style;                      // A1's format
        std::string row_attrs;          // row 1's attributes
        std::vector<std::string> words; // the words the pages show, in order
        int least_pages;
    } cases[] = {
        {"900 words in a column 12 characters wide", many, 1, "", many_words, 3},
        {"a row of its greatest height holding a word too large for a page",
         "WORD",
         2,
         R"( ht="409" customHeight="1")",
         {"W", "O", "R", "D"},
         4},
    };
    for (const Case& c : cases) {
        const std::string sheet = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><cols><col min="1" max="1")"
            R"( width="12" customWidth="1"/></cols><sheetData>)"
            R"(<row r="1"{}><c r="A1" s="{}" t="inlineStr"><is><t>{}</t></is></c>)"
            R"(<c r="B1" t="inlineStr"><is><t>next</t></is></c></row>)"
            R"(<row r="2"><c r="A2" t="inlineStr"><is><t>after</t></is></c></row>)"
            R"(</sheetData></worksheet>)",
            kiln_test::kSpreadsheetNs, c.row_attrs, c.style, c.cell);
        kiln_test::TempDir dir;
        const std::string path = write_sheet_pdf(dir, sheet, styles);
        ASSERT_FALSE(path.empty()) << c.what;
        const auto pages = page_words(path);
        EXPECT_GE(pages.size(), size_t(c.least_pages)) << c.what;
        ASSERT_FALSE(pages.empty()) << c.what;
        // Column B's text starts where column A ends.
        const auto next = std::find_if(pages[0].begin(), pages[0].end(),
                                       [](const PlacedWord& w) { return w.text == "next"; });
        ASSERT_NE(next, pages[0].end()) << c.what;
        std::vector<std::string> shown;
        for (size_t p = 0; p < pages.size(); ++p) {
            EXPECT_FALSE(pages[p].empty()) << c.what << ": page " << p + 1 << " shows nothing";
            for (const PlacedWord& w : pages[p]) {
                if (w.text == "after" || w.text == "next") continue;
                shown.push_back(w.text);
                EXPECT_LE(w.x_max, next->x_min) << c.what << ": " << w.text;
            }
            for (size_t i = 0; i < pages[p].size(); ++i)
                for (size_t j = i + 1; j < pages[p].size(); ++j) {
                    const PlacedWord &a = pages[p][i], &b = pages[p][j];
                    const double w = std::min(a.x_max, b.x_max) - std::max(a.x_min, b.x_min);
                    const double h = std::min(a.y_max, b.y_max) - std::max(a.y_min, b.y_min);
                    EXPECT_FALSE(w > 0.5 && h > 0.5)
                        << c.what << ": " << a.text << " over " << b.text << " on page " << p + 1;
                }
        }
        EXPECT_EQ(shown, c.words) << c.what;
        EXPECT_EQ(pages.back().empty() ? "" : pages.back().back().text, "after") << c.what;
    }
}

// A wrapped cell taller than a page runs over pages from right under the rows before it, and
// the rows after it go on right under its end, on the page where it ends: no page holds the
// rows before it alone, none starts with the rows after it while the page before has room.
TEST(SheetPages, RowsAroundARowTallerThanAPageFollowOnItsPages) {
    if (!have_tool("pdftotext") || !have_tool("pdfinfo")) GTEST_SKIP() << "poppler missing";
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts><font><sz val="11"/><name val="Arial"/></font></fonts>)"
        R"(<cellXfs><xf fontId="0"/><xf fontId="0"><alignment wrapText="1"/></xf></cellXfs>)"
        R"(</styleSheet>)";
    std::string many;
    for (int i = 0; i < 1500; ++i) many += fmt::format("{}w{:04}", i ? " " : "", i);
    for (const int before : {0, 1, 3}) {
        std::string rows;
        int r = 1;
        // Column A names each row, column B holds its text.
        auto row = [&](std::string_view name, std::string_view text, int style) {
            rows +=
                fmt::format(R"(<row r="{0}"><c r="A{0}" t="inlineStr"><is><t>{1}</t></is></c>)"
                            R"(<c r="B{0}" s="{2}" t="inlineStr"><is><t>{3}</t></is></c></row>)",
                            r++, name, style, text);
        };
        for (int i = 0; i < before; ++i) row(fmt::format("head{}", i), "short", 0);
        row("long", many, 1);
        for (int i = 0; i < 4; ++i) row(fmt::format("tail{}", i), "short", 0);
        const std::string sheet = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><cols><col min="2" max="2")"
            R"( width="60" customWidth="1"/></cols><sheetData>{}</sheetData></worksheet>)",
            kiln_test::kSpreadsheetNs, rows);
        kiln_test::TempDir dir;
        const std::string path = write_sheet_pdf(dir, sheet, styles);
        ASSERT_FALSE(path.empty()) << before;
        const auto pages = page_words(path);
        ASSERT_GE(pages.size(), 2u) << before;
        auto find = [&](std::string_view text) -> std::pair<size_t, const PlacedWord*> {
            for (size_t p = 0; p < pages.size(); ++p)
                for (const PlacedWord& w : pages[p])
                    if (w.text == text) return {p, &w};
            return {0, nullptr};
        };
        const auto first = find("w0000"), last = find("w1499"), tail = find("tail0");
        ASSERT_TRUE(first.second && last.second && tail.second) << before;
        EXPECT_EQ(first.first, 0u) << before << ": the tall row starts on the first page";
        const double line = tail.second->y_max - tail.second->y_min;
        if (tail.first == last.first) {
            EXPECT_GT(tail.second->y_min, last.second->y_max - 0.5) << before;
            EXPECT_LT(tail.second->y_min, last.second->y_max + 3 * line) << before;
        } else {
            // Only where the tall row fills its last page to the bottom.
            EXPECT_EQ(tail.first, last.first + 1) << before;
            double lowest = 0;
            for (const auto& page : pages)
                for (const PlacedWord& w : page) lowest = std::max(lowest, w.y_max);
            EXPECT_GT(last.second->y_max, lowest - 2 * line) << before;
        }
        EXPECT_EQ(find("tail3").first, pages.size() - 1) << before << ": no page after the rows";
    }
}

} // namespace
} // namespace pdf_kiln::converters
