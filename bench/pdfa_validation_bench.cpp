// PDF/A validation of a 500-page document without an output intent, so that every page's
// content is parsed for device colour operators.
//
// Whole process, processor time (user + system) of the child on both sides:
//   BM_ValidateWhole/kiln      `kiln call validatePdfA level=2 --doc FILE`
//   BM_ValidateWhole/qpdf      `qpdf --check FILE`, the yardstick (it reads every object and
//                              decodes every stream): the validation should not cost more
//   BM_ValidateWhole/pdffonts  `pdffonts FILE`, which walks the same fonts (ratio recorded)
// In process:
//   BM_ValidateInProcess/N     open the N-page file from memory and validate it at PDF/A-2b
// The document is written to $TMPDIR/kiln_pdfa_pages.pdf for running the commands by hand.
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <optional>

#include "compliance/pdfa_validation.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "support/bench_pages.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

extern char** environ;

namespace {

// `pages` pages of set text in three unembedded fonts, coloured with rg and g, as an office
// export without an output intent looks.
std::string book(int pages) {
    kiln_test::PdfBuilder b;
    kiln_test::add_lined_pages(b, pages);
    for (uint32_t f = 3; f < 6; ++f)
        b.object(f, fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Face{} >>", f));
    b.finish_classic();
    return b.str();
}

const std::string& document() {
    static const std::string bytes = kiln_test::written_to_temp("kiln_pdfa_pages.pdf", book(500));
    return bytes;
}

using kiln_bench::run_child;

enum class Tool { Kiln, Qpdf, Pdffonts };

void BM_ValidateWhole(benchmark::State& state, Tool tool) {
    (void)document();
    const std::string file =
        (std::filesystem::temp_directory_path() / "kiln_pdfa_pages.pdf").string();
    const std::string kiln =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kiln").string();
    std::vector<std::string> argv;
    switch (tool) {
    case Tool::Kiln: argv = {kiln, "call", "validatePdfA", "level=2", "--doc", file}; break;
    case Tool::Qpdf: argv = {"qpdf", "--check", file}; break;
    case Tool::Pdffonts: argv = {"pdffonts", file}; break;
    }
    if (!kiln_test::have_tool(argv[0]) && !std::filesystem::exists(argv[0])) {
        state.SkipWithError((argv[0] + " not installed").c_str());
        return;
    }
    for (auto _ : state) {
        auto r = run_child(argv);
        if (!r) {
            state.SkipWithError("the command failed");
            return;
        }
        state.SetIterationTime(*r);
    }
}
BENCHMARK_CAPTURE(BM_ValidateWhole, kiln, Tool::Kiln)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ValidateWhole, qpdf, Tool::Qpdf)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ValidateWhole, pdffonts, Tool::Pdffonts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ValidateInProcess(benchmark::State& state) {
    pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
    const auto bytes = pdf_kiln::make_shared_bytes(
        std::vector<uint8_t>(document().begin(), document().end()));
    for (auto _ : state) {
        auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(bytes));
        if (!doc) {
            state.SkipWithError("open failed");
            return;
        }
        auto report = pdf_kiln::compliance::validate_pdfa(**doc, pdf_kiln::compliance::PdfALevel::A2b, {});
        if (!report || report->errors.size() != 504) {
            state.SkipWithError("unexpected report");
            return;
        }
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_ValidateInProcess)->Unit(benchmark::kMillisecond);

} // namespace
