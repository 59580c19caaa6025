// Character-level layout work on synthetic pages: proximity clustering of a table-like page
// (rows of cells, each cell a run of touching characters, one long row of characters on one
// baseline as the worst case for a row), the page analysis over the same characters, cutting
// spans into characters, and the right-to-left steps over a Hebrew page. Sizes from 1,000 to
// 100,000 characters so the cost per character can be read off and checked to stay n log n.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "layout/clustering.hpp"
#include "layout/document_analyzer.hpp"
#include "layout/rtl_lines.hpp"
#include "layout/rtl_resegment.hpp"
#include "layout/text_block.hpp"

namespace {

using namespace pdf_kiln;
using extractors::TextChar;
using extractors::TextSpan;

// Rows of 80 characters, 5 wide, in cells of 8 characters with a 12-unit gap between cells.
std::vector<TextChar> table_chars(int n) {
    std::vector<TextChar> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const int row = i / 80, col = i % 80;
        TextChar c;
        c.ch = U'a' + char32_t(col % 26);
        c.bbox = {float(col * 5 + (col / 8) * 12), 780.0f - float(row % 60) * 12.0f, 5, 10};
        c.font_size = 10;
        out.push_back(c);
    }
    return out;
}

void BM_ClusterByProximity(benchmark::State& state) {
    const std::vector<TextChar> chars = table_chars(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(layout::cluster_by_proximity(chars, 1.5f));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClusterByProximity)->Arg(1000)->Arg(10000)->Arg(100000);

// Every character on one baseline: one row holding everything.
void BM_ClusterOneRow(benchmark::State& state) {
    std::vector<TextChar> chars = table_chars(int(state.range(0)));
    for (size_t i = 0; i < chars.size(); ++i) chars[i].bbox = {float(i) * 5.5f, 700, 5, 10};
    for (auto _ : state) benchmark::DoNotOptimize(layout::cluster_by_proximity(chars, 1.5f));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClusterOneRow)->Arg(10000)->Arg(100000);

void BM_AnalyzePage(benchmark::State& state) {
    const std::vector<TextChar> chars = table_chars(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(layout::DocumentAnalyzer::analyze(chars, {0, 0, 612, 792}));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnalyzePage)->Arg(1000)->Arg(10000)->Arg(100000);

// A Hebrew page: lines of word spans drawn left to right with zero-width points over them.
std::vector<TextSpan> hebrew_page(int words) {
    std::vector<TextSpan> out;
    for (int i = 0; i < words; ++i) {
        const float x = 50 + float(i % 10) * 50, y = 780 - float((i / 10) % 60) * 12;
        TextSpan w;
        w.text = "\u05DD\u05D5\u05DC\u05E9";
        w.x = x;
        w.y = y;
        w.width = 40;
        w.height = w.font_size = 10;
        out.push_back(w);
        TextSpan p = w;
        p.text = "\u05B9";
        p.x = x + 12;
        p.width = 0;
        out.push_back(p);
    }
    return out;
}

void BM_SpanToChars(benchmark::State& state) {
    const std::vector<TextSpan> spans = hebrew_page(int(state.range(0)) / 5);
    for (auto _ : state)
        for (const TextSpan& s : spans) benchmark::DoNotOptimize(layout::span_to_chars(s));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpanToChars)->Arg(10000)->Arg(100000);

void BM_ResegmentHebrewPage(benchmark::State& state) {
    const std::vector<TextSpan> spans = hebrew_page(int(state.range(0)) / 5);
    for (auto _ : state) benchmark::DoNotOptimize(layout::resegment_spans_by_chars(spans));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ResegmentHebrewPage)->Arg(10000)->Arg(100000);

void BM_ReorderRtlOrderedSpans(benchmark::State& state) {
    std::vector<pipeline::OrderedSpan> page;
    const std::vector<TextSpan> spans = hebrew_page(int(state.range(0)) / 5);
    for (size_t i = 0; i < spans.size(); i += 2)
        page.push_back(pipeline::OrderedSpan::make(spans[i], i, pipeline::OrderingSource::Simple));
    for (auto _ : state) {
        std::vector<pipeline::OrderedSpan> copy = page;
        layout::reorder_rtl_ordered_spans(copy);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReorderRtlOrderedSpans)->Arg(10000)->Arg(100000);

} // namespace
