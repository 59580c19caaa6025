// DOC, XLS and PPT files through the facade: the compound file opened over each kind of
// source, the format's reader, and the documents' text and IR.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "lib/c_support.hpp"
#include "lib/document.hpp"
#include "support/biff_builder.hpp"
#include "support/cfb_builder.hpp"

using namespace office_kiln;

namespace {

// The build defines KILN_SOURCE_DIR, so the fixture is found whatever directory the test runs in.
const std::string kLegacyDoc =
    std::string(KILN_SOURCE_DIR) + "/tests/fixtures/office/legacy/legacy.doc";

// Keeps just the file image out of what build_cfb returns, ready to hand to Document::from_reader.
std::vector<uint8_t> compound(const std::vector<kiln_test::CfbStream>& streams) {
    return kiln_test::build_cfb(streams).bytes;
}

} // namespace

// The document opened by path gives the reference text and HTML; the same file read into memory
// must then match both, so a difference points at how the source is opened and not at the DOC
// reader.
TEST(LegacyAssembly, DocFixtureByPathAndBytes) {
    auto by_path = Document::open(kLegacyDoc);
    ASSERT_TRUE(by_path) << by_path.error().message();
    EXPECT_EQ(by_path->format(), DocumentFormat::Doc);
    const std::string text = by_path->plain_text();
    EXPECT_FALSE(text.empty());
    const DocumentIR ir = by_path->to_ir();
    EXPECT_EQ(ir.metadata.format, DocumentFormat::Doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    EXPECT_FALSE(ir.sections[0].elements.empty());

    std::ifstream in(kLegacyDoc, std::ios::binary);
    // The empty braces are a default-made iterator, which marks the end of the stream. If the file
    // could not be read, the vector would be empty and the open below would have to fail.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto from_bytes = open_document_bytes(bytes, DocumentFormat::Doc);
    ASSERT_TRUE(from_bytes);
    EXPECT_EQ(from_bytes->plain_text(), text);
    EXPECT_EQ(from_bytes->to_html(), by_path->to_html());
}

TEST(LegacyAssembly, WhatEachFormatCannotDoWithout) {
    // Not a compound file: the reader's header error under each format.
    for (auto f : {DocumentFormat::Doc, DocumentFormat::Xls, DocumentFormat::Ppt}) {
        // 600 bytes are more than the 512-byte header of a compound file, so the input is refused
        // for its content and not for being short.
        auto d = Document::from_reader(std::vector<uint8_t>(600, 7), f);
        ASSERT_FALSE(d);
        // Error kinds must follow the formats in the same order, shifted by one: the format with
        // value n fails with kind n + 1. A value inserted into one of the two enums alone breaks
        // this check.
        EXPECT_EQ(static_cast<int>(d.error().kind()), static_cast<int>(f) + 1);
        EXPECT_TRUE(d.error().message().starts_with("CFB error: ")) << d.error().message();
    }
    // A well-formed compound file whose single stream is none that the readers look for, so the
    // result shows what each format insists on.
    const auto other = compound({{"Other", {1, 2, 3}}});
    auto doc = Document::from_reader(other, DocumentFormat::Doc);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), "missing stream: WordDocument stream not found");
    auto xls = Document::from_reader(other, DocumentFormat::Xls);
    ASSERT_FALSE(xls);
    EXPECT_EQ(xls.error().message(), "missing stream: neither Workbook nor Book stream found");
    EXPECT_EQ(office_error_code(xls.error()), kOfficeErrInternal); // no keyword in its text

    // A compound file without presentation streams opens as an empty presentation.
    auto ppt = Document::from_reader(other, DocumentFormat::Ppt);
    ASSERT_TRUE(ppt);
    EXPECT_EQ(ppt->plain_text(), "");
    EXPECT_TRUE(ppt->to_ir().sections.empty());
}

TEST(LegacyAssembly, XlsSheetsAsIrTables) {
    using namespace xls_test;
    // Arguments are row, column and value, counted from zero. Column 1 of the first row and the
    // whole of row 2 are left out on purpose, to show how gaps come through.
    const Bytes stream = workbook(
        boundsheet("Data"),
        {cat({label(0, 0, "name"), label(0, 2, "value"), number(1, 0, 42), number(3, 1, 1.5)})});
    // The stream name is in lower case here, and the reader must still take it for the workbook.
    auto d = Document::from_reader(compound({{"book", stream}}), DocumentFormat::Xls);
    ASSERT_TRUE(d) << d.error().message();
    const DocumentIR ir = d->to_ir();
    ASSERT_EQ(ir.sections.size(), 1u);
    EXPECT_EQ(ir.sections[0].title, "Data");
    const IrTable* t = ir.sections[0].elements.at(0).get<IrTable>();
    ASSERT_TRUE(t);
    // The highest row used is 3, so there are four rows, the unused one included. A row reaches as
    // far as its own last cell: row 0 ends at column 2 and has three cells, row 3 ends at column 1
    // and has two.
    ASSERT_EQ(t->rows.size(), 4u);
    ASSERT_EQ(t->rows[0].cells.size(), 3u);
    // A skipped column still gets a cell, holding a paragraph without content, so that later cells
    // keep their column.
    EXPECT_TRUE(t->rows[0].cells[1].content.at(0).get<IrParagraph>()->content.empty());
    EXPECT_EQ(inline_plain_text(t->rows[1].cells[0].content.at(0).get<IrParagraph>()->content),
              "42");
    EXPECT_TRUE(t->rows[2].cells.empty());
    EXPECT_EQ(t->rows[3].cells.size(), 2u);
    EXPECT_NE(d->plain_text().find("name"), std::string::npos);
    // The sheet's first row is written as header cells in HTML.
    EXPECT_NE(d->to_html().find("<th><p>name</p></th>"), std::string::npos);
}

TEST(LegacyAssembly, XlsNumbersShowThroughTheirCellFormats) {
    using namespace xls_test;
    // Cell formats 0..6: General, a date, a percentage, a custom code, a time of day, two
    // decimals, and a custom date code.
    const Bytes globals =
        cat({datemode(false), format(164, "0.0%"), format(165, "yyyy-mm-dd"), xf(0), xf(14), xf(10),
             xf(164), xf(20), xf(2), xf(165), boundsheet("Data")});
    // The last argument is the index of a cell format from the list above. The same value
    // 27.299999999999997 appears under formats 0 and 5, giving 27.3 and 27.30, and 23459.5 under
    // the custom date code loses its half day.
    const Bytes cells = cat({label(0, 0, "head"), number(1, 0, 27.299999999999997, 0),
                             number(1, 1, 23459, 1), number(1, 2, 0.256, 2), number(1, 3, 0.5, 3),
                             number(1, 4, 0.75, 4), number(1, 5, 27.299999999999997, 5),
                             number(1, 6, 23459.5, 6), number(1, 7, -1, 1), label(1, 8, "12", 1)});
    auto d = Document::from_reader(compound({{"book", workbook(globals, {cells})}}),
                                   DocumentFormat::Xls);
    ASSERT_TRUE(d) << d.error().message();
    const DocumentIR ir = d->to_ir();
    const IrTable* t = ir.sections.at(0).elements.at(0).get<IrTable>();
    ASSERT_TRUE(t);
    std::vector<std::string> shown;
    // Row 0 holds nothing but a label, so the formatted values are all in row 1, one per column
    // from 0 to 8.
    for (const auto& cell : t->rows.at(1).cells)
        shown.push_back(inline_plain_text(cell.content.at(0).get<IrParagraph>()->content));
    // A serial that is no date (negative) keeps its number; text keeps its text.
    EXPECT_EQ(shown, (std::vector<std::string>{"27.3", "3/23/1964", "25.60%", "50.0%", "18:00",
                                               "27.30", "1964-03-23", "-1", "12"}));
}

TEST(LegacyAssembly, XlsHeadersAndFootersBecomeTheSheetsBands) {
    using namespace xls_test;
    // The first sheet has a header and a footer; the second has empty records (none).
    const Bytes first = cat({record(0x0014, ustring("&LLeft&CCHECK &A&R&F")),
                             record(0x0015, ustring("&CPage &P of &N")), label(0, 0, "x")});
    // Records with no body at all must leave the band unset, not set to an empty one.
    const Bytes second = cat({record(0x0014, {}), record(0x0015, {}), label(0, 0, "y")});
    auto d = Document::from_reader(
        compound(
            {{"book", workbook(cat({boundsheet("Data"), boundsheet("More")}), {first, second})}}),
        DocumentFormat::Xls);
    ASSERT_TRUE(d) << d.error().message();
    const DocumentIR ir = d->to_ir();
    ASSERT_EQ(ir.sections.size(), 2u);
    // Page fields show as # because their number is not known before layout. The band and each
    // item's text are dereferenced unchecked, so call this on a band that is set.
    auto text = [](const std::optional<HeaderFooter>& band) {
        std::string out;
        for (const auto& item : band->content.at(0).get<IrParagraph>()->content)
            out += item.text()->page_field ? "#" : item.text()->text;
        return out;
    };
    ASSERT_TRUE(ir.sections[0].header && ir.sections[0].footer);
    // The sections are joined by tabs and &A gives the sheet's name. The right section holds
    // nothing but &F, which yields no text here and leaves no trailing tab.
    EXPECT_EQ(text(ir.sections[0].header), "Left\tCHECK Data");
    EXPECT_EQ(text(ir.sections[0].footer), "Page # of #");
    EXPECT_FALSE(ir.sections[1].header);
    EXPECT_FALSE(ir.sections[1].footer);
    EXPECT_EQ(ir.sections[1].break_type, SectionBreakType::NextPage);
}
