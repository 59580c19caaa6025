// The span run: pages per second on a real text-heavy document beside pdftotext -raw on the same
// file, and the passes over a run's spans at two sizes to show their cost stays linear.
//   BM_SpanRunDocument      every page of the document: open it from memory, load each page's
//                           fonts (each font object once), decode its content and run the span
//                           run; in-process. The document is $KILN_TEXT_BENCH_PDF, else a
//                           101-page LaTeX package manual of the sample corpus.
//   BM_PdftotextRaw         `pdftotext -raw FILE /dev/null` on the same file, as a child process
//                           (wall clock, start-up included).
//   BM_StrokeFillSameText   de-duplication of N drawings of one word packed into a small area,
//                           none of them duplicates: the case an all-pairs pass makes quadratic.
//   BM_MergeOneLine         one line of N one-letter spans merged into one span.
//   BM_RaisedTextOneLine    the raised-text pass over one line of N spans of two sizes, none of
//                           the small ones near enough to a large one to be moved onto it.
//   BM_SpanPasses           ordering, both de-duplications and merging of N spans of a dense
//                           page of short words, with every tenth word drawn twice.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/document.hpp"
#include "extractors/span_order.hpp"
#include "extractors/span_run.hpp"
#include "extractors/text.hpp"
#include "log.hpp"
#include "source.hpp"
#include "support/corpus.hpp"
#include "support/page_spans.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;
using extractors::TextSpan;

std::optional<std::filesystem::path> bench_document() {
    if (const char* env = std::getenv("KILN_TEXT_BENCH_PDF"); env && *env) return env;
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) return std::nullopt;
    const auto path = *dir / "pdf" / "texlive-latex-base-doc" / "stringenc.pdf";
    if (!std::filesystem::is_regular_file(path)) return std::nullopt;
    return path;
}

void BM_SpanRunDocument(benchmark::State& state) {
    const auto path = bench_document();
    if (!path) {
        state.SkipWithError("no document: set KILN_TEXT_BENCH_PDF or fetch the sample corpus");
        return;
    }
    log::set_max_level(log::Level::Error);
    const Bytes data = kiln_test::read_file(*path);
    uint64_t pages = 0, spans = 0;
    for (auto _ : state) {
        auto doc = PdfDocument::open(PdfSource::memory(Bytes(data)));
        if (!doc) {
            state.SkipWithError("the document does not open");
            return;
        }
        const auto count = (*doc)->page_count();
        kiln_test::PageSpanDriver driver(**doc);
        for (uint64_t i = 0; count && i < *count; ++i) {
            auto s = driver.page_spans(i);
            spans += s ? s->size() : 0;
            ++pages;
        }
    }
    state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
    state.counters["spans/page"] = pages ? double(spans) / double(pages) : 0.0;
    state.SetLabel(path->filename().string());
}
BENCHMARK(BM_SpanRunDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftotextRaw(benchmark::State& state) {
    const auto path = bench_document();
    if (!path || !kiln_test::have_tool("pdftotext") || !kiln_test::have_tool("pdfinfo")) {
        state.SkipWithError("no document or no pdftotext");
        return;
    }
    const auto info = kiln_test::run_command("pdfinfo " + kiln_test::shell_quote(path->string()));
    const size_t at = info.output.find("Pages:");
    const double pages = at == std::string::npos ? 0.0 : std::atof(info.output.c_str() + at + 6);
    const std::string command =
        "pdftotext -raw " + kiln_test::shell_quote(path->string()) + " /dev/null 2>/dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
    state.counters["pages/s"] =
        benchmark::Counter(pages * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(path->filename().string());
}
BENCHMARK(BM_PdftotextRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

TextSpan span(std::string text, float x, float y, float width, float size = 10) {
    TextSpan s;
    s.text = std::move(text);
    s.font_name = "F1";
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = size;
    s.font_size = size;
    return s;
}

void BM_StrokeFillSameText(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    // A 316 by 316 grid of tiny boxes 0.05 apart: all within one 16-unit cell, none
    // overlapping another.
    const size_t side = size_t(std::sqrt(double(n))) + 1;
    std::vector<TextSpan> spans;
    for (size_t i = 0; i < n; ++i)
        spans.push_back(span("ab", float(i % side) * 0.05f, float(i / side) * 0.05f, 0.04f, 0.04f));
    for (auto _ : state) {
        std::vector<TextSpan> copy = spans;
        extractors::dedupe_stroke_fill(copy);
        if (copy.size() != n) state.SkipWithError("a span was taken for a duplicate");
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_StrokeFillSameText)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_MergeOneLine(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    std::vector<TextSpan> spans;
    for (size_t i = 0; i < n; ++i) {
        TextSpan s = span(std::string(1, char('a' + i % 26)), float(i) * 5.0f, 700, 5);
        s.char_widths = {5};
        spans.push_back(std::move(s));
    }
    for (auto _ : state) {
        extractors::TextExtractor ex;
        ex.spans = spans;
        ex.merge_adjacent_spans();
        if (ex.spans.size() != 1) state.SkipWithError("the line did not merge into one span");
        benchmark::DoNotOptimize(ex.spans.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_MergeOneLine)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_RaisedTextOneLine(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    std::vector<TextSpan> spans;
    for (size_t i = 0; spans.size() < n; ++i) {
        spans.push_back(span("Big", float(i) * 60.0f, 700, 10, 20));
        spans.push_back(span("s", float(i) * 60.0f + 40.0f, 701, 3, 10)); // too far to snap
    }
    for (auto _ : state) {
        std::vector<TextSpan> copy = spans;
        extractors::snap_raised_small_text(copy);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_RaisedTextOneLine)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SpanPasses(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    std::mt19937 rng(11);
    std::vector<TextSpan> spans;
    float x = 50, y = 100'000;
    for (size_t i = 0; spans.size() < n; ++i) {
        const size_t len = 2 + rng() % 8;
        std::string word;
        for (size_t k = 0; k < len; ++k) word += char('a' + rng() % 26);
        const float w = 5.0f * float(len);
        if (x + w > 550) {
            x = 50;
            y -= 12;
        }
        spans.push_back(span(word, x, y, w));
        if (i % 10 == 0) spans.push_back(span(word, x + 0.2f, y, w)); // drawn twice
        x += w + 2.5f;
    }
    for (auto _ : state) {
        extractors::TextExtractor ex;
        ex.spans = spans;
        extractors::sort_spans_by_reading_order(ex.spans);
        extractors::dedupe_stroke_fill(ex.spans);
        extractors::dedupe_repeated_text(ex.spans);
        ex.merge_adjacent_spans();
        benchmark::DoNotOptimize(ex.spans.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_SpanPasses)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
