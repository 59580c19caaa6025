// Page span extraction through the document's entry point, pages per second over the first 500
// pages of a long LaTeX manual (hyperref, 516 pages, from the sample corpus; or
// $KILN_PAGE_BENCH_PDF), beside pdftotext -raw on the same pages.
//   BM_ExtractSpansCachedCold   open the document from memory and read pages 1-500 through
//                               extract_spans_cached: every font, form and page decoded anew.
//   BM_ExtractSpansCachedWarm   pages 1-500 again on a document that was read once: fonts and
//                               form content come from the document's caches (the laid-out
//                               spans of only the last 8 pages are kept, so pages are run anew).
//   BM_PdftotextRaw500          `pdftotext -raw -l 500 FILE /dev/null`, a child process (wall
//                               clock, start-up included).
//   BM_AgreementDocuments       every page of the three documents whose text is compared with
//                               pdftotext -raw (a LaTeX manual, a LibreOffice export, the
//                               reportlab guide). With KILN_PAGE_TEXT_SWEEP=DIR set, it also
//                               writes each page's text to DIR/<name>-<page>.ours.txt, for a
//                               by-hand comparison page by page.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "document/document.hpp"
#include "extractors/text.hpp"
#include "log.hpp"
#include "source.hpp"
#include "support/corpus.hpp"
#include "support/page_spans.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;

constexpr uint64_t kPages = 500;

std::optional<std::filesystem::path> bench_document() {
    if (const char* env = std::getenv("KILN_PAGE_BENCH_PDF"); env && *env) return env;
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) return std::nullopt;
    const auto path = *dir / "pdf" / "texlive-latex-base-doc" / "hyperref.pdf";
    if (!std::filesystem::is_regular_file(path)) return std::nullopt;
    return path;
}

uint64_t read_pages(const PdfDocument& doc, uint64_t& spans) {
    const uint64_t count = std::min<uint64_t>(doc.page_count().value_or(0), kPages);
    for (uint64_t i = 0; i < count; ++i) {
        auto s = doc.extract_spans_cached(i);
        spans += s ? s->size() : 0;
    }
    return count;
}

std::unique_ptr<PdfDocument> open(const Bytes& data) {
    auto doc = PdfDocument::open(PdfSource::memory(Bytes(data)));
    return doc ? std::move(*doc) : nullptr;
}

void BM_ExtractSpansCachedCold(benchmark::State& state) {
    const auto path = bench_document();
    if (!path)
        return state.SkipWithError("no document: set KILN_PAGE_BENCH_PDF or fetch the corpus");
    log::set_max_level(log::Level::Error);
    const auto file = kiln_test::read_file(*path);
    const Bytes data(file.begin(), file.end());
    uint64_t pages = 0, spans = 0;
    for (auto _ : state) {
        auto doc = open(data);
        if (!doc) return state.SkipWithError("the document does not open");
        pages += read_pages(*doc, spans);
    }
    state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
    state.counters["spans/page"] = pages ? double(spans) / double(pages) : 0.0;
    state.SetLabel(path->filename().string());
}
BENCHMARK(BM_ExtractSpansCachedCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractSpansCachedWarm(benchmark::State& state) {
    const auto path = bench_document();
    if (!path)
        return state.SkipWithError("no document: set KILN_PAGE_BENCH_PDF or fetch the corpus");
    log::set_max_level(log::Level::Error);
    const auto file = kiln_test::read_file(*path);
    auto doc = open(Bytes(file.begin(), file.end()));
    if (!doc) return state.SkipWithError("the document does not open");
    uint64_t pages = 0, spans = 0;
    read_pages(*doc, spans);
    spans = 0;
    for (auto _ : state) pages += read_pages(*doc, spans);
    state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
    state.SetLabel(path->filename().string());
}
BENCHMARK(BM_ExtractSpansCachedWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftotextRaw500(benchmark::State& state) {
    const auto path = bench_document();
    if (!path || !kiln_test::have_tool("pdftotext"))
        return state.SkipWithError("no document or no pdftotext");
    const std::string command = "pdftotext -raw -l 500 " + kiln_test::shell_quote(path->string()) +
                                " /dev/null 2>/dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
    state.counters["pages/s"] = benchmark::Counter(double(kPages) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.SetLabel(path->filename().string());
}
BENCHMARK(BM_PdftotextRaw500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AgreementDocuments(benchmark::State& state) {
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) return state.SkipWithError("no sample corpus");
    log::set_max_level(log::Level::Error);
    const char* sweep = std::getenv("KILN_PAGE_TEXT_SWEEP");
    static constexpr const char* kDocs[] = {"texlive-latex-base-doc/fntguide.pdf",
                                            "cups-filters/form_english.pdf",
                                            "python-reportlab-doc/reportlab-userguide.pdf"};
    uint64_t pages = 0;
    for (auto _ : state) {
        for (const char* name : kDocs) {
            const auto path = *dir / "pdf" / name;
            const auto file = kiln_test::read_file(path);
            auto doc = open(Bytes(file.begin(), file.end()));
            if (!doc) continue;
            const uint64_t count = doc->page_count().value_or(0);
            for (uint64_t i = 0; i < count; ++i, ++pages) {
                auto spans = doc->extract_spans_cached(i);
                if (sweep)
                    kiln_test::write_file(
                        fmt::format("{}/{}-{:04}.ours.txt", sweep, path.stem().string(), i + 1),
                        spans ? kiln_test::joined_text(*spans) : std::string("<error>"));
            }
        }
    }
    state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AgreementDocuments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
