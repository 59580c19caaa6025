// CMap parsing and lookup: a large CID ToUnicode CMap parsed from text, then one million code
// lookups against it. Two inputs: Adobe's Adobe-Japan1-UCS2 (23,060 CIDs, shipped by
// poppler-data; skipped when absent) and a generated ToUnicode CMap of 65,535 two-byte codes in
// the shape producers write for CJK subsets (bfchar blocks of 100 scattered entries and bfrange
// runs).
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "fonts/cmap.hpp"

namespace {

using namespace pdf_kiln;

// A file that cannot be opened gives an empty string, because nothing is inserted into the stream;
// both benchmarks take that as the sign to skip.
std::string adobe_japan1_ucs2() {
    std::ifstream in("/usr/share/poppler/cMap/Adobe-Japan1/Adobe-Japan1-UCS2", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fixed seed makes the text the same on every run, so timings stay comparable. Codes rise
// without gaps or repeats from 1 to 0xFFFE.
std::string generated_cmap() {
    std::mt19937 rng(7);
    std::string out = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    uint32_t code = 1;
    while (code < 0xFFFF) {
        if (rng() % 4 == 0) { // a run of consecutive ideographs
            // The minimum keeps the last block inside the code range: at code 0xFFF0 only 15 codes
            // are left, so a longer run is cut to 15 and ends at 0xFFFE.
            const uint32_t n = std::min<uint32_t>(50 + rng() % 400, 0xFFFF - code);
            const uint32_t first = 0x4E00 + rng() % 0x4000;
            out += fmt::format("1 beginbfrange\n<{:04X}> <{:04X}> <{:04X}>\nendbfrange\n", code,
                               code + n - 1, first);
            code += n;
        } else {
            const uint32_t n = std::min<uint32_t>(100, 0xFFFF - code);
            out += fmt::format("{} beginbfchar\n", n);
            // The inner loop advances `code` itself. Each target is drawn on its own, so
            // neighbouring codes do not form runs as they do in the other branch.
            for (uint32_t i = 0; i < n; ++i, ++code)
                out += fmt::format("<{:04X}> <{:04X}>\n", code, 0x4E00 + rng() % 0x5000);
            out += "endbfchar\n";
        }
    }
    return out + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// Both texts are built on the first call, whichever one is asked for, and then kept, so callers
// may hold the reference. Callers fetch it before their timed loop.
const std::string& input(int which) {
    static const std::string adobe = adobe_japan1_ucs2();
    static const std::string generated = generated_cmap();
    return which == 0 ? adobe : generated;
}

void BM_ParseCMap(benchmark::State& state) {
    const std::string& text = input(int(state.range(0)));
    if (text.empty()) {
        state.SkipWithError("Adobe-Japan1-UCS2 not found (poppler-data)");
        return;
    }
    size_t entries = 0;
    for (auto _ : state) {
        auto cmap = fonts::parse_cmap(as_bytes(text));
        entries = cmap->entry_count();
        benchmark::DoNotOptimize(cmap);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["entries"] = double(entries);
    state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_ParseCMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LookupMillionCodes(benchmark::State& state) {
    const std::string& text = input(int(state.range(0)));
    if (text.empty()) {
        state.SkipWithError("Adobe-Japan1-UCS2 not found (poppler-data)");
        return;
    }
    // Parsing and drawing the codes happen before the loop, so only lookups are timed.
    const auto cmap = *fonts::parse_cmap(as_bytes(text));
    std::mt19937 rng(11);
    std::vector<uint32_t> codes(1'000'000);
    // Codes cover the whole two-byte range in random order, including ones the CMap may not map,
    // such as 0 in the generated one.
    for (auto& c : codes) c = rng() % 0x10000;
    size_t hits = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports the hits of one million lookups and not a sum
        // over iterations.
        hits = 0;
        for (uint32_t c : codes) {
            auto text_of = cmap.lookup(c);
            hits += text_of.has_value();
            benchmark::DoNotOptimize(text_of);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(codes.size()));
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_LookupMillionCodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
