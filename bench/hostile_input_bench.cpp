// Crafted hostile inputs at three sizes each (100 KB, 1 MB, 10 MB): the time must grow linearly
// with the size. Each shape is one that once cost time quadratic in the file's size.
//   BM_RebuildTrailers        a rebuild over thousands of "trailer<<" each opening a string
//   BM_RebuildCatalogScan     a rebuild whose 4096 lowest objects have no "endobj" and open a
//                             string, the catalog being the last one visited
//   BM_RebuildObjectStreams   a rebuild of a file of small object streams and no "endobj", the
//                             catalog in the last stream
//   (each rebuild from a file in memory and, /host, from a host stream read in windows)
//   BM_LoadUnclosedStrings    open and load every object of a file of objects "(" ... "endobj"
//   BM_LoadMissingEndobj      the same with objects that have no "endobj" at all
//   BM_Content/<route>        a text object with forty strings that never close, then a page of
//                             valid operators, on the general parser and the three fast routes
//   BM_ContentUnclosedUnits   "(q" repeated: a string that never closes before every operator
//   BM_ContentImagesWithoutEnd "BI ID" repeated without any "EI"
//   BM_SaveDepth              "q" repeated, applied to a graphics-state stack
// The counter "bytes_per_second" should stay level across the three sizes of one shape.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "content/graphics_state.hpp"
#include "content/parser.hpp"
#include "content/path_parser.hpp"
#include "content/streaming.hpp"
#include "content/text_scanner.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "support/mem_stream.hpp"
#include "support/pdf_builder.hpp"
#include "xref_reconstruction.hpp"

namespace {

using namespace pdf_kiln;

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
}

void quiet() {
    log::set_max_level(log::Level::Error);
}

void count_bytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["input_bytes"] = static_cast<double>(bytes);
}

// ---- Rebuild ------------------------------------------------------------------------------

std::string trailers_file(size_t size) {
    std::string s = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    while (s.size() < size) s += "trailer<< /A (\n";
    s += "trailer\n<< /Root 1 0 R >>\n";
    return s;
}

std::string catalog_scan_file(size_t size) {
    const size_t pad = size / 4096;
    std::string s = "%PDF-1.4\n";
    for (int n = 1; n < 4096; ++n)
        s += fmt::format("{} 0 obj\n<< /A ({}\n", n, std::string(pad, 'x'));
    s += "4096 0 obj\n<< /Type /Catalog >>\nendobj\n";
    return s;
}

// Objects that live only in object streams, none with "endobj", so nothing but the indexing of
// the streams finds the catalog.
std::string object_streams_file(size_t size) {
    const auto stream = [](uint32_t number, uint32_t member, std::string_view object) {
        const std::string header = fmt::format("{} 0 ", member);
        const std::string data = header + std::string(object);
        return fmt::format("{} 0 obj\n<< /Type /ObjStm /N 1 /First {} /Length {} >>\nstream\n{}"
                           "\nendstream\n",
                           number, header.size(), data.size(), data);
    };
    std::string s = "%PDF-1.5\n";
    uint32_t n = 2;
    while (s.size() < size) {
        s += stream(n, n + 1, "(member)");
        n += 2;
    }
    // Object 1, the catalog, is the last object found.
    return s + stream(n, 1, "<< /Type /Catalog >>");
}

enum class From { Memory, Host };

void run_rebuild(benchmark::State& state, const std::string& file, From from) {
    quiet();
    for (auto _ : state) {
        PdfSource source = from == From::Memory
                               ? PdfSource::memory(Bytes(file.begin(), file.end()))
                               : PdfSource::host_stream(std::make_unique<kiln_test::MemoryReadSeek>(
                                     Bytes(file.begin(), file.end())));
        auto r = reconstruct_xref(source);
        if (!r) state.SkipWithError("rebuild failed");
        benchmark::DoNotOptimize(r);
    }
    count_bytes(state, file.size());
}

void BM_RebuildTrailers(benchmark::State& state, From from) {
    run_rebuild(state, trailers_file(static_cast<size_t>(state.range(0))), from);
}
BENCHMARK_CAPTURE(BM_RebuildTrailers, memory, From::Memory)->Apply(sizes);
BENCHMARK_CAPTURE(BM_RebuildTrailers, host, From::Host)->Apply(sizes);

void BM_RebuildCatalogScan(benchmark::State& state, From from) {
    run_rebuild(state, catalog_scan_file(static_cast<size_t>(state.range(0))), from);
}
BENCHMARK_CAPTURE(BM_RebuildCatalogScan, memory, From::Memory)->Apply(sizes);
BENCHMARK_CAPTURE(BM_RebuildCatalogScan, host, From::Host)->Apply(sizes);

void BM_RebuildObjectStreams(benchmark::State& state, From from) {
    run_rebuild(state, object_streams_file(static_cast<size_t>(state.range(0))), from);
}
BENCHMARK_CAPTURE(BM_RebuildObjectStreams, memory, From::Memory)->Apply(sizes);
BENCHMARK_CAPTURE(BM_RebuildObjectStreams, host, From::Host)->Apply(sizes);

// ---- Loading objects ----------------------------------------------------------------------

std::string objects_file(size_t size, std::string_view body, bool endobj) {
    kiln_test::PdfBuilder b;
    kiln_test::add_simple_pages(b, 1);
    uint32_t n = 10;
    while (b.size() < size) {
        if (endobj) {
            b.object(n, body);
        } else {
            b.set_entry(n, {kiln_test::PdfBuilder::Kind::Uncompressed, b.size(), 0});
            b.raw(fmt::format("{} 0 obj\n{}\n", n, body));
        }
        ++n;
    }
    b.finish_classic();
    return b.str();
}

void run_load_all(benchmark::State& state, const std::string& file) {
    quiet();
    size_t loaded = 0;
    for (auto _ : state) {
        auto doc = PdfDocument::open(PdfSource::memory(Bytes(file.begin(), file.end())));
        if (!doc) {
            state.SkipWithError("open failed");
            break;
        }
        loaded = 0;
        for (const auto& [number, entry] : (*doc)->xref())
            if (entry.in_use) loaded += (*doc)->load_object(number, 0).has_value();
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["objects"] = static_cast<double>(loaded);
    count_bytes(state, file.size());
}

void BM_LoadUnclosedStrings(benchmark::State& state) {
    run_load_all(state, objects_file(static_cast<size_t>(state.range(0)), "(", true));
}
BENCHMARK(BM_LoadUnclosedStrings)->Apply(sizes);

void BM_LoadMissingEndobj(benchmark::State& state) {
    run_load_all(state, objects_file(static_cast<size_t>(state.range(0)), "<< /A (x", false));
}
BENCHMARK(BM_LoadMissingEndobj)->Apply(sizes);

// ---- Content streams ----------------------------------------------------------------------

std::string damaged_page(size_t size) {
    std::string s = "BT /F1 12 Tf ";
    for (int i = 0; i < 40; ++i) s += "(a";
    s += " ET\n";
    for (int i = 0; s.size() < size; ++i)
        s += fmt::format("BT /F1 12 Tf 72 {} Td (Line {}) Tj ET\n"
                         "q 1 0 0 1 5 5 cm 0 0 m {} 10 l S Q\n",
                         700 - i % 600, i, i % 50);
    return s;
}

std::string repeated(std::string_view unit, size_t size) {
    std::string s;
    while (s.size() < size) s += unit;
    return s;
}

enum class Route { General, Path, Text, Streaming };

size_t run_route(Route route, ByteView in) {
    switch (route) {
    case Route::General: return content::parse_content_stream(in).size();
    case Route::Path: return content::parse_content_stream_fast(in).size();
    case Route::Text: return content::parse_text_operators(in).size();
    case Route::Streaming: {
        size_t n = 0;
        (void)content::parse_content_streaming(in, [&](content::Operator) -> Status {
            ++n;
            return {};
        });
        return n;
    }
    }
    return 0;
}

void run_content(benchmark::State& state, Route route, const std::string& content) {
    quiet();
    size_t ops = 0;
    for (auto _ : state) {
        ops = run_route(route, as_bytes(content));
        benchmark::DoNotOptimize(ops);
    }
    state.counters["operators"] = static_cast<double>(ops);
    count_bytes(state, content.size());
}

void BM_Content(benchmark::State& state, Route route) {
    run_content(state, route, damaged_page(static_cast<size_t>(state.range(0))));
}
BENCHMARK_CAPTURE(BM_Content, general, Route::General)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Content, path, Route::Path)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Content, text, Route::Text)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Content, streaming, Route::Streaming)->Apply(sizes);

void BM_ContentUnclosedUnits(benchmark::State& state) {
    run_content(state, Route::General, repeated("(q", static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_ContentUnclosedUnits)->Apply(sizes);

void BM_ContentImagesWithoutEnd(benchmark::State& state) {
    run_content(state, Route::General,
                repeated("BI /W 1 ID xy ", static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_ContentImagesWithoutEnd)->Apply(sizes);

void BM_SaveDepth(benchmark::State& state) {
    quiet();
    const size_t saves = static_cast<size_t>(state.range(0)) / 2;
    size_t depth = 0;
    for (auto _ : state) {
        content::GraphicsStateStack stack;
        for (size_t i = 0; i < saves; ++i) stack.save();
        depth = stack.depth();
        benchmark::DoNotOptimize(depth);
    }
    state.counters["kept_states"] = static_cast<double>(depth);
    count_bytes(state, saves * 2);
}
BENCHMARK(BM_SaveDepth)->Apply(sizes);

} // namespace
