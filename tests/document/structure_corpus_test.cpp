// Structure-order text of a real tagged document (a LaTeX manual with a structure tree) against
// pdftotext on a few sampled pages: the same words, each written once. Skips without the
// corpus or poppler.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "document/document.hpp"
#include "extractors/text_span.hpp"
#include "structure/actual_text.hpp"
#include "support/corpus.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"

namespace pdf_kiln {
namespace {

TEST(StructureCorpus, TaggedManualReadsInStructureOrder) {
    const auto dir = kiln_test::sample_corpus_dir();
    const auto path = dir ? *dir / "pdf/texlive-metapost-doc/hershey.pdf" : std::filesystem::path();
    if (!dir || !std::filesystem::exists(path) || !kiln_test::have_tool("pdftotext"))
        GTEST_SKIP() << "corpus or pdftotext absent";
    auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(path)));
    ASSERT_TRUE(doc);
    const auto tree = (*doc)->trusted_structure_tree();
    ASSERT_TRUE(tree);
    // Page 0 is tagged text; page 1 holds only figures and text outside the structure.
    for (const uint32_t page : {0u, 1u}) {
        auto spans = (*doc)->extract_spans_cached(page);
        ASSERT_TRUE(spans);
        EXPECT_EQ((*doc)->page_structure_order(*tree, page).empty(), page == 1) << page;
        const std::string ours = (*doc)->extract_structure_order_text(page, std::move(*spans));
        const auto ref = kiln_test::run_command(fmt::format(
            "pdftotext -q -f {0} -l {0} {1} -", page + 1, kiln_test::shell_quote(path.string())));
        ASSERT_EQ(ref.status, 0);
        EXPECT_GE(kiln_test::word_f1(ours, ref.output), 0.9) << "page " << page << "\n" << ours;
    }
}

} // namespace
} // namespace pdf_kiln
