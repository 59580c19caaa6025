// Page text of real documents (a LaTeX manual, a LibreOffice export, the reportlab guide)
// against pdftotext -raw, page by page: a few sampled pages closely, and the pages of the whole
// documents within looser floors. Skips without the corpus or poppler. With
// KILN_PAGE_TEXT_SWEEP=DIR set, the sweep walks every page and also writes each page's text to
// DIR (ours and pdftotext's) for a by-hand comparison.
#include <gtest/gtest.h>

#include <algorithm>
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

// pdftotext -raw's text of every page of a document, run once: its pages end with a form feed.
std::vector<std::string> pdftotext_pages(const std::filesystem::path& p) {
    const std::string all =
        kiln_test::run_command("pdftotext -raw " + kiln_test::shell_quote(p.string()) + " -")
            .output;
    std::vector<std::string> pages;
    size_t from = 0;
    for (size_t ff; (ff = all.find('\f', from)) != std::string::npos; from = ff + 1)
        pages.push_back(all.substr(from, ff - from));
    return pages;
}

// Across whole documents (every few pages of a long one, so the run stays short): each page's
// words agree with pdftotext's above a floor that tables, figures and code listings still meet,
// and the document as a whole agrees closely.
TEST(PageTextCorpus, Sweep) {
    constexpr double kPageFloor = 0.7;
    constexpr double kDocumentFloor = 0.96;
    constexpr uint64_t kPagesPerDocument = 40;
    const char* out = std::getenv("KILN_PAGE_TEXT_SWEEP");
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    size_t documents = 0;
    for (const CorpusDoc& c : kDocs) {
        const auto path = *dir / "pdf" / c.path;
        if (!std::filesystem::exists(path)) continue;
        ++documents;
        auto doc = open_file(path);
        ASSERT_TRUE(doc) << c.path;
        const uint64_t pages = doc->page_count().value_or(0);
        const std::vector<std::string> theirs = pdftotext_pages(path);
        ASSERT_EQ(theirs.size(), pages) << c.path;
        const uint64_t step = out ? 1 : std::max<uint64_t>(1, pages / kPagesPerDocument);
        const std::string stem = path.stem().string();
        double sum = 0;
        size_t checked = 0;
        for (uint64_t i = 0; i < pages; i += step) {
            auto spans = doc->extract_spans_cached(i);
            ASSERT_TRUE(spans) << c.path << " page " << i;
            const std::string ours = kiln_test::joined_text(*spans);
            const double f1 = kiln_test::word_f1(ours, theirs[i]);
            EXPECT_GE(f1, kPageFloor) << c.path << " page " << i << "\n" << ours;
            sum += f1;
            ++checked;
            if (out) {
                const std::string base = fmt::format("{}/{}-{:04}", out, stem, i + 1);
                kiln_test::write_file(base + ".ours.txt", ours);
                kiln_test::write_file(base + ".ref.txt", theirs[i]);
            }
        }
        ASSERT_GT(checked, 0u) << c.path;
        EXPECT_GE(sum / double(checked), kDocumentFloor) << c.path;
    }
    if (documents == 0) GTEST_SKIP() << "none of the documents is in the corpus";
}

} // namespace
} // namespace pdf_kiln
