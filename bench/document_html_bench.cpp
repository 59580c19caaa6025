// HTML of a whole document against the peers that write HTML from a PDF.
//
// Whole process, processor time (user + system) of the children, paired runs on one file, the
// corpus's texlive-latex-base-doc/interface3.pdf (345 pages) or the one named by
// KILN_HTML_FILE; skipped when neither exists:
//   BM_DocumentHtml   each iteration runs `kiln call extract format=html --doc FILE` (the
//                     iteration's time), then `pdftohtml -s -i -noframes -stdout FILE` and, when
//                     installed, `mutool draw -F html -o /dev/null FILE`; counters pdftohtml_s
//                     and mutool_s are their mean times, ratio = kiln / pdftohtml and
//                     mutool_ratio = kiln / mutool.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "child_cpu.hpp"
#include "support/corpus.hpp"
#include "support/tools.hpp"

namespace {

namespace fs = std::filesystem;
using kiln_bench::run_child;

std::optional<fs::path> html_file() {
    if (const char* f = std::getenv("KILN_HTML_FILE"); f && fs::exists(f)) return fs::path(f);
    if (const auto dir = kiln_test::sample_corpus_dir()) {
        const fs::path p = *dir / "pdf" / "texlive-latex-base-doc" / "interface3.pdf";
        if (fs::exists(p)) return p;
    }
    return std::nullopt;
}

void BM_DocumentHtml(benchmark::State& state) {
    const auto file = html_file();
    if (!file) {
        state.SkipWithError("no document: set KILN_HTML_FILE or provide the corpus");
        return;
    }
    if (!kiln_test::have_tool("pdftohtml")) {
        state.SkipWithError("pdftohtml not installed");
        return;
    }
    const bool mutool = kiln_test::have_tool("mutool");
    const std::string kiln = kiln_bench::kiln_program();
    double kiln_total = 0, peer_total = 0, mutool_total = 0;
    for (auto _ : state) {
        const auto ours = run_child({kiln, "call", "extract", "format=html", "--doc", file->string()});
        const auto peer =
            run_child({"pdftohtml", "-s", "-i", "-noframes", "-stdout", file->string()});
        const auto mu = mutool ? run_child({"mutool", "draw", "-q", "-F", "html", "-o",
                                            "/dev/null", file->string()})
                               : std::optional<double>(0.0);
        if (!ours || !peer || !mu) {
            state.SkipWithError("a command failed");
            return;
        }
        state.SetIterationTime(*ours);
        kiln_total += *ours;
        peer_total += *peer;
        mutool_total += *mu;
    }
    const double n = double(state.iterations());
    state.counters["pdftohtml_s"] = peer_total / n;
    state.counters["ratio"] = peer_total > 0 ? kiln_total / peer_total : 0;
    if (mutool) {
        state.counters["mutool_s"] = mutool_total / n;
        state.counters["mutool_ratio"] = mutool_total > 0 ? kiln_total / mutool_total : 0;
    }
}
BENCHMARK(BM_DocumentHtml)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
