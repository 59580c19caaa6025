// XlsxWriter as a whole: the parts of a written package with their names, content types and
// relationship ids, repeatable output, and the XLSX reader reading what the writer wrote.
#include <gtest/gtest.h>

#include <cmath>

#include "support/package_parts.hpp"
#include "support/tools.hpp"
#include "xlsx/document.hpp"
#include "xlsx/write_parts.hpp"

using namespace office_kiln;
using namespace office_kiln::xlsx;
using kiln_test::rel_summary;
using kiln_test::unpack_package;

namespace {

using Lines = std::vector<std::string>;

// Reports a failed write with its message and returns no bytes, so the caller's later checks fail
// too instead of the helper throwing.
std::vector<uint8_t> bytes_of(const XlsxWriter& w) {
    auto bytes = w.write_to();
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
    return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

// Goes through the finished bytes and not the model: the package is written, opened as a ZIP
// archive, and that archive is moved into the reader. A mismatch can therefore come from either
// side.
XlsxDocument read_back(const XlsxWriter& w) {
    auto zip = core::ZipArchive::from_bytes(bytes_of(w));
    EXPECT_TRUE(zip.has_value());
    auto doc = XlsxDocument::from_archive(std::move(*zip));
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

TEST(XlsxWritePackage, WithoutSheetsOneEmptySheetIsWritten) {
    const XlsxWriter w;
    const auto p = unpack_package(bytes_of(w));
    // The list is compared in order. Parts with content come first, then the relationship parts,
    // and the content types last, when the other part names are known.
    EXPECT_EQ(p.order, (Lines{"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/styles.xml",
                              "xl/_rels/workbook.xml.rels", "_rels/.rels", "[Content_Types].xml"}));
    EXPECT_EQ(rel_summary(p.rels("_rels/.rels")), (Lines{"rId1 officeDocument xl/workbook.xml"}));
    EXPECT_EQ(rel_summary(p.rels("xl/_rels/workbook.xml.rels")),
              (Lines{"rId1 worksheet worksheets/sheet1.xml", "rId2 styles styles.xml"}));
    // The r:id here must match the worksheet's entry in the workbook relationships checked above,
    // since that is how a reader finds the sheet's part.
    EXPECT_NE(p.at("xl/workbook.xml").find(R"(<sheet name="Sheet1" sheetId="1" r:id="rId1"/>)"),
              std::string::npos);
    EXPECT_NE(p.at("xl/worksheets/sheet1.xml").find("<sheetData>\n  </sheetData>"),
              std::string::npos);
    EXPECT_TRUE(w.sheets.empty());
}

TEST(XlsxWritePackage, PartsRelationshipsAndContentTypes) {
    XlsxWriter w;
    core::CoreProperties props;
    // The control character is not allowed in XML 1.0, so the title must lose it on the way out;
    // the check on docProps/core.xml below looks for it.
    props.title = std::string("Report\x01");
    w.core_properties = props;
    // Work on this sheet is finished before the next add_sheet: the sheets lie side by side in one
    // container, and growing it may move them and leave this reference dangling.
    SheetWriter& a = w.add_sheet("Pictures");
    a.set_cell(0, 0, CellData::text("a"));
    // An empty format is written with the extension png. Part names carry the sheet's number, then
    // the picture's number within that sheet.
    a.add_image({1, 2, 3}, "", 0, 0, 10, 10);
    a.add_image({4, 5}, "JPG", 0, 0, 10, 10);
    a.add_image({6}, "jpeg", 0, 0, 10, 10);
    SheetWriter& b = w.add_sheet("Boxes");
    b.text_boxes.push_back(SheetTextBox{"box", "", std::nullopt, 0, 0, 5, 5, 11, false, false});
    w.add_sheet("Plain");
    // The blank in the font's name becomes an underscore in its part name, font_1_My_Font.ttf.
    w.fonts.push_back(core::EmbeddedFont{"My Font", {0, 1, 0, 0}});

    const auto p = unpack_package(bytes_of(w));
    EXPECT_EQ(
        p.order,
        (Lines{"docProps/core.xml", "xl/workbook.xml", "xl/media/image_1_1.png",
               "xl/media/image_1_2.JPG", "xl/media/image_1_3.jpeg", "xl/drawings/drawing1.xml",
               "xl/worksheets/sheet1.xml", "xl/drawings/drawing2.xml", "xl/worksheets/sheet2.xml",
               "xl/worksheets/sheet3.xml", "xl/styles.xml", "xl/fonts/font_1_My_Font.ttf",
               // relationship parts in source-name order
               "xl/drawings/_rels/drawing1.xml.rels", "xl/_rels/workbook.xml.rels",
               "xl/worksheets/_rels/sheet1.xml.rels", "xl/worksheets/_rels/sheet2.xml.rels",
               "_rels/.rels", "[Content_Types].xml"}));
    EXPECT_EQ(
        rel_summary(p.rels("_rels/.rels")),
        (Lines{"rId1 officeDocument xl/workbook.xml", "rId2 core-properties docProps/core.xml"}));
    EXPECT_EQ(rel_summary(p.rels("xl/_rels/workbook.xml.rels")),
              (Lines{"rId1 worksheet worksheets/sheet1.xml", "rId2 worksheet worksheets/sheet2.xml",
                     "rId3 worksheet worksheets/sheet3.xml", "rId4 styles styles.xml"}));
    // Each source part numbers its relationships from rId1 again, and targets are relative to the
    // folder of that part, hence the leading "../".
    EXPECT_EQ(rel_summary(p.rels("xl/worksheets/_rels/sheet1.xml.rels")),
              (Lines{"rId1 drawing ../drawings/drawing1.xml"}));
    EXPECT_EQ(rel_summary(p.rels("xl/drawings/_rels/drawing1.xml.rels")),
              (Lines{"rId1 image ../media/image_1_1.png", "rId2 image ../media/image_1_2.JPG",
                     "rId3 image ../media/image_1_3.jpeg"}));
    EXPECT_FALSE(p.has("xl/drawings/_rels/drawing2.xml.rels")); // text boxes only
    EXPECT_NE(p.at("xl/worksheets/sheet2.xml").find(R"(<drawing r:id="rId1"/>)"),
              std::string::npos);
    // A sheet with neither pictures nor boxes gets no drawing element, and the part list above
    // shows no relationship part for it.
    EXPECT_EQ(p.at("xl/worksheets/sheet3.xml").find("<drawing"), std::string::npos);
    // The picture bytes are stored as given; they are not checked against the format.
    EXPECT_EQ(p.at("xl/media/image_1_2.JPG"), std::string("\x04\x05", 2));
    EXPECT_EQ(p.at("docProps/core.xml").find('\x01'), std::string::npos);

    // The case-sensitive choice: "JPG" is stored as PNG but registers the lower-cased Default,
    // which "jpeg"'s own picture does not touch.
    EXPECT_EQ(p.content_type("/xl/media/image_1_2.JPG"), "image/png");
    EXPECT_EQ(p.content_type("/xl/media/image_1_3.jpeg"), "image/jpeg");
    EXPECT_EQ(p.content_type("/xl/drawings/drawing1.xml"),
              "application/vnd.openxmlformats-officedocument.drawing+xml");
    EXPECT_EQ(p.content_type("/xl/fonts/font_1_My_Font.ttf"), "application/x-font-ttf");
    const auto ct = p.content_types();
    EXPECT_EQ(ct.defaults.at("jpg"), "image/png");
    EXPECT_EQ(ct.defaults.at("jpeg"), "image/jpeg");
    EXPECT_EQ(ct.defaults.at("ttf"), "application/x-font-ttf");
}

TEST(XlsxWritePackage, AFormatThatMakesNoPartNameFails) {
    XlsxWriter w;
    // The format ends up in the part name, where a question mark is not allowed. The error comes
    // out of write_to(), and it fails the whole package, not just the picture.
    w.add_sheet("S").add_image({1}, "png?x", 0, 0, 1, 1);
    const auto r = w.write_to();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("invalid part name"), std::string::npos);
}

TEST(XlsxWritePackage, TwoWritesGiveTheSameBytes) {
    XlsxWriter w;
    for (int s = 0; s < 3; ++s) {
        SheetWriter& sheet = w.add_sheet("S" + std::to_string(s));
        for (uint64_t r = 0; r < 40; ++r)
            for (uint64_t c = 0; c < 6; ++c) {
                // Many different styles are set from the last cell to the first, so numbering that
                // followed insertion or hash order could show. For r = 1 and c = 2 the size is 8 +
                // 9 % 13 = 17, bold and without fill, stored at row 38, column 3.
                CellStyle st;
                st.font_size = static_cast<float>(8 + (r * 7 + c) % 13);
                st.fill_color = (r % 3 == 0) ? std::optional<std::string>("FFEE00") : std::nullopt;
                st.bold = c % 2 == 0;
                sheet.set_cell_styled(39 - r, 5 - c, CellData::number(double(r * c)), st);
            }
    }
    const auto first = bytes_of(w);
    XlsxWriter copy = w; // other sheet objects: the numbering follows the model, not addresses
    // The same writer is written a second time, so this also fails if writing changes the model.
    EXPECT_EQ(first, bytes_of(w));
    EXPECT_EQ(first, bytes_of(copy));
}

TEST(XlsxWritePackage, TheReaderReadsWhatWasWritten) {
    XlsxWriter w;
    SheetWriter& s = w.add_sheet("Data");
    CellStyle date;
    date.number_format = BuiltinNumberFormat::Date;
    // Indices count from 0, so the formula's B1 is the 2.5 set at row 0, column 1.
    s.set_cell(0, 0, CellData::text(" Tom & Jerry "))
        .set_cell(0, 1, CellData::number(2.5))
        .set_cell(0, 2, CellData::boolean(true))
        .set_cell(0, 3, CellData::formula("=B1*2"))
        .set_cell(1, 0, CellData::number(std::nan("")));
    s.set_cell_styled(1, 1, CellData::number(45658), date);
    w.add_sheet("Data"); // written as Sheet2
    const XlsxDocument doc = read_back(w);
    ASSERT_EQ(doc.worksheets.size(), 2u);
    EXPECT_EQ(doc.worksheets[0].name, "Data");
    EXPECT_EQ(doc.worksheets[1].name, "Sheet2");
    // Cells are joined by tabs and rows by a line feed. The formula is written without a result,
    // so nothing follows the third tab. The number that is not finite comes back as its error
    // text, and 45658 is shown as a date because its style has a date format.
    EXPECT_EQ(doc.sheet_text(0).value(), " Tom & Jerry \t2.5\tTRUE\t\n#NUM!\t2025-01-01");
}

} // namespace
