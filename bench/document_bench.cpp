// Opening documents and loading their objects, in process.
//   BM_Open10k          read a generated 10,000-object file (classic table) and open it
//   BM_LoadAll50k       read a generated 50,000-object file (object streams, xref stream), open
//                       it and load every object of its table
// The comparisons with other tools are whole-process on both sides: bench/opening_bench.cpp.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "document/document.hpp"
#include "log.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace {

using pdf_kiln::PdfDocument;
using pdf_kiln::PdfSource;

std::string object_body(uint32_t n) {
    return fmt::format("<< /Type /Sample /Number {} /Name (object number {}) /Values [{} {}.5 true "
                       "null] /Ref {} 0 R >>",
                       n, n, n, n, n > 1 ? n - 1 : 1);
}

// A document of `objects` objects: a catalog, a page tree of `objects / 100` pages and sample
// dictionaries; with object streams of 100 members each when `packed`.
std::string generate(uint32_t objects, bool packed) {
    kiln_test::PdfBuilder b;
    const uint32_t pages = objects / 100;
    kiln_test::add_simple_pages(b, static_cast<int>(pages));
    uint32_t next = 3 + pages;
    const uint32_t last = objects;
    if (!packed) {
        for (; next <= last; ++next) b.object(next, object_body(next));
        b.finish_classic();
        return b.str();
    }
    std::vector<std::pair<uint32_t, std::string>> members;
    uint32_t stream_number = last + 1;
    for (; next <= last; ++next) {
        members.push_back({next, object_body(next)});
        if (members.size() == 100) {
            b.object_stream(stream_number++, members);
            members.clear();
        }
    }
    if (!members.empty()) b.object_stream(stream_number++, members);
    b.finish_xref_stream(stream_number);
    return b.str();
}

struct Files {
    kiln_test::TempDir dir;
    std::filesystem::path classic10k = dir / "classic-10k.pdf";
    std::filesystem::path packed50k = dir / "packed-50k.pdf";
    Files() {
        kiln_test::write_file(classic10k, generate(10000, false));
        kiln_test::write_file(packed50k, generate(50000, true));
    }
};

Files& files() {
    static Files f;
    return f;
}

void BM_Open10k(benchmark::State& state) {
    pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
    const auto path = files().classic10k;
    for (auto _ : state) {
        auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(path)));
        if (!doc) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_Open10k)->Unit(benchmark::kMillisecond);

void BM_LoadAll50k(benchmark::State& state) {
    pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
    const auto path = files().packed50k;
    size_t loaded = 0;
    for (auto _ : state) {
        auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(path)));
        if (!doc) {
            state.SkipWithError("open failed");
            break;
        }
        std::vector<uint32_t> numbers;
        for (const auto& [n, e] : (*doc)->xref())
            if (e.in_use) numbers.push_back(n);
        std::sort(numbers.begin(), numbers.end());
        loaded = 0;
        for (const uint32_t n : numbers) loaded += (*doc)->load_object(n, 0).has_value();
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["objects"] = static_cast<double>(loaded);
}
BENCHMARK(BM_LoadAll50k)->Unit(benchmark::kMillisecond);

} // namespace
