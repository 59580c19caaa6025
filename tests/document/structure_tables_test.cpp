// Tables a tagged PDF states in its structure tree, through the document: rows and cells of a
// Table element with its THead rows as header rows, a table running over two pages giving each
// page its own rows, Markdown and HTML output, and no spatial guessing on such pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "structure/extracted_table.hpp"
#include "structure/tagged_fixture.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::marked_line;
using kiln_test::TaggedDoc;
using Grid = std::vector<std::vector<std::string>>;

Grid texts(const structure::ExtractedTable& t) {
    Grid out;
    for (const auto& r : t.rows) {
        auto& row = out.emplace_back();
        for (const auto& c : r.cells) row.push_back(c.text);
    }
    return out;
}

// A table with a header row and two body rows on page 0 and a third body row on page 1, tagged
// as Table > THead > TR > TH and Table > TBody > TR > TD. Cells are drawn without rules and in
// an order that differs from the tree's.
TaggedDoc two_page_table() {
    TaggedDoc t;
    t.pages = {marked_line(0, 72, 700, "Item", "TH") + marked_line(1, 200, 700, "Qty", "TH") +
                   marked_line(3, 200, 680, "12", "TD") + marked_line(2, 72, 680, "Pencil", "TD") +
                   marked_line(4, 72, 660, "Eraser", "TD") + marked_line(5, 200, 660, "3", "TD"),
               marked_line(0, 72, 700, "Ruler", "TD") + marked_line(1, 200, 700, "1", "TD")};
    t.objects[9] = "<< /Type /StructTreeRoot /K [10 0 R] >>";
    t.objects[10] = "<< /Type /StructElem /S /Document /K [11 0 R] >>";
    t.objects[11] = "<< /Type /StructElem /S /Table /Pg 3 0 R /K [12 0 R 13 0 R] >>";
    t.objects[12] = "<< /Type /StructElem /S /THead /K [14 0 R] >>";
    t.objects[13] = "<< /Type /StructElem /S /TBody /K [15 0 R 16 0 R 17 0 R] >>";
    t.objects[14] = "<< /Type /StructElem /S /TR /K [<< /S /TH /Pg 3 0 R /K 0 >> "
                    "<< /S /TH /Pg 3 0 R /K 1 >>] >>";
    t.objects[15] = "<< /Type /StructElem /S /TR /K [<< /S /TD /Pg 3 0 R /K 2 >> "
                    "<< /S /TD /Pg 3 0 R /K 3 >>] >>";
    t.objects[16] = "<< /Type /StructElem /S /TR /K [<< /S /TD /Pg 3 0 R /K 4 >> "
                    "<< /S /TD /Pg 3 0 R /K 5 >>] >>";
    t.objects[17] = "<< /Type /StructElem /S /TR /K [<< /S /TD /Pg 5 0 R /K 0 >> "
                    "<< /S /TD /Pg 5 0 R /K 1 >>] >>";
    return t;
}

std::vector<structure::ExtractedTable> page_tables(const PdfDocument& doc, uint32_t page) {
    auto spans = doc.extract_spans_cached(page);
    EXPECT_TRUE(spans);
    return doc.extract_tables(page, spans ? *spans : std::vector<extractors::TextSpan>{},
                              ConversionOptions{}, true);
}

TEST(StructureTreeTables, RowsCellsAndHeaderFromTheTree) {
    auto doc = two_page_table().open();
    ASSERT_TRUE(doc);
    log::Capture capture;
    const auto first = page_tables(*doc, 0);
    ASSERT_EQ(first.size(), 1u);
    const structure::ExtractedTable& t = first[0];
    EXPECT_TRUE(capture.contains("Found 1 table(s) via structure tree for page 0"));
    EXPECT_TRUE(t.has_header);
    EXPECT_EQ(t.column_count, 2u);
    // Each page has its own rows: the row whose content lies on page 1 is not part of page 0.
    EXPECT_EQ(texts(t), (Grid{{"Item", "Qty"}, {"Pencil", "12"}, {"Eraser", "3"}}));
    EXPECT_TRUE(t.rows[0].is_header && t.rows[0].cells[0].is_header);
    EXPECT_FALSE(t.rows[1].is_header || t.rows[1].cells[0].is_header);
    EXPECT_EQ(t.rows[1].cells[1].mcids, (std::vector<uint32_t>{3}));
    ASSERT_TRUE(t.bbox);
    EXPECT_NEAR(t.bbox->x, 72, 0.5);

    // Page 1 lists the same table with its one row. Its ids 0 and 1 are page 1's own content:
    // they do not fill the header cells that carry ids 0 and 1 on page 0.
    const auto second = page_tables(*doc, 1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(texts(second[0]), (Grid{{"Ruler", "1"}}));
    EXPECT_FALSE(second[0].has_header);
}

TEST(StructureTreeTables, MarkdownAndHtml) {
    auto doc = two_page_table().open();
    ASSERT_TRUE(doc);
    const auto md = doc->to_markdown(0, ConversionOptions{});
    ASSERT_TRUE(md);
    EXPECT_NE(md->find("| Item | Qty |"), std::string::npos) << *md;
    EXPECT_NE(md->find("| Pencil | 12 |"), std::string::npos) << *md;
    EXPECT_NE(md->find("| Eraser | 3 |"), std::string::npos) << *md;
    EXPECT_EQ(md->find("Ruler"), std::string::npos) << *md;
    const auto md1 = doc->to_markdown(1, ConversionOptions{});
    ASSERT_TRUE(md1);
    EXPECT_NE(md1->find("| Ruler | 1 |"), std::string::npos) << *md1;
    EXPECT_EQ(md1->find("Item"), std::string::npos) << *md1;
    const auto html = doc->to_html(0, ConversionOptions{});
    ASSERT_TRUE(html);
    EXPECT_NE(html->find("<th scope=\"col\">Item</th>"), std::string::npos) << *html;
    EXPECT_NE(html->find("<td>Pencil</td>"), std::string::npos) << *html;
}

TEST(StructureTreeTables, TaggedPageWithoutTableRunsNoRelaxedFallback) {
    TaggedDoc t;
    std::string content;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            content += marked_line(uint32_t(r * 3 + c), 72.0f + 120.0f * float(c),
                                   700.0f - 14.0f * float(r), fmt::format("{}", r * 3 + c + 10));
    t.pages = {content};
    t.objects[9] = "<< /Type /StructTreeRoot /K [<< /S /P /Pg 3 0 R /K 0 >>] >>";
    auto doc = t.open();
    ASSERT_TRUE(doc);
    log::Capture capture;
    page_tables(*doc, 0);
    EXPECT_FALSE(capture.contains("via structure tree"));
    EXPECT_TRUE(capture.contains("Text-only spatial fallback skipped for page 0 — document has a "
                                 "structure tree (tagged PDF)"));
    EXPECT_FALSE(capture.contains("Text-only relaxed fallback found"));
}

} // namespace
} // namespace pdf_kiln
