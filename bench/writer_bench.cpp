// The writer on a text document of many pages: filling the pages with text elements and writing
// the file, plain and with compressed content streams. Throughput in MB of output and pages per
// second.
//
// With `--write-pages N --out FILE [--compress]` the program instead writes one such document
// and exits, so the whole process can be timed beside another tool's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

#include "writer/pdf_writer.hpp"

namespace {

using namespace pdf_kiln::writer;

constexpr int kLinesPerPage = 48;

// A US Letter page of body text: a heading, then lines of prose at 11 pt in two fonts.
void fill_page(PdfWriter& w, size_t index) {
    w.pages.emplace_back(612, 792);
    TextContent heading;
    heading.text = "Section " + std::to_string(index + 1) + ": Quarterly report";
    heading.font_name = "Arial";
    heading.font_weight = 700;
    heading.font_size = 16;
    heading.x = 72;
    heading.y = 730;
    WriterPage::add_element(w, index, heading);
    for (int line = 0; line < kLinesPerPage; ++line) {
        TextContent t;
        t.text = "Line " + std::to_string(line + 1) +
                 " of the body text, with enough words to fill a typical printed line.";
        t.font_name = line % 8 == 7 ? "Times New Roman Italic" : "Times New Roman";
        t.font_size = 11;
        t.x = 72;
        t.y = 700 - 13.5f * static_cast<float>(line);
        WriterPage::add_element(w, index, t);
    }
    w.pages[index].end_text();
}

PdfWriter make_document(size_t pages, bool compress) {
    WriterConfig config;
    config.compress = compress;
    config.title = "Benchmark document";
    PdfWriter w(config);
    w.pages.reserve(pages);
    for (size_t i = 0; i < pages; ++i) fill_page(w, i);
    return w;
}

void BM_WriteTextDocument(benchmark::State& state) {
    const auto pages = static_cast<size_t>(state.range(0));
    const bool compress = state.range(1) != 0;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PdfWriter w = make_document(pages, compress);
        state.ResumeTiming();
        ByteCursor out;
        if (!write_document(std::move(w), out)) state.SkipWithError("write failed");
        bytes = out.bytes().size();
        benchmark::DoNotOptimize(out.bytes().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages * state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WriteTextDocument)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);

// Filling the pages with elements and writing them, as a caller does it.
void BM_FillAndWriteTextDocument(benchmark::State& state) {
    const auto pages = static_cast<size_t>(state.range(0));
    const bool compress = state.range(1) != 0;
    size_t bytes = 0;
    for (auto _ : state) {
        ByteCursor out;
        if (!write_document(make_document(pages, compress), out))
            state.SkipWithError("write failed");
        bytes = out.bytes().size();
        benchmark::DoNotOptimize(out.bytes().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages * state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FillAndWriteTextDocument)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

int write_once(int argc, char** argv) {
    size_t pages = 0;
    std::string path;
    bool compress = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--write-pages") && i + 1 < argc)
            pages = std::stoul(argv[++i]);
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            path = argv[++i];
        else if (!std::strcmp(argv[i], "--compress"))
            compress = true;
    }
    if (pages == 0 || path.empty()) return 2;
    ByteCursor out;
    if (!write_document(make_document(pages, compress), out)) return 1;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.bytes().data()),
               static_cast<std::streamsize>(out.bytes().size()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--write-pages")) return write_once(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
