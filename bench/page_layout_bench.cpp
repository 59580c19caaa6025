// The laid-out spans of a long document through extract_spans_cached, beside the raw page
// extraction of the same pages. The document is a 2,000-page manual written here (running
// header with the page number, a lone page number in the footer, forty body lines), or
// $KILN_LAYOUT_BENCH_PDF.
//   BM_LaidOutFirstPage   open from memory and lay out page 1 alone: the running-header
//                         statistics are taken on this first request.
//   BM_LaidOutAllPages    open and lay out every page.
//   BM_LaidOutAllPagesTwoRuns  the same post-pass, but each page's characters taken from a
//                         second, character-mode run (extract_spans, then the post-pass
//                         extracting the characters itself): what sharing one run saves.
//   BM_RawSpansAllPages   open and extract the raw spans of every page (extract_spans), the
//                         page extraction figure on the same document.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_pdf.hpp"
#include "document/document.hpp"
#include "document/page_layout.hpp"
#include "extractors/text.hpp"
#include "log.hpp"
#include "source.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;

constexpr uint32_t kManualPages = 2000;

Bytes manual() {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(3,
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string kids;
    for (uint32_t p = 0; p < kManualPages; ++p) {
        const uint32_t page = 4 + 2 * p, content = page + 1;
        std::string text =
            fmt::format("BT /F1 9 Tf 72 760 Td (Korvel Engine Manual, chapter {}) Tj ET "
                        "BT /F1 10 Tf 300 30 Td ({}) Tj ET ",
                        p / 40 + 1, p + 1);
        for (int l = 0; l < 40; ++l)
            text += fmt::format("BT /F1 11 Tf 72 {} Td (Line {} of page {}: the engine lays out "
                                "spans, orders them and marks the furniture.) Tj ET ",
                                700 - 14 * l, l + 1, p + 1);
        b.flate_stream(content, "", text);
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                   "/Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                                   content));
        kids += fmt::format("{} 0 R ", page);
    }
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kManualPages));
    b.finish_classic();
    return b.data();
}

const Bytes& document_bytes() {
    static const Bytes bytes = kiln_bench::named_pdf_or("KILN_LAYOUT_BENCH_PDF", manual);
    return bytes;
}

std::unique_ptr<PdfDocument> open_document() {
    return kiln_bench::open_pdf(document_bytes());
}

void BM_LaidOutFirstPage(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    (void)document_bytes();
    for (auto _ : state) {
        auto doc = open_document();
        if (!doc) return state.SkipWithError("the document does not open");
        auto spans = doc->extract_spans_cached(0);
        benchmark::DoNotOptimize(spans);
    }
}
BENCHMARK(BM_LaidOutFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LaidOutAllPages(benchmark::State& state) {
    kiln_bench::read_all_pages(state, document_bytes(), [](const PdfDocument& doc, uint64_t i) {
        return doc.extract_spans_cached(i);
    });
}
BENCHMARK(BM_LaidOutAllPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_LaidOutAllPagesTwoRuns(benchmark::State& state) {
    kiln_bench::read_all_pages(state, document_bytes(), [](const PdfDocument& doc, uint64_t i) {
        auto raw = doc.extract_spans(i, extractors::TextExtractionConfig{}, {}, {});
        return raw ? lay_out_page_spans(doc, i, std::move(*raw), nullptr) : raw;
    });
}
BENCHMARK(BM_LaidOutAllPagesTwoRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_RawSpansAllPages(benchmark::State& state) {
    kiln_bench::read_all_pages(state, document_bytes(), [](const PdfDocument& doc, uint64_t i) {
        return doc.extract_spans(i, extractors::TextExtractionConfig{}, {}, {});
    });
}
BENCHMARK(BM_RawSpansAllPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
