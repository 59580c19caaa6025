// The rows of a detected table that its spans are read in, in process: a table of N ruled rows
// 4 points tall, from the top of the page down, with three spans a row; each iteration finds
// every span's row by its centre (RowBandIndex over the rows' bands, built once per table).
//   BM_TableSpanRows/N   N = 100 (a full page of a long table), 750 (the most rules a page's
//                        table detection takes), 10,000 (a hostile page)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "converters/table_row_bands.hpp"

namespace {

using pdf_kiln::converters::RowBand;
using pdf_kiln::converters::RowBandIndex;

void BM_TableSpanRows(benchmark::State& state) {
    const size_t rows = size_t(state.range(0));
    std::vector<RowBand> bands(rows);
    std::vector<float> centres;
    for (size_t r = 0; r < rows; ++r) {
        const float top = 4.0f * float(rows - r);
        bands[r] = {top - 4, top};
        for (const float at : {1.0f, 2.0f, 3.0f}) centres.push_back(top - at);
    }
    for (auto _ : state) {
        const RowBandIndex index(bands);
        uint64_t sum = 0;
        for (const float y : centres) sum += index.row_at(y).value_or(0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(centres.size()));
}
BENCHMARK(BM_TableSpanRows)->Arg(100)->Arg(750)->Arg(10'000)->Unit(benchmark::kMicrosecond);

} // namespace
