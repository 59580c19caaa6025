// Office documents to PDF, whole process, against LibreOffice on the same file:
//   BM_OfficeToPdf/<format>_kiln     `kiln call convertToPdf format=F --in FILE --out OUT.pdf`
//   BM_OfficeToPdf/<format>_soffice  `soffice --headless --convert-to pdf --outdir DIR FILE`
// Processor time (user + system) of the child and the children it waits for, on both sides. The
// files are the largest DOCX and XLSX of the sample corpus; the corpus holds no PPTX, so the
// PPTX is LibreOffice's own conversion of the corpus's largest PPT, made once before timing
// (the PPTX row then compares both programs on a deck LibreOffice wrote itself).
// LibreOffice runs with a private profile made by a first, untimed conversion, so that neither
// side pays for first-run set-up.
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/corpus.hpp"
#include "support/tools.hpp"

namespace {

namespace fs = std::filesystem;
using kiln_bench::run_child;

// The outputs and LibreOffice's profile, removed when the program ends.
struct WorkDir {
    fs::path path =
        fs::temp_directory_path() / ("kiln_office_pdf_bench_" + std::to_string(::getpid()));
    WorkDir() { fs::create_directories(path / "lo"); }
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

fs::path work_dir() {
    static const WorkDir dir;
    return dir.path;
}

std::vector<std::string> soffice(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        "soffice", "-env:UserInstallation=file://" + (work_dir() / "profile").string(),
        "--headless"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::optional<fs::path> largest(const std::string& ext) {
    const auto files = kiln_test::corpus_files("office", {ext});
    if (files.empty()) return std::nullopt;
    return *std::max_element(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return fs::file_size(a) < fs::file_size(b);
    });
}

// The source of one format: a corpus file, or for PPTX the PPT converted by LibreOffice.
std::optional<fs::path> source_for(const std::string& format) {
    if (format != "pptx") return largest("." + format);
    static const std::optional<fs::path> deck = []() -> std::optional<fs::path> {
        const auto ppt = largest(".ppt");
        if (!ppt) return std::nullopt;
        const fs::path dir = work_dir() / "deck";
        fs::create_directories(dir);
        run_child(soffice({"--convert-to", "pptx", "--outdir", dir.string(), ppt->string()}));
        const fs::path out = dir / (ppt->stem().string() + ".pptx");
        if (!fs::exists(out)) return std::nullopt;
        return out;
    }();
    return deck;
}

void BM_OfficeToPdf(benchmark::State& state, std::string format, bool ours) {
    if (!kiln_test::have_tool("soffice")) {
        state.SkipWithError("LibreOffice is not installed");
        return;
    }
    const auto source = source_for(format);
    if (!source) {
        state.SkipWithError("no sample corpus");
        return;
    }
    const std::string kiln = (fs::read_symlink("/proc/self/exe").parent_path() / "kiln").string();
    const std::string out = (work_dir() / ("kiln." + format + ".pdf")).string();
    const auto argv =
        ours
            ? std::vector<std::string>{kiln,   "call",           "convertToPdf", "format=" + format,
                                       "--in", source->string(), "--out",        out}
            : soffice({"--convert-to", "pdf", "--outdir", (work_dir() / "lo").string(),
                       source->string()});
    if (!ours) run_child(argv); // the profile's first-run set-up is not timed
    for (auto _ : state) {
        const auto seconds = run_child(argv);
        if (!seconds) {
            state.SkipWithError("the conversion failed");
            return;
        }
        state.SetIterationTime(*seconds);
    }
    state.SetLabel(source->filename().string() + " (" + std::to_string(fs::file_size(*source)) +
                   " bytes)");
}

BENCHMARK_CAPTURE(BM_OfficeToPdf, docx_kiln, "docx", true)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeToPdf, docx_soffice, "docx", false)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeToPdf, xlsx_kiln, "xlsx", true)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeToPdf, xlsx_soffice, "xlsx", false)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeToPdf, pptx_kiln, "pptx", true)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfficeToPdf, pptx_soffice, "pptx", false)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
