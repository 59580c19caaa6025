// Real-world office files saved as XLSX and PPTX through the C interface: every save of a file
// that opens succeeds, the result opens again, and its text keeps the words of the source's
// text that a sheet or a slide can hold.
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "office_kiln.h"
#include "support/corpus.hpp"
#include "support/tools.hpp"

namespace {

std::set<std::string> words_of(const char* text) {
    std::set<std::string> out;
    std::istringstream in(text ? text : "");
    std::string w;
    while (in >> w) out.insert(w);
    return out;
}

TEST(OfficeSaveAsCorpus, SavedFilesReopenWithTheirWords) {
    const auto files = kiln_test::corpus_files(
        "office", {".docx", ".xlsx", ".xlsm", ".pptx", ".doc", ".xls", ".ppt"});
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    kiln_test::TempDir dir;
    // A few files of each extension keep the sanitizer run short.
    std::map<std::string, int> taken;
    for (const auto& f : files) {
        if (++taken[f.extension().string()] > 2) continue;
        int err = -1;
        OfficeDocumentHandle doc = office_document_open(f.c_str(), &err);
        if (!doc) continue;
        char* source_text = office_document_plain_text(doc, &err);
        const auto source_words = words_of(source_text);
        office_kiln_free_string(source_text);
        for (const std::string ext : {".xlsx", ".pptx"}) {
            const auto target = dir / ("out" + ext);
            err = -1;
            ASSERT_EQ(office_document_save_as(doc, target.c_str(), &err), 0) << f << ext;
            char* back = office_extract_text(target.c_str(), &err);
            ASSERT_NE(back, nullptr) << f << ext << ": " << err;
            const auto back_words = words_of(back);
            office_kiln_free_string(back);
            size_t kept = 0;
            for (const auto& w : source_words) kept += back_words.contains(w);
            // Sheet names and cell order differ between the source and a rewritten workbook,
            // so the bar is the share of distinct words, not their sequence.
            if (source_words.size() >= 20) {
                EXPECT_GE(kept * 10, source_words.size() * 8)
                    << f << ext << ": " << kept << " of " << source_words.size();
            }
        }
        office_document_free(doc);
    }
}

} // namespace
