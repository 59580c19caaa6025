// A table cell whose text needs many pages: the row's lines are drawn page by page, and the work
// per page must not grow with the cell's whole text (its rich-text runs, its small capitals), or
// a long cell costs the square of its length. Per-word time stays flat between the two sizes.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "writer/streaming_table.hpp"

namespace {

using namespace pdf_kiln::writer;

enum class Look { Plain, Runs, SmallCapitals };

TableCell long_cell(size_t words, Look look) {
    TableCell cell;
    for (size_t i = 0; i < words; ++i) {
        cell.text += fmt::format("W{} ", i);
        if (look == Look::Runs)
            cell.runs.push_back({cell.text.size(), i % 2 ? "Helvetica-Bold" : "", 1});
    }
    if (look == Look::SmallCapitals) cell.small_capitals.assign(cell.text.size(), true);
    return cell;
}

void BM_LongCellOverPages(benchmark::State& state, Look look) {
    const auto words = static_cast<size_t>(state.range(0));
    const TableCell cell = long_cell(words, look);
    StreamingTableConfig config;
    config.columns = {{"", 60, 0}, {"", 60, 0}};
    config.show_header = false;
    for (auto _ : state) {
        auto table = StreamingTable::begin(start_layout_page({}, {}), config);
        (void)table.push_row({cell, {"b", 1}});
        PageBuilder pb = std::move(table).finish();
        benchmark::DoNotOptimize(pb);
    }
    state.counters["us_per_word"] =
        benchmark::Counter(double(words) / 1e6, benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_LongCellOverPages, plain, Look::Plain)
    ->Arg(20000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongCellOverPages, runs, Look::Runs)
    ->Arg(20000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongCellOverPages, small_capitals, Look::SmallCapitals)
    ->Arg(20000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond);

} // namespace
