// Running headers and footers of a real manual: with the option set, the lines that pdftotext
// shows at the top or the foot of at least 60% of the pages (digits ignored) are gone from the
// Markdown, and every other line stays. Skips when the sample corpus or pdftotext is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "pipeline/converters/cmark_check.hpp"
#include "source.hpp"
#include "support/corpus.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"
#include "text/char_classes.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln {
namespace {

// A line as the header test compares it: Markdown marks and digits removed, white space runs
// made one space, lower case.
std::string line_key(std::string_view line) {
    std::string kept;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            kept.push_back(line[++i]);
            continue;
        }
        if ((c >= '0' && c <= '9') || c == '#' || c == '*' || c == '_' || c == '|' || c == '`')
            continue;
        kept.push_back(c);
    }
    std::string out;
    for (const std::string_view w : util::split_unicode_whitespace(kept)) {
        if (w.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out += w;
    }
    return text::to_lower_full(out);
}

TEST(PageMarkdownCorpus, RepeatedHeadersOfAManualAreStripped) {
    const auto corpus = kiln_test::sample_corpus_dir();
    if (!corpus) GTEST_SKIP() << "sample corpus absent";
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    const std::filesystem::path pdf = *corpus / "pdf/erlang-doc/eunit-2.8.1.pdf";
    if (!std::filesystem::exists(pdf)) GTEST_SKIP() << pdf << " absent";

    // pdftotext's first and last line of each page.
    const std::string text = kiln_test::run_command("pdftotext -enc UTF-8 " +
                                                    kiln_test::shell_quote(pdf.string()) + " -")
                                 .output;
    std::vector<std::string> pages;
    for (size_t start = 0; start < text.size();) {
        const size_t ff = text.find('\f', start);
        pages.push_back(
            text.substr(start, ff == std::string::npos ? std::string::npos : ff - start));
        if (ff == std::string::npos) break;
        start = ff + 1;
    }
    std::map<std::string, size_t> counts;
    for (const std::string& page : pages) {
        std::vector<std::string> lines;
        for (const auto l : kiln_test::markdown::split_lines(page))
            if (!util::trim_unicode(l).empty()) lines.emplace_back(l);
        if (lines.empty()) continue;
        std::set<std::string> ends{line_key(lines.front()), line_key(lines.back())};
        for (const std::string& k : ends)
            if (k.size() > 3) ++counts[k];
    }
    auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(pdf)));
    ASSERT_TRUE(doc);
    const uint64_t n = *(*doc)->page_count();
    std::set<std::string> repeated;
    for (const auto& [key, count] : counts)
        if (float(count) >= 0.6f * float(n)) repeated.insert(key);
    ASSERT_FALSE(repeated.empty()) << "the manual has running heads";

    ConversionOptions strip;
    strip.strip_repeated_headers = true;
    size_t body_lines = 0;
    for (uint64_t i = 0; i < n; ++i) {
        auto plain = (*doc)->to_markdown(i, {});
        auto stripped = (*doc)->to_markdown(i, strip);
        ASSERT_TRUE(plain && stripped) << i;
        // Every word of the body stays; where a line breaks is the reading order's business,
        // which the stripping may change.
        std::multiset<std::string> left;
        for (const auto l : kiln_test::markdown::split_lines(*stripped)) {
            const std::string k = line_key(l);
            EXPECT_FALSE(repeated.contains(k)) << "page " << i + 1 << ": " << l;
            for (const std::string& w : kiln_test::alphanumeric_words(k)) left.insert(w);
        }
        for (const auto l : kiln_test::markdown::split_lines(*plain)) {
            const std::string k = line_key(l);
            if (k.empty() || repeated.contains(k)) continue;
            // A body line may have lost a running head that shared its line.
            bool with_head = false;
            for (const std::string& r : repeated)
                if (k.find(r) != std::string::npos) with_head = true;
            if (with_head) continue;
            for (const std::string& w : kiln_test::alphanumeric_words(k)) {
                const auto at = left.find(w);
                EXPECT_TRUE(at != left.end()) << "page " << i + 1 << " lost \"" << w << "\" of: " << l;
                if (at != left.end()) left.erase(at);
            }
            ++body_lines;
        }
    }
    EXPECT_GT(body_lines, 100u);
}

} // namespace
} // namespace pdf_kiln
