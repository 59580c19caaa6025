// Reading order on real multi-column pages of the sample corpus, measured against pdftotext in
// its default mode, which orders columns: the word sequence of each ordering is compared with
// pdftotext's by their longest common subsequence over pdftotext's length. XY-cut must agree at
// least as well as the plain top-to-bottom order, which interleaves the columns line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/document.hpp"
#include "pipeline/reading_order/simple.hpp"
#include "pipeline/reading_order/xycut.hpp"
#include "pipeline/text_pipeline.hpp"
#include "source.hpp"
#include "support/corpus.hpp"
#include "support/page_spans.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"

namespace pdf_kiln::pipeline {
namespace {

// Ordered spans as text, joined as the extractor tests join spans.
std::string joined_text(const std::vector<OrderedSpan>& ordered) {
    std::vector<TextSpan> spans;
    for (const OrderedSpan& o : ordered) spans.push_back(o.span);
    return kiln_test::joined_text(spans);
}

// Lower-cased runs of letters and digits (any non-ASCII byte counts as a letter).
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
            word += ch;
        } else if (c >= 'A' && c <= 'Z') {
            word += char(c - 'A' + 'a');
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// An empty reference gives no order to agree with here.
double order_score(const std::vector<std::string>& ours, const std::vector<std::string>& ref) {
    return ref.empty() ? 0 : kiln_test::word_order_score(ours, ref);
}

Bytes read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct PageTexts {
    std::string simple, xycut, reference;
};

std::optional<PageTexts> page_texts(const std::filesystem::path& path, uint64_t index) {
    auto doc = PdfDocument::open(PdfSource::memory(read_all(path)));
    if (!doc) return std::nullopt;
    kiln_test::PageSpanDriver driver(**doc);
    auto page = driver.page_spans(index);
    if (!page) return std::nullopt;
    const std::vector<TextSpan>& spans = *page;
    const TextPipeline simple(std::make_unique<reading_order::SimpleStrategy>());
    const TextPipeline xycut(std::make_unique<reading_order::XYCutStrategy>());
    auto by_simple = simple.process(spans, {});
    auto by_xycut = xycut.process(spans, {});
    const auto ref =
        kiln_test::run_command(fmt::format("pdftotext -enc UTF-8 -f {} -l {} {} -", index + 1,
                                           index + 1, kiln_test::shell_quote(path.string())));
    if (!by_simple || !by_xycut || ref.status != 0) return std::nullopt;
    return PageTexts{joined_text(*by_simple), joined_text(*by_xycut), ref.output};
}

// A few pages of two and three columns: a novel set in three columns, a change history and an
// index in two.
struct CorpusPage {
    const char* file;
    uint64_t page; // zero-based
};
constexpr CorpusPage kMultiColumnPages[] = {
    {"pdf/golang-github-jung-kurt-gofpdf-dev/Fpdf_SetLeftMargin_multicolumn.pdf", 0},
    {"pdf/golang-github-jung-kurt-gofpdf-dev/Fpdf_SetLeftMargin_multicolumn.pdf", 2},
    {"pdf/texlive-latex-base-doc/array.pdf", 40},
};

TEST(ReadingOrderCorpus, XYCutFollowsColumnsAtLeastAsWellAsTopToBottom) {
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "sample corpus absent";
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    double simple_total = 0, xycut_total = 0;
    int pages = 0;
    for (const CorpusPage& p : kMultiColumnPages) {
        const auto path = *dir / p.file;
        if (!std::filesystem::exists(path)) continue;
        SCOPED_TRACE(fmt::format("{} page {}", p.file, p.page + 1));
        const std::optional<PageTexts> texts = page_texts(path, p.page);
        ASSERT_TRUE(texts);
        const std::vector<std::string> ref = words_of(texts->reference);
        ASSERT_GT(ref.size(), 100u);
        const double simple = order_score(words_of(texts->simple), ref);
        const double xycut = order_score(words_of(texts->xycut), ref);
        EXPECT_GE(xycut + 0.02, simple) << "simple " << simple << " xycut " << xycut;
        simple_total += simple;
        xycut_total += xycut;
        ++pages;
    }
    if (pages == 0) GTEST_SKIP() << "sample pages absent";
    EXPECT_GT(xycut_total, simple_total);
}

// A hand-run sweep: KILN_ORDER_SWEEP_LIST names a file whose lines are "<pdf path> <zero-based
// page>", and for line n the texts of both orderings and pdftotext's are written to
// KILN_ORDER_DUMP_DIR as n.simple.txt, n.xycut.txt and n.ref.txt.
TEST(ReadingOrderCorpus, DISABLED_Sweep) {
    const char* list = std::getenv("KILN_ORDER_SWEEP_LIST");
    const char* dir = std::getenv("KILN_ORDER_DUMP_DIR");
    if (!list || !dir) GTEST_SKIP() << "set KILN_ORDER_SWEEP_LIST and KILN_ORDER_DUMP_DIR";
    std::ifstream in(list);
    std::string path;
    uint64_t page = 0;
    for (int n = 0; in >> path >> page; ++n) {
        const std::optional<PageTexts> texts = page_texts(path, page);
        if (!texts) continue;
        std::ofstream(fmt::format("{}/{}.simple.txt", dir, n)) << texts->simple;
        std::ofstream(fmt::format("{}/{}.xycut.txt", dir, n)) << texts->xycut;
        std::ofstream(fmt::format("{}/{}.ref.txt", dir, n)) << texts->reference;
    }
}

} // namespace
} // namespace pdf_kiln::pipeline
