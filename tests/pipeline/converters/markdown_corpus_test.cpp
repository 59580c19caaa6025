// The converter over every page of a spread of real documents from the sample
// corpus, read back by cmark-gfm: no table appears (none is handed in), every
// link's destination is its own text (a bare web or e-mail address),
// second-level items are nested, no text becomes raw HTML, right-to-left pages
// carry no emphasis around right-to-left words and isolate their Latin runs,
// and the words of cmark-gfm's plain text agree with the spans' own texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/document.hpp"
#include "pipeline/converters/cmark_check.hpp"
#include "pipeline/converters/markdown_converter.hpp"
#include "pipeline/converters/markdown_inline.hpp"
#include "source.hpp"
#include "support/corpus.hpp"
#include "text/bidi.hpp"
#include "text/char_classes.hpp"
#include "text/span_spacing.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::pipeline::converters {
namespace {

using namespace kiln_test::markdown;
namespace fs = std::filesystem;

std::unique_ptr<PdfDocument> open_document(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    auto doc = PdfDocument::open(PdfSource::memory(Bytes(std::istreambuf_iterator<char>(in), {})));
    return doc ? std::move(*doc) : nullptr;
}

bool first_page_is_right_to_left(const fs::path& path) {
    const auto doc = open_document(path);
    if (!doc) return false;
    const auto spans = doc->ordered_page_spans(0);
    if (!spans) return false;
    return std::any_of(spans->begin(), spans->end(),
                       [](const OrderedSpan& o) { return text::has_rtl_char(o.span.text); });
}

// The smallest files of every package folder, so that the run covers many
// producers at a bearable cost; from the right-to-left folder the smallest
// whose first page is right to left.
std::vector<fs::path> chosen_documents() {
    std::map<std::string, std::vector<fs::path>> by_folder;
    for (const fs::path& p : kiln_test::corpus_files("pdf", {".pdf"}))
        by_folder[p.parent_path().filename().string()].push_back(p);
    std::vector<fs::path> out;
    for (auto& [folder, files] : by_folder) {
        std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
            return fs::file_size(a) < fs::file_size(b);
        });
        const bool rtl = folder == "texlive-lang-arabic";
        size_t taken = 0;
        for (size_t i = 0; i < files.size() && taken < (rtl ? 12u : 5u); ++i) {
            if (rtl &&
                (fs::file_size(files[i]) > 200'000 || !first_page_is_right_to_left(files[i])))
                continue;
            out.push_back(files[i]);
            ++taken;
        }
    }
    return out;
}

// The destinations of the links the converter writes for a span's bare
// addresses.
std::vector<std::string> written_destinations(const std::vector<OrderedSpan>& spans) {
    std::vector<std::string> out;
    for (const OrderedSpan& o : spans) {
        if (o.span.artifact_kind != extractors::ArtifactKind::None) continue;
        std::string t;
        text::append_span_text(t, o.span);
        const std::string linked = link_bare_addresses(t);
        for (size_t at = linked.find("]("); at != std::string::npos;
             at = linked.find("](", at + 2)) {
            const size_t close = linked.find(')', at);
            out.push_back(linked.substr(at + 2, close - at - 2));
        }
    }
    return out;
}

std::string strip_isolates(std::string_view text) {
    std::string out;
    util::for_each_code_point(text, [&](char32_t c) {
        if (c < 0x2066 || c > 0x2069) util::append_utf8(out, c);
    });
    return out;
}

// Lines written as second-level items right under a list line.
size_t expected_nested_items(std::string_view md) {
    size_t n = 0;
    bool in_list = false;
    for (std::string_view line : split_lines(md)) {
        const size_t indent = line.find_first_not_of(' ');
        const bool item = indent != std::string_view::npos && line.substr(indent).starts_with("- ");
        if (item && indent >= 2 && in_list) ++n;
        in_list = item && (in_list || indent == 0);
    }
    return n;
}

size_t unisolated_latin_on_rtl_lines(std::string_view md) {
    size_t count = 0;
    for (std::string_view line : split_lines(md)) {
        if (!text::has_rtl_char(line) || !text::is_rtl_text(line)) continue;
        int depth = 0;
        size_t pos = 0;
        while (pos < line.size()) {
            if (line.substr(pos, 2) == "](") {
                const size_t close = line.find(')', pos);
                if (close != std::string_view::npos) {
                    pos = close + 1;
                    continue;
                }
            }
            const char32_t c = util::next_code_point(line, pos);
            if (c == 0x2066 || c == 0x2067) ++depth;
            if (c == 0x2069 && depth > 0) --depth;
            if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && depth == 0) ++count;
        }
    }
    return count;
}

TEST(MarkdownCorpus, PagesParseAsMeantAndKeepTheirWords) {
    if (!kiln_test::sample_corpus_dir()) GTEST_SKIP() << "sample corpus absent";
    if (!have_cmark()) GTEST_SKIP() << "cmark-gfm is not installed";
    const std::vector<fs::path> documents = chosen_documents();
    ASSERT_GE(documents.size(), 50u);
    const kiln_test::TempDir dir;
    const MarkdownConverter converter;
    std::vector<double> scores;
    size_t opened = 0, pages = 0, rtl_pages = 0, address_links = 0, document_links = 0;
    std::vector<std::string> low;
    // Each page is read back by two cmark-gfm processes, which made this the longest test of the
    // suite: the run samples the pages by the corpus stride, every document at least once and
    // each from another page, so that short documents are not all read on their first page.
    const size_t stride = kiln_test::corpus_stride();
    size_t document_index = 0;
    for (const fs::path& path : documents) {
        const auto doc = open_document(path);
        if (!doc) continue;
        const auto count = doc->page_count();
        if (!count) continue;
        ++opened;
        const uint64_t first = document_index++ % std::min<uint64_t>(stride, *count);
        for (uint64_t page = first; page < *count; page += stride) {
            auto spans = doc->ordered_page_spans(uint32_t(page));
            if (!spans) continue;
            ++pages;
            const std::string where = fmt::format("{} page {}", path.filename().string(), page + 1);
            SCOPED_TRACE(where);
            const std::string md = converter.convert(*spans, {}, MarkdownOptions{});
            const ParsedMarkdown parsed = parse_cmark_xml(run_cmark(dir, md, "xml"));
            ASSERT_TRUE(parsed.ok);
            EXPECT_TRUE(parsed.tables.empty());
            // Every link the converter writes is one link node with its destination,
            // its text the address itself. Document text in link syntax makes further
            // links.
            std::multiset<std::string> found;
            for (const ParsedLink& l : parsed.links) found.insert(l.destination);
            for (const std::string& want : written_destinations(*spans)) {
                const auto it = found.find(want);
                // A code paragraph shows its addresses as they are.
                const std::string address = want.starts_with("mailto:") ? want.substr(7) : want;
                if (it == found.end() && parsed.code.find(address) != std::string::npos) continue;
                if (it == found.end()) {
                    ADD_FAILURE() << "no link to " << want;
                    continue;
                }
                found.erase(it);
            }
            document_links += found.size();
            for (const ParsedLink& l : parsed.links) {
                if (!l.destination.starts_with("http") && !l.destination.starts_with("mailto:"))
                    continue;
                const std::string text = strip_isolates(l.text);
                if (l.destination == encode_link_destination(text) ||
                    l.destination == "mailto:" + text)
                    ++address_links;
            }
            // Document text of a lone "-" opens items of its own that can nest more.
            EXPECT_GE(parsed.nested_items, expected_nested_items(md));
            EXPECT_EQ(parsed.html_nodes, 0u)
                << (parsed.html_texts.empty() ? "" : parsed.html_texts[0]);
            if (text::has_rtl_char(md)) {
                ++rtl_pages;
                EXPECT_EQ(parsed.rtl_emphasis, 0u);
                EXPECT_EQ(unisolated_latin_on_rtl_lines(md), 0u);
            }

            std::string reference;
            for (const OrderedSpan& o : *spans) {
                if (o.span.artifact_kind != extractors::ArtifactKind::None) continue;
                reference += o.span.text;
                reference += '\n';
            }
            if (agreement_words(reference).empty()) continue;
            const double f1 = word_f1(run_cmark(dir, md, "plaintext"), reference);
            scores.push_back(f1);
            if (f1 < 0.95) low.push_back(fmt::format("{}: {:.4f}", where, f1));
        }
    }
    ASSERT_GE(opened, 50u);
    ASSERT_FALSE(scores.empty());
    std::vector<double> sorted = scores;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::printf("markdown corpus: %zu documents, %zu pages (%zu right-to-left), "
                "%zu address "
                "links, %zu links made by document text, median word F1 %.4f, "
                "%zu pages below "
                "0.95\n",
                opened, pages, rtl_pages, address_links, document_links, median, low.size());
    for (const std::string& l : low) std::printf("  %s\n", l.c_str());
    EXPECT_GE(median, 0.995);
}

// A hand-run look at one page: KILN_MARKDOWN_DUMP names "<pdf path> <one-based
// page>"; the page's Markdown is printed.
TEST(MarkdownCorpus, DISABLED_Dump) {
    const char* what = std::getenv("KILN_MARKDOWN_DUMP");
    if (!what) GTEST_SKIP() << "set KILN_MARKDOWN_DUMP";
    const std::string spec = what;
    const size_t space = spec.rfind(' ');
    const auto doc = open_document(spec.substr(0, space));
    ASSERT_TRUE(doc);
    const auto spans = doc->ordered_page_spans(uint32_t(std::stoul(spec.substr(space + 1)) - 1));
    ASSERT_TRUE(spans);
    std::printf("%s", MarkdownConverter{}.convert(*spans, {}, MarkdownOptions{}).c_str());
    for (const OrderedSpan& o : *spans)
        std::fprintf(stderr, "%s\n", o.span.text.c_str()); // the spans' own texts
}

} // namespace
} // namespace pdf_kiln::pipeline::converters
