// Document classification against the peer work behind the same signals.
//
// Whole process, processor time (user + system) of the children, paired runs on one file:
//   BM_ClassifyDocument/<file>    each iteration runs `kiln call classifyDocument --doc FILE`
//                                 (the iteration's time) and then `pdftotext FILE -` followed by
//                                 `pdfimages -list FILE` (counter peer_s, their summed time);
//                                 counter ratio = kiln / peer. No peer classifies pages, so the
//                                 ratio sets no bar; it shows what the extra judgement costs.
//                                 The file is the corpus's interface3.pdf (345 pages), or the
//                                 one named by KILN_CLASSIFY_FILE; skipped when neither exists.
// In process:
//   BM_ClassifyImagePage/<side>   one page holding a Flate image of side × side grey pixels:
//                                 classification reads each image's box and codec only, so the
//                                 time stays flat as the image grows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "child_cpu.hpp"
#include "document/classification.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "source.hpp"
#include "support/corpus.hpp"
#include "support/page_fixture.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace {

namespace fs = std::filesystem;
using kiln_bench::run_child;

fs::path self_path() {
    return fs::read_symlink("/proc/self/exe");
}

std::optional<fs::path> classify_file() {
    if (const char* f = std::getenv("KILN_CLASSIFY_FILE"); f && fs::exists(f)) return fs::path(f);
    if (const auto dir = kiln_test::sample_corpus_dir()) {
        const fs::path p = *dir / "pdf" / "texlive-latex-base-doc" / "interface3.pdf";
        if (fs::exists(p)) return p;
    }
    return std::nullopt;
}

void BM_ClassifyDocument(benchmark::State& state) {
    const auto file = classify_file();
    if (!file) {
        state.SkipWithError("no document: set KILN_CLASSIFY_FILE or provide the corpus");
        return;
    }
    if (!kiln_test::have_tool("pdftotext") || !kiln_test::have_tool("pdfimages")) {
        state.SkipWithError("poppler-utils not installed");
        return;
    }
    const std::string kiln = (self_path().parent_path() / "kiln").string();
    double peer_total = 0, kiln_total = 0;
    for (auto _ : state) {
        const auto ours = run_child({kiln, "call", "classifyDocument", "--doc", file->string()});
        const auto text = run_child({"pdftotext", file->string(), "-"});
        const auto images = run_child({"pdfimages", "-list", file->string()});
        if (!ours || !text || !images) {
            state.SkipWithError("a command failed");
            return;
        }
        state.SetIterationTime(*ours);
        kiln_total += *ours;
        peer_total += *text + *images;
    }
    const double n = double(state.iterations());
    state.counters["peer_s"] = peer_total / n;
    state.counters["ratio"] = peer_total > 0 ? kiln_total / peer_total : 0;
}
BENCHMARK(BM_ClassifyDocument)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ClassifyImagePage(benchmark::State& state) {
    pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
    const int side = int(state.range(0));
    kiln_test::PageDoc d;
    const std::string pixels(size_t(side) * size_t(side), '\x80');
    const uint32_t image = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Image /Width {0} /Height {0} /ColorSpace "
                    "/DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                    side),
        kiln_test::flate(pixels));
    d.page("q 612 0 0 792 0 0 cm /Im0 Do Q",
           fmt::format("<< /XObject << /Im0 {} 0 R >> >>", image));
    const auto bytes = d.bytes();
    for (auto _ : state) {
        auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(bytes));
        auto c = pdf_kiln::classify_page(**doc, 0);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_ClassifyImagePage)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
