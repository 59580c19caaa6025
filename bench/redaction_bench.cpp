// Destructive redaction and annotation flattening through the editor, whole process beside a
// peer doing the same work on the same file.
//
// Processor time (user + system) of the child on both sides:
//   BM_RedactEveryPage/kiln   `kiln batch`: editorOpen, one addRedaction per page over the same
//                             word, applyRedactionsDestructive, editorSave to a file
//   BM_RedactEveryPage/fitz   python3-fitz (Debian's, run by /usr/bin/python3): a Redact
//                             annotation on the same rectangle of every page, applied with
//                             MuPDF's redaction (images blanked where covered), save
//   BM_FlattenAnnotations/kiln  `kiln batch`: editorOpen, flattenAllAnnotations, editorSave
//   BM_FlattenAnnotations/qpdf  `qpdf --flatten-annotations=all SRC OUT`
// Both documents have 500 pages of 40 lines of Helvetica text; the annotated one carries four
// Square annotations with appearance streams on each page.
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace {

namespace fs = std::filesystem;

using kiln_bench::kiln_program;
using kiln_bench::run_child;
using kiln_bench::run_timed;

constexpr int kPages = 500;
constexpr int kAnnotationsPerPage = 4;
// Words in the middle of the tenth line (Helvetica 10 from x 72, baseline 720 - 10 * 14).
constexpr float kRegion[4] = {150, 578, 200, 588};

// Objects: 1 catalog, 2 pages, 3 font; per page from 10 in steps of 16: page, content, then
// each annotation and its appearance.
std::vector<uint8_t> document(bool annotated) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(3,
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string kids;
    for (int i = 0; i < kPages; ++i) {
        const uint32_t page = 10 + 16 * static_cast<uint32_t>(i);
        std::string annots;
        if (annotated) {
            annots = "/Annots [";
            for (int a = 0; a < kAnnotationsPerPage; ++a) {
                const uint32_t n = page + 2 + 2 * static_cast<uint32_t>(a);
                const float x = 72.0f + 120.0f * static_cast<float>(a);
                annots += fmt::format("{} 0 R ", n);
                b.object(n, fmt::format("<< /Type /Annot /Subtype /Square /Rect [{} 60 {} 100] "
                                        "/C [1 0 0] /F 4 /AP << /N {} 0 R >> >>",
                                        x, x + 100, n + 1));
                b.stream(n + 1,
                         "/Type /XObject /Subtype /Form /BBox [0 0 100 40] /Resources << /Font "
                         "<< /F1 3 0 R >> >>",
                         "1 0 0 RG 2 w 1 1 98 38 re S BT /F1 9 Tf 6 16 Td (Checked) Tj ET");
            }
            annots += "]";
        }
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                   "/Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R {} >>",
                                   page + 1, annots));
        std::string content = "BT /F1 10 Tf 14 TL 72 720 Td\n";
        for (int line = 0; line < 40; ++line)
            content += fmt::format("(Line {} of page {}: the quick brown fox jumps over the lazy "
                                   "dog) '\n",
                                   line + 1, i + 1);
        content += "ET\n";
        b.stream(page + 1, "", content);
        kids += fmt::format("{} 0 R ", page);
    }
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
    b.finish_classic();
    return b.data();
}

struct Files {
    kiln_test::TempDir dir;
    std::string text;
    std::string annotated;
};

const Files& files() {
    static Files f;
    static const bool made = [] {
        for (const bool annotated : {false, true}) {
            const auto bytes = document(annotated);
            const std::string path = f.dir.file(annotated ? "annotated.pdf" : "text.pdf");
            kiln_test::write_file(path, std::string(bytes.begin(), bytes.end()));
            (annotated ? f.annotated : f.text) = path;
        }
        return true;
    }();
    (void)made;
    return f;
}

bool have_kiln(benchmark::State& state) {
    if (fs::exists(kiln_program())) return true;
    state.SkipWithError("kiln is needed beside the benchmark");
    return false;
}

void BM_RedactEveryPage(benchmark::State& state, bool kiln) {
    const Files& f = files();
    const std::string out = f.dir.file(kiln ? "kiln-redacted.pdf" : "fitz-redacted.pdf");
    if (!kiln) {
        if (kiln_test::run_command("/usr/bin/python3 -c 'import fitz'").status != 0) {
            state.SkipWithError("python3-fitz is needed for the peer");
            return;
        }
        // PyMuPDF measures from the top of the page. Debian's PyMuPDF 1.21.1 hands back bare
        // SWIG objects after a few redactions made through its Python wrappers, on every
        // document tried (this one, and real ones of a dozen pages): the next page loaded or
        // mark made lacks its Python attributes and the run fails or dies. So the pages are loaded first, and each mark is made and
        // applied through the calls the wrappers make (MuPDF's own redaction, the same work;
        // the wrappers only add a cross-out look to the mark and overlay text, none here).
        const std::string script =
            fmt::format("import fitz, sys\n"
                        "doc = fitz.open(sys.argv[1])\n"
                        "pages = [doc[i] for i in range(doc.page_count)]\n"
                        "for page in pages:\n"
                        "    page._add_redact_annot(fitz.Rect({}, {}, {}, {}))\n"
                        "    page._apply_redactions(2)\n"
                        "doc.save(sys.argv[2])\n",
                        kRegion[0], 792 - kRegion[3], kRegion[2], 792 - kRegion[1]);
        return run_timed(state, {"/usr/bin/python3", "-c", script, f.text, out});
    }
    if (!have_kiln(state)) return;
    std::string script = "editorOpen --in \"" + f.text + "\"\n";
    for (int p = 0; p < kPages; ++p)
        script += fmt::format("editorMutate handleId=@handle editOp=addRedaction page={} x={} y={} "
                              "width={} height={}\n",
                              p, kRegion[0], kRegion[1], kRegion[2], kRegion[3]);
    script += "editorMutate handleId=@handle editOp=applyRedactionsDestructive\n";
    script += "editorSave handleId=@handle --out \"" + out + "\"\n";
    const std::string path = f.dir.file("redact.txt");
    kiln_test::write_file(path, script);
    run_timed(state, {kiln_program(), "batch", path});
}

void BM_FlattenAnnotations(benchmark::State& state, bool kiln) {
    const Files& f = files();
    const std::string out = f.dir.file(kiln ? "kiln-flat.pdf" : "qpdf-flat.pdf");
    if (!kiln) {
        if (!kiln_test::have_tool("qpdf")) {
            state.SkipWithError("qpdf is needed for the peer");
            return;
        }
        return run_timed(state, {"qpdf", "--flatten-annotations=all", f.annotated, out});
    }
    if (!have_kiln(state)) return;
    const std::string path = f.dir.file("flatten.txt");
    kiln_test::write_file(path, "editorOpen --in \"" + f.annotated +
                                    "\"\neditorMutate handleId=@handle "
                                    "editOp=flattenAllAnnotations\neditorSave handleId=@handle "
                                    "--out \"" +
                                    out + "\"\n");
    run_timed(state, {kiln_program(), "batch", path});
}

BENCHMARK_CAPTURE(BM_RedactEveryPage, kiln, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_RedactEveryPage, fitz, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_FlattenAnnotations, kiln, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_FlattenAnnotations, qpdf, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
