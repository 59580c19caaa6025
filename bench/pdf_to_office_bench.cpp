// `convertTo` docx through a write stream, whole process, beside LibreOffice's PDF import and
// pdftotext on the same file: the sample corpus's PDF whose page count is nearest 300.
//
// Processor time (user + system) of the child on every side:
//   BM_PdfToDocx/kiln       `kiln call convertTo format=docx --doc SRC --out OUT.docx`
//   BM_PdfToDocx/soffice    `soffice --headless --infilter=writer_pdf_import --convert-to docx`
//                           (its own profile directory, warmed by one run first)
//   BM_PdfToDocx/pdftotext  `pdftotext SRC OUT.txt`: text only, the floor of what reading the
//                           PDF costs; its ratio is recorded, not held to
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/corpus.hpp"
#include "support/tools.hpp"

namespace {

namespace fs = std::filesystem;
using kiln_bench::run_child;

struct Source {
    kiln_test::TempDir dir;
    std::string pdf; // empty without the corpus or pdfinfo
};

int page_count(const fs::path& p) {
    const auto r = kiln_test::run_command("pdfinfo " + kiln_test::shell_quote(p.string()) +
                                          " | awk '/^Pages:/{print $2}'");
    return r.status == 0 ? std::atoi(r.output.c_str()) : 0;
}

const Source& source() {
    static Source s;
    static const bool found = [] {
        if (!kiln_test::have_tool("pdfinfo")) return false;
        int best = -1;
        for (const auto& p : kiln_test::corpus_files("pdf", {".pdf"})) {
            const int pages = page_count(p);
            if (pages <= 0) continue;
            if (best < 0 || std::abs(pages - 300) < std::abs(best - 300)) {
                best = pages;
                s.pdf = p.string();
            }
        }
        return true;
    }();
    (void)found;
    return s;
}

std::string kiln_program() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "kiln").string();
}

enum class Tool { Kiln, Soffice, Pdftotext };

void BM_PdfToDocx(benchmark::State& state, Tool tool) {
    const Source& src = source();
    if (src.pdf.empty()) {
        state.SkipWithError("sample corpus or pdfinfo not present");
        return;
    }
    std::vector<std::string> argv;
    const std::string out = src.dir.file("out");
    switch (tool) {
    case Tool::Kiln:
        argv = {kiln_program(), "call", "convertTo", "format=docx", "--doc", src.pdf, "--out",
                out + ".docx"};
        break;
    case Tool::Soffice:
        argv = {"soffice", "-env:UserInstallation=file://" + src.dir.file("profile"), "--headless",
                "--infilter=writer_pdf_import", "--convert-to", "docx", "--outdir",
                src.dir.file("soffice"), src.pdf};
        break;
    case Tool::Pdftotext: argv = {"pdftotext", src.pdf, out + ".txt"}; break;
    }
    if (!kiln_test::have_tool(argv[0]) && !fs::exists(argv[0])) {
        state.SkipWithError((argv[0] + " not installed").c_str());
        return;
    }
    if (tool == Tool::Soffice) (void)run_child(argv); // the first run builds the profile
    for (auto _ : state) {
        auto r = run_child(argv);
        if (!r) {
            state.SkipWithError("the command failed");
            return;
        }
        state.SetIterationTime(*r);
    }
    state.SetLabel(fs::path(src.pdf).filename().string());
}

BENCHMARK_CAPTURE(BM_PdfToDocx, kiln, Tool::Kiln)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PdfToDocx, soffice, Tool::Soffice)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PdfToDocx, pdftotext, Tool::Pdftotext)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
