// Tagged documents: parsing the structure tree, one walk over it for every page's order, and the
// structure-order text of every page, on generated documents of 50 and 200 pages with 40
// paragraphs each (one structure element and one marked-content sequence per paragraph). The
// per-page cost should stay flat as the document grows: the tree is walked once, not per page.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "document/document.hpp"
#include "extractors/text_span.hpp"
#include "structure/actual_text.hpp"
#include "structure/parser.hpp"
#include "support/pdf_builder.hpp"

namespace {

using namespace pdf_kiln;

constexpr uint32_t kParagraphs = 40;

// Objects: 1 catalog, 2 pages, 3 font, 4 structure root, 5 document element; page i is
// object 10 + 2i with content 11 + 2i; paragraph elements follow.
std::vector<uint8_t> tagged_document(uint32_t pages) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 4 0 R "
                "/MarkInfo << /Marked true >> >>");
    std::string kids;
    for (uint32_t p = 0; p < pages; ++p) kids += fmt::format("{} 0 R ", 10 + 2 * p);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                "/Encoding /WinAnsiEncoding >>");
    b.object(4, "<< /Type /StructTreeRoot /K 5 0 R >>");
    const uint32_t first_element = 10 + 2 * pages;
    std::string doc_kids;
    uint32_t element = first_element;
    for (uint32_t p = 0; p < pages; ++p) {
        std::string content;
        // Drawn bottom to top, read top to bottom by the structure.
        for (uint32_t i = 0; i < kParagraphs; ++i) {
            const uint32_t mcid = kParagraphs - 1 - i;
            content += fmt::format("/P << /MCID {} >> BDC BT /F1 10 Tf 72 {} Td (Paragraph {} of "
                                   "page {} with a few words of text) Tj ET EMC\n",
                                   mcid, 60 + 17 * i, mcid, p);
        }
        b.object(10 + 2 * p, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                         "/Contents {} 0 R /Resources << /Font << /F1 3 0 R >> "
                                         ">> /StructParents {} >>",
                                         11 + 2 * p, p));
        b.stream(11 + 2 * p, "", content);
        for (uint32_t m = 0; m < kParagraphs; ++m) {
            b.object(element, fmt::format("<< /Type /StructElem /S /P /P 5 0 R /Pg {} 0 R /K {} >>",
                                          10 + 2 * p, m));
            doc_kids += fmt::format("{} 0 R ", element++);
        }
    }
    b.object(5, fmt::format("<< /Type /StructElem /S /Document /P 4 0 R /K [{}] >>", doc_kids));
    b.finish_classic();
    return b.data();
}

void BM_ParseStructureTree(benchmark::State& state) {
    const auto bytes = tagged_document(uint32_t(state.range(0)));
    for (auto _ : state) {
        auto doc = PdfDocument::open(PdfSource::memory(bytes));
        auto tree = structure::parse_structure_tree(**doc);
        benchmark::DoNotOptimize(tree);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * kParagraphs);
}
BENCHMARK(BM_ParseStructureTree)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_StructureOrderTextPerPage(benchmark::State& state) {
    const uint32_t pages = uint32_t(state.range(0));
    const auto bytes = tagged_document(pages);
    auto doc = std::move(*PdfDocument::open(PdfSource::memory(bytes)));
    const auto tree = doc->trusted_structure_tree();
    std::vector<std::vector<extractors::TextSpan>> spans;
    for (uint32_t p = 0; p < pages; ++p) spans.push_back(*doc->extract_spans_cached(p));
    doc->page_structure_order(*tree, 0);
    uint32_t p = 0;
    for (auto _ : state) {
        std::string text = doc->extract_structure_order_text(p, spans[p]);
        benchmark::DoNotOptimize(text);
        p = (p + 1) % pages;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StructureOrderTextPerPage)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace
