// Table detection.
//
// Whole process, processor time (user + system) of the child, on a 100-page document of ruled
// tables that bench/ruled_tables_pdf.py writes with reportlab (skipped when reportlab is
// absent):
//   BM_RuledTableDocument/kiln_markdown      `kiln call extract format=markdown --doc FILE`
//   BM_RuledTableDocument/kiln_plain         `kiln call extract --doc FILE` (plain text): the
//                                            difference to kiln_markdown is what Markdown with
//                                            its tables adds
//   BM_RuledTableDocument/pdftotext_layout   `pdftotext -layout FILE -` (a peer that also lays
//                                            tables out in columns)
// Whole process, the same measure, on a 300-page untagged document without any drawn rule that
// bench/aligned_text_pdf.py writes (prose, a table of aligned columns and a list a page), so
// that the text-only fallback runs on every page:
//   BM_AlignedTextDocument/kiln_markdown     `kiln call extract format=markdown --doc FILE`
//   BM_AlignedTextDocument/pdftotext_layout  `pdftotext -layout FILE -`
// and in process, BM_AlignedTextPages: every page's PdfDocument::to_markdown in turn, with the
// slowest page's wall time as the counter worst_page_ms.
// In process, the worst page the rule-path cap admits: 750 horizontal and 750 vertical rules,
// all crossing, 4 pt apart, and 2,000 words:
//   BM_WorstRuledPage/spatial   detect_tables_spatial over those rules and words
//   BM_WorstRuledPage/page      PdfDocument::extract_tables of a page drawing them (paths,
//                               layout analysis and detection)
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "extractors/paths.hpp"
#include "source.hpp"
#include "structure/extracted_table.hpp"
#include "structure/spatial_table_detector.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;
namespace fs = std::filesystem;

using kiln_bench::run_child;

// The reportlab document, written once per run.
const std::optional<fs::path>& ruled_document() {
    static kiln_test::TempDir dir;
    static const std::optional<fs::path> path = []() -> std::optional<fs::path> {
        const fs::path out = dir.file("ruled-tables.pdf");
        const std::string script = std::string(KILN_SOURCE_DIR) + "/bench/ruled_tables_pdf.py";
        if (!run_child({"/usr/bin/python3", script, out.string(), "100"}) || !fs::exists(out))
            return std::nullopt;
        return out;
    }();
    return path;
}

enum class Tool { KilnMarkdown, KilnPlain, PdftotextLayout };

void BM_RuledTableDocument(benchmark::State& state, Tool tool) {
    const auto& file = ruled_document();
    if (!file) {
        state.SkipWithError("python3-reportlab is not installed");
        return;
    }
    const std::string kiln = (fs::read_symlink("/proc/self/exe").parent_path() / "kiln").string();
    std::vector<std::string> argv;
    switch (tool) {
    case Tool::KilnMarkdown:
        argv = {kiln, "call", "extract", "format=markdown", "--doc", file->string()};
        break;
    case Tool::KilnPlain: argv = {kiln, "call", "extract", "--doc", file->string()}; break;
    case Tool::PdftotextLayout: argv = {"pdftotext", "-layout", file->string(), "-"}; break;
    }
    kiln_bench::run_timed(state, argv);
}
BENCHMARK_CAPTURE(BM_RuledTableDocument, kiln_markdown, Tool::KilnMarkdown)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuledTableDocument, kiln_plain, Tool::KilnPlain)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuledTableDocument, pdftotext_layout, Tool::PdftotextLayout)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The document of aligned text, written once per run.
const std::optional<fs::path>& aligned_document() {
    static kiln_test::TempDir dir;
    static const std::optional<fs::path> path = []() -> std::optional<fs::path> {
        const fs::path out = dir.file("aligned-text.pdf");
        const std::string script = std::string(KILN_SOURCE_DIR) + "/bench/aligned_text_pdf.py";
        if (!run_child({"/usr/bin/python3", script, out.string(), "300"}) || !fs::exists(out))
            return std::nullopt;
        return out;
    }();
    return path;
}

void BM_AlignedTextDocument(benchmark::State& state, Tool tool) {
    const auto& file = aligned_document();
    if (!file) {
        state.SkipWithError("python3-reportlab is not installed");
        return;
    }
    const std::string kiln = (fs::read_symlink("/proc/self/exe").parent_path() / "kiln").string();
    std::vector<std::string> argv;
    if (tool == Tool::KilnMarkdown)
        argv = {kiln, "call", "extract", "format=markdown", "--doc", file->string()};
    else
        argv = {"pdftotext", "-layout", file->string(), "-"};
    kiln_bench::run_timed(state, argv);
}
BENCHMARK_CAPTURE(BM_AlignedTextDocument, kiln_markdown, Tool::KilnMarkdown)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AlignedTextDocument, pdftotext_layout, Tool::PdftotextLayout)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_AlignedTextPages(benchmark::State& state) {
    const auto& file = aligned_document();
    if (!file) {
        state.SkipWithError("python3-reportlab is not installed");
        return;
    }
    const std::vector<uint8_t> bytes = kiln_test::read_file(*file);
    double worst = 0;
    size_t tables = 0;
    for (auto _ : state) {
        auto doc = PdfDocument::open(PdfSource::memory(bytes));
        if (!doc) {
            state.SkipWithError("the document does not open");
            return;
        }
        const uint64_t pages = (*doc)->page_count().value_or(0);
        for (uint64_t i = 0; i < pages; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto md = (*doc)->to_markdown(i, ConversionOptions{});
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
            worst = std::max(worst, ms);
            if (md) tables += md->find("|---|") != std::string::npos;
            benchmark::DoNotOptimize(md);
        }
    }
    state.counters["worst_page_ms"] = worst;
    state.counters["pages_with_table"] =
        benchmark::Counter(double(tables), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AlignedTextPages)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int kRules = 750;
constexpr float kPitch = 4.0f;
constexpr int kWords = 2000;

void BM_WorstRuledPageSpatial(benchmark::State& state) {
    using extractors::PathSegment;
    std::vector<extractors::VectorPath> paths;
    const float extent = kPitch * float(kRules - 1);
    for (int i = 0; i < kRules; ++i) {
        const float at = kPitch * float(i);
        extractors::VectorPath h, v;
        h.segments = {PathSegment::move_to(0, at), PathSegment::line_to(extent, at)};
        h.bbox = {0, at, extent, 0};
        v.segments = {PathSegment::move_to(at, 0), PathSegment::line_to(at, extent)};
        v.bbox = {at, 0, 0, extent};
        paths.push_back(h);
        paths.push_back(v);
    }
    std::vector<extractors::TextSpan> spans(kWords);
    for (int i = 0; i < kWords; ++i) {
        spans[i].text = "w" + std::to_string(i);
        spans[i].x = float((i * 37) % 2900);
        spans[i].y = float((i * 53) % 2900);
        spans[i].width = 12;
        spans[i].height = 3;
        spans[i].font_size = 3;
    }
    structure::TableDetectionConfig config;
    config.text_fallback = true;
    for (auto _ : state) {
        auto tables = structure::detect_tables_spatial(spans, paths, config);
        benchmark::DoNotOptimize(tables);
    }
}
BENCHMARK(BM_WorstRuledPageSpatial)->Unit(benchmark::kMillisecond);

void BM_WorstRuledPageDocument(benchmark::State& state) {
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const float extent = kPitch * float(kRules - 1);
    std::string c = "0.1 w\n";
    for (int i = 0; i < kRules; ++i) {
        const float at = kPitch * float(i);
        c += fmt::format("0 {0} m {1} {0} l S {0} 0 m {0} {1} l S\n", at, extent);
    }
    for (int i = 0; i < kWords; ++i)
        c += fmt::format("BT /F1 3 Tf {} {} Td (w{}) Tj ET\n", (i * 37) % 2900, (i * 53) % 2900, i);
    d.page(c, fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    const std::vector<uint8_t> bytes = d.bytes();
    for (auto _ : state) {
        auto doc = PdfDocument::open(PdfSource::memory(bytes));
        if (!doc) {
            state.SkipWithError("the page does not open");
            return;
        }
        auto tables = (*doc)->extract_tables(0, {}, ConversionOptions{}, true);
        benchmark::DoNotOptimize(tables);
    }
}
BENCHMARK(BM_WorstRuledPageDocument)->Unit(benchmark::kMillisecond);

} // namespace
