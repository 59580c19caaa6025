// The running-text scan's page reads: the band keys of a page read from its band lines alone,
// beside the same keys read from the whole page, and a check that the two agree on real
// documents.
//   BM_PageKeys/Whole      the band keys of every sampled page of $KILN_RUNNING_TEXT_PDF
//   BM_PageKeys/BandLines  (default: the erts manual of the sample corpus), through each pass.
//   BM_BandLinesAgreeOnCorpus  every page of every $KILN_RUNNING_TEXT_STRIDE-th PDF of
//                         $KILN_SAMPLE_CORPUS (default 1: all of them) read both ways; fails
//                         on the first page whose keys differ, and counts the pages whose body
//                         lines the band pass could drop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_pdf.hpp"
#include "document/document.hpp"
#include "document/page_text.hpp"
#include "document/running_text.hpp"
#include "log.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;

std::string corpus() {
    const char* c = std::getenv("KILN_SAMPLE_CORPUS");
    return c && *c ? c : "/work/sample-corpus";
}

void BM_PageKeys(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    const auto pass = state.range(0) ? RunningTextPagePass::BandLines : RunningTextPagePass::Whole;
    const char* named = std::getenv("KILN_RUNNING_TEXT_PDF");
    const std::string path = named && *named ? named : corpus() + "/pdf/erlang-doc/erts-13.1.5.pdf";
    if (!std::filesystem::exists(path)) return state.SkipWithError("no document");
    const auto file = kiln_test::read_file(path);
    const Bytes bytes(file.begin(), file.end());
    uint64_t pages = 0;
    for (auto _ : state) {
        auto doc = kiln_bench::open_pdf(bytes);
        if (!doc) return state.SkipWithError("the document does not open");
        for (const uint64_t p : running_text_scan_pages(doc->page_count().value_or(0)))
            benchmark::DoNotOptimize(running_text_page_keys(*doc, p, pass));
        pages += running_text_scan_pages(doc->page_count().value_or(0)).size();
    }
    state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PageKeys)->Arg(0)->Arg(1)->ArgNames({"band_lines"})->Unit(benchmark::kMillisecond);

void BM_BandLinesAgreeOnCorpus(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    std::vector<std::string> files;
    const std::filesystem::path root = corpus() + "/pdf";
    if (!std::filesystem::exists(root)) return state.SkipWithError("no corpus");
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    const char* stride_env = std::getenv("KILN_RUNNING_TEXT_STRIDE");
    const size_t stride = std::max(1, stride_env ? std::atoi(stride_env) : 1);
    uint64_t documents = 0, pages = 0, thinned = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < files.size(); i += stride) {
            const auto file = kiln_test::read_file(files[i]);
            auto doc = kiln_bench::open_pdf(Bytes(file.begin(), file.end()));
            if (!doc) continue;
            ++documents;
            const uint64_t count = doc->page_count().value_or(0);
            for (uint64_t p = 0; p < count; ++p) {
                const auto whole = running_text_page_keys(*doc, p, RunningTextPagePass::Whole);
                const auto bands = running_text_page_keys(*doc, p, RunningTextPagePass::BandLines);
                if (whole != bands)
                    return state.SkipWithError(
                        fmt::format("{} page {}: band keys differ", files[i], p).c_str());
                ++pages;
                auto box = doc->page_media_box(p);
                if (!box || !((*box)[3] > 0)) continue;
                bool cut = false, dropped_text = false;
                (void)extract_filtered_spans(*doc, p, [&](std::vector<extractors::TextSpan>& raw) {
                    const size_t before = raw.size();
                    const auto order =
                        keep_band_lines(raw, 0.12f * (*box)[3], (*box)[3], dropped_text);
                    cut = raw.size() < before;
                    return order;
                });
                thinned += cut;
            }
        }
    }
    state.counters["documents"] = double(documents);
    state.counters["pages"] = double(pages);
    state.counters["thinned"] = double(thinned);
}
BENCHMARK(BM_BandLinesAgreeOnCorpus)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
