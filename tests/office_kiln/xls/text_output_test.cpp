/*
 * Checks the text forms of cell values and of whole documents built in memory, with no workbook
 * bytes parsed. One test compares single values with their display strings. The other fills a
 * document through the sheet helper and compares its plain text and Markdown in full, so a changed
 * separator or blank line fails it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xls/workbook.hpp"

namespace {

using office_kiln::xls::XlsCell;
using office_kiln::xls::XlsCellValue;
using office_kiln::xls::XlsDocument;
using office_kiln::xls::XlsSheet;

TEST(XlsText, DisplayStrings) {
    const double inf = std::numeric_limits<double>::infinity();
    // Numbers are expected without an exponent at either end of the scale, and negative zero loses
    // its sign. An error code outside the seven named ones shows its decimal value: 0x2B gives 43.
    const std::pair<XlsCellValue, const char*> cases[] = {
        {XlsCellValue::empty(), ""},
        {XlsCellValue::number(123.0), "123"},
        {XlsCellValue::number(123.5), "123.5"},
        {XlsCellValue::number(-4), "-4"},
        {XlsCellValue::number(-0.0), "0"},
        {XlsCellValue::number(1e15), "1000000000000000"},
        {XlsCellValue::number(1e16), "10000000000000000"},
        {XlsCellValue::number(0.1), "0.1"},
        {XlsCellValue::number(1e-7), "0.0000001"},
        {XlsCellValue::number(2.5e20), "250000000000000000000"},
        {XlsCellValue::number(std::nan("")), "NaN"},
        {XlsCellValue::number(inf), "inf"},
        {XlsCellValue::number(-inf), "-inf"},
        {XlsCellValue::text("a|b"), "a|b"},
        {XlsCellValue::boolean(true), "TRUE"},
        {XlsCellValue::boolean(false), "FALSE"},
        {XlsCellValue::error(0x00), "#NULL!"},
        {XlsCellValue::error(0x07), "#DIV/0!"},
        {XlsCellValue::error(0x0F), "#VALUE!"},
        {XlsCellValue::error(0x17), "#REF!"},
        {XlsCellValue::error(0x1D), "#NAME?"},
        {XlsCellValue::error(0x24), "#NUM!"},
        {XlsCellValue::error(0x2A), "#N/A"},
        {XlsCellValue::error(0x2B), "#ERR(43)"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(value.to_display_string(), text);
}

// The row and column counts are taken as given, not worked out from the cells, so a caller can
// declare blank rows and columns around a sparse cell list.
XlsSheet sheet(std::string name, uint32_t rows, uint16_t cols, std::vector<XlsCell> cells) {
    XlsSheet s;
    s.name = std::move(name);
    s.row_count = rows;
    s.column_count = cols;
    s.cells = std::move(cells);
    return s;
}

TEST(XlsText, PlainTextAndMarkdown) {
    XlsDocument doc;
    // Data: (1, a) / (TRUE, empty) / (empty, x, empty, empty) trailing whitespace in a text.
    doc.sheets.push_back(sheet("Data", 3, 4,
                               {{0, 0, XlsCellValue::number(1)},
                                {0, 1, XlsCellValue::text("a")},
                                {1, 0, XlsCellValue::boolean(true)},
                                {2, 1, XlsCellValue::text("x|y  ")}}));
    doc.sheets.push_back(sheet("Empty", 0, 0, {}));
    // Row 0 has no cell, so it becomes an empty line in the plain text and an empty header row in
    // the Markdown.
    doc.sheets.push_back(sheet("Last", 2, 1, {{1, 0, XlsCellValue::number(2)}}));
    // Plain text drops trailing empty cells and trailing spaces but keeps the leading tab that
    // holds the column position. A blank line separates sheets.
    EXPECT_EQ(doc.plain_text(), "Data\n1\ta\nTRUE\n\tx|y\n\nEmpty\n\nLast\n\n2\n");
    // Markdown instead pads each row to the four declared columns and keeps the text's trailing
    // spaces. A sheet without rows gets its heading and no table.
    EXPECT_EQ(doc.to_markdown(), "## Data\n\n"
                                 "| 1 | a |  |  |\n"
                                 "| --- | --- | --- | --- |\n"
                                 "| TRUE |  |  |  |\n"
                                 "|  | x|y   |  |  |\n"
                                 "\n## Empty\n\n"
                                 "\n## Last\n\n"
                                 "|  |\n| --- |\n| 2 |\n");
    EXPECT_EQ(XlsDocument{}.plain_text(), "");
    EXPECT_EQ(XlsDocument{}.to_markdown(), "");
}

} // namespace
