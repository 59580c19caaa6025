/*
 * Parses small WordprocessingML tables and checks the grid, rows, cells and properties that come
 * out, along with the input that is dropped and the input that fails the parse. Most cases go
 * through table_of, which hands back the first block as a table and reports a failure when there
 * is none. The cases that expect an error or a cut-off document call parse_blocks themselves,
 * since they need its result. Nested input is generated, so that the same shape can be tried at a
 * depth of 3, at the limit and far beyond it.
 */
#include "docx/table.hpp"

#include <gtest/gtest.h>

#include "docx/document.hpp"
#include "docx/text_output.hpp"
#include "docx_fixture.hpp"

using namespace office_kiln;
using namespace office_kiln::docx;

namespace {

// Returns a copy, because the parsed blocks end with this function. A default table stands in
// after a failure, so callers always get something to inspect.
DocxTable table_of(std::string_view xml) {
    auto b = parse_blocks(docx_test::header_xml(xml));
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().message());
    if (!b || b->empty() || !(*b)[0].table()) {
        ADD_FAILURE() << "no table in " << xml;
        return {};
    }
    return *(*b)[0].table();
}

std::string nested_tables(size_t depth, std::string_view inner) {
    std::string xml;
    for (size_t i = 0; i < depth; ++i) xml += "<w:tbl><w:tr><w:tc>";
    xml += inner;
    for (size_t i = 0; i < depth; ++i) xml += "</w:tc></w:tr></w:tbl>";
    return xml;
}

TEST(DocxTable, GridPropertiesRowsAndCells) {
    auto t = table_of(
        R"(<w:tbl><w:tblPr><w:tblStyle w:val="Grid"/><w:tblW w:w="5000" w:type="pct"/>)"
        R"(<w:jc w:val="center"/><w:tblBorders><w:top w:val="single"/></w:tblBorders></w:tblPr>)"
        R"(<w:tblGrid><w:gridCol w:w="2400"/><w:gridCol/><w:gridCol w:w="x"/><w:gridCol w:w="-5"/></w:tblGrid>)"
        R"(<w:tr><w:trPr><w:tblHeader w:val="0"/></w:trPr>)"
        R"(<w:tc><w:tcPr><w:tcW w:w="2400"/><w:gridSpan w:val="2"/><w:vMerge w:val="restart"/>)"
        R"(<w:shd w:val="clear" w:color="auto" w:fill="D9E2F3"/></w:tcPr><w:p/><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc>)"
        R"(<w:tc/><w:tc><w:tcPr><w:tcW w:type="auto"/><w:vMerge/><w:gridSpan w:val="-1"/><w:shd/></w:tcPr></w:tc></w:tr>)"
        R"(<w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc><w:tcPr><w:vMerge w:val="Restart"/><w:gridSpan w:val="0"/></w:tcPr></w:tc></w:tr>)"
        R"(<w:tr><w:sdt><w:sdtContent><w:tc><w:p/></w:tc></w:sdtContent></w:sdt></w:tr></w:tbl>)");
    // Four w:gridCol elements give three entries: a missing width counts as 0, the unreadable "x"
    // is left out and the negative width is kept.
    EXPECT_EQ(t.grid, (std::vector<int32_t>{2400, 0, -5}));
    ASSERT_TRUE(t.properties);
    EXPECT_EQ(t.properties->style, "Grid");
    EXPECT_EQ(t.properties->width, (DocxTableWidth{5000, DocxWidthType::Pct}));
    EXPECT_EQ(t.properties->alignment, Alignment::Center);
    ASSERT_EQ(t.rows.size(), 3u);

    const auto& r0 = t.rows[0];
    EXPECT_TRUE(r0.properties && r0.properties->is_header);
    ASSERT_EQ(r0.cells.size(), 2u); // a self-closing w:tc adds no cell
    const auto& c0 = r0.cells[0];
    EXPECT_EQ(c0.blocks.size(), 1u); // a self-closing w:p adds no block
    ASSERT_TRUE(c0.properties);
    // A w:tcW without a type is measured in Dxa.
    EXPECT_EQ(c0.properties->width, (DocxTableWidth{2400, DocxWidthType::Dxa}));
    EXPECT_EQ(c0.properties->grid_span, 2u);
    EXPECT_EQ(c0.properties->v_merge, DocxVMerge::Restart);
    EXPECT_EQ(c0.properties->shading, (DocxShading{"D9E2F3", "auto", "clear"}));
    const auto& c1 = r0.cells[1];
    EXPECT_EQ(c1.properties->width, std::nullopt);
    EXPECT_EQ(c1.properties->v_merge, DocxVMerge::Continue);
    // The span "-1" does not fit an unsigned number and leaves the field unset, whereas the "0" in
    // the next row is kept as 0.
    EXPECT_EQ(c1.properties->grid_span, std::nullopt);
    EXPECT_EQ(c1.properties->shading, DocxShading{});

    EXPECT_FALSE(t.rows[1].properties->is_header);
    // "Restart" with a capital is not the restart value; it reads like a w:vMerge without a value,
    // as Continue.
    EXPECT_EQ(t.rows[1].cells[0].properties->v_merge, DocxVMerge::Continue);
    EXPECT_EQ(t.rows[1].cells[0].properties->grid_span, 0u);
    EXPECT_FALSE(t.rows[2].properties.has_value());
    // A cell inside a content control is the row's cell.
    EXPECT_EQ(t.rows[2].cells.size(), 1u);
}

TEST(DocxTable, BareAndTruncatedTables) {
    auto bare = table_of("<w:tbl><w:tblPr/><w:tblGrid/><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>");
    EXPECT_TRUE(bare.grid.empty());
    EXPECT_FALSE(bare.properties.has_value());
    EXPECT_TRUE(bare.rows.at(0).cells.at(0).blocks.empty());

    // The input stops in the middle of the second cell and uses an undeclared x prefix. Both cells
    // are still kept.
    auto cut = parse_blocks(
        "<x:tbl><x:tr><x:tc><x:p><x:r><x:t>1</x:t></x:r></x:p></x:tc><x:tc><x:p><x:r><x:t>2");
    ASSERT_TRUE(cut.has_value());
    ASSERT_EQ(cut->size(), 1u);
    EXPECT_EQ((*cut)[0].table()->rows.at(0).cells.size(), 2u);
}

TEST(DocxTable, WidthAttributeErrorsFailButBadNumbersDoNot) {
    auto t = table_of(R"(<w:tbl><w:tblPr><w:tblW w:w="50%" w:type="pct"/></w:tblPr></w:tbl>)");
    // "50%" is no plain number, so the width becomes 0 while its type is still read.
    EXPECT_EQ(t.properties->width, (DocxTableWidth{0, DocxWidthType::Pct}));
    auto bad = parse_blocks(docx_test::header_xml(
        R"(<w:tbl><w:tr><w:tc><w:tcPr><w:vMerge w:val=restart/></w:tcPr></w:tc></w:tr></w:tbl>)"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().core()->kind(), CoreError::Kind::XmlAttribute);
}

TEST(DocxTable, NestedTablesAreBlocksOfTheirCell) {
    auto t = table_of(nested_tables(3, "<w:p><w:r><w:t>deep</w:t></w:r></w:p>"));
    const DocxTable* inner = &t;
    // Runs for levels 1 and 2, stepping from the outermost table to the third, whose cell holds
    // the text.
    for (int level = 1; level < 3; ++level) {
        ASSERT_EQ(inner->rows.at(0).cells.at(0).blocks.size(), 1u);
        inner = inner->rows[0].cells[0].blocks[0].table();
        ASSERT_NE(inner, nullptr);
    }
    std::string text;
    append_blocks_text(inner->rows[0].cells[0].blocks, text);
    EXPECT_EQ(text, "deep\n");
}

TEST(DocxTable, NestingIsBoundedWithAClearError) {
    // Exactly 64 levels still pass; 65 is the first depth refused.
    auto ok = parse_blocks(nested_tables(kMaxTableNesting, "<w:p/>"));
    EXPECT_TRUE(ok.has_value());
    // Far past the bound: fails cleanly instead of recursing once per level.
    for (size_t depth : {kMaxTableNesting + 1, size_t{200000}}) {
        auto deep = parse_blocks(nested_tables(depth, "<w:p/>"));
        ASSERT_FALSE(deep.has_value()) << depth;
        EXPECT_EQ(deep.error().message(),
                  "too deeply nested: tables nested more than 64 levels deep");
    }
}

} // namespace
