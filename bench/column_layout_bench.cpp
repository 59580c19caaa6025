// Column and region analysis of a page: each test and reordering pass over a synthetic
// two-column article (a front-matter sidebar, numbered side labels, word-sized spans), at
// 1,000 to 30,000 spans, so that the cost per span can be read off at each size and checked
// to stay linear or n log n. Past a few thousand spans the records no longer fit the cache,
// which shows as a step between the two smallest sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "layout/beside_tables.hpp"
#include "layout/column_gap_reorder.hpp"
#include "layout/column_gutter.hpp"
#include "layout/font_stats.hpp"
#include "layout/interleaved_lines.hpp"
#include "layout/multi_column.hpp"
#include "layout/reading_position.hpp"
#include "layout/region_classifier.hpp"
#include "layout/row_snapping.hpp"

namespace {

using namespace pdf_kiln;
using extractors::TextSpan;

TextSpan word(std::string text, float x, float y, float width, float size) {
    TextSpan s;
    s.text = std::move(text);
    s.font_name = size > 10 ? "Heading" : "Body";
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = size;
    s.font_size = size;
    return s;
}

// Two columns of lines made of word spans, a sidebar of front matter and a column of line
// numbers; baselines jitter a little as they do in real files. Kept per size, built once.
const std::vector<TextSpan>& article(size_t n) {
    static std::map<size_t, std::vector<TextSpan>> pages;
    std::vector<TextSpan>& spans = pages[n];
    if (!spans.empty()) return spans;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> jitter(-0.4f, 0.4f);
    spans.push_back(word("A Title Across Both Columns", 60, 800, 480, 18));
    const char* front[] = {"Citation:", "Received:", "Accepted:", "Published:", "Copyright:"};
    for (int i = 0; spans.size() < n; ++i) {
        const float y = 780.0f - 12.0f * float(i % 4000) + jitter(rng);
        if (i % 6 == 0) spans.push_back(word(front[i / 6 % 5], 60, y - 5, 60, 8));
        if (i % 3 == 0) spans.push_back(word(std::to_string(i), 130, y, 12, 8));
        for (const float col : {150.0f, 360.0f}) {
            float x = col;
            for (int w = 0; w < 4 && spans.size() < n; ++w) {
                const float width = 20.0f + float(rng() % 30);
                spans.push_back(word("words", x, y + jitter(rng), width, 10));
                x += width + 3.0f;
            }
        }
    }
    spans.resize(n);
    return spans;
}

void set_counters(benchmark::State& state) {
    state.SetComplexityN(state.range(0));
    state.counters["spans/s"] = benchmark::Counter(
        double(state.iterations()) * double(state.range(0)), benchmark::Counter::kIsRate);
}

void BM_FontStats(benchmark::State& state) {
    const auto& spans = article(size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(layout::FontStats::from_spans(spans));
    set_counters(state);
}

void BM_ClassifyRegion(benchmark::State& state) {
    const auto& spans = article(size_t(state.range(0)));
    std::vector<size_t> all(spans.size());
    std::iota(all.begin(), all.end(), 0);
    for (auto _ : state) benchmark::DoNotOptimize(layout::classify_region(spans, all));
    set_counters(state);
}

void BM_IsMultiColumnPage(benchmark::State& state) {
    const auto& spans = article(size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(layout::is_multi_column_page(spans));
    set_counters(state);
}

// The last stage alone, since the cascade usually answers before reaching it.
void BM_ConsistentRowGutter(benchmark::State& state) {
    const auto& spans = article(size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(layout::has_consistent_row_gutter(360, spans));
    set_counters(state);
}

void BM_ReorderByColumnGaps(benchmark::State& state) {
    const auto& spans = article(size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(layout::reorder_spans_by_column_gaps(spans));
    set_counters(state);
}

void BM_DetectColumnGutter(benchmark::State& state) {
    const auto& spans = article(size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(layout::detect_column_gutter(spans));
    set_counters(state);
}

void BM_FindTwoColumnSplit(benchmark::State& state) {
    const auto& spans = article(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(layout::find_two_column_split(std::nullopt, spans));
    set_counters(state);
}

void BM_SingleColumnBesideTables(benchmark::State& state) {
    const auto& spans = article(size_t(state.range(0)));
    const std::vector<pipeline::PageRect> boxes = {{360, 400, 200, 200}};
    for (auto _ : state)
        benchmark::DoNotOptimize(layout::is_single_column_outside_boxes(spans, boxes));
    set_counters(state);
}

// The page as the row-aware pass receives it: sorted by reading position.
const std::vector<TextSpan>& row_sorted_article(size_t n) {
    static std::map<size_t, std::vector<TextSpan>> pages;
    std::vector<TextSpan>& spans = pages[n];
    if (spans.empty()) {
        spans = article(n);
        std::stable_sort(spans.begin(), spans.end(), layout::compare_reading_position);
    }
    return spans;
}

// The passes reorder their input, so each iteration starts from a fresh copy made outside
// the timed region.
template <class Pass> void run_reordering_pass(benchmark::State& state, Pass pass) {
    const auto& sorted = row_sorted_article(size_t(state.range(0)));
    std::vector<TextSpan> work;
    for (auto _ : state) {
        state.PauseTiming();
        work = sorted;
        state.ResumeTiming();
        pass(work);
        benchmark::DoNotOptimize(work.data());
    }
    set_counters(state);
}

void BM_SnapSideSpansToRows(benchmark::State& state) {
    run_reordering_pass(state, layout::snap_side_spans_to_rows);
}

void BM_RepairInterleavedLines(benchmark::State& state) {
    run_reordering_pass(state, layout::repair_interleaved_lines);
}

#define KILN_COLUMN_BENCH(fn)                                                                      \
    BENCHMARK(fn)->Arg(1'000)->Arg(3'000)->Arg(10'000)->Arg(30'000)->Complexity()->Unit(           \
        benchmark::kMicrosecond)

KILN_COLUMN_BENCH(BM_FontStats);
KILN_COLUMN_BENCH(BM_ClassifyRegion);
KILN_COLUMN_BENCH(BM_IsMultiColumnPage);
KILN_COLUMN_BENCH(BM_ConsistentRowGutter);
KILN_COLUMN_BENCH(BM_ReorderByColumnGaps);
KILN_COLUMN_BENCH(BM_DetectColumnGutter);
KILN_COLUMN_BENCH(BM_FindTwoColumnSplit);
KILN_COLUMN_BENCH(BM_SingleColumnBesideTables);
KILN_COLUMN_BENCH(BM_SnapSideSpansToRows);
KILN_COLUMN_BENCH(BM_RepairInterleavedLines);

} // namespace
