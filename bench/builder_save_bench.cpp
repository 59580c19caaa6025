// Saving a builder document: every page with a paragraph, a running header and footer with the
// page fields, and a small table, composed into writer pages and written into memory (what
// `builderSave` does after replaying the page operations). Run at 500 and 1,000 pages: the cost
// per page should stay flat.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "writer/builder_composition.hpp"
#include "writer/streaming_table.hpp"

namespace {

using namespace pdf_kiln::writer;

DocumentBuilder document(size_t pages) {
    DocumentBuilder doc;
    doc.title = "Ledger";
    HeaderFooterSettings hf;
    HeaderFooterBand header;
    header.parts[1] = HeaderFooterPart{"Page {page} of {pages}", std::nullopt, 1};
    HeaderFooterBand footer;
    footer.parts[2] = HeaderFooterPart{"{title} {date}", std::nullopt, 2};
    hf.header = header;
    hf.footer = footer;
    doc.header_footer = hf;
    PageBuilder pb = start_layout_page(std::move(doc), PageSize{});
    for (size_t p = 0; p < pages; ++p) {
        if (p > 0) pb.new_page_same_size();
        pb.paragraph(fmt::format("Entries of page {}: the harbour ledger lists every cargo that "
                                 "came ashore, its weight and the ship that brought it.",
                                 p + 1));
        StreamingTableConfig config;
        config.columns = {{"Entry", 120, 0}, {"Vessel", 160, 0}, {"Tonnage", 100, 0}};
        auto table = StreamingTable::begin(std::move(pb), std::move(config));
        for (int r = 0; r < 10; ++r)
            (void)table.push_row({{fmt::format("row{}", r), 1}, {"Maria", 1}, {"1200", 1}});
        pb = std::move(table).finish();
    }
    return std::move(pb).done();
}

void BM_BuilderSave(benchmark::State& state) {
    const auto pages = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        DocumentBuilder doc = document(pages);
        state.ResumeTiming();
        auto bytes = compose_and_write_pdf_bytes(std::move(doc));
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["ms_per_page"] =
        benchmark::Counter(double(pages) / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuilderSave)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
