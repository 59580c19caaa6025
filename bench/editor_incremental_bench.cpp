// A one-field change (the title) of a 500-page document saved as an incremental update against
// the same change saved as a full rewrite, whole process: `kiln batch` with editorOpen,
// editorMutate setTitle and editorSave, with and without saveMode=1. Processor time (user +
// system) of the child; the counter "bytes" is the size of what the run wrote.
//
//   BM_TitleChange/incremental   the source copied unchanged, the new /Info and a section
//   BM_TitleChange/full          every object written again
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <filesystem>

#include "support/editor_pages.hpp"
#include "support/tools.hpp"

namespace {

namespace fs = std::filesystem;

struct Files {
    kiln_test::TempDir dir;
    std::string source;
};

void make_files(Files& out) {
    kiln_test::TextPagesOptions o;
    o.pages = 500;
    o.per_node = 25; // a tree of intermediate nodes, as larger producers write
    const auto bytes = kiln_test::text_pages_pdf(o);
    out.source = out.dir.file("pages500.pdf");
    kiln_test::write_file(out.source, std::string(bytes.begin(), bytes.end()));
}

const Files& files() {
    static Files f;
    static const bool made = (make_files(f), true);
    (void)made;
    return f;
}

void BM_TitleChange(benchmark::State& state, bool incremental) {
    const std::string out = files().dir.file(incremental ? "inc.pdf" : "full.pdf");
    const std::string script = files().dir.file(incremental ? "inc.txt" : "full.txt");
    kiln_test::write_file(script, "editorOpen --in \"" + files().source +
                                      "\"\neditorMutate handleId=@handle editOp=setTitle "
                                      "title=\"Quarterly figures\"\neditorSave handleId=@handle " +
                                      (incremental ? "saveMode=1 " : "") + "--out \"" + out +
                                      "\"\n");
    if (!fs::exists(kiln_bench::kiln_program())) {
        state.SkipWithError("kiln is needed beside the benchmark");
        return;
    }
    kiln_bench::run_timed(state, {kiln_bench::kiln_program(), "batch", script});
    if (fs::exists(out)) state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}

BENCHMARK_CAPTURE(BM_TitleChange, incremental, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_TitleChange, full, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
