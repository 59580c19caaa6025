// Cell display text and the sheet text and Markdown built from it.
#include <string>

#include <gtest/gtest.h>

#include "xlsx/document.hpp"

using namespace office_kiln::xlsx;

namespace {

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

std::string shown(const XlsxDocument& doc, const SheetCell& c) {
    std::string out = "[";
    doc.cell_display_text(c, out);
    std::string via_set = "[";
    doc.write_cell_text(c, via_set, doc.date_style_indices());
    EXPECT_EQ(out, via_set) << "the two display paths disagree";
    return out.substr(1);
}

TEST(XlsxDisplay, SerialsToDates) {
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
    for (auto [serial, d1904, want] : cases) {
        auto dt = serial_to_datetime(serial, d1904);
        EXPECT_EQ(dt ? std::optional(format_cell_datetime(*dt)) : std::nullopt, want)
            << serial << (d1904 ? " (1904)" : "");
    }
    CellDateTime ms{2025, 1, 1, 0, 0, 0, 5};
    EXPECT_EQ(format_cell_datetime(ms), "2025-01-01 00:00:00");
    EXPECT_EQ(serial_to_datetime(45658.0000001, false)->millisecond, 9u);
}

TEST(XlsxDisplay, ValuesThroughStyles) {
    XlsxDocument doc =
        with_formats({0, 14, 4, 164, 165, 10, 22}, {{164, "yyyy-mm-dd"}, {165, "0.0"}});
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

    XlsxDocument d1904 = with_formats({14});
    d1904.workbook.date1904 = true;
    EXPECT_EQ(shown(d1904, number_cell(0.25, 0u)), "1904-01-01 06:00:00");
    EXPECT_EQ(shown(d1904, number_cell(0, 0u)), "1904-01-01");

    XlsxDocument no_styles;
    EXPECT_TRUE(no_styles.date_style_indices().empty());
    EXPECT_EQ(shown(no_styles, number_cell(45658, 0u)), "45658");

    XlsxDocument custom = with_formats({164, 2, 164, 30}, {{164, "d-mmm"}});
    EXPECT_EQ(custom.date_style_indices(), (DateStyleSet{0, 2, 3}));
}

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

Worksheet sheet(std::string name, std::vector<std::vector<SheetCell>> rows) {
    auto content = std::make_shared<SheetContent>();
    for (auto& cells : rows) content->rows.push_back(SheetRow{1, std::move(cells)});
    return Worksheet{std::move(name), std::move(content)};
}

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
    EXPECT_FALSE(doc.sheet_text(6));
    EXPECT_FALSE(doc.sheet_markdown(6));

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

    doc.charts = {"Title: A", " \n ", "Series: Series 1"};
    const std::string md = doc.to_markdown();
    EXPECT_TRUE(
        md.ends_with("## Spaces\n\n## Chart 1\n\nTitle: A\n\n## Chart 3\n\nSeries: Series 1"))
        << md;
}

} // namespace
