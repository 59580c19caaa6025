// Rendering text pages at 150 dpi, in milliseconds per page.
//   BM_RenderTextPages/raw  a generated 50-page text document (running text in an embedded
//                           TrueType program, a non-embedded Times and Courier, TJ kerning),
//                           drawn into pixels; the time shown is per page
//   BM_RenderTextPages/png  the same, encoded as PNG as the `render` operation answers
//   BM_RenderCorpusText     the first 50 pages of a LaTeX manual from the sample corpus, when
//                           the corpus is present
// The generated document is also written to $TMPDIR/kiln_text_pages.pdf. For the whole-process
// comparison with `mutool draw -r 150` and `pdftoppm -r 150 -png`, this program renders every
// page of a file to PNG files in one process:
//   bench_render_text_bench --render-all FILE OUTDIR
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "document/document.hpp"
#include "log.hpp"
#include "rendering/page_renderer.hpp"
#include "source.hpp"
#include "support/corpus.hpp"
#include "support/pdf_builder.hpp"
#include "support/render_fixture.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;

constexpr int kPages = 50;

std::string read_text(const std::filesystem::path& p) {
    const auto bytes = kiln_test::read_file(p);
    return std::string(bytes.begin(), bytes.end());
}
const char* kEmbedded = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";

std::string words_line(std::mt19937& rng) {
    static const char* const kWords[] = {
        "render", "glyph",  "outline", "font",    "program", "text",    "matrix", "advance",
        "shaped", "kern",   "page",    "embedded", "Type",   "CID",     "width",  "scale",
        "the",    "of",     "and",     "with",    "from",    "through", "which",  "every"};
    std::string line;
    while (line.size() < 78) {
        if (!line.empty()) line += ' ';
        line += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    }
    return line;
}

// One page of about 60 lines: the body in the embedded font, headings in Times, code in
// Courier, one line in four set as a kerned TJ array.
std::string text_page(int n) {
    std::mt19937 rng(static_cast<uint32_t>(77 + n));
    std::string c = "BT /F2 16 Tf 72 740 Td (Section " + std::to_string(n + 1) + ") Tj ET\n";
    c += "BT /F1 10 Tf 12 TL 72 715 Td\n";
    for (int line = 0; line < 52; ++line) {
        const std::string words = words_line(rng);
        if (line % 4 == 3) {
            c += "[";
            for (size_t i = 0; i < words.size(); i += 7)
                c += "(" + words.substr(i, 7) + ") -" + std::to_string(rng() % 40) + " ";
            c += "] TJ T*\n";
        } else if (line % 13 == 12) {
            c += "/F3 9 Tf (" + words + ") Tj T* /F1 10 Tf\n";
        } else {
            c += "(" + words + ") Tj T*\n";
        }
    }
    return c + "ET\n";
}

std::string widths_array() {
    // Liberation Serif widths for 32..126 are not needed exactly: the document supplies its
    // own, as producers do, and the renderer places glyphs by them.
    std::string w = "[";
    for (int c = 32; c <= 126; ++c) w += " " + std::to_string(c == 32 ? 250 : 480);
    return w + " ]";
}

const std::string& text_document() {
    static const std::string doc = [] {
        kiln_test::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::string kids;
        for (int i = 0; i < kPages; ++i) kids += fmt::format("{} 0 R ", 100 + 2 * i);
        b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
        const bool embed = std::filesystem::exists(kEmbedded);
        std::string f1 = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                         "/WinAnsiEncoding >>";
        if (embed) {
            const std::string ttf = read_text(kEmbedded);
            b.stream(12, "/Length1 " + std::to_string(ttf.size()), ttf);
            b.object(11, "<< /Type /FontDescriptor /FontName /LiberationSerif /Flags 34 "
                         "/FontBBox [-200 -300 1200 1000] /ItalicAngle 0 /Ascent 890 /Descent "
                         "-220 /CapHeight 660 /StemV 80 /FontFile2 12 0 R >>");
            f1 = "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSerif /FirstChar 32 "
                 "/LastChar 126 /Widths " +
                 widths_array() + " /Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>";
        }
        b.object(10, "<< /F1 13 0 R /F2 14 0 R /F3 15 0 R >>");
        b.object(13, f1);
        b.object(14, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding "
                     "/WinAnsiEncoding >>");
        b.object(15, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding "
                     "/WinAnsiEncoding >>");
        for (int i = 0; i < kPages; ++i) {
            b.object(100 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 "
                                              "792] /Resources << /Font 10 0 R >> /Contents {} "
                                              "0 R >>",
                                              101 + 2 * i));
            b.flate_stream(101 + 2 * i, "", text_page(i));
        }
        b.finish_classic();
        const std::string out =
            (std::filesystem::temp_directory_path() / "kiln_text_pages.pdf").string();
        kiln_test::write_file(out, b.str());
        return b.str();
    }();
    return doc;
}

void render_pages(benchmark::State& state, const PdfDocument& doc, int pages,
                  rendering::RenderFormat format) {
    log::set_max_level(log::Level::Error);
    rendering::RenderOptions options;
    options.dpi = 150;
    options.format = format;
    for (auto _ : state)
        for (int p = 0; p < pages; ++p) {
            auto r = rendering::PageRenderer(options).render_page(doc, uint64_t(p));
            if (!r) state.SkipWithError(r.error().message().c_str());
            benchmark::DoNotOptimize(r);
        }
    state.counters["ms_per_page"] = benchmark::Counter(
        double(pages) * 1e-3, benchmark::Counter::kIsIterationInvariantRate |
                                  benchmark::Counter::kInvert);
}

void BM_RenderTextPages(benchmark::State& state) {
    auto doc = kiln_test::open_pdf(text_document());
    render_pages(state, *doc, kPages,
                 state.range(0) ? rendering::RenderFormat::Png : rendering::RenderFormat::Raw);
}
BENCHMARK(BM_RenderTextPages)->Arg(0)->Arg(1)->ArgNames({"png"})->Unit(benchmark::kMillisecond);

void BM_RenderCorpusText(benchmark::State& state) {
    auto dir = kiln_test::sample_corpus_dir();
    const auto file = dir ? *dir / "pdf/texlive-latex-base-doc/bigintcalc.pdf"
                          : std::filesystem::path();
    if (!dir || !std::filesystem::exists(file)) {
        state.SkipWithError("sample corpus not present");
        return;
    }
    const std::string bytes = read_text(file);
    auto doc = kiln_test::open_pdf(bytes);
    const int pages = std::min<int>(kPages, int(doc->page_count().value_or(0)));
    render_pages(state, *doc, pages, rendering::RenderFormat::Raw);
}
BENCHMARK(BM_RenderCorpusText)->Unit(benchmark::kMillisecond);

int render_all(const char* file, const char* outdir) {
    log::set_max_level(log::Level::Error);
    auto doc = PdfDocument::open(
        PdfSource::memory(kiln_test::read_file(file)));
    if (!doc) return 1;
    rendering::RenderOptions options;
    options.dpi = 150;
    options.format = rendering::RenderFormat::Png;
    const uint64_t n = (*doc)->page_count().value_or(0);
    for (uint64_t p = 0; p < n; ++p) {
        auto r = rendering::PageRenderer(options).render_page(**doc, p);
        if (!r) return 2;
        kiln_test::write_file(std::filesystem::path(outdir) / fmt::format("page{}.png", p + 1),
                              std::string(r->data.begin(), r->data.end()));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--render-all") return render_all(argv[2], argv[3]);
    (void)text_document();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
