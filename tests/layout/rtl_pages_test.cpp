// Hebrew and Arabic pages end to end: pages typeset with DejaVu Sans (shaped by HarfBuzz, runs
// from ICU's bidi, glyphs drawn in visual order) and pages of the real-world corpus go through
// the extractor, the line rebuild and the right-to-left reordering; every line must read in
// logical order and the words must be those pdftotext finds on the same page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "document/document.hpp"
#include "document/source.hpp"
#include "layout/reading_position.hpp"
#include "layout/rtl_lines.hpp"
#include "layout/rtl_resegment.hpp"
#include "support/corpus.hpp"
#include "support/page_spans.hpp"
#include "support/shaped_page.hpp"
#include "support/tools.hpp"
#include "util/text_lines.hpp"

namespace {

using pdf_kiln::Bytes;
using pdf_kiln::PdfDocument;
using pdf_kiln::PdfSource;
using pdf_kiln::extractors::TextSpan;
using pdf_kiln::layout::OrderedSpan;
using pdf_kiln::pipeline::OrderingSource;

std::vector<TextSpan> page_spans(const Bytes& pdf, uint32_t page = 0) {
    auto doc = PdfDocument::open(PdfSource::memory(pdf));
    EXPECT_TRUE(doc);
    if (!doc) return {};
    kiln_test::PageSpanDriver driver(**doc);
    auto spans = driver.page_spans(page);
    EXPECT_TRUE(spans);
    return spans ? std::move(*spans) : std::vector<TextSpan>{};
}

// The page's lines as the Markdown output reads them: lines whose marks were drawn apart rebuilt
// from characters, spans in reading position, right-to-left lines reordered; the spans of one
// line joined with a space where they stand apart.
std::vector<std::string> page_lines(std::vector<TextSpan> spans) {
    if (auto rebuilt = pdf_kiln::layout::resegment_spans_by_chars(spans))
        spans = std::move(*rebuilt);
    std::stable_sort(spans.begin(), spans.end(), pdf_kiln::layout::compare_reading_position);
    std::vector<OrderedSpan> ordered;
    for (size_t i = 0; i < spans.size(); ++i)
        ordered.push_back(OrderedSpan::make(spans[i], i, OrderingSource::Simple));
    pdf_kiln::layout::reorder_rtl_ordered_spans(ordered);

    std::vector<std::string> lines;
    const TextSpan* prev = nullptr;
    for (const OrderedSpan& o : ordered) {
        const TextSpan& s = o.span;
        const float size = std::max({s.font_size, prev ? prev->font_size : 0.0f, 1.0f});
        if (!prev || std::fabs(s.y - prev->y) > 0.5f * size) {
            lines.emplace_back();
        } else {
            const float gap = std::max(prev->x - (s.x + s.width), s.x - (prev->x + prev->width));
            if (gap > 0.2f * size && !lines.back().ends_with(' ') && !s.text.starts_with(' '))
                lines.back() += ' ';
        }
        lines.back() += s.text;
        prev = &s;
    }
    for (std::string& l : lines) l = std::string(pdf_kiln::util::trim_unicode(l));
    return lines;
}

// The words of a text folded the same way on both sides: NFKC (presentation forms to letters),
// runs of letters, digits and combining marks; everything else separates.
std::vector<std::string> folded_words(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    const icu::UnicodeString u = nfkc->normalize(icu::UnicodeString::fromUTF8(text), status);
    std::vector<std::string> words;
    icu::UnicodeString word;
    const auto flush = [&] {
        if (word.isEmpty()) return;
        std::string w;
        word.toUTF8String(w);
        words.push_back(std::move(w));
        word.remove();
    };
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (u_isalnum(c) || u_charType(c) == U_NON_SPACING_MARK)
            word.append(c);
        else
            flush();
    }
    flush();
    return words;
}

std::map<std::string, int> word_bag(const std::string& text) {
    std::map<std::string, int> bag;
    for (const std::string& w : folded_words(text)) ++bag[w];
    return bag;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

std::string pdftotext(const Bytes& pdf, int page = 1) {
    kiln_test::TempDir dir;
    const auto path = dir.path() / "page.pdf";
    kiln_test::write_file(path, std::string(pdf.begin(), pdf.end()));
    return kiln_test::run_command(fmt::format("pdftotext -enc UTF-8 -f {} -l {} {} -", page, page,
                                              kiln_test::shell_quote(path.string())))
        .output;
}

Bytes shaped(const std::vector<kiln_test::ShapedLine>& lines) {
    const std::string pdf = kiln_test::shaped_page_pdf(lines);
    return Bytes(pdf.begin(), pdf.end());
}

TEST(RtlPages, TypesetHebrewAndArabicComeOutInLogicalOrder) {
    if (!std::filesystem::exists(kiln_test::kDejaVuSans)) GTEST_SKIP() << "DejaVu Sans missing";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Hebrew",
         {"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",
          "\u05D6\u05D4\u05D5 \u05DE\u05E9\u05E4\u05D8 \u05D0\u05E8\u05D5\u05DA "
          "\u05D9\u05D5\u05EA\u05E8 \u05D1\u05E2\u05D1\u05E8\u05D9\u05EA.",
          "\u05D1\u05E9\u05E0\u05EA 1948 \u05E7\u05DE\u05D4 \u05D4\u05DE\u05D3\u05D9\u05E0\u05D4"}},
        {"Arabic",
         {"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
          "\u0647\u0630\u0647 \u062C\u0645\u0644\u0629 \u0623\u0637\u0648\u0644 "
          "\u0628\u0627\u0644\u0644\u063A\u0629 \u0627\u0644\u0639\u0631\u0628\u064A\u0629."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<kiln_test::ShapedLine> in;
        for (size_t i = 0; i < c.lines.size(); ++i)
            in.push_back({c.lines[i], 700.0f - 30.0f * float(i)});
        const Bytes pdf = shaped(in);
        const std::vector<std::string> lines = page_lines(page_spans(pdf));
        EXPECT_EQ(lines, c.lines);
        if (kiln_test::have_tool("pdftotext"))
            EXPECT_EQ(word_bag(joined(lines)), word_bag(pdftotext(pdf)));
    }
}

TEST(RtlPages, PointedHebrewDrawnApartIsRebuilt) {
    if (!std::filesystem::exists(kiln_test::kDejaVuSans)) GTEST_SKIP() << "DejaVu Sans missing";
    // Genesis 1:1, pointed; the points drawn after the letters of each line.
    const std::vector<std::string> text = {
        "\u05D1\u05B0\u05BC\u05E8\u05B5\u05D0\u05E9\u05B4\u05C1\u05D9\u05EA "
        "\u05D1\u05B8\u05BC\u05E8\u05B8\u05D0 \u05D0\u05B1\u05DC\u05B9\u05D4\u05B4\u05D9\u05DD",
        "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD \u05E2\u05B7\u05DC\u05B0\u05DB\u05B6\u05DD",
    };
    std::vector<kiln_test::ShapedLine> in;
    for (size_t i = 0; i < text.size(); ++i)
        in.push_back({text[i], 700.0f - 30.0f * float(i), 14, true});
    const Bytes pdf = shaped(in);
    const std::vector<TextSpan> spans = page_spans(pdf);
    ASSERT_TRUE(pdf_kiln::layout::resegment_spans_by_chars(spans).has_value());
    EXPECT_EQ(page_lines(spans), text);
}

// Pairs of neighbouring words within lines: reading a line backwards breaks every one of them.
std::map<std::string, int> bigram_bag(const std::string& text) {
    std::map<std::string, int> bag;
    for (const std::string& line : pdf_kiln::util::split_lines_any_eol(text)) {
        const std::vector<std::string> words = folded_words(line);
        for (size_t i = 1; i < words.size(); ++i) ++bag[words[i - 1] + " " + words[i]];
    }
    return bag;
}

// The share of `ours` found in `theirs` and of `theirs` found in `ours`, as one F1 figure.
double bag_f1(const std::map<std::string, int>& ours, const std::map<std::string, int>& theirs) {
    size_t common = 0, a = 0, b = 0;
    for (const auto& [w, n] : ours) {
        a += size_t(n);
        const auto it = theirs.find(w);
        if (it != theirs.end()) common += size_t(std::min(n, it->second));
    }
    for (const auto& [w, n] : theirs) b += size_t(n);
    if (a + b == 0) return 1.0;
    return 2.0 * double(common) / double(a + b);
}

Bytes read_bytes(const std::filesystem::path& p) {
    const std::vector<uint8_t> v = kiln_test::read_file(p);
    return Bytes(v.begin(), v.end());
}

// Pages of Arabic books typeset by XeTeX and LuaTeX: the same words as pdftotext, and the
// same neighbours within lines, which a line read backwards would not have.
TEST(RtlPages, CorpusArabicPagesMatchPdftotext) {
    const auto corpus = kiln_test::sample_corpus_dir();
    if (!corpus) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "no pdftotext";
    struct Case {
        const char* file;
        int page; // 1-based
        double words, bigrams;
    };
    const Case cases[] = {
        {"arabic-book.pdf", 5, 0.9, 0.8},
        {"hvarabic.pdf", 3, 0.9, 0.8},
        {"arabluatex.pdf", 20, 0.9, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = *corpus / "pdf" / "texlive-lang-arabic" / c.file;
        if (!std::filesystem::exists(path)) continue;
        const Bytes pdf = read_bytes(path);
        const std::string ours = joined(page_lines(page_spans(pdf, uint32_t(c.page - 1))));
        const std::string theirs = pdftotext(pdf, c.page);
        EXPECT_GE(bag_f1(word_bag(ours), word_bag(theirs)), c.words) << ours;
        EXPECT_GE(bag_f1(bigram_bag(ours), bigram_bag(theirs)), c.bigrams) << ours;
    }
}

} // namespace
