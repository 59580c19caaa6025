// Packages written by other producers (docx, exceljs and pptxgenjs from npm, python-docx,
// openpyxl, and the real documents of the sample corpus) open, list their parts and
// relationships, and survive an unedited round trip through the editable package.
#include "core/editable.hpp"
#include "core/opc.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "pptx/edit.hpp"
#include "support/corpus.hpp"
#include "xlsx/edit.hpp"

using namespace office_kiln;
using namespace office_kiln::core;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(KILN_SOURCE_DIR) / "tests/fixtures/office";

// Opens, lists and reads every part and relationship set; then checks that an unedited save
// keeps every part byte for byte and every relationship.
void check_package(const fs::path& file) {
    // Names the package in each failure below, as the callers run this function in a loop. A
    // failed ASSERT leaves only this function, so the loop goes on with the next package.
    SCOPED_TRACE(file.string());
    auto pkg = OpcPackage::open_file(file);
    ASSERT_TRUE(pkg) << pkg.error().message();
    const auto parts = pkg->part_names();
    ASSERT_FALSE(parts.empty());
    auto main = pkg->main_document_part();
    ASSERT_TRUE(main) << main.error().message();
    EXPECT_TRUE(pkg->has_part(*main));
    EXPECT_FALSE(pkg->package_rels().empty());
    // Both vectors run parallel to parts: index i means the same part in all three. The ASSERTs in
    // the loop return before a missing entry could shift them.
    std::vector<std::vector<uint8_t>> originals;
    std::vector<Relationships> rels;
    for (const auto& p : parts) {
        auto bytes = pkg->read_part(p);
        ASSERT_TRUE(bytes) << p.str() << ": " << bytes.error().message();
        originals.push_back(std::move(*bytes));
        auto r = pkg->read_rels_for(p);
        ASSERT_TRUE(r) << p.str() << ": " << r.error().message();
        rels.push_back(std::move(*r));
    }
    auto main_rels = pkg->read_rels_for(*main);
    ASSERT_TRUE(main_rels);
    for (const auto& r : main_rels->entries()) {
        // An external target is an address and not a part, and resolve_target would return an
        // error for it.
        if (r.target_mode == TargetMode::External) continue;
        auto target = main_rels->resolve_target(r.id, *main);
        ASSERT_TRUE(target) << r.target;
        EXPECT_TRUE(pkg->has_part(*target)) << target->str();
    }

    // Opens the file anew, independently of pkg, and saves without an edit in between.
    auto ep = EditablePackage::open(file);
    ASSERT_TRUE(ep) << ep.error().message();
    auto saved = ep->save_to_bytes();
    ASSERT_TRUE(saved) << saved.error().message();
    auto again = OpcPackage::open(*saved);
    ASSERT_TRUE(again) << again.error().message();
    // Equal counts, together with finding each original part by name below, mean that no part was
    // lost or added. The order of the parts is free to change.
    ASSERT_EQ(again->part_names().size(), parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        auto bytes = again->read_part(parts[i]);
        ASSERT_TRUE(bytes) << parts[i].str();
        // XML parts came back from read_part in UTF-8 already, so every part compares exactly.
        EXPECT_TRUE(*bytes == originals[i]) << parts[i].str();
        auto r = again->read_rels_for(parts[i]);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), rels[i].size()) << parts[i].str();
        // Relationships are compared by id, so a save may write them in another order. Their types
        // are not compared.
        for (const auto& rel : rels[i].entries()) {
            const Relationship* back = r->get(rel.id);
            ASSERT_NE(back, nullptr) << rel.id;
            EXPECT_EQ(back->target, rel.target);
            EXPECT_EQ(back->target_mode, rel.target_mode);
        }
    }
    // Only the number of overrides is compared, not their content.
    EXPECT_EQ(again->content_types().overrides.size(), pkg->content_types().overrides.size());
    EXPECT_EQ(again->main_document_part()->str(), main->str());
}

} // namespace

TEST(ThirdPartyPackages, FixturesOpenAndRoundTrip) {
    // These files are expected to be there, so a missing one fails the test, unlike the sample
    // corpus below.
    for (const char* name :
         {"docx_js.docx", "exceljs.xlsx", "pptxgenjs.pptx", "python_docx.docx", "openpyxl.xlsx"})
        check_package(kFixtures / name);
}

TEST(ThirdPartyPackages, ExpectedStructure) {
    auto docx = OpcPackage::open_file(kFixtures / "docx_js.docx");
    ASSERT_TRUE(docx);
    EXPECT_EQ(docx->main_document_part()->str(), "/word/document.xml");
    auto doc_rels = docx->read_rels_for(*docx->main_document_part());
    // Starts as false, so a document without an external relationship fails the check as well.
    bool external_link = false;
    for (const auto& r : doc_rels->entries())
        if (r.target_mode == TargetMode::External)
            external_link = r.target.find("example.org") != std::string::npos;
    EXPECT_TRUE(external_link);

    auto pptx = pptx::PptxEditor::open(kFixtures / "pptxgenjs.pptx");
    ASSERT_TRUE(pptx);
    // The result is the number of replacements, so the 2 depends on the text in the fixture and
    // must change along with it.
    EXPECT_EQ(pptx->replace_text("slide", "page"), 2u);

    auto xlsx = OpcPackage::open_file(kFixtures / "exceljs.xlsx");
    EXPECT_EQ(xlsx->main_document_part()->str(), "/xl/workbook.xml");
    auto sheet = xlsx->read_part(*PartName::create("/xl/worksheets/sheet1.xml"));
    ASSERT_TRUE(sheet);
}

TEST(ThirdPartyPackages, SampleCorpus) {
    const auto files = kiln_test::corpus_files("office", {".docx", ".xlsx", ".xlsm", ".pptx"});
    // The skip returns from the test, so an absent corpus is reported as skipped and does not pass
    // unnoticed.
    if (files.empty()) GTEST_SKIP() << "sample corpus not present";
    for (const auto& f : files) check_package(f);
}
