// Tables of a page through the document: ruled tables drawn in a PDF written by the test come
// out as rows of cells, as pipe tables in Markdown (read back with cmark-gfm) and as padded
// columns in plain text; the rule-path limit; pages whose rules and boxes are no table; and the
// tests that tell a real grid from prose.
#include "document/page_tables.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "pipeline/converters/cmark_check.hpp"
#include "structure/extracted_table.hpp"
#include "structure/spatial_table_detector.hpp"
#include "structure/text_tables.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PageDoc;
using structure::ExtractedTable;
using structure::TableRow;
using Grid = std::vector<std::vector<std::string>>;

std::string font_resources(uint32_t font) {
    return fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
}

// A table ruled with stroked lines: `cells` row by row, columns `width` apart, rows 20 pt high,
// the top edge at `top`.
std::string ruled_table(const Grid& cells, float left = 72, float top = 700, float width = 110) {
    const size_t rows = cells.size(), cols = cells.front().size();
    const float right = left + width * float(cols), bottom = top - 20.0f * float(rows);
    std::string s = "0.5 w\n";
    for (size_t r = 0; r <= rows; ++r)
        s += fmt::format("{} {} m {} {} l S\n", left, top - 20.0f * float(r), right,
                         top - 20.0f * float(r));
    for (size_t c = 0; c <= cols; ++c)
        s += fmt::format("{} {} m {} {} l S\n", left + width * float(c), top,
                         left + width * float(c), bottom);
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c)
            if (!cells[r][c].empty())
                s += fmt::format("BT /F1 10 Tf {} {} Td ({}) Tj ET\n", left + width * float(c) + 4,
                                 top - 20.0f * float(r) - 14, cells[r][c]);
    return s;
}

std::unique_ptr<PdfDocument> one_page(const std::string& content) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(content, font_resources(font));
    return d.open();
}

Grid texts(const ExtractedTable& t) {
    Grid out;
    for (const TableRow& r : t.rows) {
        auto& row = out.emplace_back();
        for (const auto& c : r.cells) row.push_back(c.text);
    }
    return out;
}

const Grid kPrices{{"Item", "Qty", "Price"},
                   {"Pencil", "12", "0.40"},
                   {"Notebook", "3", "2.10"},
                   {"Stapler", "", "7.95"}};

TEST(PageTables, RuledTableComesOutWithItsRowsAndCells) {
    auto doc = one_page(ruled_table(kPrices));
    ASSERT_TRUE(doc);
    for (const bool fallback : {false, true}) {
        const auto tables = doc->extract_tables(0, {}, ConversionOptions{}, fallback);
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(texts(tables[0]), kPrices);
        EXPECT_EQ(tables[0].column_count, 3u);
        ASSERT_TRUE(tables[0].bbox);
        EXPECT_NEAR(tables[0].bbox->x, 72, 0.5);
        EXPECT_NEAR(tables[0].bbox->width, 330, 0.5);
    }
}

TEST(PageTables, RuledTableBecomesOnePipeTable) {
    auto doc = one_page("BT /F1 12 Tf 72 740 Td (Prices this week) Tj ET\n" + ruled_table(kPrices) +
                        "BT /F1 12 Tf 72 560 Td (Prices may change.) Tj ET\n");
    ASSERT_TRUE(doc);
    auto md = doc->to_markdown(0, ConversionOptions{});
    ASSERT_TRUE(md);
    EXPECT_NE(md->find("| Item | Qty | Price |"), std::string::npos) << *md;
    EXPECT_NE(md->find("| Stapler |  | 7.95 |"), std::string::npos) << *md;
    EXPECT_NE(md->find("Prices this week"), std::string::npos);
    EXPECT_NE(md->find("Prices may change."), std::string::npos);
    // Each cell's text once: no table word is repeated outside the table.
    EXPECT_EQ(md->find("Notebook"), md->rfind("Notebook")) << *md;
    if (!kiln_test::markdown::have_cmark()) GTEST_SKIP() << "cmark-gfm is not installed";
    kiln_test::TempDir dir;
    const auto parsed =
        kiln_test::markdown::parse_cmark_xml(kiln_test::markdown::run_cmark(dir, *md, "xml"));
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.tables.size(), 1u) << *md;
    EXPECT_EQ(parsed.tables[0].rows, 4u);
    for (const size_t cells : parsed.tables[0].cells) EXPECT_EQ(cells, 3u);
}

TEST(PageTables, PlainTextKeepsEachRowOnOneLine) {
    // The table is written row by row; the page clean-up then folds the column padding to
    // single spaces.
    auto doc = one_page("BT /F1 12 Tf 72 740 Td (Prices this week) Tj ET\n" + ruled_table(kPrices) +
                        "BT /F1 12 Tf 72 560 Td (Prices may change.) Tj ET\n");
    ASSERT_TRUE(doc);
    auto text = doc->page_plain_text(0, ConversionOptions{});
    ASSERT_TRUE(text);
    const std::vector<std::string> lines{"Prices this week", "Item Qty Price",
                                         "Pencil 12 0.40",   "Notebook 3 2.10",
                                         "Stapler 7.95",     "Prices may change."};
    std::vector<std::string> got;
    for (const auto l : kiln_test::markdown::split_lines(*text)) got.emplace_back(l);
    // The expected lines appear whole and in this order.
    size_t at = 0;
    for (const std::string& line : lines) {
        while (at < got.size() && got[at] != line) ++at;
        EXPECT_LT(at, got.size()) << line << " in\n" << *text;
    }
}

TEST(PageTables, TooManyRulePathsSkipTheSweep) {
    // The table draws 5 + 4 rules; the rest are copies of one short stroke far from it.
    for (const size_t kept : {kMaxTableRulePaths, kMaxTableRulePaths + 1}) {
        std::string content = ruled_table(kPrices);
        for (size_t i = 9; i < kept; ++i) content += "500 100 m 501 100 l S\n";
        auto doc = one_page(content);
        ASSERT_TRUE(doc);
        log::Capture capture;
        const auto tables = doc->extract_tables(0, {}, ConversionOptions{}, false);
        EXPECT_EQ(tables.size(), kept > kMaxTableRulePaths ? 0u : 1u) << kept;
        EXPECT_EQ(capture.contains(fmt::format("Page 0 has {} line/rect paths (> 1500) — skipping "
                                               "spatial table sweep",
                                               kept)),
                  kept > kMaxTableRulePaths);
    }
}

TEST(PageTables, RulesAndBoxesThatAreNoTable) {
    const std::string text = "BT /F1 10 Tf 110 640 Td (Note: keep the receipt.) Tj ET\n"
                             "BT /F1 10 Tf 110 626 Td (It is needed for returns.) Tj ET\n";
    const std::string listing = "BT /F1 10 Tf 72 600 Td (1. First step of the list) Tj ET\n"
                                "BT /F1 10 Tf 72 586 Td (2. Second step of the list) Tj ET\n"
                                "BT /F1 10 Tf 72 572 Td (- a bullet item) Tj ET\n"
                                "BT /F1 10 Tf 72 558 Td (int main\\(\\) { return 0; }) Tj ET\n";
    const std::vector<std::pair<const char*, std::string>> pages{
        {"boxed note", "100 610 300 50 re S\n" + text},
        {"boxed note with a title rule", "100 610 300 50 re S 100 650 m 400 650 l S\n" + text},
        {"frame around the page", "20 20 572 752 re S\n" + text + listing},
        {"frame and a boxed note", "20 20 572 752 re S 100 610 300 50 re S\n" + text},
        {"rules between sections", "72 660 m 540 660 l S 72 540 m 540 540 l S\n" + text + listing},
        {"lists and code, no rules", text + listing},
        {"a boxed code listing", "66 550 300 70 re S\n" + listing},
    };
    for (const auto& [name, content] : pages) {
        auto doc = one_page(content);
        ASSERT_TRUE(doc);
        EXPECT_TRUE(doc->extract_tables(0, {}, ConversionOptions{}, true).empty()) << name;
        auto md = doc->to_markdown(0, ConversionOptions{});
        ASSERT_TRUE(md);
        EXPECT_EQ(md->find("| --- |"), std::string::npos) << name << "\n" << *md;
    }
}

TEST(PageTables, NoRulesAndNoFallbackGiveNoTableWithoutLayoutWork) {
    auto doc = one_page("BT /F1 10 Tf 72 700 Td (a  b  c) Tj ET");
    ASSERT_TRUE(doc);
    log::Capture capture;
    EXPECT_TRUE(doc->extract_tables(0, {}, ConversionOptions{}, false).empty());
    EXPECT_FALSE(capture.contains("No ruling lines"));
    EXPECT_TRUE(doc->extract_tables(0, {}, ConversionOptions{}, true).empty());
    EXPECT_TRUE(capture.contains("No ruling lines on page 0 — using text-only spatial fallback"));
}

TEST(PageTables, DisabledDetectionAndOwnSettings) {
    auto doc = one_page(ruled_table(kPrices));
    ASSERT_TRUE(doc);
    ConversionOptions off;
    off.table_detection = structure::TableDetectionConfig{};
    off.table_detection->enabled = false;
    EXPECT_TRUE(doc->extract_tables(0, {}, off, true).empty());
    ConversionOptions narrow;
    narrow.table_detection = structure::TableDetectionConfig{};
    narrow.table_detection->max_columns = 2;
    EXPECT_TRUE(doc->extract_tables(0, {}, narrow, false).empty());
    // The relaxed text-only fallback allows wider tables and finds the three columns from the
    // alignment of the words.
    const auto relaxed = doc->extract_tables(0, {}, narrow, true);
    ASSERT_EQ(relaxed.size(), 1u);
    EXPECT_EQ(relaxed[0].column_count, 3u);
}

TEST(PageTables, ARuledRowOfSeveralLinesBecomesOneRowPerLine) {
    std::string content = ruled_table({{"Name", "Role"}, {"", ""}});
    // Two stacked entries inside the second ruled row (y 660 to 680), each on its own line.
    content += "BT /F1 8 Tf 76 671 Td (Ada) Tj ET BT /F1 8 Tf 186 671 Td (Lead) Tj ET\n"
               "BT /F1 8 Tf 76 662 Td (Bob) Tj ET BT /F1 8 Tf 186 662 Td (Dev) Tj ET\n";
    auto doc = one_page(content);
    ASSERT_TRUE(doc);
    const auto tables = doc->extract_tables(0, {}, ConversionOptions{}, false);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(texts(tables[0]), (Grid{{"Name", "Role"}, {"Ada", "Lead"}, {"Bob", "Dev"}}));
}

TEST(PageTables, TextOfAMergedCellIsKept) {
    // A 3-column table whose lowest row has one cell over the last two columns: the second
    // column rule stops at that row. The merged cell's words lie on both sides of where the
    // rule would be; none is lost.
    std::string content = "0.5 w\n";
    for (const int y : {700, 680, 660, 640}) content += fmt::format("72 {} m 402 {} l S\n", y, y);
    content += "72 700 m 72 640 l S 402 700 m 402 640 l S 182 700 m 182 640 l S\n"
               "292 700 m 292 660 l S\n";
    const Grid words{{"Code", "Name", "Note"}, {"B2", "x", "y"}, {"A1", "spread over two", ""}};
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c)
            if (!words[r][c].empty())
                content += fmt::format("BT /F1 10 Tf {} {} Td ({}) Tj ET\n",
                                       r == 2 && c == 1 ? 270 : 76 + 110 * int(c),
                                       686 - 20 * int(r), words[r][c]);
    auto doc = one_page(content);
    ASSERT_TRUE(doc);
    const auto tables = doc->extract_tables(0, {}, ConversionOptions{}, false);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(texts(tables[0]),
              (Grid{{"Code", "Name", "Note"}, {"B2", "x", "y"}, {"A1", "spread\nover two"}}));
    EXPECT_EQ(tables[0].rows[2].cells[1].colspan, 2u);
}

// A grid drawn the way reportlab draws GRID with SPAN cells: whole rules, each broken where a
// merged cell covers it, and text left-aligned at the bottom of its cell (a cell over two rows
// writes its text in the lower one). 4 columns 70 pt wide, 5 rows 18 pt high; "Tall" spans the
// last column of rows 1 and 2, "Wide" columns 1 and 2 of row 3.
struct SpannedGrid {
    std::string content;
    // Per row: (text, colspan, rowspan) of each cell the table should have.
    std::vector<std::vector<std::tuple<std::string, uint32_t, uint32_t>>> cells;
};

SpannedGrid reportlab_span_grid() {
    const float left = 72, top = 600, w = 70, h = 18;
    auto x = [&](int c) { return left + w * float(c); };
    auto y = [&](int r) { return top - h * float(r); };
    SpannedGrid g;
    std::string& s = g.content;
    s = "0.5 w\n";
    for (int r = 0; r <= 5; ++r) // the rule under row 1 stops before the tall cell
        s += fmt::format("{} {} m {} {} l S\n", x(0), y(r), r == 2 ? x(3) : x(4), y(r));
    for (int c = 0; c <= 4; ++c) {
        if (c == 2) { // broken by the wide cell of row 3
            s += fmt::format("{} {} m {} {} l S\n", x(c), y(0), x(c), y(3));
            s += fmt::format("{} {} m {} {} l S\n", x(c), y(4), x(c), y(5));
        } else {
            s += fmt::format("{} {} m {} {} l S\n", x(c), y(0), x(c), y(5));
        }
    }
    const std::vector<std::vector<std::string>> text{{"H0", "H1", "H2", "H3"},
                                                     {"Alpha", "11", "12", ""},
                                                     {"Bravo", "21", "22", "Tall"},
                                                     {"Delta", "Wide", "", "33"},
                                                     {"Echo", "41", "42", "43"}};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 4; ++c)
            if (!text[size_t(r)][size_t(c)].empty())
                s += fmt::format("BT /F1 10 Tf {} {} Td ({}) Tj ET\n", x(c) + 6, y(r + 1) + 5,
                                 text[size_t(r)][size_t(c)]);
    g.cells = {{{"H0", 1, 1}, {"H1", 1, 1}, {"H2", 1, 1}, {"H3", 1, 1}},
               {{"Alpha", 1, 1}, {"11", 1, 1}, {"12", 1, 1}, {"Tall", 1, 2}},
               {{"Bravo", 1, 1}, {"21", 1, 1}, {"22", 1, 1}},
               {{"Delta", 1, 1}, {"Wide", 2, 1}, {"33", 1, 1}},
               {{"Echo", 1, 1}, {"41", 1, 1}, {"42", 1, 1}, {"43", 1, 1}}};
    return g;
}

TEST(PageTables, CellsARuleLeavesOutComeOutMerged) {
    const SpannedGrid grid = reportlab_span_grid();
    auto doc = one_page(grid.content);
    ASSERT_TRUE(doc);
    for (const bool fallback : {false, true}) {
        const auto tables = doc->extract_tables(0, {}, ConversionOptions{}, fallback);
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(tables[0].column_count, 4u);
        std::vector<std::vector<std::tuple<std::string, uint32_t, uint32_t>>> got;
        for (const TableRow& r : tables[0].rows) {
            auto& row = got.emplace_back();
            for (const auto& c : r.cells) row.emplace_back(c.text, c.colspan, c.rowspan);
        }
        EXPECT_EQ(got, grid.cells);
    }

    auto html = doc->to_html(0, ConversionOptions{});
    ASSERT_TRUE(html);
    EXPECT_NE(html->find("<td rowspan=\"2\">Tall</td>"), std::string::npos) << *html;
    EXPECT_NE(html->find("<td colspan=\"2\">Wide</td>"), std::string::npos) << *html;

    // In Markdown each value stays under its own column: the position the tall cell covers
    // and the one the wide cell covers are empty cells.
    if (!kiln_test::markdown::have_cmark()) GTEST_SKIP() << "cmark-gfm is not installed";
    auto md = doc->to_markdown(0, ConversionOptions{});
    ASSERT_TRUE(md);
    EXPECT_NE(md->find("| Bravo | 21 | 22 | |"), std::string::npos) << *md;
    EXPECT_NE(md->find("| Delta | Wide | | 33 |"), std::string::npos) << *md;
    const kiln_test::TempDir dir;
    const auto parsed =
        kiln_test::markdown::parse_cmark_xml(kiln_test::markdown::run_cmark(dir, *md, "xml"));
    ASSERT_EQ(parsed.tables.size(), 1u) << *md;
    EXPECT_EQ(parsed.tables[0].rows, 5u);
    for (const size_t cells : parsed.tables[0].cells) EXPECT_EQ(cells, 4u) << *md;
}

// Text drawn with Helvetica at 10 pt: one Tj per entry of `lines`, each (x, y, text).
std::string text_at(const std::vector<std::tuple<float, float, std::string>>& items) {
    std::string s;
    for (const auto& [x, y, t] : items)
        s += fmt::format("BT /F1 10 Tf {} {} Td ({}) Tj ET\n", x, y, t);
    return s;
}

TEST(PageTables, AlignedTextWithoutRulesBecomesATable) {
    // A sheet printed without grid lines: a bold header, a text column and numeric columns,
    // one empty cell.
    const Grid sheet{{"Region", "Units", "Price"},
                     {"North", "12", "4.50"},
                     {"South", "7", "4.50"},
                     {"East", "", "5.00"},
                     {"West", "21", "4.00"}};
    std::vector<std::tuple<float, float, std::string>> items;
    for (size_t r = 0; r < sheet.size(); ++r)
        for (size_t c = 0; c < 3; ++c)
            if (!sheet[r][c].empty())
                items.emplace_back(72.0f + 100.0f * float(c), 700.0f - 14.0f * float(r),
                                   sheet[r][c]);
    auto doc = one_page(text_at(items));
    ASSERT_TRUE(doc);
    // Plain text passes no fallback flag: no table without rules.
    EXPECT_TRUE(doc->extract_tables(0, {}, ConversionOptions{}, false).empty());
    const auto tables = doc->extract_tables(0, {}, ConversionOptions{}, true);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(texts(tables[0]), sheet);
    const auto md = doc->to_markdown(0, ConversionOptions{});
    ASSERT_TRUE(md);
    EXPECT_NE(md->find("| Region | Units | Price |"), std::string::npos) << *md;
    EXPECT_NE(md->find("| East |  | 5.00 |"), std::string::npos) << *md;
}

// A sheet as LibreOffice prints it: every cell drawn on its own, in a subset font whose widths
// hold no space, numbers set against the right edge of their column and text against the left,
// so that a number ends about 2 pt before the text of the next column begins.
TEST(PageTables, NumberAndTextOfNeighbouringCellsStayApart) {
    const Grid sheet{{"Stock", "Cost", "Price", "Owner", "Code"},
                     {"Papa", "2223", "713.53", "Kilo", "206.52"},
                     {"Sierra", "2045", "516.56", "", "37.43"},
                     {"Kilo", "5248", "326.87", "Uniform", "657.67"},
                     {"Bravo", "9559", "35.56", "Lima", "1.34"},
                     {"Hotel", "5277", "759.51", "Hotel", "965.30"},
                     {"Kilo", "438", "509.71", "Hotel", "20.51"}};
    // Codes 46 to 122 in the font's units: digits 636, the point 318, letters 600.
    std::string widths;
    for (int code = 46; code <= 122; ++code)
        widths += code == 46 ? "318 " : (code >= 48 && code <= 57) ? "636 " : "600 ";
    const auto width_of = [](const std::string& t) {
        float w = 0;
        for (const char c : t) w += c == '.' ? 318 : (c >= '0' && c <= '9') ? 636 : 600;
        return w * 11.0f / 1000.0f;
    };
    // The columns' left edges, where text starts (the header's too), and the right edges where
    // the numbers of the second, third and fifth columns end.
    const float left[] = {55.0f, 114.69f, 174.39f, 234.2f, 293.9f};
    const float right[] = {0.0f, 172.39f, 232.15f, 0.0f, 351.57f};
    std::string content;
    for (size_t r = 0; r < sheet.size(); ++r)
        for (size_t c = 0; c < sheet[r].size(); ++c) {
            const std::string& t = sheet[r][c];
            if (t.empty()) continue;
            const float x = r == 0 || right[c] == 0 ? left[c] : right[c] - width_of(t);
            content += fmt::format("BT /F1 11 Tf {:.3f} {:.3f} Td ({}) Tj ET\n", x,
                                   760.0f - 15.0f * float(r), t);
        }
    PageDoc d;
    const uint32_t font =
        d.add("<< /Type /Font /Subtype /TrueType /BaseFont /CAAAAA+DejaVuSans /FirstChar 46 "
              "/LastChar 122 /Encoding /WinAnsiEncoding /Widths [" +
              widths + "] >>");
    d.page(content, font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const auto text = doc->page_plain_text(0, ConversionOptions{});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("713.53 Kilo"), std::string::npos) << *text;
    EXPECT_NE(text->find("326.87 Uniform"), std::string::npos) << *text;
    const auto tables = doc->extract_tables(0, {}, ConversionOptions{}, true);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(texts(tables[0]), sheet);
    // The joined span of a number and the next column's text is in the table word by word: it
    // is not written again after it.
    const auto md = doc->to_markdown(0, ConversionOptions{});
    ASSERT_TRUE(md);
    EXPECT_NE(md->find("| Papa | 2223 | 713.53 | Kilo | 206.52 |"), std::string::npos) << *md;
    EXPECT_EQ(md->find("713.53 Kilo"), std::string::npos) << *md;
    const auto html = doc->to_html(0, ConversionOptions{});
    ASSERT_TRUE(html);
    EXPECT_NE(html->find("<td>Kilo</td>"), std::string::npos) << *html;
    EXPECT_EQ(html->find("713.53 Kilo"), std::string::npos) << *html;
}

TEST(PageTables, NoTableOnProseListsAndWordLists) {
    const std::vector<std::string> prose{
        "The committee met on Tuesday to review the budget for the coming year.",
        "Several members asked for more detail on travel costs. The chair agreed",
        "to circulate a summary before the next meeting, and the secretary noted",
        "that the figures for the third quarter were still being checked. Other",
        "business was deferred until the spring, when the new members will join.",
        "The meeting closed at five o'clock with thanks to the hosts for the room."};
    auto lines = [](const std::vector<std::string>& ls, float x, float top = 700) {
        std::vector<std::tuple<float, float, std::string>> items;
        for (size_t i = 0; i < ls.size(); ++i) items.emplace_back(x, top - 14.0f * float(i), ls[i]);
        return text_at(items);
    };
    std::vector<std::string> half;
    for (const std::string& l : prose) half.push_back(l.substr(0, 38));
    const std::vector<std::string> bullets{"- Apples from the orchard", "- Pears in season",
                                           "- Plums and damsons", "- Figs when ripe",
                                           "- Quinces for jelly"};
    const std::vector<std::string> numbered{
        "1. Open the lid of the box.", "2. Take out the tray.", "3. Fill the tank with water.",
        "4. Close the lid again.", "5. Press the start button."};
    std::vector<std::tuple<float, float, std::string>> word_list;
    const char* words[] = {"apple", "pear", "plum", "fig", "kiwi", "lime", "date", "sloe",
                           "yam",   "nut",  "bean", "pea", "oat",  "rye",  "corn"};
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 5; ++c)
            word_list.emplace_back(72.0f + 90.0f * float(c), 700.0f - 14.0f * float(r),
                                   words[(r * 5 + c) % 15]);

    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Case> cases{
        {"prose in one column", lines(prose, 72)},
        {"prose in two columns", lines(half, 72) + lines(half, 320)},
        {"a bulleted list", lines(bullets, 72)},
        {"a numbered list", lines(numbered, 72)},
        {"a five-column list of single words", text_at(word_list)},
        {"a running head, a line of prose and a foot, far apart",
         text_at({{72.0f, 760.0f, "Kiln User Manual"},
                  {72.0f, 400.0f, "Body text of page 2 stays."},
                  {72.0f, 300.0f, "Kiln User Manual"},
                  {280.0f, 30.0f, "Page 2"},
                  {500.0f, 30.0f, "p. 2"}})},
    };
    for (const Case& c : cases) {
        auto doc = one_page(c.content);
        ASSERT_TRUE(doc);
        const auto tables = doc->extract_tables(0, {}, ConversionOptions{}, true);
        EXPECT_TRUE(tables.empty())
            << c.name << "\n"
            << (tables.empty() ? "" : fmt::format("{}", texts(tables[0]).size()));
        const auto md = doc->to_markdown(0, ConversionOptions{});
        ASSERT_TRUE(md);
        EXPECT_EQ(md->find("|---"), std::string::npos) << c.name << "\n" << *md;
    }
}

// A table drawn with a frame only, as a report generator's box style draws it: four strokes
// round the table and no inner rules. The frame makes a single cell, no grid, so the table is
// read from the alignment of its text, and what that reading refuses stays refused inside a
// frame: a grid of single words, and a table of two rows.
TEST(PageTables, FramedTableWithoutInnerRulesIsReadFromItsText) {
    const auto framed = [](const Grid& cells) {
        const float left = 66, top = 712, right = 72 + 90.0f * float(cells.front().size());
        const float bottom = 700 - 14.0f * float(cells.size());
        std::string s = fmt::format("0.8 w {0} {1} m {2} {1} l S {0} {3} m {2} {3} l S\n"
                                    "{0} {3} m {0} {1} l S {2} {3} m {2} {1} l S\n",
                                    left, top, right, bottom);
        std::vector<std::tuple<float, float, std::string>> items;
        for (size_t r = 0; r < cells.size(); ++r)
            for (size_t c = 0; c < cells[r].size(); ++c)
                if (!cells[r][c].empty())
                    items.emplace_back(72.0f + 90.0f * float(c), 700.0f - 14.0f * float(r),
                                       cells[r][c]);
        return s + text_at(items);
    };
    const Grid stock{{"Site", "Owner", "Units", "Status"},
                     {"North", "Kestrel", "12", "Open"},
                     {"South", "Meadow", "", "Closed"},
                     {"East", "Raven", "7", "Open"},
                     {"West", "Willow", "21", "Review"}};
    struct Case {
        const char* name;
        Grid cells;
        bool found;
    };
    const std::vector<Case> cases{
        {"four columns of words and numbers", stock, true},
        {"five columns of single words",
         {{"Site", "Owner", "Region", "Status", "Review"},
          {"North", "Kestrel", "Harbor", "Open", "Alpha"},
          {"South", "Meadow", "Sierra", "Closed", "Bravo"},
          {"East", "Raven", "Tundra", "Open", "Delta"},
          {"West", "Willow", "Umber", "Review", "Echo"}},
         false},
        {"two rows", {{"Site", "Units", "Cost"}, {"North", "12", "4.50"}}, false},
    };
    for (const Case& c : cases) {
        auto doc = one_page(framed(c.cells));
        ASSERT_TRUE(doc);
        const auto tables = doc->extract_tables(0, {}, ConversionOptions{}, true);
        if (!c.found) {
            EXPECT_TRUE(tables.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(tables.size(), 1u) << c.name;
        EXPECT_EQ(texts(tables[0]), c.cells) << c.name;
    }
}

ExtractedTable grid_of(const Grid& cells, size_t columns) {
    ExtractedTable t;
    t.column_count = columns;
    for (const auto& r : cells) {
        TableRow& row = t.rows.emplace_back();
        for (const auto& c : r) row.cells.emplace_back().text = c;
    }
    return t;
}

TEST(RealGrid, DenseRowsAndProse) {
    // Seven columns, half the rows with two filled cells.
    Grid half{{"a", "b", "", "", "", "", ""},
              {"c", "", "", "", "", "", ""},
              {"d", "e", "", "", "", "", ""},
              {"f", "", "", "", "", "", ""}};
    EXPECT_TRUE(has_dense_rows(grid_of(half, 7)).first);
    EXPECT_FLOAT_EQ(has_dense_rows(grid_of(half, 7)).second, 0.5f);
    half[2][1] = "";
    EXPECT_FALSE(has_dense_rows(grid_of(half, 7)).first);
    EXPECT_FALSE(has_dense_rows(grid_of({{"a", "b"}}, 2)).first);
    EXPECT_FALSE(has_dense_rows(grid_of({{"a"}, {"b"}}, 1)).first);
    // Eight columns: a row is wide with at least four filled cells (60% of 8).
    const std::vector<std::string> wide(8, "1"), two{"1", "2", "", "", "", "", "", ""};
    const std::vector<std::string> four{"1", "2", "3", "4", "", "", "", ""};
    struct Case {
        const char* name;
        Grid rows;
        bool dense;
        float share;
    };
    const std::vector<Case> cases{
        {"most rows wide", {wide, four, four, two}, true, 0.75f},
        {"two of three wide is too few", {wide, four, two}, false, 2.0f / 3.0f},
        {"two rows both wide still need C / 2 wide rows", {wide, wide}, false, 1.0f},
        {"four wide rows of ten",
         {four, four, four, four, two, two, two, two, two, two},
         true,
         0.4f},
    };
    for (const Case& c : cases) {
        const auto [dense, share] = has_dense_rows(grid_of(c.rows, 8));
        EXPECT_EQ(dense, c.dense) << c.name;
        EXPECT_NEAR(share, c.share, 1e-6) << c.name;
    }

    // Ten filled cells, three starting lowercase: prose; with nine, the test does not apply.
    Grid prose{{"Alpha", "beta"},
               {"Gamma", "delta"},
               {"Eps", "zeta"},
               {"Eta", "Theta"},
               {"Iota", "Kappa"}};
    EXPECT_TRUE(looks_like_prose(grid_of(prose, 2).rows));
    EXPECT_FALSE(is_real_grid(grid_of(prose, 2)));
    prose[4][1] = "";
    EXPECT_FALSE(looks_like_prose(grid_of(prose, 2).rows));
    EXPECT_TRUE(is_real_grid(grid_of(prose, 2)));
    const Grid leaders{{"Intro", "..."}, {"Scope", "1"}, {"Terms", "2"},
                       {"Use", "3"},     {"Care", "4"},  {"Parts", "5"}};
    EXPECT_FALSE(looks_like_prose(grid_of(leaders, 2).rows)); // 1 of 12 is leader dots
    const Grid clauses{{"A,", "B"}, {"C;", "D"}, {"E", "F"}, {"G", "H"}, {"I", "J"}};
    EXPECT_TRUE(looks_like_prose(grid_of(clauses, 2).rows)); // 2 of 10 end a clause
}

TEST(RealGrid, SpansInAVerticalBand) {
    std::vector<extractors::TextSpan> spans(4);
    const float centres[] = {94, 95, 205, 206};
    for (size_t i = 0; i < 4; ++i) {
        spans[i].y = centres[i] - 5;
        spans[i].height = 10;
        spans[i].text = std::to_string(i);
    }
    const auto band = spans_in_vertical_band(spans, 100, 200);
    ASSERT_EQ(band.size(), 2u);
    EXPECT_EQ(band[0].text, "1");
    EXPECT_EQ(band[1].text, "2");
}

// Pages of words in grids with and without rules, frames, boxes and long horizontal rules,
// generated: the detectors over words that carry no font name and their place as their sequence,
// with the names given back afterwards, give every table the detectors give over the named
// words, in every detection mode and in the text fallback.
TEST(PageTables, TablesOfUnnamedWordsNamedAfterAreTheTablesOfNamedWords) {
    using extractors::PathSegment;
    using extractors::TextSpan;
    using extractors::VectorPath;
    static constexpr const char* kNames[] = {"LMRoman10-Regular", "Helvetica", "",
                                             "NimbusSanL-BoldItalic-Condensed", "F1"};
    static constexpr const char* kTexts[] = {
        "Name", "1.5", "value", "x", "12", "Total:", "a.", "Of", "--", "7%", "Ab"};
    const auto line = [](float x0, float y0, float x1, float y1) {
        VectorPath p;
        p.segments = {PathSegment::move_to(x0, y0), PathSegment::line_to(x1, y1)};
        p.bbox = {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
        return p;
    };
    size_t tables = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        std::mt19937 rng(seed);
        const auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        const int cols = 2 + pick(5), rows = 2 + pick(8);
        const float left = 60, top = 700, dx = 60.0f + float(pick(60)), dy = 14.0f + float(pick(8));
        std::vector<TextSpan> named;
        std::vector<std::string> names;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                if (pick(6) == 0) continue; // an empty cell
                TextSpan s;
                s.text = kTexts[pick(11)];
                s.font_name = kNames[pick(5)];
                s.x = left + dx * float(c) + 4 + float(pick(3));
                s.y = top - dy * float(r + 1) + 4;
                s.width = 6.0f * float(s.text.size());
                s.height = 9;
                s.font_size = 9;
                s.font_weight = pick(4) == 0 ? 700 : 400;
                s.is_italic = pick(5) == 0;
                if (pick(3) == 0) s.mcid = uint32_t(pick(40));
                named.push_back(s);
            }
        // Prose lines below the grid now and then.
        for (int k = pick(3); k-- > 0;) {
            TextSpan s;
            s.text = "Words of a sentence run on. Then more";
            s.font_name = kNames[0];
            s.x = left;
            s.y = top - dy * float(rows + 2 + k);
            s.width = 200;
            s.height = 9;
            s.font_size = 9;
            named.push_back(s);
        }
        std::vector<VectorPath> paths;
        const float right = left + dx * float(cols), bottom = top - dy * float(rows);
        switch (pick(5)) {
        case 0: break; // no rules
        case 1:        // a full grid
            for (int r = 0; r <= rows; ++r)
                paths.push_back(line(left, top - dy * float(r), right, top - dy * float(r)));
            for (int c = 0; c <= cols; ++c)
                paths.push_back(line(left + dx * float(c), bottom, left + dx * float(c), top));
            break;
        case 2: // long horizontal rules only
            for (int r = 0; r <= rows; r += 1 + pick(3))
                paths.push_back(line(left, top - dy * float(r), right, top - dy * float(r)));
            paths.push_back(line(left, bottom, right, bottom));
            break;
        case 3: // a frame
            paths.push_back(line(left, top, right, top));
            paths.push_back(line(left, bottom, right, bottom));
            paths.push_back(line(left, bottom, left, top));
            paths.push_back(line(right, bottom, right, top));
            break;
        default: // a grid with a rule left out
            for (int r = 0; r <= rows; ++r)
                if (r != 1)
                    paths.push_back(line(left, top - dy * float(r), right, top - dy * float(r)));
            for (int c = 0; c <= cols; ++c)
                paths.push_back(line(left + dx * float(c), bottom, left + dx * float(c), top));
            break;
        }
        std::vector<TextSpan> unnamed = named;
        std::vector<const std::string*> font_names;
        for (size_t i = 0; i < named.size(); ++i) {
            names.push_back(named[i].font_name);
            unnamed[i].font_name.clear();
            unnamed[i].sequence = i;
        }
        for (size_t i = 0; i < names.size(); ++i) font_names.push_back(&names[i]);

        for (int mode = 0; mode < 6; ++mode) {
            structure::TableDetectionConfig config;
            config.text_fallback = mode % 2 == 1;
            if (mode / 2 == 1) config.prefer_text = config.allow_text = true;
            if (mode / 2 == 2) config.prefer_text = config.allow_text = false;
            std::vector<ExtractedTable> expected =
                structure::detect_tables_spatial(named, paths, config);
            std::vector<ExtractedTable> got =
                structure::detect_tables_spatial(unnamed, paths, config);
            name_table_words(got, font_names);
            EXPECT_EQ(got, expected) << "seed " << seed << " mode " << mode;
            tables += expected.size();
        }
        const auto relaxed =
            structure::relaxed_for_text_fallback(structure::TableDetectionConfig{});
        std::vector<ExtractedTable> expected = structure::detect_text_only_tables(named, relaxed);
        std::vector<ExtractedTable> got = structure::detect_text_only_tables(unnamed, relaxed);
        name_table_words(got, font_names);
        EXPECT_EQ(got, expected) << "seed " << seed << " text only";
    }
    EXPECT_GT(tables, 100u); // the pages held tables to compare
}

} // namespace
} // namespace pdf_kiln
