// Page text of real documents (a LaTeX manual, a LibreOffice export, the reportlab guide)
// against pdftotext -raw, page by page, on a few sampled pages. Skips without the corpus or
// poppler. With KILN_PAGE_TEXT_SWEEP=DIR set, the sweep test writes every page's text of these
// documents to DIR (ours and pdftotext's) for a by-hand comparison of all pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "extractors/text.hpp"
#include "support/corpus.hpp"
#include "support/page_spans.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"

namespace pdf_kiln {
namespace {

struct CorpusDoc {
    const char* path; // below the corpus's pdf directory
    std::vector<uint64_t> sample_pages;
};

const CorpusDoc kDocs[] = {
    {"texlive-latex-base-doc/fntguide.pdf", {9, 13, 23}},
    {"cups-filters/form_english.pdf", {0}},
    {"python-reportlab-doc/reportlab-userguide.pdf", {2, 40, 90}},
};

std::unique_ptr<PdfDocument> open_file(const std::filesystem::path& p) {
    auto bytes = kiln_test::read_file(p);
    auto doc = PdfDocument::open(PdfSource::memory(Bytes(bytes.begin(), bytes.end())));
    return doc ? std::move(*doc) : nullptr;
}

std::string pdftotext_page(const std::filesystem::path& p, uint64_t index) {
    return kiln_test::run_command(fmt::format("pdftotext -raw -f {} -l {} {} -", index + 1,
                                              index + 1, kiln_test::shell_quote(p.string())))
        .output;
}

TEST(PageTextCorpus, SampledPagesAgreeWithPdftotext) {
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    for (const CorpusDoc& c : kDocs) {
        const auto path = *dir / "pdf" / c.path;
        if (!std::filesystem::exists(path)) continue;
        auto doc = open_file(path);
        ASSERT_TRUE(doc) << c.path;
        for (const uint64_t page : c.sample_pages) {
            auto spans = doc->extract_spans_cached(page);
            ASSERT_TRUE(spans) << c.path << " page " << page;
            const std::string ours = kiln_test::joined_text(*spans);
            EXPECT_GE(kiln_test::word_f1(ours, pdftotext_page(path, page)), 0.98)
                << c.path << " page " << page << "\n"
                << ours;
        }
    }
}

TEST(PageTextCorpus, Sweep) {
    const char* out = std::getenv("KILN_PAGE_TEXT_SWEEP");
    const auto dir = kiln_test::sample_corpus_dir();
    if (!out || !dir) GTEST_SKIP() << "set KILN_PAGE_TEXT_SWEEP=DIR to write every page's text";
    for (const CorpusDoc& c : kDocs) {
        const auto path = *dir / "pdf" / c.path;
        auto doc = open_file(path);
        ASSERT_TRUE(doc) << c.path;
        const uint64_t pages = doc->page_count().value_or(0);
        const std::string stem = path.stem().string();
        for (uint64_t i = 0; i < pages; ++i) {
            auto spans = doc->extract_spans_cached(i);
            const std::string ours = spans ? kiln_test::joined_text(*spans) : "<error>";
            const std::string base = fmt::format("{}/{}-{:04}", out, stem, i + 1);
            kiln_test::write_file(base + ".ours.txt", ours);
            kiln_test::write_file(base + ".ref.txt", pdftotext_page(path, i));
        }
    }
}

} // namespace
} // namespace pdf_kiln
