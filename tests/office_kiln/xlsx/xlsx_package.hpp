// Small XLSX packages built in test code: a workbook part listing sheets, worksheet parts from
// their sheet data, and any other entries a test needs, zipped with ZipBuilder.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/zip.hpp"
#include "support/zip_builder.hpp"
#include "xlsx/document.hpp"

namespace kiln_test {

inline constexpr std::string_view kSpreadsheetNs =
    R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// A workbook part with one sheet element per name, relationship ids rId1, rId2, ...
inline std::string workbook_xml(const std::vector<std::string>& names,
                                std::string_view extra = "") {
    std::string sheets;
    for (size_t i = 0; i < names.size(); ++i)
        sheets +=
            fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="rId{}"/>)", names[i], i + 1, i + 1);
    return fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><workbook {}>{}<sheets>{}</sheets></workbook>)",
        kSpreadsheetNs, extra, sheets);
}

// Workbook relationships pointing rId{i} at the given targets.
inline std::string workbook_rels(const std::vector<std::string>& targets) {
    std::string out =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (size_t i = 0; i < targets.size(); ++i)
        out += fmt::format(
            R"(<Relationship Id="rId{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="{}"/>)",
            i + 1, targets[i]);
    return out + "</Relationships>";
}

inline std::string rels_xml(std::string_view relationships) {
    return fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{}</Relationships>)",
        relationships);
}

inline std::string sheet_xml(std::string_view sheet_data, std::string_view after = "") {
    return fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {}><sheetData>{}</sheetData>{}</worksheet>)",
        kSpreadsheetNs, sheet_data, after);
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// The first sheet's drawing part holding `anchors` (its anchor elements), and the sheet's
// relationship to it as rId1; the drawing's own relationships are the caller's.
inline void add_sheet_drawing(Entries& e, std::string_view anchors) {
    e.emplace_back("xl/worksheets/_rels/sheet1.xml.rels",
                   rels_xml(R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/)"
                            R"(officeDocument/2006/relationships/drawing" )"
                            R"(Target="../drawings/drawing1.xml"/>)"));
    e.emplace_back(
        "xl/drawings/drawing1.xml",
        fmt::format(
            R"(<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" )"
            R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
            R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">{})"
            R"(</xdr:wsDr>)",
            anchors));
}

inline std::vector<uint8_t> zip_entries(const Entries& entries) {
    ZipBuilder z;
    for (const auto& [name, data] : entries) z.add(name, data);
    return z.build();
}

// A package whose sheets are read through workbook relationships: sheet i is
// xl/worksheets/sheet{i+1}.xml holding `sheets[i].second`.
inline Entries workbook_entries(const std::vector<std::pair<std::string, std::string>>& sheets) {
    std::vector<std::string> names, targets;
    Entries e;
    for (size_t i = 0; i < sheets.size(); ++i) {
        names.push_back(sheets[i].first);
        targets.push_back(fmt::format("worksheets/sheet{}.xml", i + 1));
        e.emplace_back(fmt::format("xl/worksheets/sheet{}.xml", i + 1), sheets[i].second);
    }
    e.emplace_back("xl/workbook.xml", workbook_xml(names));
    e.emplace_back("xl/_rels/workbook.xml.rels", workbook_rels(targets));
    return e;
}

inline std::expected<office_kiln::xlsx::XlsxDocument, office_kiln::XlsxError>
open_xlsx(const std::vector<uint8_t>& bytes) {
    auto archive = office_kiln::core::ZipArchive::from_bytes(bytes);
    if (!archive) return std::unexpected(office_kiln::XlsxError(archive.error()));
    return office_kiln::xlsx::XlsxDocument::from_archive(std::move(*archive));
}

inline office_kiln::xlsx::XlsxDocument open_ok(const Entries& entries) {
    auto doc = open_xlsx(zip_entries(entries));
    if (!doc) {
        ADD_FAILURE() << doc.error().message();
        return {};
    }
    return std::move(*doc);
}

} // namespace kiln_test
