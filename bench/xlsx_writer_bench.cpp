// XlsxWriter on a generated workbook of 1,000,000 cells (100,000 rows of 10 columns: texts,
// numbers and booleans, the first column bold on a fill, so a tenth of the cells styled).
//
// In process: building the model and XlsxWriter::write_to, at a tenth and at the full size, to
// show the cost grows linearly.
//
// Whole process against the peer: this program run with KILN_XLSX_BENCH_OUT=FILE builds the
// same workbook, writes it through XlsxWriter::write_to into FILE and exits; python3-openpyxl in
// write-only mode writes the same cells. Both are timed as child processes on the same clock,
// with their peak resident memory (ru_maxrss). The counter `ratio` is our time over the peer's.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "xlsx/write_model.hpp"

namespace {

using namespace office_kiln;
using namespace office_kiln::xlsx;

constexpr uint64_t kColumns = 10;
constexpr uint64_t kFullRows = 100'000;

XlsxWriter make_workbook(uint64_t rows) {
    XlsxWriter w;
    SheetWriter& s = w.add_sheet("Data");
    CellStyle head;
    head.bold = true;
    head.fill_color = "DDEEFF";
    for (uint64_t r = 0; r < rows; ++r) {
        const double v = static_cast<double>(r);
        s.set_cell_styled(r, 0, CellData::text("Row " + std::to_string(r)), head);
        s.set_cell(r, 1, CellData::number(v));
        s.set_cell(r, 2, CellData::number(v + 0.25));
        s.set_cell(r, 3, CellData::boolean(r % 2 == 0));
        s.set_cell(r, 4, CellData::text("item " + std::to_string(r % 1000)));
        for (uint64_t c = 5; c < kColumns; ++c)
            s.set_cell(r, c, CellData::number(v * static_cast<double>(c)));
    }
    return w;
}

// The whole-process mode: runs before the benchmark library starts.
[[maybe_unused]] const bool kWriteOnce = [] {
    const char* out = std::getenv("KILN_XLSX_BENCH_OUT");
    if (!out) return false;
    const auto bytes = make_workbook(kFullRows).write_to();
    if (!bytes) std::_Exit(2);
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    std::_Exit(0);
}();

constexpr const char* kOpenpyxl = R"PY(
import sys
from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Font, PatternFill
wb = Workbook(write_only=True)
ws = wb.create_sheet("Data")
bold = Font(bold=True)
fill = PatternFill("solid", fgColor="DDEEFF")
for r in range(100000):
    head = WriteOnlyCell(ws, value="Row %d" % r)
    head.font = bold
    head.fill = fill
    v = float(r)
    ws.append([head, r, v + 0.25, r % 2 == 0, "item %d" % (r % 1000)] + [v * c for c in range(5, 10)])
wb.save(sys.argv[1])
)PY";

struct ChildRun {
    double seconds = 0;
    double max_rss_mb = 0;
    int status = -1;
};

// Runs `argv` as a child with `env` added, and measures it.
ChildRun run_child(std::vector<std::string> argv, const std::string& env = {}) {
    ChildRun out;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!env.empty()) ::putenv(const_cast<char*>(env.c_str()));
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.max_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

void BM_XlsxWriteCells(benchmark::State& state) {
    const auto rows = static_cast<uint64_t>(state.range(0));
    size_t size = 0;
    for (auto _ : state) {
        const XlsxWriter w = make_workbook(rows);
        auto bytes = w.write_to();
        if (!bytes) state.SkipWithError("write failed");
        size = bytes ? bytes->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["cells"] = static_cast<double>(rows * kColumns);
    state.counters["package_MB"] = static_cast<double>(size) / 1e6;
    state.counters["cells_per_s"] = benchmark::Counter(
        static_cast<double>(rows * kColumns), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_XlsxWriteCells)->Arg(kFullRows / 10)->Arg(kFullRows)->Unit(benchmark::kMillisecond);

// Whole process: this program in its write-once mode against openpyxl's write-only mode.
void BM_XlsxMillionCellsAgainstOpenpyxl(benchmark::State& state) {
    if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) {
        state.SkipWithError("python3-openpyxl is not installed");
        return;
    }
    const auto dir =
        std::filesystem::temp_directory_path() / ("kiln_xlsx_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "peer.py") << kOpenpyxl;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ChildRun ours, peer;
    for (auto _ : state) {
        ours = run_child({self}, "KILN_XLSX_BENCH_OUT=" + (dir / "kiln.xlsx").string());
        peer = run_child(
            {"/usr/bin/python3", (dir / "peer.py").string(), (dir / "peer.xlsx").string()});
    }
    if (ours.status != 0 || peer.status != 0) state.SkipWithError("a writer failed");
    state.counters["kiln_s"] = ours.seconds;
    state.counters["openpyxl_s"] = peer.seconds;
    state.counters["ratio"] = ours.seconds / peer.seconds;
    state.counters["kiln_maxrss_MB"] = ours.max_rss_mb;
    state.counters["openpyxl_maxrss_MB"] = peer.max_rss_mb;
    state.counters["kiln_file_MB"] =
        static_cast<double>(std::filesystem::file_size(dir / "kiln.xlsx")) / 1e6;
    state.counters["openpyxl_file_MB"] =
        static_cast<double>(std::filesystem::file_size(dir / "peer.xlsx")) / 1e6;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_XlsxMillionCellsAgainstOpenpyxl)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
