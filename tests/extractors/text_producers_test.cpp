// One-page documents of several producers (pdfTeX, LibreOffice, cairo, Ghostscript, reportlab;
// built by tests/fixtures/text/make_fixtures.sh) run through the extractor; the words of the
// spans must be the words pdftotext -raw finds. The page is driven the simple way: the page's
// fonts loaded by hand, its content streamed through the extractor, spans joined in content
// order with a blank where the gap between them is wider than a fifth of the font size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "content/streaming.hpp"
#include "document/document.hpp"
#include "document/source.hpp"
#include "extractors/text.hpp"
#include "fonts/font_dict.hpp"
#include "support/page_spans.hpp"
#include "support/tools.hpp"

namespace pdf_kiln::extractors {
namespace {

std::string fixture(const std::string& name) {
    return std::string(KILN_SOURCE_DIR) + "/tests/fixtures/text/" + name;
}

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The spans of page 1, in content order.
std::vector<TextSpan> page_spans(const std::string& path) {
    auto doc = PdfDocument::open(PdfSource::memory(read_all(path)));
    EXPECT_TRUE(doc) << path;
    if (!doc) return {};
    kiln_test::PageSpans page = kiln_test::page_spans_of(**doc, 0);
    EXPECT_TRUE(page.problems.empty()) << fmt::format("{}", fmt::join(page.problems, ", "));
    return std::move(page.spans);
}

std::string joined_text(const std::vector<TextSpan>& spans) {
    std::string out;
    const TextSpan* prev = nullptr;
    for (const TextSpan& s : spans) {
        if (prev) {
            const float size = std::max({s.font_size, prev->font_size, 1.0f});
            if (std::fabs(s.y - prev->y) > 0.5f * size)
                out += '\n';
            else if (s.x - (prev->x + prev->width) > 0.2f * s.font_size)
                out += ' ';
        }
        out += s.text;
        prev = &s;
    }
    return out;
}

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

} // namespace
} // namespace pdf_kiln::extractors

namespace pdf_kiln::extractors {
namespace {

// A hand-run sweep: KILN_TEXT_SWEEP_LIST names a file with one PDF path per line, and the
// joined span text of each first page is written to KILN_TEXT_DUMP_DIR as <line number>.txt,
// for comparison with pdftotext outside the suite.
TEST(TextProducers, DISABLED_Sweep) {
    const char* list = std::getenv("KILN_TEXT_SWEEP_LIST");
    const char* dir = std::getenv("KILN_TEXT_DUMP_DIR");
    if (!list || !dir) GTEST_SKIP() << "set KILN_TEXT_SWEEP_LIST and KILN_TEXT_DUMP_DIR";
    std::ifstream in(list);
    std::string path;
    for (int n = 0; std::getline(in, path); ++n)
        std::ofstream(fmt::format("{}/{}.txt", dir, n)) << joined_text(page_spans(path));
}

} // namespace
} // namespace pdf_kiln::extractors
