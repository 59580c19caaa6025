// PDF/A-2b conversion of a 300-page document that needs every common repair: three standard
// fonts without programs, device colours without an output intent, document information without
// an XMP packet.
//
// Whole process, processor time (user + system) of the child on both sides:
//   BM_ConvertWhole/kiln  `kiln batch SCRIPT`: editorOpen, editorMutate editOp=convertToPdfA
//                         level=2, editorSave to a file
//   BM_ConvertWhole/gs    gs -q -dPDFA=2 -dPDFACompatibilityPolicy=1
//                         -sColorConversionStrategy=RGB -sDEVICE=pdfwrite
//                         --permit-file-read=srgb.icc -o OUT PDFA_def.ps FILE
//                         (Ghostscript's PDFA_def.ps opening its own srgb.icc by its full path)
// The document, the script and the definition are written to $TMPDIR (kiln_pdfa_convert.pdf,
// kiln_pdfa_convert.txt, kiln_pdfa_def.ps) for running the commands by hand.
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <filesystem>
#include <optional>

#include "support/bench_pages.hpp"
#include "support/ghostscript_pdfa.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 300;

// `pages` pages of set text in Helvetica, Times and Courier (none embedded), coloured with rg
// and g, with an /Info dictionary and no metadata, as an office export looks.
std::string book(int pages) {
    kiln_test::PdfBuilder b;
    kiln_test::add_lined_pages(b, pages);
    const char* faces[] = {"Helvetica", "Times-Roman", "Courier"};
    for (uint32_t f = 0; f < 3; ++f)
        b.object(3 + f, fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding "
                                    "/WinAnsiEncoding >>",
                                    faces[f]));
    b.object(6, "<< /Title (Yearly records) /Author (Archive office) /Producer (bench) >>");
    b.finish_classic(kiln_test::BuilderSection().set_extra("/Info 6 0 R"));
    return b.str();
}

fs::path temp(const char* name) { return fs::temp_directory_path() / name; }

// Ghostscript's PDFA_def.ps reading the profile at `icc`, written beside the document.
std::optional<fs::path> pdfa_definition(const fs::path& icc) {
    const auto text = kiln_test::ghostscript_pdfa_definition(icc);
    if (!text) return std::nullopt;
    const fs::path out = temp("kiln_pdfa_def.ps");
    kiln_test::write_file(out, *text);
    return out;
}

const fs::path& document() {
    static const fs::path path = [] {
        (void)kiln_test::written_to_temp("kiln_pdfa_convert.pdf", book(kPages));
        return temp("kiln_pdfa_convert.pdf");
    }();
    return path;
}

enum class Tool { Kiln, Ghostscript };

void BM_ConvertWhole(benchmark::State& state, Tool tool) {
    const fs::path input = document();
    const fs::path output = temp(tool == Tool::Kiln ? "kiln_pdfa_convert_kiln.pdf"
                                                    : "kiln_pdfa_convert_gs.pdf");
    std::vector<std::string> argv;
    if (tool == Tool::Kiln) {
        const fs::path kiln = fs::read_symlink("/proc/self/exe").parent_path() / "kiln";
        if (!fs::exists(kiln)) {
            state.SkipWithError("kiln not built");
            return;
        }
        const fs::path script = temp("kiln_pdfa_convert.txt");
        kiln_test::write_file(script,
                              fmt::format("editorOpen --in \"{}\"\n"
                                          "editorMutate handleId=@handle editOp=convertToPdfA "
                                          "level=2\n"
                                          "editorSave handleId=@handle --out \"{}\"\n",
                                          input.string(), output.string()));
        argv = {kiln.string(), "batch", script.string()};
    } else {
        const fs::path icc = "/usr/share/color/icc/ghostscript/srgb.icc";
        const auto definition = kiln_test::have_tool("gs") && fs::exists(icc)
                                    ? pdfa_definition(icc)
                                    : std::nullopt;
        if (!definition) {
            state.SkipWithError("gs, its srgb.icc or PDFA_def.ps missing");
            return;
        }
        argv = {"gs",
                "-q",
                "-dPDFA=2",
                "-dPDFACompatibilityPolicy=1",
                "-sColorConversionStrategy=RGB",
                "-sDEVICE=pdfwrite",
                "--permit-file-read=" + icc.string(),
                "-o",
                output.string(),
                definition->string(),
                input.string()};
    }
    for (auto _ : state) {
        auto r = kiln_bench::run_child(argv);
        if (!r) {
            state.SkipWithError("the command failed");
            return;
        }
        state.SetIterationTime(*r);
    }
}
BENCHMARK_CAPTURE(BM_ConvertWhole, kiln, Tool::Kiln)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_ConvertWhole, gs, Tool::Ghostscript)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
