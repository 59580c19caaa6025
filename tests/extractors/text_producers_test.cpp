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

#include "content/streaming.hpp"
#include "document/document.hpp"
#include "document/source.hpp"
#include "extractors/text.hpp"
#include "fonts/font_dict.hpp"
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

Object resolved(const PdfDocument& doc, const Object& o) {
    if (const auto r = o.as_reference()) {
        auto loaded = doc.load_object(*r);
        return loaded ? std::move(*loaded) : Object();
    }
    return o;
}

// The spans of page 1, in content order.
std::vector<TextSpan> page_spans(const std::string& path) {
    auto doc = PdfDocument::open(PdfSource::memory(read_all(path)));
    EXPECT_TRUE(doc) << path;
    if (!doc) return {};
    const PdfDocument& d = **doc;
    auto page = d.get_page(0);
    EXPECT_TRUE(page);
    if (!page || !page->as_dict()) return {};
    const Dictionary& pd = *page->as_dict();

    TextExtractor ex;
    ex.document = &d;
    if (const Object* r = pd.get("Resources")) {
        ex.resources = *r;
        const Object res = resolved(d, *r);
        if (const Dictionary* rd = res.as_dict(); rd && rd->get("Font")) {
            const Object fonts = resolved(d, *rd->get("Font"));
            for (const auto& [name, value] : fonts.as_dict() ? *fonts.as_dict() : Dictionary()) {
                auto font = fonts::FontInfo::from_dict(resolved(d, value), d);
                EXPECT_TRUE(font) << name;
                if (font) ex.add_font(name, std::move(*font));
            }
        }
    }
    Bytes content;
    const auto add_stream = [&](const Object& ref) {
        const std::optional<ObjectRef> r = ref.as_reference();
        const Object s = resolved(d, ref);
        auto data = d.decode_stream(s, r ? r->id : 0, r ? r->gen : 0);
        EXPECT_TRUE(data);
        if (data) content.insert(content.end(), data->begin(), data->end());
        content.push_back('\n');
    };
    if (const Object* c = pd.get("Contents")) {
        const Object contents = resolved(d, *c);
        if (const Array* a = contents.as_array())
            for (const Object& e : *a) add_stream(e);
        else
            add_stream(*c);
    }
    EXPECT_TRUE(content::parse_content_streaming(
        content, [&](content::Operator op) { return ex.execute_operator(std::move(op)); }));
    EXPECT_TRUE(ex.flush_tj_span_buffer());
    return std::move(ex.spans);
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
