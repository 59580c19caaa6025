// One-page documents of several producers (pdfTeX, LibreOffice, cairo, Ghostscript, reportlab;
// built by tests/fixtures/text/make_fixtures.sh) run through the extractor; the words of the
// spans must be the words pdftotext -raw finds. The page is driven the simple way
// (support/page_spans.hpp): its fonts loaded by hand and its content run through the span run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "extractors/text.hpp"
#include "source.hpp"
#include "support/corpus.hpp"
#include "support/page_spans.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"

namespace pdf_kiln::extractors {
namespace {

std::string fixture(const std::string& name) {
    return std::string(KILN_SOURCE_DIR) + "/tests/fixtures/text/" + name;
}

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The spans of one page (0-based), as the span run orders and merges them.
std::vector<TextSpan> page_spans(const std::string& path, uint32_t page_index = 0) {
    auto doc = PdfDocument::open(PdfSource::memory(read_all(path)));
    EXPECT_TRUE(doc) << path;
    if (!doc) return {};
    kiln_test::PageSpanDriver driver(**doc);
    auto spans = driver.page_spans(page_index);
    EXPECT_TRUE(spans) << path;
    return spans ? std::move(*spans) : std::vector<TextSpan>{};
}

using kiln_test::joined_text;

// Lower-cased runs of letters and digits (any non-ASCII byte counts as a letter).
std::map<std::string, int> word_bag(const std::string& text) {
    std::map<std::string, int> bag;
    std::string word;
    const auto flush = [&] {
        if (!word.empty()) ++bag[word];
        word.clear();
    };
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
            word += ch;
        else if (c >= 'A' && c <= 'Z')
            word += char(c - 'A' + 'a');
        else
            flush();
    }
    flush();
    return bag;
}

std::string bag_difference(const std::map<std::string, int>& a,
                           const std::map<std::string, int>& b) {
    std::string out;
    for (const auto& [w, n] : a) {
        const auto it = b.find(w);
        const int m = it == b.end() ? 0 : it->second;
        if (n > m) out += fmt::format(" {}×{}", w, n - m);
    }
    return out;
}

TEST(TextProducers, WordsMatchPdftotext) {
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    for (const char* name :
         {"pdftex.pdf", "libreoffice.pdf", "cairo.pdf", "ghostscript.pdf", "reportlab.pdf"}) {
        SCOPED_TRACE(name);
        const std::vector<TextSpan> spans = page_spans(fixture(name));
        const std::string ours = joined_text(spans);
        const auto ref = kiln_test::run_command("pdftotext -raw -enc UTF-8 " +
                                                kiln_test::shell_quote(fixture(name)) + " -");
        ASSERT_EQ(ref.status, 0);
        const auto our_words = word_bag(ours);
        const auto ref_words = word_bag(ref.output);
        EXPECT_GT(ref_words.size(), 20u);
        EXPECT_EQ(our_words, ref_words)
            << "only ours:" << bag_difference(our_words, ref_words)
            << "\nonly pdftotext:" << bag_difference(ref_words, our_words);
        if (const char* dir = std::getenv("KILN_TEXT_DUMP_DIR"))
            std::ofstream(std::string(dir) + "/" + name + ".txt") << ours;
    }
}

// Single-column pages of real documents from several producers: the ordered, merged spans
// carry the words pdftotext -raw finds.
TEST(TextProducers, CorpusPagesAgreeWithPdftotext) {
    const auto corpus = kiln_test::sample_corpus_dir();
    if (!corpus) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    const std::pair<const char*, uint32_t> pages[] = {
        {"texlive-latex-base-doc/amsclass.pdf", 2},                   // Acrobat Distiller 8
        {"erlang-doc/wx-2.2.1.pdf", 2},                               // Apache FOP
        {"python-reportlab-doc/reportlab-userguide.pdf", 2},          // ReportLab
        {"cups-filters/form_english.pdf", 1},                         // LibreOffice
        {"texlive-metapost-doc/drv-guide.pdf", 2},                    // dvips and Ghostscript
        {"texlive-lang-korean/lshort-ko.pdf", 2},                     // xdvipdfmx, Korean
        {"ghostscript-doc/GS9_Color_Management.pdf", 2},              // pdfTeX
        {"golang-github-jung-kurt-gofpdf-dev/Fpdf_MultiCell.pdf", 1}, // FPDF
        {"fop-doc/cid-fonts.pdf", 1},                                 // FOP, CID TrueType
        {"installation-guide-amd64/install.ru.pdf", 12},              // xdvipdfmx, Cyrillic
    };
    for (const auto& [name, page] : pages) {
        SCOPED_TRACE(name);
        const auto path = *corpus / "pdf" / name;
        if (!std::filesystem::is_regular_file(path)) continue;
        const std::string ours = joined_text(page_spans(path.string(), page - 1));
        const auto ref =
            kiln_test::run_command(fmt::format("pdftotext -raw -enc UTF-8 -f {} -l {} {} -", page,
                                               page, kiln_test::shell_quote(path.string())));
        ASSERT_EQ(ref.status, 0);
        const auto our_words = word_bag(ours);
        const auto ref_words = word_bag(ref.output);
        EXPECT_GE(kiln_test::word_f1(our_words, ref_words), 0.98)
            << "only ours:" << bag_difference(our_words, ref_words)
            << "\nonly pdftotext:" << bag_difference(ref_words, our_words);
    }
}

} // namespace
} // namespace pdf_kiln::extractors

namespace pdf_kiln::extractors {
namespace {

// A hand-run sweep: KILN_TEXT_SWEEP_LIST names a file with one PDF path per line, optionally
// followed by a tab and a 1-based page number (the first page when absent), and the joined span
// text of that page is written to KILN_TEXT_DUMP_DIR as <line number>.txt, for comparison with
// pdftotext outside the suite.
TEST(TextProducers, DISABLED_Sweep) {
    const char* list = std::getenv("KILN_TEXT_SWEEP_LIST");
    const char* dir = std::getenv("KILN_TEXT_DUMP_DIR");
    if (!list || !dir) GTEST_SKIP() << "set KILN_TEXT_SWEEP_LIST and KILN_TEXT_DUMP_DIR";
    std::ifstream in(list);
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
        const size_t tab = line.find('\t');
        const std::string path = line.substr(0, tab);
        const uint32_t page =
            tab == std::string::npos ? 1u : uint32_t(std::stoul(line.substr(tab + 1)));
        std::ofstream(fmt::format("{}/{}.txt", dir, n))
            << joined_text(page_spans(path, page > 0 ? page - 1 : 0));
    }
}

} // namespace
} // namespace pdf_kiln::extractors
