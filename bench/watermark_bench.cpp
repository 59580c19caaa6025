// A watermark drawn into the content of every page of a 1,000-page document, whole process
// beside qpdf.
//
// Processor time (user + system) of the child on both sides:
//   BM_Watermark/kiln   `kiln batch`: editorOpen, the content-layer watermark on every page,
//                       editorSave to a file
//   BM_Watermark/qpdf   `qpdf SRC --underlay WM.pdf -- out.pdf` with a one-page watermark
//                       file: the same result, a page beneath each page's content
// The document is 1,000 text pages joined by `qpdf --empty --pages` from a 50-page document
// written here; the watermark file is one page showing the watermark text.
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <filesystem>

#include "support/editor_pages.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace {

namespace fs = std::filesystem;
using kiln_bench::kiln_program;

struct Files {
    kiln_test::TempDir dir;
    std::string pages1000; // empty without qpdf
    std::string watermark;
};

void make_files(Files& out) {
    if (!kiln_test::have_tool("qpdf")) return;
    kiln_test::TextPagesOptions o;
    o.pages = 50;
    const auto bytes = kiln_test::text_pages_pdf(o);
    kiln_test::write_file(out.dir / "fifty.pdf", std::string(bytes.begin(), bytes.end()));
    std::string cmd = "qpdf --empty --pages";
    for (int i = 0; i < 20; ++i) cmd += " " + out.dir.file("fifty.pdf");
    cmd += " -- " + out.dir.file("pages1000.pdf");
    if (kiln_test::run_command(cmd).status == 0) out.pages1000 = out.dir.file("pages1000.pdf");

    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                "/F1 5 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", "q 0.7 0.7 0.7 rg 0.7071 0.7071 -0.7071 0.7071 306 396 cm BT /F1 48 Tf "
                    "-130 -16 Td (WATERMARK) Tj ET Q");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.finish_classic();
    const auto wm = b.data();
    kiln_test::write_file(out.dir / "wm.pdf", std::string(wm.begin(), wm.end()));
    out.watermark = out.dir.file("wm.pdf");
}

const Files& files() {
    static Files f;
    static const bool made = (make_files(f), true);
    (void)made;
    return f;
}

void BM_Watermark(benchmark::State& state, bool kiln) {
    const Files& f = files();
    if (f.pages1000.empty()) {
        state.SkipWithError("qpdf is needed for the file");
        return;
    }
    const std::string out = f.dir.file(kiln ? "kiln-out.pdf" : "qpdf-out.pdf");
    std::vector<std::string> argv;
    if (kiln) {
        if (!fs::exists(kiln_program())) {
            state.SkipWithError("kiln is needed beside the benchmark");
            return;
        }
        const std::string script = f.dir.file("watermark.txt");
        kiln_test::write_file(script, "editorOpen --in \"" + f.pages1000 +
                                          "\"\neditorMutate handleId=@handle editOp=watermark "
                                          "layer=1 page=-1 text=WATERMARK\n"
                                          "editorSave handleId=@handle --out \"" + out + "\"\n");
        argv = {kiln_program(), "batch", script};
    } else {
        argv = {"qpdf", f.pages1000, "--underlay", f.watermark, "--", out};
    }
    kiln_bench::run_timed(state, argv);
}

BENCHMARK_CAPTURE(BM_Watermark, kiln, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Watermark, qpdf, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
