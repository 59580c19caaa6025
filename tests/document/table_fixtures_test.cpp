// Tables in PDFs made by independent producers, against the truth their generators wrote
// (tests/fixtures/tables/gen_*.py): a DOCX exported as tagged PDF by LibreOffice whose first
// table runs over two pages (gen_docx.py tagged_long_table 70), a spreadsheet printed by LibreOffice without grid lines, and a
// reportlab grid with a box, inner rules and a heavy rule under the header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "source.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln {
namespace {

namespace fs = std::filesystem;
using Grid = std::vector<std::vector<std::string>>;

const fs::path kDir = fs::path(KILN_SOURCE_DIR) / "tests/fixtures/tables";

std::unique_ptr<PdfDocument> open_fixture(const std::string& name) {
    std::ifstream in(kDir / name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto doc = PdfDocument::open(PdfSource::memory(std::move(bytes)));
    EXPECT_TRUE(doc) << name;
    return doc ? std::move(*doc) : nullptr;
}

nlohmann::json truth(const std::string& name) {
    std::ifstream in(kDir / name);
    return nlohmann::json::parse(in);
}

// The rows of every table of every page, in page order.
std::vector<Grid> page_tables(const PdfDocument& doc) {
    std::vector<Grid> out;
    const auto count = doc.page_count();
    EXPECT_TRUE(count);
    for (uint64_t p = 0; count && p < *count; ++p) {
        auto spans = doc.extract_spans_cached(uint32_t(p));
        EXPECT_TRUE(spans);
        for (const auto& t : doc.extract_tables(p, *spans, ConversionOptions{}, true)) {
            Grid& g = out.emplace_back();
            for (const auto& r : t.rows) {
                auto& row = g.emplace_back();
                for (const auto& c : r.cells) row.push_back(c.text);
            }
        }
    }
    return out;
}

TEST(TableFixtures, TaggedExportOverTwoPages) {
    auto doc = open_fixture("tagged_long_table.pdf");
    ASSERT_TRUE(doc);
    const auto expected = truth("tagged_long_table.json").get<std::vector<Grid>>();
    const std::vector<Grid> got = page_tables(*doc);
    // The long table's rows are split between its two pages, each page holding its own; the
    // second table follows on page 2.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_GT(got[0].size(), 1u);
    EXPECT_GT(got[1].size(), 1u);
    Grid joined = got[0];
    joined.insert(joined.end(), got[1].begin(), got[1].end());
    EXPECT_EQ(joined, expected[0]);
    EXPECT_EQ(got[2], expected[1]);
}

TEST(TableFixtures, SpreadsheetPrintedWithoutGridLines) {
    auto doc = open_fixture("sheet_printout.pdf");
    ASSERT_TRUE(doc);
    const std::vector<Grid> got = page_tables(*doc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], truth("sheet_printout.json").get<Grid>());
}

TEST(TableFixtures, BoxedGridWithAHeaderRule) {
    auto doc = open_fixture("boxed_grid.pdf");
    ASSERT_TRUE(doc);
    Grid expected;
    const nlohmann::json boxes = truth("boxed_grid.json");
    for (const auto& row : boxes["cells"]) {
        auto& r = expected.emplace_back();
        for (const auto& cell : row) r.push_back(cell[0].get<std::string>());
    }
    const std::vector<Grid> got = page_tables(*doc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], expected);
}

} // namespace
} // namespace pdf_kiln
