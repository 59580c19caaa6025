// The office facade against the readers underneath it: office_extract_text (open by path with
// the sniff and the parse-thread rule, plain text, the C string handed over) beside the
// reader's own read and text on the same file, so the figures show what the facade adds.
// The HTML and IR JSON outputs, which go through the IR, are timed as well. Times are wall
// clock: under the parse-thread rule the parse runs on a worker thread, whose CPU time the
// calling thread's clock would not see.
//
// The files come from the readers' benchmarks, which write the documents they generate:
//   KILN_DOCX_OUT=/tmp/doc.docx build/…/bench_docx_reader_bench   (about 10 MB)
//   KILN_XLSX_OUT=/tmp/book.xlsx build/…/bench_xlsx_reader_bench  (a 50 MB worksheet part)
// then  KILN_OFFICE_DOCX=/tmp/doc.docx KILN_OFFICE_XLSX=/tmp/book.xlsx bench_office_facade_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/zip.hpp"
#include "docx/document.hpp"
#include "docx/text_output.hpp"
#include "ir_json.hpp"
#include "lib/document.hpp"
#include "office_kiln.h"
#include "xlsx/document.hpp"

namespace {

using namespace office_kiln;

const char* input(benchmark::State& state, const char* env) {
    const char* path = std::getenv(env);
    if (!path || !std::filesystem::exists(path)) {
        state.SkipWithError((std::string(env) + " names no file").c_str());
        return nullptr;
    }
    return path;
}

void count_bytes(benchmark::State& state, const char* path) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

void facade_text(benchmark::State& state, const char* env) {
    const char* path = input(state, env);
    if (!path) return;
    for (auto _ : state) {
        int err = 0;
        char* text = office_extract_text(path, &err);
        if (!text) state.SkipWithError("office_extract_text failed");
        benchmark::DoNotOptimize(text);
        office_kiln_free_string(text);
    }
    count_bytes(state, path);
}

void BM_FacadeDocxText(benchmark::State& state) {
    facade_text(state, "KILN_OFFICE_DOCX");
}
void BM_FacadeXlsxText(benchmark::State& state) {
    facade_text(state, "KILN_OFFICE_XLSX");
}

void BM_ReaderDocxText(benchmark::State& state) {
    const char* path = input(state, "KILN_OFFICE_DOCX");
    if (!path) return;
    for (auto _ : state) {
        auto doc = docx::DocxDocument::from_file(path);
        if (!doc) state.SkipWithError("read failed");
        std::string text;
        if (doc) docx::append_blocks_text(doc->blocks, text);
        benchmark::DoNotOptimize(text);
    }
    count_bytes(state, path);
}

void BM_ReaderXlsxText(benchmark::State& state) {
    const char* path = input(state, "KILN_OFFICE_XLSX");
    if (!path) return;
    for (auto _ : state) {
        auto archive = core::ZipArchive::from_file(path);
        auto doc = archive ? xlsx::XlsxDocument::from_archive(std::move(*archive))
                           : std::expected<xlsx::XlsxDocument, XlsxError>(
                                 std::unexpected(XlsxError(archive.error())));
        if (!doc) state.SkipWithError("read failed");
        std::string text = doc ? doc->plain_text() : std::string();
        benchmark::DoNotOptimize(text);
    }
    count_bytes(state, path);
}

// The outputs that go through the IR, on a document opened once.
void ir_output(benchmark::State& state, const char* env, bool json) {
    const char* path = input(state, env);
    if (!path) return;
    auto doc = open_document_file(path);
    if (!doc) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        std::string out = json ? ir_to_json(doc->to_ir()) : doc->to_html();
        benchmark::DoNotOptimize(out);
    }
    count_bytes(state, path);
}

void BM_DocxHtml(benchmark::State& state) {
    ir_output(state, "KILN_OFFICE_DOCX", false);
}
void BM_DocxIrJson(benchmark::State& state) {
    ir_output(state, "KILN_OFFICE_DOCX", true);
}
void BM_XlsxHtml(benchmark::State& state) {
    ir_output(state, "KILN_OFFICE_XLSX", false);
}

} // namespace

BENCHMARK(BM_ReaderDocxText)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_FacadeDocxText)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_ReaderXlsxText)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_FacadeXlsxText)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_DocxHtml)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_DocxIrJson)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_XlsxHtml)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
