// Saving a builder document: every page with a paragraph, a running header and footer with the
// page fields, and a small table, composed into writer pages and written (what `builderSave`
// does after replaying the page operations). Run at 500 and 1,000 pages: the cost per page
// should stay flat.
//   BM_BuilderSave         in process: composition and writing into memory
//   BM_BuilderSaveProcess  whole process, processor time (user + system) of a child run of this
//                          program that lays the pages out, composes them and writes the file;
//                          the builder operations have no header, footer or table, so `kiln`
//                          cannot send this document
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "child_cpu.hpp"
#include "support/tools.hpp"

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

// The child run: "PAGES:PATH" in this variable registers one benchmark that saves the document
// of PAGES pages into PATH once.
constexpr const char* kChildVariable = "KILN_BUILDER_SAVE_CHILD";

[[maybe_unused]] const bool child_registered = [] {
    const char* spec = std::getenv(kChildVariable);
    if (!spec) return false;
    const std::string s(spec);
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    const size_t pages = std::stoul(s.substr(0, colon));
    const std::string path = s.substr(colon + 1);
    benchmark::RegisterBenchmark("BuilderSaveChild", [pages, path](benchmark::State& state) {
        for (auto _ : state) {
            auto bytes = compose_and_write_pdf_bytes(document(pages));
            if (!bytes) {
                state.SkipWithError("the save failed");
                return;
            }
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()),
                       static_cast<std::streamsize>(bytes->size()));
        }
    })->Iterations(1);
    return true;
}();

void BM_BuilderSaveProcess(benchmark::State& state) {
    const auto pages = static_cast<size_t>(state.range(0));
    kiln_test::TempDir dir;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string out = dir.file("saved.pdf");
    setenv(kChildVariable, fmt::format("{}:{}", pages, out).c_str(), 1);
    for (auto _ : state) {
        auto cpu = kiln_bench::run_child({self, "--benchmark_filter=^BuilderSaveChild"});
        if (!cpu || !std::filesystem::exists(out)) {
            state.SkipWithError("the child run failed");
            break;
        }
        state.SetIterationTime(*cpu);
    }
    unsetenv(kChildVariable);
    state.counters["ms_per_page"] =
        benchmark::Counter(double(pages) / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuilderSaveProcess)
    ->Arg(500)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
