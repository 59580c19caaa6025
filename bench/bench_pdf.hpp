// The document a text benchmark reads.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "document/document.hpp"
#include "log.hpp"
#include "object.hpp"
#include "source.hpp"
#include "support/tools.hpp"

namespace kiln_bench {

// The PDF file named by the environment variable `env` when it is set, else the document
// `make` writes, so a run can be repeated on a real file without rebuilding.
template <class Make> pdf_kiln::Bytes named_pdf_or(const char* env, Make make) {
    if (const char* path = std::getenv(env); path && *path) {
        const auto file = kiln_test::read_file(path);
        return pdf_kiln::Bytes(file.begin(), file.end());
    }
    return make();
}

// The document opened from its bytes (copied: the source owns what it reads), or nothing.
inline std::unique_ptr<pdf_kiln::PdfDocument> open_pdf(const pdf_kiln::Bytes& bytes) {
    auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(pdf_kiln::Bytes(bytes)));
    return doc ? std::move(*doc) : nullptr;
}

// Opens the document and reads every page with `read` on each iteration; counts pages a second.
template <class ReadPage>
void read_all_pages(benchmark::State& state, const pdf_kiln::Bytes& bytes, ReadPage read) {
    pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
    uint64_t pages = 0;
    for (auto _ : state) {
        auto doc = open_pdf(bytes);
        if (!doc) return state.SkipWithError("the document does not open");
        const uint64_t count = doc->page_count().value_or(0);
        for (uint64_t i = 0; i < count; ++i) benchmark::DoNotOptimize(read(*doc, i));
        pages += count;
    }
    state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

} // namespace kiln_bench
