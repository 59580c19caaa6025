// Merging and extracting pages through the editor, whole process beside qpdf doing the same.
//
// Processor time (user + system) of the child on both sides:
//   BM_Merge/kiln     `kiln batch`: editorOpen A, editorMergeFrom B, editorSave to a file
//   BM_Merge/qpdf     `qpdf --empty --pages A B -- out.pdf`
//   BM_ExtractOdd/kiln  `kiln batch`: editorOpen SRC, editorExtractPages of the odd pages
//                       (positions 0, 2, 4, ...) to a file
//   BM_ExtractOdd/qpdf  `qpdf SRC --pages SRC 1-z:odd -- out.pdf`
// A and B have 500 pages each, SRC 1,000: text pages sharing one font, joined by
// `qpdf --empty --pages` from a small document written here.
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <filesystem>

#include "support/editor_pages.hpp"
#include "support/tools.hpp"

namespace {

namespace fs = std::filesystem;

using kiln_bench::kiln_program;
using kiln_bench::run_child;
using kiln_bench::run_timed;

struct Files {
    kiln_test::TempDir dir;
    std::string pages500;  // empty without qpdf
    std::string pages500b; // a second file of the same pages
    std::string pages1000;
};

std::string joined(Files& f, const std::string& name, int copies) {
    std::string cmd = "qpdf --empty --pages";
    for (int i = 0; i < copies; ++i) cmd += " " + f.dir.file("fifty.pdf");
    cmd += " -- " + f.dir.file(name);
    return kiln_test::run_command(cmd).status == 0 ? f.dir.file(name) : std::string();
}

void make_files(Files& f) {
    if (!kiln_test::have_tool("qpdf")) return;
    kiln_test::TextPagesOptions o;
    o.pages = 50;
    const auto bytes = kiln_test::text_pages_pdf(o);
    kiln_test::write_file(f.dir / "fifty.pdf", std::string(bytes.begin(), bytes.end()));
    f.pages500 = joined(f, "a500.pdf", 10);
    f.pages500b = joined(f, "b500.pdf", 10);
    f.pages1000 = joined(f, "s1000.pdf", 20);
}

const Files& files() {
    static Files f;
    static const bool made = (make_files(f), true);
    (void)made;
    return f;
}

bool ready(benchmark::State& state, bool kiln) {
    if (files().pages1000.empty()) {
        state.SkipWithError("qpdf is needed for the files");
        return false;
    }
    if (kiln && !fs::exists(kiln_program())) {
        state.SkipWithError("kiln is needed beside the benchmark");
        return false;
    }
    return true;
}

void BM_Merge(benchmark::State& state, bool kiln) {
    if (!ready(state, kiln)) return;
    const Files& f = files();
    const std::string out = f.dir.file(kiln ? "kiln-merge.pdf" : "qpdf-merge.pdf");
    if (!kiln) return run_timed(state, {"qpdf", "--empty", "--pages", f.pages500, f.pages500b, "--", out});
    const std::string script = f.dir.file("merge.txt");
    kiln_test::write_file(script, "editorOpen --in \"" + f.pages500 +
                                      "\"\neditorMergeFrom handleId=@handle --in \"" +
                                      f.pages500b + "\"\neditorSave handleId=@handle --out \"" +
                                      out + "\"\n");
    run_timed(state, {kiln_program(), "batch", script});
}

void BM_ExtractOdd(benchmark::State& state, bool kiln) {
    if (!ready(state, kiln)) return;
    const Files& f = files();
    const std::string out = f.dir.file(kiln ? "kiln-odd.pdf" : "qpdf-odd.pdf");
    if (!kiln)
        return run_timed(state, {"qpdf", f.pages1000, "--pages", f.pages1000, "1-z:odd", "--", out});
    std::string pages;
    for (int p = 0; p < 1000; p += 2) pages += (pages.empty() ? "" : ",") + std::to_string(p);
    const std::string script = f.dir.file("odd.txt");
    kiln_test::write_file(script, "editorOpen --in \"" + f.pages1000 +
                                      "\"\neditorExtractPages handleId=@handle pages:i32list=" +
                                      pages + " --out \"" + out + "\"\n");
    run_timed(state, {kiln_program(), "batch", script});
}

BENCHMARK_CAPTURE(BM_Merge, kiln, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Merge, qpdf, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ExtractOdd, kiln, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_ExtractOdd, qpdf, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
