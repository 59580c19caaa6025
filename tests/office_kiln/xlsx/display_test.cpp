// Cell display text and the sheet text and Markdown built from it.
#include <string>

#include <gtest/gtest.h>

#include "support/tools.hpp"
#include "xlsx/document.hpp"
#include "xlsx_package.hpp"

using namespace office_kiln::xlsx;

namespace {

// Leaving out the style gives a cell with no style index at all. That differs from style 0, which
// points at the first cell format. The index is a position in the cell formats, not a number
// format id.
SheetCell number_cell(double v, std::optional<uint32_t> style = std::nullopt) {
    SheetCell c;
    c.value = CellValue::of_number(v);
    c.style_index = style;
    return c;
}

SheetCell text_cell(std::string t) {
    SheetCell c;
    c.value = CellValue::of_text(std::move(t));
    return c;
}

// A document whose cell format i uses number format ids[i].
XlsxDocument with_formats(std::vector<uint32_t> ids,
                          std::unordered_map<uint32_t, std::string> codes = {}) {
    // Every id gets its own cell format, repeats included, so a position in `ids` is the style
    // index a cell must carry. Ids missing from `codes` can only be resolved through the built-in
    // formats.
    XlsxDocument doc;
    StyleSheet s;
    for (uint32_t id : ids) {
        CellXf xf;
        xf.num_fmt_id = id;
        s.cell_xfs.push_back(xf);
    }
    s.num_fmts = std::move(codes);
    doc.styles = std::move(s);
    return doc;
}

// Runs a cell through both display paths and returns the text once they agree. Both strings start
// with "[" because the writers must append: one that overwrote its target would lose the bracket,
// and the substr(1) below would then cut off a real character.
std::string shown(const XlsxDocument& doc, const SheetCell& c) {
    std::string out = "[";
    doc.cell_display_text(c, out);
    std::string via_set = "[";
    // This path takes the set of date styles from the caller, so many cells can share one computed
    // set, while cell_display_text needs only the document and the cell.
    doc.write_cell_text(c, via_set, doc.date_style_indices());
    EXPECT_EQ(out, via_set) << "the two display paths disagree";
    return out.substr(1);
}

TEST(XlsxDisplay, SerialsToDates) {
    // The serial counts days and its fraction is the time: 0.5625 * 24 = 13.5, hence 13:30. Serial
    // 60 is February 29, 1900, a day the real calendar lacks, so 59, 60 and 61 pin both sides of
    // it. In the 1904 system day 0 is valid, and 1461 = 366 + 3 * 365 lands exactly on January 1,
    // 1908.
    const std::tuple<double, bool, std::optional<std::string>> cases[] = {
        {1, false, "1900-01-01"},
        {59, false, "1900-02-28"},
        {60, false, "1900-02-29"},
        {61, false, "1900-03-01"},
        {45658, false, "2025-01-01"},
        {45658.5, false, "2025-01-01 12:00:00"},
        {45658.5625, false, "2025-01-01 13:30:00"},
        {2958465, false, "9999-12-31"},
        {0.25, false, std::nullopt},
        {-1, false, std::nullopt},
        {0, true, "1904-01-01"},
        {0.25, true, "1904-01-01 06:00:00"},
        {1461, true, "1908-01-01"},
        // A time that rounds to a whole day is the next midnight, not hour 24.
        {1.9999999, false, "1900-01-02"},
        {59.99999999, false, "1900-02-29"},
        // Days whose year does not fit the date: no date.
        {1e300, false, std::nullopt},
        {HUGE_VAL, true, std::nullopt},
    };
    // Comparing optionals keeps "no date" apart from a date with wrong text, and the conversion is
    // dereferenced only when it holds a value.
    for (auto [serial, d1904, want] : cases) {
        auto dt = serial_to_datetime(serial, d1904);
        EXPECT_EQ(dt ? std::optional(format_cell_datetime(*dt)) : std::nullopt, want)
            << serial << (d1904 ? " (1904)" : "");
    }
    // The last field is 5 milliseconds, which the text form leaves out.
    CellDateTime ms{2025, 1, 1, 0, 0, 0, 5};
    EXPECT_EQ(format_cell_datetime(ms), "2025-01-01 00:00:00");
    // 0.0000001 of a day is 8.64 ms, so 9 shows that the time is rounded to the nearest
    // millisecond; cutting it off would give 8.
    EXPECT_EQ(serial_to_datetime(45658.0000001, false)->millisecond, 9u);
}

// The style numbers in the cases are positions in this id list: 1 is id 14, 2 is id 4, 3 and 4 are
// the custom codes, 5 is id 10 and 6 is id 22. Seven formats exist, so 7 is the first index past
// the end.
TEST(XlsxDisplay, ValuesThroughStyles) {
    XlsxDocument doc =
        with_formats({0, 14, 4, 164, 165, 10, 22}, {{164, "yyyy-mm-dd"}, {165, "0.0"}});
    // With a single shared string, index 0 resolves and index 1 is the first one out of range,
    // which must show as empty text.
    doc.shared_strings.push_back(SharedStringItem{"shared", std::nullopt});

    SheetCell b;
    b.value = CellValue::of_bool(true);
    SheetCell err;
    err.value = CellValue::of_error("#N/A");
    SheetCell ss;
    ss.value = CellValue::of_shared_string(0);
    SheetCell ss_past;
    ss_past.value = CellValue::of_shared_string(1);
    const std::pair<SheetCell, std::string> cases[] = {
        {b, "TRUE"},
        {err, "#N/A"},
        {ss, "shared"},
        {ss_past, ""},
        {SheetCell{}, ""},
        {text_cell("\ta|b\n"), "\ta|b\n"},
        {number_cell(42), "42"},
        {number_cell(42.5), "42.5"},
        {number_cell(-0.0), "0"},
        {number_cell(2e15), "2000000000000000"},
        {number_cell(1e-7), "0.0000001"},
        {number_cell(HUGE_VAL), "inf"},
        {number_cell(-HUGE_VAL), "-inf"},
        {number_cell(NAN), "NaN"},
        {number_cell(1234.5, 0u), "1234.5"},
        {number_cell(45658, 1u), "2025-01-01"},
        {number_cell(45658.5, 1u), "2025-01-01 12:00:00"},
        {number_cell(60, 1u), "1900-02-29"},
        // Below the first date of the 1900 system: shown through the date format's id.
        {number_cell(0.25, 1u), "0.25"},
        {number_cell(-1234.5, 2u), "-1,234.50"},
        {number_cell(45658, 3u), "2025-01-01"},
        {number_cell(2.26, 4u), "2.3"},
        {number_cell(0.5, 5u), "50.00%"},
        {number_cell(45658.25, 6u), "2025-01-01 06:00:00"},
        // A style index past the cell formats shows the General text.
        {number_cell(2.5, 7u), "2.5"},
        {number_cell(2.5, 4000000000u), "2.5"},
    };
    for (const auto& [cell, want] : cases) EXPECT_EQ(shown(doc, cell), want) << want;

    // The same serial and format id as in the cases above, where 0.25 stays a number. In the 1904
    // system it is six in the morning of the first day, so the result depends on the workbook flag
    // and not just on the style.
    XlsxDocument d1904 = with_formats({14});
    d1904.workbook.date1904 = true;
    EXPECT_EQ(shown(d1904, number_cell(0.25, 0u)), "1904-01-01 06:00:00");
    EXPECT_EQ(shown(d1904, number_cell(0, 0u)), "1904-01-01");

    // Without a style sheet, style index 0 refers to nothing, and the serial is shown as a plain
    // number.
    XlsxDocument no_styles;
    EXPECT_TRUE(no_styles.date_style_indices().empty());
    EXPECT_EQ(shown(no_styles, number_cell(45658, 0u)), "45658");

    // The set holds cell format positions, not number format ids. Both formats that use 164 are
    // listed separately, id 2 is left out as a plain number, and id 30 counts as a date although
    // no code is given for it.
    XlsxDocument custom = with_formats({164, 2, 164, 30}, {{164, "d-mmm"}});
    EXPECT_EQ(custom.date_style_indices(), (DateStyleSet{0, 2, 3}));
}

// The limit is 32768 bytes. In the second string the two-byte character fills bytes 32767 and
// 32768, counted from zero, so a cut at the limit would split it and the whole character is
// dropped. The third string fits exactly and stays whole.
TEST(XlsxDisplay, LongSharedStringsAreCutOnACharacterBoundary) {
    XlsxDocument doc;
    doc.shared_strings.push_back({std::string(40000, 'a'), std::nullopt});
    doc.shared_strings.push_back({std::string(32767, 'b') + "\xC3\xA9" + "tail", std::nullopt});
    doc.shared_strings.push_back({std::string(32768, 'c'), std::nullopt});
    for (uint32_t i = 0; i < 3; ++i) {
        SheetCell c;
        c.value = CellValue::of_shared_string(i);
        std::string out;
        doc.cell_display_text(c, out);
        EXPECT_EQ(out.size(), i == 1 ? 32767u : 32768u);
    }
}

// An empty `rows` gives a sheet with no rows, while `{{}, {}}` gives rows that hold no cells. The
// text output treats these two differently.
Worksheet sheet(std::string name, std::vector<std::vector<SheetCell>> rows) {
    auto content = std::make_shared<SheetContent>();
    for (auto& cells : rows) {
        SheetRow row;
        row.cells = std::move(cells);
        content->rows.push_back(std::move(row));
    }
    return Worksheet{std::move(name), std::move(content)};
}

// Plain text keeps each row at its own length, while Markdown pads rows to the widest one and
// takes the first row as the header, even if that row is empty. Rows without any cells still leave
// their line breaks in the text, but give no Markdown.
TEST(XlsxText, PlainTextAndTables) {
    XlsxDocument doc;
    doc.worksheets.push_back(sheet("Data", {{text_cell("a"), text_cell("b")}, {number_cell(1)}}));
    doc.worksheets.push_back(sheet("Gaps", {{text_cell("x"), SheetCell{}, text_cell("z")}}));
    doc.worksheets.push_back(sheet("Empty", {}));
    doc.worksheets.push_back(sheet("Blank rows", {{}, {}, {}}));
    doc.worksheets.push_back(sheet("Pipes", {{text_cell("a|b"), text_cell("c")}}));
    doc.worksheets.push_back(sheet("Header empty", {{}, {text_cell("v")}}));

    EXPECT_EQ(*doc.sheet_text(0), "a\tb\n1");
    EXPECT_EQ(*doc.sheet_markdown(0), "## Data\n\n| a | b |\n| --- | --- |\n| 1 |  |");
    EXPECT_EQ(*doc.sheet_text(1), "x\t\tz");
    EXPECT_EQ(*doc.sheet_markdown(1), "## Gaps\n\n| x |  | z |\n| --- | --- | --- |");
    EXPECT_EQ(*doc.sheet_text(2), "");
    EXPECT_EQ(*doc.sheet_markdown(2), "");
    EXPECT_EQ(*doc.sheet_text(3), "\n\n");
    EXPECT_EQ(*doc.sheet_markdown(3), "");
    EXPECT_EQ(*doc.sheet_markdown(4), "## Pipes\n\n| a|b | c |\n| --- | --- |");
    EXPECT_EQ(*doc.sheet_markdown(5), "## Header empty\n\n|  |\n| --- |\n| v |");
    // Six sheets were added, so index 6 is the first past the end. It gives no value, unlike the
    // sheet without rows at index 2, which gives an empty string.
    EXPECT_FALSE(doc.sheet_text(6));
    EXPECT_FALSE(doc.sheet_markdown(6));

    // Sheets are joined by a blank line and those with empty text are skipped. Between "z" and
    // "a|b" stand six line breaks: two that join, two from the sheet of three blank rows, and two
    // more that join. The sheet without rows adds none.
    EXPECT_EQ(doc.plain_text(), "a\tb\n1\n\nx\t\tz\n\n\n\n\n\na|b\tc\n\n\nv");
    EXPECT_EQ(doc.to_markdown(), "## Data\n\n| a | b |\n| --- | --- |\n| 1 |  |\n\n"
                                 "## Gaps\n\n| x |  | z |\n| --- | --- | --- |\n\n"
                                 "## Pipes\n\n| a|b | c |\n| --- | --- |\n\n"
                                 "## Header empty\n\n|  |\n| --- |\n| v |");

    XlsxDocument empty;
    empty.worksheets.push_back(sheet("E", {}));
    EXPECT_EQ(empty.plain_text(), "");
    EXPECT_EQ(empty.to_markdown(), "");
}

// A one-column sheet becomes paragraphs instead of a table once a cell has more than twenty
// characters. Characters count, not bytes: the accented entry in "List" is 21 bytes but 20
// characters, so that sheet remains a table. Paragraphs are trimmed and blank ones dropped, which
// leaves only the heading for "Spaces".
TEST(XlsxText, OneColumnSheetsAndCharts) {
    XlsxDocument doc;
    const std::string sentence = "This sentence is longer than twenty characters.";
    doc.worksheets.push_back(
        sheet("Notes",
              {{text_cell("  " + sentence + "  ")}, {}, {text_cell("Short")}, {text_cell(" ")}}));
    doc.worksheets.push_back(sheet("List", {{text_cell("exactly twenty chars")},
                                            {text_cell("\xC3\xA9"
                                                       "xactly twenty chars")}}));
    doc.worksheets.push_back(sheet("Spaces", {{text_cell(std::string(21, ' '))}}));
    EXPECT_EQ(*doc.sheet_markdown(0), "## Notes\n\n" + sentence + "\n\nShort");
    EXPECT_EQ(*doc.sheet_markdown(1),
              "## List\n\n| exactly twenty chars |\n| --- |\n| \xC3\xA9xactly twenty chars |");
    EXPECT_EQ(*doc.sheet_markdown(2), "## Spaces");

    // The middle chart holds only white space and is left out, but the others keep their place in
    // the list as their number, so "Chart 3" follows "Chart 1".
    doc.charts = {"Title: A", " \n ", "Series: Series 1"};
    const std::string md = doc.to_markdown();
    EXPECT_TRUE(
        md.ends_with("## Spaces\n\n## Chart 1\n\nTitle: A\n\n## Chart 3\n\nSeries: Series 1"))
        << md;
}

// A workbook with a style sheet: `codes` are the custom number formats (ids from 164), `xfs`
// the number format id of each cell format, and one sheet of `sheet_data`.
std::vector<uint8_t> styled_workbook(const std::vector<std::string>& codes,
                                     const std::vector<uint32_t>& xfs,
                                     std::string_view sheet_data) {
    std::string num_fmts, cell_xfs;
    // The position in `codes` decides the id, so `xfs` must refer to code i as 164 + i. The code
    // goes into the XML attribute as it stands, so callers have to escape quotes beforehand.
    for (size_t i = 0; i < codes.size(); ++i)
        num_fmts += fmt::format(R"(<numFmt numFmtId="{}" formatCode="{}"/>)", 164 + i, codes[i]);
    for (uint32_t id : xfs)
        cell_xfs += fmt::format(R"(<xf numFmtId="{}" applyNumberFormat="1"/>)", id);
    // The sheet name fixed here turns up as the "## Times" heading in the expected Markdown.
    auto entries = kiln_test::workbook_entries({{"Times", kiln_test::sheet_xml(sheet_data)}});
    entries.emplace_back(
        "xl/styles.xml",
        fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet {}><numFmts count="{}">{})"
                    R"(</numFmts><cellXfs count="{}">{}</cellXfs></styleSheet>)",
                    kiln_test::kSpreadsheetNs, codes.size(), num_fmts, xfs.size(), cell_xfs));
    return kiln_test::zip_entries(entries);
}

// The first sheet as LibreOffice Calc writes it to CSV, tabs between cells; nothing when it is
// not installed.
std::optional<std::string> libreoffice_text(const std::vector<uint8_t>& xlsx) {
    const std::string tool = kiln_test::have_tool("soffice")       ? "soffice"
                             : kiln_test::have_tool("libreoffice") ? "libreoffice"
                                                                   : "";
    if (tool.empty()) return std::nullopt;
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "book.xlsx", std::string(xlsx.begin(), xlsx.end()));
    // The profile lives in the temporary directory, so the run neither depends on the user's own
    // LibreOffice settings nor collides with an instance that is already open.
    const auto r = kiln_test::run_command(
        tool + " -env:UserInstallation=file://" + dir.file("profile") +
        " --headless --convert-to 'csv:Text - txt - csv (StarCalc):9,34,76' --outdir " +
        dir.file("out") + " " + dir.file("book.xlsx"));
    // A failed conversion gives the same empty result as a missing program, so callers skip the
    // comparison instead of failing.
    if (r.status != 0 || !std::filesystem::exists(dir / "out/book.csv")) return std::nullopt;
    const auto bytes = kiln_test::read_file(dir / "out/book.csv");
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The trailing line breaks are already gone; removing the remaining carriage returns leaves
    // bare line feeds between rows, as in the document's own text.
    std::erase(text, '\r');
    return text;
}

TEST(XlsxDisplay, GeneralInAnyCaseAndTimesInTheirFormat) {
    // Cell formats: 1 "GENERAL" as LibreOffice and Gnumeric write it, 2 "hh:mm:ss", 3 the
    // built-in h:mm:ss, 4 the built-in [h]:mm:ss, 5 "mm:ss", 6 "h:mm AM/PM".
    const auto xlsx = styled_workbook({"GENERAL", "hh:mm:ss", "mm:ss", "h:mm AM/PM"},
                                      {0, 164, 165, 21, 46, 166, 167},
                                      R"(<row r="1"><c r="A1" s="1"><v>5</v></c>)"
                                      R"(<c r="B1" s="1"><v>2.5</v></c>)"
                                      R"(<c r="C1" s="2"><v>0.5</v></c>)"
                                      R"(<c r="D1" s="3"><v>0.0423</v></c>)"
                                      R"(<c r="E1" s="4"><v>1.5</v></c>)"
                                      R"(<c r="F1" s="5"><v>0.0423</v></c>)"
                                      R"(<c r="G1" s="6"><v>0.75</v></c></row>)");
    auto archive = office_kiln::core::ZipArchive::from_bytes(xlsx);
    ASSERT_TRUE(archive);
    auto book = XlsxDocument::from_archive(std::move(*archive));
    ASSERT_TRUE(book) << book.error().message();
    // 0.0423 of a day is 3654.72 seconds, which rounds to 1:00:55. The "mm:ss" format shows only
    // the 00:55 of it. The bracketed hour does not wrap at a day, so 1.5 days is 36 hours.
    const std::string want = "5\t2.5\t12:00:00\t1:00:55\t36:00:00\t00:55\t6:00 PM";
    EXPECT_EQ(book->plain_text(), want);
    EXPECT_EQ(book->to_markdown(),
              "## Times\n\n| 5 | 2.5 | 12:00:00 | 1:00:55 | 36:00:00 | 00:55 | 6:00 PM |\n"
              "| --- | --- | --- | --- | --- | --- | --- |");
    // The fixed text above is checked on every machine; this second opinion is added only where
    // LibreOffice can be run.
    if (const auto peer = libreoffice_text(xlsx)) {
        EXPECT_EQ(*peer, want);
    }
}

TEST(XlsxText, ValuesStayInTheirColumns) {
    struct Case {
        const char* what;
        std::string rows;
        std::string text;
        std::string markdown;
    };
    // Builds a cell with an explicit reference; `bare` below leaves the reference out, so the
    // reader has to work out the column itself.
    auto c = [](std::string_view ref, std::string_view v) {
        return fmt::format(R"(<c r="{}"><v>{}</v></c>)", ref, v);
    };
    auto bare = [](std::string_view v) { return fmt::format(R"(<c><v>{}</v></c>)", v); };
    // Columns count from the first one used anywhere in the sheet. In the third case the second
    // row's bare cell falls in column A, so the first row, starting at B, gets a leading tab. In
    // the last case A1 comes after C1 and cannot go back, so it takes D, and the impossible ZZZZ1
    // takes E; counted from C that is three columns without a gap.
    const Case cases[] = {
        {"a gap in the second row",
         "<row r=\"1\">" + c("A1", "1") + c("B1", "2") + c("C1", "3") + c("D1", "4") +
             "</row><row r=\"2\">" + c("A2", "5") + c("C2", "7") + c("D2", "8") + "</row>",
         "1\t2\t3\t4\n5\t\t7\t8", "| 1 | 2 | 3 | 4 |\n| --- | --- | --- | --- |\n| 5 |  | 7 | 8 |"},
        {"the sheet starts at its first used column",
         "<row>" + c("C1", "1") + c("E1", "2") + "</row><row>" + c("D2", "3") + "</row>",
         "1\t\t2\n\t3", "| 1 |  | 2 |\n| --- | --- | --- |\n|  | 3 |  |"},
        {"cells without a reference follow the cell before them",
         "<row>" + c("B1", "1") + bare("2") + c("E1", "3") + bare("4") + "</row><row>" + bare("5") +
             "</row>",
         "\t1\t2\t\t3\t4\n5",
         "|  | 1 | 2 |  | 3 | 4 |\n| --- | --- | --- | --- | --- | --- |\n| 5 |  |  |  |  |  |"},
        {"references out of order or past the last column follow",
         "<row>" + c("C1", "1") + c("A1", "2") + c("ZZZZ1", "3") + "</row>", "1\t2\t3",
         "| 1 | 2 | 3 |\n| --- | --- | --- |"},
    };
    for (const auto& k : cases) {
        auto archive = office_kiln::core::ZipArchive::from_bytes(kiln_test::zip_entries(
            kiln_test::workbook_entries({{"S", kiln_test::sheet_xml(k.rows)}})));
        ASSERT_TRUE(archive);
        auto book = XlsxDocument::from_archive(std::move(*archive));
        ASSERT_TRUE(book) << k.what;
        EXPECT_EQ(book->plain_text(), k.text) << k.what;
        EXPECT_EQ(book->to_markdown(), "## S\n\n" + k.markdown) << k.what;
    }
}

TEST(XlsxText, FarColumnsCannotBlowUpTheText) {
    // One cell in the last column and many one-cell rows: the gaps would make a table of
    // sixteen thousand columns per row; the sheet falls back to its stored order instead.
    std::string rows = R"(<row r="1"><c r="XFD1"><v>1</v></c></row>)";
    // With the first row this makes 2000 rows. Padded out to column XFD, the 16384th, the table
    // would have about 32.8 million cells.
    for (int r = 2; r <= 2000; ++r)
        rows += fmt::format(R"(<row r="{}"><c r="A{}"><v>2</v></c></row>)", r, r);
    auto archive = office_kiln::core::ZipArchive::from_bytes(
        kiln_test::zip_entries(kiln_test::workbook_entries({{"S", kiln_test::sheet_xml(rows)}})));
    ASSERT_TRUE(archive);
    auto book = XlsxDocument::from_archive(std::move(*archive));
    ASSERT_TRUE(book);
    // The bound is loose on purpose: a stored-order table needs only a few bytes per row, far
    // below it, while a padded one would run to many megabytes.
    EXPECT_LT(book->to_markdown().size(), 100000u);
    EXPECT_LT(book->plain_text().size(), 100000u);
}

} // namespace

// Covers write_cell_shown_text, which follows the cell's own date code, in contrast to
// write_cell_text, which writes dates in one fixed form whatever the code.
TEST(XlsxDisplay, DatesInPrintFollowTheirCodes) {
    // Cell format i + 1 uses the code or built-in id of case i; format 0 is General.
    struct Case {
        std::string code; // empty: the built-in id
        uint32_t id;
        double serial;
        std::string want;
    };
    // Serials count in days, so 12.7 seconds are divided by the 86400 seconds of a day. The tenths
    // must survive down to the ".000" of the code that uses this value.
    const double twelve_point_seven = 12.7 / 86400;
    const std::vector<Case> cases = {
        {"D\\-MMM\\-YYYY", 0, 14699, "29-Mar-1940"},
        {"YY\\-MM\\-DD", 0, 39654, "08-07-25"},
        {"", 22, 40801 + 922.0 / 1440, "9/15/2011 15:22"},
        {"", 14, 45658, "1/1/2025"},
        {"", 15, 45658, "1-Jan-25"},
        {"dddd, mmmm d, yyyy", 0, 45658, "Wednesday, January 1, 2025"},
        {"ddd d mmm yy h:mm AM/PM", 0, 45658.75, "Wed 1 Jan 25 6:00 PM"},
        {"dd\"-\"mm\"-\"yyyy\" \"hh:mm:ss", 0, 45658.5, "01-01-2025 12:00:00"},
        {"yyyy-mm-dd hh:mm:ss.000", 0, 45658 + twelve_point_seven, "2025-01-01 00:00:12.700"},
        {"[$-409]mmmmm yy", 0, 45658, "J 25"},
        // The time rounds to whole minutes shown and carries into the next day.
        {"m/d/yyyy h:mm", 0, 45658.99999999, "1/2/2025 0:00"},
    };
    std::vector<std::string> codes;
    // The leading General format shifts the rest by one, which is why the cells below use style i
    // + 1.
    std::vector<uint32_t> xfs = {0};
    std::string row = R"(<row r="1">)";
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].code.empty()) {
            xfs.push_back(cases[i].id);
        } else {
            // Read before the code is added, the size is the position the code will get, matching
            // the ids that styled_workbook hands out. Cases with a built-in id use up no number:
            // the first two codes get 164 and 165, and the next one, after three built-in cases,
            // gets 166.
            xfs.push_back(static_cast<uint32_t>(164 + codes.size()));
            std::string attr = cases[i].code;
            // The step of 6 is the length of "&quot;", so the search goes on right behind the
            // inserted text.
            for (size_t at = 0; (at = attr.find('"', at)) != std::string::npos; at += 6)
                attr.replace(at, 1, "&quot;");
            codes.push_back(attr);
        }
        // One letter per column is enough for these eleven cases, A to K, but would fail past 26.
        // Seventeen significant digits bring a double back exactly, so serials such as
        // 45658.99999999 are not changed on their way through the XML.
        row += fmt::format(R"(<c r="{}1" s="{}"><v>{:.17g}</v></c>)", char('A' + i), i + 1,
                           cases[i].serial);
    }
    row += "</row>";
    const auto xlsx = styled_workbook(codes, xfs, row);
    auto archive = office_kiln::core::ZipArchive::from_bytes(xlsx);
    ASSERT_TRUE(archive);
    auto book = XlsxDocument::from_archive(std::move(*archive));
    ASSERT_TRUE(book) << book.error().message();
    const auto dates = book->date_style_indices();
    const auto& cells = book->worksheets.at(0).rows().at(0).cells;
    // Must stop the test on a mismatch, since the loop below indexes `cells` by case number.
    ASSERT_EQ(cells.size(), cases.size());
    std::string all;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string out;
        book->write_cell_shown_text(cells[i], out, dates);
        EXPECT_EQ(out, cases[i].want) << cases[i].code << cases[i].id;
        // Joins the results with tabs, the same shape libreoffice_text returns for a single row,
        // so the whole row can be compared at once.
        all += (i ? "\t" : "") + out;
    }
    // The text outputs keep the one calendar form.
    std::string text;
    // The same first cell was shown as "29-Mar-1940" above, so the two writers differ on one and
    // the same value and style.
    book->write_cell_text(cells[0], text, dates);
    EXPECT_EQ(text, "1940-03-29");
    if (const auto peer = libreoffice_text(xlsx)) {
        EXPECT_EQ(*peer, all);
    }

    // Below the first date of the 1900 system there is no calendar date to show: the cell
    // shows what the text outputs show.
    XlsxDocument early = with_formats({14, 164}, {{164, "d-mmm"}});
    for (uint32_t style : {0u, 1u}) {
        std::string a, b;
        early.write_cell_shown_text(number_cell(0.25, style), a, early.date_style_indices());
        early.write_cell_text(number_cell(0.25, style), b, early.date_style_indices());
        EXPECT_EQ(a, b);
    }
}
