// The search for bands of three columns on dense pages: lines of word spans with a blank span
// between each two words, from 100 to 1,400 rows, so that the cost per span can be read off at
// each size. Blank spans join their rows by a search, and a band is cut at its lone lines in
// one pass: the cost should grow with the spans, not with spans times rows.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "layout/column_bands.hpp"

namespace {

using pdf_kiln::extractors::TextSpan;

TextSpan span(std::string text, float x, float y, float width) {
    TextSpan s;
    s.text = std::move(text);
    s.font_name = "Body";
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = 10;
    s.font_size = 10;
    return s;
}

// Three columns of `rows` lines, each of five words with blanks between, and a heading alone
// in the first column every 40 lines. Kept per size, built once.
const std::vector<TextSpan>& page(size_t rows) {
    static std::map<size_t, std::vector<TextSpan>> pages;
    std::vector<TextSpan>& spans = pages[rows];
    if (!spans.empty()) return spans;
    std::mt19937 rng(5);
    for (size_t r = 0; r < rows; ++r) {
        const float y = 20000.0f - 12.0f * float(r);
        if (r % 40 == 39) {
            spans.push_back(span("Heading of one column", 72, y, 100));
            continue;
        }
        for (const float left : {72.0f, 232.0f, 392.0f}) {
            float x = left;
            for (int w = 0; w < 5; ++w) {
                const float width = w == 4 ? left + 140.0f - x : 20.0f + float(rng() % 6);
                spans.push_back(span("words", x, y, width));
                x += width;
                if (w < 4) {
                    spans.push_back(span(" ", x, y, 3));
                    x += 3;
                }
            }
        }
    }
    return spans;
}

void BM_FindColumnBands(benchmark::State& state) {
    const std::vector<TextSpan>& spans = page(size_t(state.range(0)));
    for (auto _ : state) {
        auto regions = pdf_kiln::layout::find_column_bands(spans);
        benchmark::DoNotOptimize(regions);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(spans.size()));
    state.counters["spans"] = double(spans.size());
}
BENCHMARK(BM_FindColumnBands)->Arg(100)->Arg(400)->Arg(1400)->Unit(benchmark::kMicrosecond);

} // namespace
