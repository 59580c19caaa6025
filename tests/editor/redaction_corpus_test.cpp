// Redacting one word of real pages whose fonts describe themselves taller than their letters
// (TeX engines write a font's whole box as its ascent and descent): the word is gone for poppler
// and MuPDF, the file checks clean, and the words of the neighbouring lines stay.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/corpus.hpp"
#include "support/editor_checks.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

namespace fs = std::filesystem;

// The box of a word on a page as `pdftotext -bbox` gives it: media-box units, top-left origin.
std::optional<std::array<double, 4>> word_box(const fs::path& pdf, int page,
                                              const std::string& word) {
    const std::string html =
        kiln_test::run_command(fmt::format("pdftotext -bbox -f {} -l {} {} -", page, page,
                                           kiln_test::shell_quote(pdf.string())))
            .output;
    return kiln_test::bbox_word_box(html, word);
}

std::map<std::string, int> word_counts(const std::string& text) {
    std::map<std::string, int> out;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i) ++out[text.substr(i, j - i)];
        i = j;
    }
    return out;
}

// Word F1 of `after` against `expected`, as multisets.
double word_f1(const std::map<std::string, int>& expected, const std::map<std::string, int>& after) {
    int common = 0, a = 0, e = 0;
    for (const auto& [w, n] : expected) {
        e += n;
        if (auto it = after.find(w); it != after.end()) common += std::min(n, it->second);
    }
    for (const auto& [w, n] : after) a += n;
    if (common == 0) return e == 0 && a == 0 ? 1.0 : 0.0;
    const double p = double(common) / a, r = double(common) / e;
    return 2 * p * r / (p + r);
}

TEST(RedactionCorpus, NeighbouringLinesOfTallFontsStay) {
    const auto corpus = kiln_test::sample_corpus_dir();
    if (!corpus) GTEST_SKIP() << "sample corpus absent";
    if (!kiln_test::have_checkers()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    struct Case {
        const char* file;
        int page; // from 1
        const char* word;
    };
    // Composite CFF fonts with the box as ascent (1.514 em) and descent, and simple Type 1
    // fonts beside them.
    const Case cases[] = {
        {"pdf/texlive-metapost-doc/minim-hatching-doc.pdf", 1, "always"},
        {"pdf/texlive-lang-arabic/arabluatex.pdf", 3, "PARTICULAR"},
        {"pdf/texlive-lang-arabic/dad-user-guide.pdf", 2, "saying"},
        {"pdf/texlive-lang-arabic/dad-user-guide.pdf", 3, "course"},
    };
    for (const Case& c : cases) {
        const fs::path source = *corpus / c.file;
        if (!fs::exists(source)) continue;
        SCOPED_TRACE(fmt::format("{} page {}", c.file, c.page));
        const auto box = word_box(source, c.page, c.word);
        ASSERT_TRUE(box);
        DocumentEditor e = kiln_test::editor_of_bytes(kiln_test::read_file(source));
        const auto media = e.page_media_box(uint64_t(c.page - 1));
        ASSERT_TRUE(media) << media.error().message();
        const double x = (*media)[0], top = (*media)[1] + (*media)[3];
        ASSERT_TRUE(e.add_redaction(uint64_t(c.page - 1), float(x + (*box)[0]),
                                    float(top - (*box)[3]), float(x + (*box)[2]),
                                    float(top - (*box)[1])));
        auto report = e.apply_redactions(ScrubOptions{});
        ASSERT_TRUE(report) << report.error().message();
        kiln_test::TempDir dir;
        const std::string path = kiln_test::save_to(e, dir, "redacted.pdf");
        EXPECT_EQ(kiln_test::qpdf_problems(path), "");

        const std::string poppler =
            kiln_test::run_command("pdftotext " + kiln_test::shell_quote(path) + " -").output;
        EXPECT_EQ(poppler.find(c.word), std::string::npos);
        if (kiln_test::have_tool("mutool")) {
            const std::string mupdf =
                kiln_test::run_command("mutool draw -F txt -o - " + kiln_test::shell_quote(path))
                    .output;
            EXPECT_EQ(mupdf.find(c.word), std::string::npos);
        }
        const auto page_words = [&](const std::string& pdf) {
            return word_counts(kiln_test::run_command(
                                   fmt::format("pdftotext -f {} -l {} {} -", c.page, c.page,
                                               kiln_test::shell_quote(pdf)))
                                   .output);
        };
        auto expected = page_words(source.string());
        expected.erase(c.word);
        EXPECT_GE(word_f1(expected, page_words(path)), 0.99);
    }
}

} // namespace
} // namespace pdf_kiln
