// `convertTo` docx through a write stream, whole process, beside LibreOffice's PDF import and
// pdftotext on the same file: the sample corpus's PDF whose page count is nearest 300.
// `convertTo` docx and pptx answering the bytes (the positional road) beside LibreOffice's PDF
// import to the same format: the corpus PDF of at most 30 pages with the most pages.
//
// Processor time (user + system) of the child on every side:
//   BM_PdfToDocx/kiln       `kiln call convertTo format=docx --doc SRC --out OUT.docx`
//   BM_PdfToDocx/soffice    `soffice --headless --infilter=writer_pdf_import --convert-to docx`
//                           (its own profile directory, warmed by one run first)
//   BM_PdfToDocx/pdftotext  `pdftotext SRC OUT.txt`: text only, the floor of what reading the
//                           PDF costs; its ratio is recorded, not held to
//   BM_PositionalOffice/kiln_docx     `kiln call convertTo format=docx --doc SRC --save-bytes OUT`
//   BM_PositionalOffice/soffice_docx  `soffice --headless --infilter=writer_pdf_import
//                                     --convert-to docx`
//   BM_PositionalOffice/kiln_pptx     `kiln call convertTo format=pptx --doc SRC --save-bytes OUT`
//   BM_PositionalOffice/soffice_pptx  `soffice --headless --infilter=impress_pdf_import
//                                     --convert-to pptx`
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/corpus.hpp"
#include "support/tools.hpp"

namespace {

namespace fs = std::filesystem;
using kiln_bench::kiln_program;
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

// The corpus PDF whose page count is nearest `target` without passing `most`.
void find_source(Source& s, int target, int most) {
    if (!kiln_test::have_tool("pdfinfo")) return;
    int best = -1;
    for (const auto& p : kiln_test::corpus_files("pdf", {".pdf"})) {
        const int pages = page_count(p);
        if (pages <= 0 || pages > most) continue;
        if (best < 0 || std::abs(pages - target) < std::abs(best - target)) {
            best = pages;
            s.pdf = p.string();
        }
    }
}

const Source& source() {
    static Source s;
    static const bool found = (find_source(s, 300, 1 << 30), true);
    (void)found;
    return s;
}

// The positional road takes documents of up to 30 pages.
const Source& short_source() {
    static Source s;
    static const bool found = (find_source(s, 30, 30), true);
    (void)found;
    return s;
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
        argv = {kiln_program(), "call",  "convertTo", "format=docx",
                "--doc",        src.pdf, "--out",     out + ".docx"};
        break;
    case Tool::Soffice:
        argv = {"soffice",      "-env:UserInstallation=file://" + src.dir.file("profile"),
                "--headless",   "--infilter=writer_pdf_import",
                "--convert-to", "docx",
                "--outdir",     src.dir.file("soffice"),
                src.pdf};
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

enum class Positional { KilnDocx, SofficeDocx, KilnPptx, SofficePptx };

void BM_PositionalOffice(benchmark::State& state, Positional tool) {
    const Source& src = short_source();
    if (src.pdf.empty()) {
        state.SkipWithError("sample corpus or pdfinfo not present");
        return;
    }
    const std::string out = src.dir.file("positional");
    const auto kiln = [&](const std::string& format) {
        return std::vector<std::string>{
            kiln_program(), "call",  "convertTo",    "format=" + format,
            "--doc",        src.pdf, "--save-bytes", out + "." + format};
    };
    const auto soffice = [&](const char* filter, const char* format) {
        return std::vector<std::string>{
            "soffice",      "-env:UserInstallation=file://" + src.dir.file("profile"),
            "--headless",   std::string("--infilter=") + filter,
            "--convert-to", format,
            "--outdir",     src.dir.file("soffice"),
            src.pdf};
    };
    std::vector<std::string> argv;
    switch (tool) {
    case Positional::KilnDocx: argv = kiln("docx"); break;
    case Positional::SofficeDocx: argv = soffice("writer_pdf_import", "docx"); break;
    case Positional::KilnPptx: argv = kiln("pptx"); break;
    case Positional::SofficePptx: argv = soffice("impress_pdf_import", "pptx"); break;
    }
    if (!kiln_test::have_tool(argv[0]) && !fs::exists(argv[0])) {
        state.SkipWithError((argv[0] + " not installed").c_str());
        return;
    }
    (void)run_child(argv); // warms the page cache, and LibreOffice's profile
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

BENCHMARK_CAPTURE(BM_PositionalOffice, kiln_docx, Positional::KilnDocx)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PositionalOffice, soffice_docx, Positional::SofficeDocx)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PositionalOffice, kiln_pptx, Positional::KilnPptx)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PositionalOffice, soffice_pptx, Positional::SofficePptx)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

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
