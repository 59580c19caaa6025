// page_text_elements: the page's spans as text elements under a "Document" node with their
// enclosing box; the default box for a page without text; the range check; and corpus pages whose
// children hold the words pdftotext reads (KILN_PAGE_ELEMENTS_DUMP=DIR writes both texts there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "compliance/page_text_elements.hpp"
#include "document/document.hpp"
#include "extractors/text_span.hpp"
#include "log.hpp"
#include "support/corpus.hpp"
#include "support/page_fixture.hpp"
#include "support/print.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"

namespace pdf_kiln::compliance {
namespace {

const writer::StructureNode& node_of(const writer::ContentElement& e) {
    return std::get<writer::StructureNode>(e.value);
}

TEST(PageTextElements, SpansUnderADocumentNodeWithTheirBox) {
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const std::string res = fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
    d.page("BT /F1 12 Tf 72 700 Td (First line) Tj 0 -100 Td (Second) Tj ET", res);
    d.page("0 0 10 10 re f", res);
    auto doc = d.open();
    ASSERT_TRUE(doc);

    auto spans = doc->extract_spans_cached(0);
    ASSERT_TRUE(spans);
    auto got = page_text_elements(*doc, 0);
    ASSERT_TRUE(got) << got.error();
    const writer::StructureNode& node = node_of(*got);
    EXPECT_EQ(node.struct_type, "Document");
    EXPECT_FALSE(node.alt_text);
    ASSERT_EQ(node.children.size(), spans->size());
    float min_x = 1e9, min_y = 1e9, max_x = -1e9, max_y = -1e9;
    for (size_t i = 0; i < spans->size(); ++i) {
        const auto& t = std::get<writer::TextContent>(node.children[i].value);
        const auto& s = (*spans)[i];
        EXPECT_EQ(t.text, s.text);
        EXPECT_EQ(t.font_name, s.font_name);
        EXPECT_EQ(t.x, s.x);
        EXPECT_EQ(t.y, s.y);
        EXPECT_EQ(t.width, s.width);
        EXPECT_EQ(t.height, s.height);
        min_x = std::min(min_x, s.x), min_y = std::min(min_y, s.y);
        max_x = std::max(max_x, s.x + s.width), max_y = std::max(max_y, s.y + s.height);
    }
    ASSERT_TRUE(node.bbox);
    EXPECT_EQ(*node.bbox, (std::array<float, 4>{min_x, min_y, max_x - min_x, max_y - min_y}));

    // A page without text: no children and the default box, whatever the page's size.
    auto empty = page_text_elements(*doc, 1);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(node_of(*empty).children.empty());
    EXPECT_EQ(node_of(*empty).bbox, (std::array<float, 4>{0, 0, 595, 842}));

    // The last index succeeds; the count itself is out of range.
    auto past = page_text_elements(*doc, 2);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(),
              "Invalid PDF: Page index 2 out of range (document has 2 pages)");
}

TEST(PageTextElements, OneSpanGivesItsOwnBox) {
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page("BT /F1 10 Tf 10 20 Td (x) Tj ET", fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto got = page_text_elements(*doc, 0);
    ASSERT_TRUE(got) << got.error();
    const auto& node = node_of(*got);
    ASSERT_EQ(node.children.size(), 1u);
    const auto& t = std::get<writer::TextContent>(node.children[0].value);
    EXPECT_EQ(*node.bbox, (std::array<float, 4>{t.x, t.y, t.width, t.height}));
    EXPECT_EQ(t.x, 10.0f);
    EXPECT_EQ(t.y, 20.0f);
}

// The children's texts in order, a line break where the next child sits on another line and a
// blank where a gap separates it from the previous one, so that words split over two spans stay
// whole.
std::string children_text(const writer::StructureNode& node) {
    std::string out;
    const writer::TextContent* prev = nullptr;
    for (const writer::ContentElement& child : node.children) {
        const auto& t = std::get<writer::TextContent>(child.value);
        if (prev) {
            const float size = std::max({t.font_size, prev->font_size, 1.0f});
            if (std::fabs(t.y - prev->y) > 0.5f * size)
                out += '\n';
            else if (t.x - (prev->x + prev->width) > 0.2f * t.font_size)
                out += ' ';
        }
        out += t.text;
        prev = &t;
    }
    return out;
}

// The middle page of twenty documents from the corpus's folders: the children are the page's
// spans, and their words are the words pdftotext reads on that page.
TEST(PageTextElements, CorpusPagesHoldTheWordsOfPdftotext) {
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "no sample corpus";
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    log::set_max_level(log::Level::Error);
    const char* const documents[] = {
        "cups-filters/classified.pdf",
        "debian-handbook/autobuilder.pdf",
        "erlang-doc/asn1-5.0.21.pdf",
        "fop-doc/cid-fonts.pdf",
        "golang-github-jung-kurt-gofpdf-dev/Fpdf_AddFont.pdf",
        "graphviz-doc/Agraph.pdf",
        "installation-guide-amd64/install.ca.pdf",
        "python-reportlab-doc/reportlab-userguide.pdf",
        "texlive-lang-arabic/AlkalamiSample.pdf",
        "texlive-lang-korean/allowbreak-dhucs.pdf",
        "texlive-latex-base-doc/afterpage.pdf",
        "texlive-metapost-doc/BezierApprox.pdf",
        "cups-filters/standard.pdf",
        "debian-handbook/package-lifecycle.pdf",
        "erlang-doc/edoc-1.2.pdf",
        "golang-github-jung-kurt-gofpdf-dev/Fpdf_CellFormat_align.pdf",
        "graphviz-doc/diffimg.1.pdf",
        "installation-guide-amd64/install.id.pdf",
        "texlive-lang-arabic/arabluatex.pdf",
        "texlive-lang-korean/nanum-sampler.pdf",
    };
    size_t pages = 0;
    std::vector<double> scores;
    for (const char* name : documents) {
        const auto path = *dir / "pdf" / name;
        if (!std::filesystem::exists(path)) continue;
        auto bytes = kiln_test::read_file(path);
        auto doc = PdfDocument::open(PdfSource::memory(Bytes(bytes.begin(), bytes.end())));
        ASSERT_TRUE(doc) << name;
        const auto count = (*doc)->page_count();
        ASSERT_TRUE(count) << name;
        const uint64_t page = *count / 2;
        auto got = page_text_elements(**doc, page);
        ASSERT_TRUE(got) << name << ": " << got.error();
        const std::string ours = children_text(node_of(*got));
        const std::string theirs =
            kiln_test::run_command(fmt::format("pdftotext -f {} -l {} {} -", page + 1, page + 1,
                                               kiln_test::shell_quote(path.string())))
                .output;
        // The children are the page's spans, whole and in order.
        auto spans = (*doc)->extract_spans_cached(page);
        ASSERT_TRUE(spans) << name;
        const auto& children = node_of(*got).children;
        ASSERT_EQ(children.size(), spans->size()) << name;
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(std::get<writer::TextContent>(children[i].value).text, (*spans)[i].text)
                << name << " child " << i;
        const double f1 = kiln_test::word_f1(ours, theirs);
        std::cout << fmt::format("{} page {}: word F1 {:.4f}\n", name, page + 1, f1);
        scores.push_back(f1);
        if (const char* out = std::getenv("KILN_PAGE_ELEMENTS_DUMP"); out && *out) {
            const std::string stem = fmt::format("{}/{:02}", out, pages);
            kiln_test::write_file(stem + ".ours.txt", ours);
            kiln_test::write_file(stem + ".pdftotext.txt", theirs);
        }
        ++pages;
    }
    // The span extraction's own shortfalls (words joined or split on Arabic and Korean pages,
    // diagram labels) show on single pages, so the floor is on the median page.
    if (scores.empty()) GTEST_SKIP() << "none of the documents is in the corpus";
    std::sort(scores.begin(), scores.end());
    const double median = (scores[(scores.size() - 1) / 2] + scores[scores.size() / 2]) / 2;
    std::cout << fmt::format("pages {}: median word F1 {:.4f}, lowest {:.4f}\n", scores.size(),
                             median, scores.front());
    EXPECT_GE(median, 0.98);
}

} // namespace
} // namespace pdf_kiln::compliance
