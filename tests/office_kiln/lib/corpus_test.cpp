// Real-world office files through the C interface: every sampled file opens or answers a
// clear code, and what opens gives text, HTML and IR JSON that parses.
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "office_kiln.h"
#include "support/corpus.hpp"

TEST(OfficeCorpus, SampledFilesOpenOrAnswerACode) {
    const auto files = kiln_test::corpus_files(
        "office", {".docx", ".xlsx", ".xlsm", ".pptx", ".doc", ".xls", ".ppt"});
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    // A few files of each extension keep the sanitizer run short.
    std::map<std::string, int> taken;
    int opened = 0;
    for (const auto& f : files) {
        if (++taken[f.extension().string()] > 3) continue;
        int err = -1;
        OfficeDocumentHandle doc = office_document_open(f.c_str(), &err);
        if (!doc) {
            EXPECT_TRUE(err == 2 || err == 3 || err == 5 || err == 6) << f << ": " << err;
            continue;
        }
        ++opened;
        EXPECT_EQ(err, 0);
        for (auto render : {office_document_plain_text, office_document_to_markdown,
                            office_document_to_html, office_document_to_ir_json}) {
            err = -1;
            char* s = render(doc, &err);
            ASSERT_TRUE(s) << f;
            EXPECT_EQ(err, 0);
            if (render == office_document_to_ir_json) {
                EXPECT_TRUE(nlohmann::json::accept(s)) << f;
            }
            office_kiln_free_string(s);
        }
        office_document_free(doc);
    }
    EXPECT_GT(opened, 0);
}
