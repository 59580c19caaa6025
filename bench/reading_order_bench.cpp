// Reading-order strategies on synthetic pages of 1,000, 10,000 and 100,000 spans: two columns of
// prose on shared baselines split into word spans, paragraph gaps, a wrapped bold heading
// above each section and a full-width title. The per-span time across the three sizes shows
// whether the XY-cut stays near n log n; the simple ordering (one sort) is the baseline it is
// read against. A page of all spans at one point checks that a degenerate page stays cheap.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pipeline/reading_order/simple.hpp"
#include "pipeline/reading_order/xycut.hpp"
#include "pipeline/text_pipeline.hpp"

namespace {

using namespace pdf_kiln;
using extractors::TextSpan;

TextSpan word(std::string text, float x, float y, float size, uint16_t weight = 400) {
    TextSpan s;
    s.width = 0.5f * size * float(text.size());
    s.text = std::move(text);
    s.x = x;
    s.y = y;
    s.height = size;
    s.font_size = size;
    s.font_weight = weight;
    return s;
}

// About `count` spans in content order. Rows are 12 units apart; ten words per half row keep
// the page under the projection limit even at 100,000 spans.
const std::vector<TextSpan>& page_of(size_t count) {
    static std::map<size_t, std::vector<TextSpan>> pages;
    std::vector<TextSpan>& page = pages[count];
    if (!page.empty()) return page;
    std::mt19937 rng(11);
    const char* words[] = {"reading", "order", "of",    "two",       "columns", "with",
                           "prose",   "lines", "share", "baselines", "gutter",  "narrow"};
    constexpr int kWordsPerHalf = 10;
    float y = 0;
    page.push_back(word("A Title Across The Whole Page", 150, y, 20, 700));
    y -= 30;
    int row = 0;
    while (page.size() < count) {
        if (row % 40 == 0) { // a section: a heading wrapped over two lines, then a gap
            page.push_back(word("Section heading that wraps", 72, y, 14, 700));
            page.push_back(word("over a second line", 74, y - 18, 14, 700));
            y -= 44;
        } else if (row % 8 == 0) {
            y -= 12; // paragraph gap
        }
        for (int half = 0; half < 2; ++half) {
            float x = half == 0 ? 72.0f : 312.0f;
            const float limit = x + 228.0f - float(rng() % 30);
            for (int w = 0; w < kWordsPerHalf && x < limit; ++w) {
                TextSpan s = word(words[rng() % 12], x, y, 9);
                x += s.width + 2.5f;
                page.push_back(std::move(s));
            }
        }
        y -= 12;
        ++row;
    }
    return page;
}

void run_strategy(benchmark::State& state, const pipeline::ReadingOrderStrategy& strategy,
                  const std::vector<TextSpan>& page) {
    for (auto _ : state) {
        // The copy the strategy consumes is made outside the timed work.
        state.PauseTiming();
        std::vector<TextSpan> input = page;
        state.ResumeTiming();
        auto out = strategy.apply(std::move(input), {});
        if (!out || out->size() != page.size()) state.SkipWithError("ordering lost spans");
        benchmark::DoNotOptimize(out->data());
    }
    state.counters["spans"] = double(page.size());
    state.counters["ns/span"] = benchmark::Counter(
        double(page.size()) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_XYCut(benchmark::State& state) {
    run_strategy(state, pipeline::reading_order::XYCutStrategy{}, page_of(size_t(state.range(0))));
}
BENCHMARK(BM_XYCut)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Simple(benchmark::State& state) {
    run_strategy(state, pipeline::reading_order::SimpleStrategy{}, page_of(size_t(state.range(0))));
}
BENCHMARK(BM_Simple)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The whole pipeline with XY-cut: the copy of the page into the call, the sort and the
// right-to-left pass on top of the strategy.
void BM_PipelineXYCut(benchmark::State& state) {
    const pipeline::TextPipeline pipeline(
        std::make_unique<pipeline::reading_order::XYCutStrategy>());
    const std::vector<TextSpan>& page = page_of(size_t(state.range(0)));
    for (auto _ : state) {
        auto out = pipeline.process(page, {});
        benchmark::DoNotOptimize(out->data());
    }
}
BENCHMARK(BM_PipelineXYCut)->Arg(10000)->Unit(benchmark::kMillisecond);

// Every span at one point: nothing can be cut, the page must still finish quickly.
void BM_XYCutOnePoint(benchmark::State& state) {
    std::vector<TextSpan> page;
    for (int64_t k = 0; k < state.range(0); ++k)
        page.push_back(word(fmt::format("w{}", k), 100, 100, 9));
    run_strategy(state, pipeline::reading_order::XYCutStrategy{}, page);
}
BENCHMARK(BM_XYCutOnePoint)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
