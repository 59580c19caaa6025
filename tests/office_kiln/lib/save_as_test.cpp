// Saving an opened document as DOCX, XLSX or PPTX through the C interface: in its own format the
// package is copied part for part; in another format it goes through the IR; a save that loses
// something says so.
#include <fstream>

#include <gtest/gtest.h>

#include "lib/document.hpp"
#include "office_kiln.h"
#include "office_kiln/docx/docx_fixture.hpp"
#include "office_kiln/xlsx/xlsx_package.hpp"
#include "support/biff_builder.hpp"
#include "support/cfb_builder.hpp"
#include "support/package_parts.hpp"
#include "support/tools.hpp"

namespace {

using kiln_test::Entries;

constexpr std::string_view kTypesHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)";
constexpr std::string_view kRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A workbook with what a conversion cannot carry: a formula, a merged range, a number format,
// a date, column widths, a comment part and a hyperlink. `main_type` is the workbook part's
// content type; a macro project hangs off the workbook when `macros` is set.
Entries rich_workbook(std::string_view main_type, bool macros) {
    const std::string sheet = kiln_test::sheet_xml(
        R"(<row r="3"><c r="B3" s="1"><v>40800.64</v></c><c r="C3"><f>B3*2</f><v>81601.28</v></c></row>)",
        R"(<mergeCells count="1"><mergeCell ref="B5:D6"/></mergeCells>)"
        R"(<hyperlinks><hyperlink ref="B3" r:id="rId1"/></hyperlinks>)");
    const std::string with_cols =
        sheet.substr(0, sheet.find("<sheetData>")) +
        R"(<cols><col min="2" max="2" width="31.5" customWidth="1"/></cols>)" +
        sheet.substr(sheet.find("<sheetData>"));
    std::string workbook_rels =
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
    std::string overrides = fmt::format(
        R"(<Override PartName="/xl/workbook.xml" ContentType="{}"/>)"
        R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
        R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
        R"(<Override PartName="/xl/comments1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"/>)",
        main_type);
    Entries e = {
        {"xl/workbook.xml", kiln_test::workbook_xml({"Data"})},
        {"xl/worksheets/sheet1.xml", with_cols},
        {"xl/worksheets/_rels/sheet1.xml.rels",
         kiln_test::rels_xml(fmt::format(
             R"(<Relationship Id="rId1" Type="{}hyperlink" Target="https://example.com/a?b=1&amp;c=2" TargetMode="External"/>)"
             R"(<Relationship Id="rId2" Type="{}comments" Target="../comments1.xml"/>)",
             kRel, kRel))},
        {"xl/styles.xml",
         fmt::format(
             R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet {}><numFmts count="1"><numFmt numFmtId="164" formatCode="m/d/yyyy h:mm"/></numFmts>)"
             R"(<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164" applyNumberFormat="1"/></cellXfs></styleSheet>)",
             kiln_test::kSpreadsheetNs)},
        {"xl/comments1.xml",
         fmt::format(
             R"(<?xml version="1.0" encoding="UTF-8"?><comments {}><authors><author>A</author></authors>)"
             R"(<commentList><comment ref="B3" authorId="0"><text><t>kept note</t></text></comment></commentList></comments>)",
             kiln_test::kSpreadsheetNs)},
    };
    if (macros) {
        workbook_rels +=
            R"(<Relationship Id="rId3" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject" Target="vbaProject.bin"/>)";
        e.emplace_back("xl/vbaProject.bin", "\xD0\xCF\x11\xE0 macro project");
    }
    e.emplace_back("xl/_rels/workbook.xml.rels", kiln_test::rels_xml(workbook_rels));
    e.emplace_back(
        "[Content_Types].xml",
        std::string(kTypesHead) +
            R"(<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>)" +
            overrides + "</Types>");
    e.emplace_back(
        "_rels/.rels",
        kiln_test::rels_xml(fmt::format(
            R"(<Relationship Id="rId1" Type="{}officeDocument" Target="xl/workbook.xml"/>)",
            kRel)));
    return e;
}

constexpr std::string_view kSheetMain =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";

kiln_test::PackageParts unpack_file(const std::filesystem::path& p) {
    return kiln_test::unpack_package(kiln_test::read_file(p));
}

std::string save_warnings(OfficeDocumentHandle doc) {
    int err = -1;
    char* text = office_document_save_warnings(doc, &err);
    EXPECT_EQ(err, 0);
    std::string out = text ? text : "";
    office_kiln_free_string(text);
    return out;
}

// Every part of the source comes back with the same bytes, and every relationship with the
// same id, type, target and mode.
void expect_same_package(const Entries& source, const kiln_test::PackageParts& saved,
                         const std::string& label) {
    const kiln_test::PackageParts src = kiln_test::unpack_package(kiln_test::zip_entries(source));
    for (const auto& [name, data] : src.parts) {
        if (name == "[Content_Types].xml") continue;
        ASSERT_TRUE(saved.has(name)) << label << ": " << name;
        if (name.ends_with(".rels"))
            EXPECT_EQ(saved.rels(name), src.rels(name)) << label << ": " << name;
        else
            EXPECT_EQ(saved.at(name), data) << label << ": " << name;
    }
}

} // namespace

TEST(OfficeSaveAs, OwnFormatKeepsEveryPartOfThePackage) {
    const Entries source = rich_workbook(kSheetMain, false);
    const std::vector<uint8_t> bytes = kiln_test::zip_entries(source);
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "book.xlsx", std::string(bytes.begin(), bytes.end()));

    int err = -1;
    OfficeDocumentHandle by_path = office_document_open((dir / "book.xlsx").c_str(), &err);
    ASSERT_NE(by_path, nullptr) << err;
    OfficeDocumentHandle by_bytes =
        office_document_open_from_bytes(bytes.data(), bytes.size(), "xlsx", &err);
    ASSERT_NE(by_bytes, nullptr) << err;
    for (auto [doc, label] : {std::pair{by_path, "by path"}, std::pair{by_bytes, "by bytes"}}) {
        const auto out = dir / (std::string(label) + ".xlsx");
        ASSERT_EQ(office_document_save_as(doc, out.c_str(), &err), 0) << label;
        EXPECT_EQ(save_warnings(doc), "") << label;
        const auto saved = unpack_file(out);
        expect_same_package(source, saved, label);
        EXPECT_EQ(saved.content_type("/xl/workbook.xml"), kSheetMain) << label;
        kiln_test::expect_well_formed_archive(out.string(), label);
    }

    // Saving over the file the document came from, twice: the second save still copies the
    // package as it was opened, not the file the first save wrote.
    const auto own = dir / "book.xlsx";
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(office_document_save_as(by_path, own.c_str(), &err), 0);
        EXPECT_EQ(save_warnings(by_path), "") << "save " << i;
        expect_same_package(source, unpack_file(own), "over its own file");
    }

    // Another program replacing the file after the open: the package it came from is gone, so
    // the save writes the document as read and says what that means.
    OfficeDocumentHandle again = office_document_open(own.c_str(), &err);
    ASSERT_NE(again, nullptr);
    std::filesystem::remove(own);
    kiln_test::write_file(own, "replaced by another program");
    ASSERT_EQ(office_document_save_as(again, (dir / "after.xlsx").c_str(), &err), 0);
    EXPECT_NE(save_warnings(again).find("has changed since"), std::string::npos);
    EXPECT_FALSE(unpack_file(dir / "after.xlsx").has("xl/comments1.xml"));

    // In another format the IR is written, whatever the source package holds.
    ASSERT_EQ(office_document_save_as(by_bytes, (dir / "book.docx").c_str(), &err), 0);
    EXPECT_TRUE(unpack_file(dir / "book.docx").has("word/document.xml"));
    for (auto* d : {by_path, by_bytes, again}) office_document_free(d);
}

TEST(OfficeSaveAs, MacroEnabledAndTemplatePackagesBecomePlainDocuments) {
    struct Case {
        std::string name, main_type;
        bool macros;
    } cases[] = {
        {"macros.xlsm", "application/vnd.ms-excel.sheet.macroEnabled.main+xml", true},
        {"form.xltx",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml", false},
    };
    kiln_test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = kiln_test::zip_entries(rich_workbook(c.main_type, c.macros));
        kiln_test::write_file(dir / c.name, std::string(bytes.begin(), bytes.end()));
        int err = -1;
        OfficeDocumentHandle doc = office_document_open((dir / c.name).c_str(), &err);
        ASSERT_NE(doc, nullptr);
        const auto out = dir / (c.name + ".xlsx");
        ASSERT_EQ(office_document_save_as(doc, out.c_str(), &err), 0);
        office_document_free(doc);
        const auto saved = unpack_file(out);
        // An .xlsx file whose workbook says otherwise, or that holds macros, is refused by
        // spreadsheet programs: the macro project goes, with every reference to it.
        EXPECT_EQ(saved.content_type("/xl/workbook.xml"), kSheetMain);
        EXPECT_FALSE(saved.has("xl/vbaProject.bin"));
        for (const auto& r : saved.rels("xl/_rels/workbook.xml.rels"))
            EXPECT_EQ(r.target.find("vbaProject"), std::string::npos);
        EXPECT_EQ(saved.at("xl/worksheets/sheet1.xml"),
                  unpack_file(dir / c.name).at("xl/worksheets/sheet1.xml"));
        EXPECT_TRUE(saved.has("xl/comments1.xml"));
    }
}

TEST(OfficeSaveAs, WorkbookCellEditsRefuseReferencesThatNameNoCell) {
    const auto bytes = kiln_test::zip_entries(rich_workbook(kSheetMain, false));
    int err = -1;
    OfficeEditableHandle ed =
        office_editable_open_from_bytes(bytes.data(), bytes.size(), "xlsx", &err);
    ASSERT_NE(ed, nullptr);
    size_t len = 0;
    uint8_t* before = office_editable_save_to_bytes(ed, &len, &err);
    const std::string original(before, before + len);
    office_kiln_free_bytes(before, len);
    for (const char* ref : {"ZZZ", "A0", "A01", "XFE1", "A1048577", "$B$3", "B3:C4", "3B", ""}) {
        EXPECT_EQ(office_editable_set_cell(ed, 0, ref, 2, nullptr, 7, &err), 1) << ref;
        EXPECT_EQ(err, 1) << ref;
    }
    uint8_t* after = office_editable_save_to_bytes(ed, &len, &err);
    EXPECT_EQ(std::string(after, after + len), original);
    office_kiln_free_bytes(after, len);
    // The corners of the grid are cells; letters of either case name a column.
    for (const char* ref : {"A1", "XFD1048576", "b3"})
        EXPECT_EQ(office_editable_set_cell(ed, 0, ref, 2, nullptr, 7, &err), 0) << ref;
    office_editable_free(ed);
}

TEST(OfficeSaveAs, BinaryWorkbookKeepsAddressesTypesAndNumberFormats) {
    // Cells from the third row and column on, a text that reads like a number, a date of the
    // 1904 system, a percentage, a format of the workbook's own, a truth value and an error.
    using namespace xls_test;
    const Bytes globals = cat({datemode(true), format(164, "0.000\" kg\""), xf(0), xf(14), xf(164),
                               xf(10), boundsheet("Data")});
    const Bytes sheet =
        cat({label(2, 2, "1.0"), number(2, 3, 3.25, 2), number(3, 2, 0, 1), number(3, 3, 0.5, 3),
             boolerr(3, 4, 1, false), boolerr(4, 2, 0x07, true), number(4, 3, 7)});
    const Bytes file = kiln_test::build_cfb({{"Workbook", workbook(globals, {sheet})}}).bytes;
    int err = -1;
    OfficeDocumentHandle h = office_document_open_from_bytes(file.data(), file.size(), "xls", &err);
    ASSERT_NE(h, nullptr);
    kiln_test::TempDir dir;
    const auto out = dir / "book.xlsx";
    ASSERT_EQ(office_document_save_as(h, out.c_str(), &err), 0);
    office_document_free(h);

    const auto saved = unpack_file(out);
    // The part without the line breaks and indents between its tags.
    std::string xml;
    for (const char c : saved.at("xl/worksheets/sheet1.xml"))
        if (c == '\n' || (c == ' ' && !xml.empty() && xml.back() == '>'))
            continue;
        else
            xml += c;
    // Nothing moves up or left, and nothing gains a style the source lacked.
    EXPECT_EQ(xml.find("A1"), std::string::npos) << xml;
    EXPECT_NE(xml.find(R"(<c r="C3" t="inlineStr"><is><t>1.0</t>)"), std::string::npos) << xml;
    EXPECT_NE(xml.find(R"(<c r="D5"><v>7</v>)"), std::string::npos) << xml;
    // The 1904 date is the same day in the 1900 system the package is written in.
    EXPECT_NE(xml.find("<v>1462</v>"), std::string::npos) << xml;
    EXPECT_NE(saved.at("xl/styles.xml").find(R"(formatCode="0.000&quot; kg&quot;")"),
              std::string::npos)
        << saved.at("xl/styles.xml");

    auto doc = office_kiln::Document::open(out);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->plain_text(), "1.0\t3.250 kg\n1904-01-01\t50.00%\tTRUE\n#DIV/0!\t7");
}
