// Real documents from the sample corpus: each opens, and its page count equals qpdf's. Files
// qpdf rejects (or only reads with warnings) and encrypted files are skipped. A fixed stride
// samples the corpus to keep the run short (kiln_test::corpus_stride).
#include <gtest/gtest.h>

#include <cstdlib>

#include "document/document.hpp"
#include "log.hpp"
#include "support/corpus.hpp"
#include "support/print.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

TEST(CorpusDocuments, PageCountsAgreeWithQpdf) {
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    if (files.empty()) GTEST_SKIP() << "sample corpus not available";
    log::Capture quiet; // damaged files log a lot
    size_t checked = 0;
    const size_t stride = kiln_test::corpus_stride();
    for (size_t i = 0; i < files.size(); i += stride) {
        const std::string quoted = kiln_test::shell_quote(files[i].string());
        if (kiln_test::run_command("qpdf --is-encrypted " + quoted).status == 0) continue;
        const auto npages = kiln_test::run_command("qpdf --show-npages " + quoted);
        if (npages.status != 0) continue;
        const uint64_t expected = std::strtoull(npages.output.c_str(), nullptr, 10);
        auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(files[i])));
        ASSERT_TRUE(doc) << files[i] << ": " << doc.error();
        auto count = (*doc)->page_count();
        ASSERT_TRUE(count) << files[i] << ": " << count.error();
        EXPECT_EQ(*count, expected) << files[i];
        // The first and last pages are reachable with a media box.
        if (expected > 0) {
            EXPECT_TRUE((*doc)->page_media_box(0)) << files[i];
            EXPECT_TRUE((*doc)->page_media_box(expected - 1)) << files[i];
        }
        quiet.clear();
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

} // namespace
} // namespace pdf_kiln
