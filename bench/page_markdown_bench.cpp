// Markdown of whole documents.
//
// Whole process, processor time (user + system) of the child, paired runs on one file of the
// sample corpus (texlive-latex-base-doc/interface3.pdf, 345 pages; skipped when absent):
//   BM_DocumentMarkdown/kiln_markdown   `kiln call extract format=markdown --doc FILE`
//   BM_DocumentMarkdown/kiln_plain      `kiln call extract --doc FILE` (plain text)
//   BM_DocumentMarkdown/pdf2md          @opendocsg/pdf2md 0.2.2's command-line converter on a
//                                       folder holding only that file, when it is installed in
//                                       $PDF2MD_DIR (npm install @opendocsg/pdf2md@0.2.2)
// In process:
//   BM_StripRepeatedHeaders/<pages>     to_markdown_all with repeated-header removal on a
//                                       generated manual: the repeated set is computed once per
//                                       document, so the pages per second (items_per_second)
//                                       stay flat as the page count grows
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "source.hpp"
#include "support/corpus.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;
namespace fs = std::filesystem;

fs::path self_path() {
    return fs::read_symlink("/proc/self/exe");
}

using kiln_bench::run_child;

std::optional<fs::path> book() {
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) return std::nullopt;
    const fs::path p = *dir / "pdf/texlive-latex-base-doc/interface3.pdf";
    return fs::exists(p) ? std::optional(p) : std::nullopt;
}

enum class Tool { KilnMarkdown, KilnPlain, Pdf2md };

void BM_DocumentMarkdown(benchmark::State& state, Tool tool) {
    const auto file = book();
    if (!file) {
        state.SkipWithError("sample corpus absent");
        return;
    }
    const std::string kiln = (self_path().parent_path() / "kiln").string();
    std::vector<std::string> argv;
    kiln_test::TempDir dir;
    switch (tool) {
    case Tool::KilnMarkdown:
        argv = {kiln, "call", "extract", "format=markdown", "--doc", file->string()};
        break;
    case Tool::KilnPlain: argv = {kiln, "call", "extract", "--doc", file->string()}; break;
    case Tool::Pdf2md: {
        const char* root = std::getenv("PDF2MD_DIR");
        const fs::path cli =
            fs::path(root ? root : "") / "node_modules/@opendocsg/pdf2md/lib/pdf2md-cli.js";
        if (!root || !fs::exists(cli)) {
            state.SkipWithError("set PDF2MD_DIR to a folder with @opendocsg/pdf2md installed");
            return;
        }
        const fs::path in = dir.file("in"), out = dir.file("out");
        fs::create_directories(in);
        fs::create_directories(out);
        fs::copy_file(*file, in / file->filename());
        argv = {"node", cli.string(), "--inputFolderPath=" + in.string(),
                "--outputFolderPath=" + out.string()};
        break;
    }
    }
    kiln_bench::run_timed(state, argv);
}
BENCHMARK_CAPTURE(BM_DocumentMarkdown, kiln_markdown, Tool::KilnMarkdown)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DocumentMarkdown, kiln_plain, Tool::KilnPlain)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DocumentMarkdown, pdf2md, Tool::Pdf2md)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// A manual of `pages` pages, each with a running head, a numbered foot and a body paragraph.
std::vector<uint8_t> manual(int pages) {
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    for (int i = 0; i < pages; ++i) {
        std::string c = "BT /F1 10 Tf 72 760 Td (Kiln Reference Manual) Tj ET\n";
        for (int l = 0; l < 30; ++l)
            c += fmt::format("BT /F1 10 Tf 72 {} Td (Body line {} of page {} with some words) Tj "
                             "ET\n",
                             700 - 18 * l, l, i + 1);
        c += fmt::format("BT /F1 10 Tf 290 30 Td (Page {}) Tj ET\n", i + 1);
        d.page(c, fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    }
    return d.bytes();
}

void BM_StripRepeatedHeaders(benchmark::State& state) {
    const int pages = int(state.range(0));
    const std::vector<uint8_t> bytes = manual(pages);
    ConversionOptions options;
    options.strip_repeated_headers = true;
    for (auto _ : state) {
        auto doc = PdfDocument::open(PdfSource::memory(bytes));
        if (!doc) {
            state.SkipWithError("the manual does not open");
            return;
        }
        auto md = (*doc)->to_markdown_all(options);
        benchmark::DoNotOptimize(md);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pages);
}
BENCHMARK(BM_StripRepeatedHeaders)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);

} // namespace
