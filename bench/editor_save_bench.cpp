// Opening a document for editing and saving it unchanged, whole process beside qpdf, and the
// save's cost at two sizes in process.
//
// Whole process, processor time (user + system) of the child on both sides:
//   BM_OpenSave/kiln/<file>   `kiln batch` with editorOpen and editorSave to a file
//   BM_OpenSave/qpdf/<file>   `qpdf --object-streams=disable SRC out.pdf`: a full rewrite with
//                             a classic cross-reference table, the same work
// <file> is "largest" (the largest PDF of the sample corpus; skipped without it) or "pages5000"
// (5,000 pages joined by `qpdf --empty --pages` from a small text document written here).
//
// In process:
//   BM_SaveInProcess/<pages>  open from memory, make the editor, save to memory: the cost
//                             must grow linearly with the page count (500 against 5,000)
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>

#include "editor/full_rewrite_save.hpp"
#include "log.hpp"
#include "support/corpus.hpp"
#include "support/editor_pages.hpp"
#include "support/tools.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using kiln_bench::kiln_program;
using kiln_bench::run_child;

struct Files {
    kiln_test::TempDir dir;
    std::string largest;   // empty without the corpus
    std::string pages5000; // empty without qpdf
};

void make_files(Files& out) {
    const auto corpus = kiln_test::corpus_files("pdf", {".pdf"});
    uintmax_t best = 0;
    for (const auto& p : corpus)
        if (const uintmax_t size = fs::file_size(p); size > best) {
            best = size;
            out.largest = p.string();
        }
    if (kiln_test::have_tool("qpdf")) {
        kiln_test::TextPagesOptions o;
        o.pages = 50;
        const auto bytes = kiln_test::text_pages_pdf(o);
        kiln_test::write_file(out.dir / "fifty.pdf", std::string(bytes.begin(), bytes.end()));
        std::string cmd = "qpdf --empty --pages";
        for (int i = 0; i < 100; ++i) cmd += " " + out.dir.file("fifty.pdf");
        cmd += " -- " + out.dir.file("pages5000.pdf");
        if (kiln_test::run_command(cmd).status == 0) out.pages5000 = out.dir.file("pages5000.pdf");
    }
}

const Files& files() {
    static Files f;
    static const bool made = (make_files(f), true);
    (void)made;
    return f;
}

// The kiln built beside this program.
void BM_OpenSave(benchmark::State& state, bool kiln, bool largest) {
    const std::string& src = largest ? files().largest : files().pages5000;
    if (src.empty()) {
        state.SkipWithError(largest ? "sample corpus not present" : "qpdf is needed for the file");
        return;
    }
    const std::string out = files().dir.file(kiln ? "kiln-out.pdf" : "qpdf-out.pdf");
    std::vector<std::string> argv;
    if (kiln) {
        const std::string script = files().dir.file("save.txt");
        kiln_test::write_file(script, "editorOpen --in \"" + src +
                                          "\"\neditorSave handleId=@handle --out \"" + out +
                                          "\"\n");
        if (!fs::exists(kiln_program())) {
            state.SkipWithError("kiln is needed beside the benchmark");
            return;
        }
        argv = {kiln_program(), "batch", script};
    } else {
        if (!kiln_test::have_tool("qpdf")) {
            state.SkipWithError("qpdf not installed");
            return;
        }
        argv = {"qpdf", "--object-streams=disable", src, out};
    }
    kiln_bench::run_timed(state, argv);
}

void BM_SaveInProcess(benchmark::State& state) {
    pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
    kiln_test::TextPagesOptions o;
    o.pages = static_cast<int>(state.range(0));
    const auto bytes = kiln_test::text_pages_pdf(o);
    size_t written = 0;
    for (auto _ : state) {
        auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(bytes));
        auto editor = pdf_kiln::DocumentEditor::open(std::move(*doc));
        auto out = pdf_kiln::save_to_bytes(*editor, {});
        if (!out) {
            state.SkipWithError(out.error().message().c_str());
            return;
        }
        written = out->size();
    }
    state.counters["pages_per_s"] = benchmark::Counter(
        static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = static_cast<double>(written);
}

BENCHMARK_CAPTURE(BM_OpenSave, kiln / largest, true, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_OpenSave, qpdf / largest, false, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_OpenSave, kiln / pages5000, true, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_OpenSave, qpdf / pages5000, false, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_SaveInProcess)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
