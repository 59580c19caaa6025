// Hebrew and Arabic pages end to end: pages typeset with DejaVu Sans (shaped by HarfBuzz, runs
// laid out by ICU's bidi, glyphs drawn in visual order) go through the extractor, the line
// rebuild and the right-to-left reordering; every line must read in logical order, the text ICU
// laid out, and the words must be those pdftotext finds on the same page.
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

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "layout/reading_position.hpp"
#include "layout/rtl_lines.hpp"
#include "layout/rtl_resegment.hpp"
#include "source.hpp"
#include "support/page_spans.hpp"
#include "support/shaped_page.hpp"
#include "support/tools.hpp"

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
std::vector<std::string> folded_words(const std::string& text, bool keep_marks = true) {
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
        if (u_charType(c) == U_NON_SPACING_MARK) {
            if (keep_marks) word.append(c);
        } else if (u_isalnum(c)) {
            word.append(c);
        } else {
            flush();
        }
    }
    flush();
    return words;
}

std::string nfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    icu::Normalizer2::getNFCInstance(status)
        ->normalize(icu::UnicodeString::fromUTF8(text), status)
        .toUTF8String(out);
    return out;
}

std::map<std::string, int> word_bag(const std::string& text, bool keep_marks = true) {
    std::map<std::string, int> bag;
    for (const std::string& w : folded_words(text, keep_marks)) ++bag[w];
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
        if (kiln_test::have_tool("pdftotext")) {
            EXPECT_EQ(word_bag(joined(lines)), word_bag(pdftotext(pdf)));
        }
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
    // Two points on one letter (a hiriq and a shin dot) may come in either order; canonical
    // equivalence is what counts.
    const std::vector<std::string> lines = page_lines(spans);
    ASSERT_EQ(lines.size(), text.size());
    for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(nfc(lines[i]), nfc(text[i])) << i;
    // No comparison with pdftotext here: it breaks pointed words apart at their points (drawn
    // apart or in place), so the text ICU laid out is the reference.
}

// The plain text of the page, as `extract` gives it.
std::string plain_text(const Bytes& pdf) {
    auto doc = PdfDocument::open(PdfSource::memory(pdf));
    EXPECT_TRUE(doc);
    if (!doc) return {};
    auto text = (*doc)->page_plain_text(0, pdf_kiln::ConversionOptions{});
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

std::vector<std::string> nonblank_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line =
            pdf_kiln::util::trim_unicode(std::string_view(text).substr(start, end - start));
        if (!line.empty()) out.emplace_back(line);
        start = end + 1;
    }
    return out;
}

TEST(RtlPages, PlainTextReadsEachLineInLogicalOrder) {
    if (!std::filesystem::exists(kiln_test::kDejaVuSans)) GTEST_SKIP() << "DejaVu Sans missing";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool marks_apart = false;
        bool leftward = false;
        bool glyph_by_glyph = false;
    };
    const std::vector<std::string> arabic = {
        "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
        "\u0647\u0630\u0647 \u062C\u0645\u0644\u0629 \u0623\u0637\u0648\u0644 "
        "\u0628\u0627\u0644\u0644\u063A\u0629 \u0627\u0644\u0639\u0631\u0628\u064A\u0629."};
    const Case cases[] = {
        {"Hebrew with a number",
         {"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",
          "\u05D1\u05E9\u05E0\u05EA 1948 \u05E7\u05DE\u05D4 \u05D4\u05DE\u05D3\u05D9\u05E0\u05D4"}},
        {"Arabic with a Latin name",
         {"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
          "\u0647\u0630\u0627 \u0627\u0644\u0645\u0633\u062A\u0646\u062F "
          "\u0628\u0648\u0627\u0633\u0637\u0629 "
          "XeLaTeX \u0623\u064A\u0636\u0627."}},
        {"pointed Hebrew drawn apart",
         {"\u05D1\u05B0\u05BC\u05E8\u05B5\u05D0\u05E9\u05B4\u05C1\u05D9\u05EA "
          "\u05D1\u05B8\u05BC\u05E8\u05B8\u05D0",
          "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD \u05E2\u05B7\u05DC\u05B0\u05DB\u05B6\u05DD"},
         true},
        {"pointed Hebrew drawn apart with a Latin word and a number",
         {"\u05D1\u05B0\u05BC\u05E8\u05B5\u05D0\u05E9\u05B4\u05C1\u05D9\u05EA "
          "hello A4 \u05D1\u05B8\u05BC\u05E8\u05B8\u05D0 1948"},
         true},
        // Every glyph placed on its own, marks raised and lowered, no space glyphs: the word
        // gaps are only where the letters stand apart (XeTeX with mark positioning).
        {"pointed Arabic glyph by glyph",
         {"\u0641\u0650\u0649 \u0642\u064F\u0644\u064F\u0648\u0628\u0650\u0647\u0650"
          "\u0645 \u0645\u064E\u0651\u0631\u064E\u0636\u064C",
          "\u0648\u064E\u0644\u064E\u0647\u064F\u0645\u0652 PDF "
          "\u0639\u064E\u0630\u064E\u0627\u0628\u064C 12"},
         false,
         false,
         true},
        // Drawn leftward in reading order, word gaps only wider offsets (LuaTeX, ArabTeX).
        {"Arabic drawn leftward", arabic, false, true},
        {"Hebrew with a number drawn leftward",
         {"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",
          "\u05D1\u05E9\u05E0\u05EA 1948 \u05E7\u05DE\u05D4 \u05D4\u05DE\u05D3\u05D9\u05E0\u05D4"},
         false,
         true},
        {"Arabic with a Latin name drawn leftward",
         {"\u0647\u0630\u0627 \u0627\u0644\u0645\u0633\u062A\u0646\u062F "
          "\u0628\u0648\u0627\u0633\u0637\u0629 "
          "LuaLaTeX \u0623\u064A\u0636\u0627."},
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftward lines go one to a page: each word is a span of its own there, and on a page of
        // two lines the stretch that only the longer line covers reads as a column of its own.
        std::vector<std::vector<std::string>> pages;
        if (c.leftward)
            for (const std::string& l : c.lines) pages.push_back({l});
        else
            pages.push_back(c.lines);
        for (const std::vector<std::string>& page : pages) {
            std::vector<kiln_test::ShapedLine> in;
            for (size_t i = 0; i < page.size(); ++i)
                in.push_back({page[i], 700.0f - 30.0f * float(i), 14, c.marks_apart, c.leftward,
                              c.glyph_by_glyph});
            const Bytes pdf = shaped(in);
            const std::vector<std::string> lines = nonblank_lines(plain_text(pdf));
            ASSERT_EQ(lines.size(), page.size()) << joined(lines);
            for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(nfc(lines[i]), nfc(page[i])) << i;
            if (!c.marks_apart && !c.glyph_by_glyph && kiln_test::have_tool("pdftotext")) {
                EXPECT_EQ(word_bag(joined(lines)), word_bag(pdftotext(pdf)));
            }
        }
    }
}

// Justified Arabic set without space glyphs (XeTeX): each word gap only a TJ offset. A gap of a
// little over a tenth of the size parts the words, as pdftotext finds; one of 0.07 em leaves them
// joined (for pdftotext too), and a line whose rest is a TJ of its own, placed where the first
// one ended (inside the fourth word drawn, after three such gaps), reads on without a break.
TEST(RtlPages, JustifiedWithoutSpaceGlyphsKeepsItsWordGaps) {
    if (!std::filesystem::exists(kiln_test::kDejaVuSans)) GTEST_SKIP() << "DejaVu Sans missing";
    const std::string line = "\u0647\u0630\u0647 \u062C\u0645\u0644\u0629 \u0623\u0637\u0648\u0644 "
                             "\u0628\u0627\u0644\u0644\u063A\u0629 "
                             "\u0627\u0644\u0639\u0631\u0628\u064A\u0629";
    std::string glued = line;
    std::erase(glued, ' ');
    struct Case {
        const char* name;
        float gap;
        size_t second_tj_from;
        std::string expected;
    };
    const Case cases[] = {
        {"gaps of 0.105 em", 105, 0, line},
        {"gaps of 0.105 em, two arrays", 105, 9, line},
        {"gap of 0.105 em between two arrays", 105, 7, line},
        {"gaps of 0.07 em, two arrays", 70, 19, glued},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kiln_test::ShapedLine in{line, 700};
        in.word_gap = c.gap;
        in.second_tj_from = c.second_tj_from;
        const Bytes pdf = shaped({in});
        const std::vector<std::string> lines = nonblank_lines(plain_text(pdf));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(nfc(lines[0]), nfc(c.expected));
        if (kiln_test::have_tool("pdftotext")) {
            EXPECT_EQ(word_bag(lines[0]), word_bag(pdftotext(pdf)));
        }
    }
}

} // namespace
