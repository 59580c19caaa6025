// Opening large documents, whole process beside the peers, and the costs of hostile shapes.
//
// Whole process, processor time (user + system) of the child on both sides (peak memory is
// not taken here: a child spawned from this large process inherits its high-water mark; the
// whole-process memory figures come from running the commands on their own):
//   BM_ListPages/<tool>/<pages>   list every page with its size: `kiln open`, `mutool pages`,
//                                 `pdfinfo -f 1 -l -1`, and `qpdf --show-npages` (which reads
//                                 only the page count: the yardstick the listing has to beat)
//   BM_LoadAll/<tool>             load every object of a 50,000-object file: this program
//                                 re-run as `--load-all FILE`, and `mutool show FILE grep`
// In process, beside them:
//   BM_OpenAndWalk/<pages>        open the packed page file from memory and read every page's
//                                 box: the engine's part of BM_ListPages/kiln alone
// The page files are written here and turned into object-stream files by qpdf
// (`--object-streams=generate`), so nothing large is kept in the tree.
//
// In process:
//   BM_FailedObjectStreams/K      K pages, each in an object stream that inflates past the
//                                 decompression cap: opening and listing the pages must cost a
//                                 bounded number of full-cap decodes, not K (or K squared)
//   BM_RebuildLargeStream/MiB     a damaged host stream of that size rebuilt by scanning:
//                                 linear time, memory (counter peak_mib) far below the size
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <string_view>

#include "document/document.hpp"
#include "log.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"
#include "xref_reconstruction.hpp"

extern char** environ;

namespace {

using pdf_kiln::PdfDocument;
using pdf_kiln::PdfSource;

std::filesystem::path self_path() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

// A document of `pages` pages shaped like a typeset book's: fonts, links and content per page.
std::string book(int pages) {
    kiln_test::PdfBuilder b;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 10 + 3 * i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    for (uint32_t f = 3; f < 8; ++f)
        b.object(f, fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /F{} >>", f));
    for (int i = 0; i < pages; ++i) {
        const auto page = static_cast<uint32_t>(10 + 3 * i);
        b.object(page,
                 fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] "
                             "/Contents {} 0 R /Annots [{} 0 R] /Resources << /Font << /F1 3 0 R "
                             "/F2 4 0 R /F3 5 0 R /F4 6 0 R /F5 7 0 R >> /ProcSet [/PDF /Text] "
                             ">> >>",
                             page + 1, page + 2));
        b.stream(page + 1, "", fmt::format("BT /F1 10 Tf 72 720 Td (Page {}) Tj ET", i + 1));
        b.object(page + 2,
                 fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 700 200 712] /Dest [{} 0 "
                             "R /XYZ 0 800 0] >>",
                             10 + 3 * ((i + 1) % pages)));
    }
    b.finish_classic();
    return b.str();
}

std::string object_body(uint32_t n) {
    return fmt::format("<< /Type /Sample /Number {} /Name (object number {}) /Values [{} {}.5 true "
                       "null] /Ref {} 0 R >>",
                       n, n, n, n, n > 1 ? n - 1 : 1);
}

struct Files {
    kiln_test::TempDir dir;
    std::filesystem::path pages2k = dir / "pages-2000.pdf";
    std::filesystem::path pages20k = dir / "pages-20000.pdf";
    std::filesystem::path objects50k = dir / "objects-50000.pdf";
    bool ok = false;

    Files() {
        if (!kiln_test::have_tool("qpdf")) return;
        auto pack = [&](const std::string& text, const std::filesystem::path& out) {
            const auto plain = dir / "plain.pdf";
            kiln_test::write_file(plain, text);
            return kiln_test::run_command("qpdf " + kiln_test::shell_quote(plain.string()) +
                                          " --object-streams=generate " +
                                          kiln_test::shell_quote(out.string()))
                       .status == 0;
        };
        kiln_test::PdfBuilder many;
        kiln_test::add_simple_pages(many, 500);
        for (uint32_t n = 503; n <= 50000; ++n) many.object(n, object_body(n));
        many.finish_classic();
        ok = pack(book(2000), pages2k) && pack(book(20000), pages20k) &&
             pack(many.str(), objects50k);
    }
};

Files& files() {
    static Files f;
    return f;
}

using kiln_bench::run_child;

void time_child(benchmark::State& state, const std::vector<std::string>& argv) {
    if (!files().ok) {
        state.SkipWithError("qpdf is needed to make the files");
        return;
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

enum class Tool { Kiln, Qpdf, Mutool, Pdfinfo };

void BM_ListPages(benchmark::State& state, Tool tool, int pages) {
    const std::string file = (pages == 2000 ? files().pages2k : files().pages20k).string();
    const std::string kiln = (self_path().parent_path() / "kiln").string();
    switch (tool) {
    case Tool::Kiln: time_child(state, {kiln, "open", file}); break;
    case Tool::Qpdf: time_child(state, {"qpdf", "--show-npages", file}); break;
    case Tool::Mutool: time_child(state, {"mutool", "pages", file}); break;
    case Tool::Pdfinfo: time_child(state, {"pdfinfo", "-f", "1", "-l", "-1", file}); break;
    }
}
BENCHMARK_CAPTURE(BM_ListPages, kiln_2000, Tool::Kiln, 2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListPages, qpdf_2000, Tool::Qpdf, 2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListPages, mutool_2000, Tool::Mutool, 2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListPages, pdfinfo_2000, Tool::Pdfinfo, 2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListPages, kiln_20000, Tool::Kiln, 20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListPages, qpdf_20000, Tool::Qpdf, 20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// mutool and pdfinfo take tens of seconds on a flat 20,000-page tree: one run each.
BENCHMARK_CAPTURE(BM_ListPages, mutool_20000, Tool::Mutool, 20000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListPages, pdfinfo_20000, Tool::Pdfinfo, 20000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Opens `source`; a document that does not open marks the run skipped and gives nothing.
std::unique_ptr<PdfDocument> open_or_skip(benchmark::State& state, PdfSource source) {
    auto doc = PdfDocument::open(std::move(source));
    if (!doc) {
        state.SkipWithError("open failed");
        return nullptr;
    }
    return std::move(*doc);
}

// In process: open a packed page file from memory and list every page's box and rotation, the
// engine's whole part of `kiln open` without the process start-up or the host.
void BM_OpenAndWalk(benchmark::State& state) {
    if (!files().ok) {
        state.SkipWithError("qpdf is needed to make the files");
        return;
    }
    pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
    const int pages = static_cast<int>(state.range(0));
    const auto bytes = pdf_kiln::make_shared_bytes(
        kiln_test::read_file(pages == 2000 ? files().pages2k : files().pages20k));
    static constexpr std::string_view kKeys[] = {"MediaBox", "CropBox", "Rotate"};
    for (auto _ : state) {
        const pdf_kiln::OperationScope operation;
        const auto doc = open_or_skip(state, PdfSource::memory(bytes));
        if (!doc) break;
        double area = 0;
        auto n = doc->walk_pages(kKeys, [&](uint64_t, const pdf_kiln::Dictionary& page,
                                            const pdf_kiln::InheritedAttributes& inherited) {
            if (auto box = doc->media_box_of(page, inherited))
                area += ((*box)[2] - (*box)[0]) * ((*box)[3] - (*box)[1]);
        });
        if (!n || *n != static_cast<uint64_t>(pages)) {
            state.SkipWithError("walk failed");
            break;
        }
        benchmark::DoNotOptimize(area);
    }
    state.SetItemsProcessed(state.iterations() * pages);
}
BENCHMARK(BM_OpenAndWalk)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The child side of BM_LoadAll/kiln: open FILE and load every object of its table.
int load_all(const char* path) {
    pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
    auto doc = PdfDocument::open(PdfSource::memory(kiln_test::read_file(path)));
    if (!doc) return 1;
    size_t loaded = 0;
    for (const auto& [n, e] : (*doc)->xref())
        if (e.in_use) loaded += (*doc)->load_object(n, 0).has_value();
    return loaded > 0 ? 0 : 1;
}

void BM_LoadAll(benchmark::State& state, bool ours) {
    const std::string file = files().objects50k.string();
    if (ours)
        time_child(state, {self_path().string(), "--load-all", file});
    else
        time_child(state, {"mutool", "show", file, "grep"});
}
BENCHMARK_CAPTURE(BM_LoadAll, kiln, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAll, mutool_show_grep, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- Hostile shapes, in process -------------------------------------------------------------

void BM_FailedObjectStreams(benchmark::State& state) {
    pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
    setenv("PDF_KILN_MAX_DECOMPRESS_MB", "16", 1);
    const int pages = static_cast<int>(state.range(0));
    // Every page lives alone in an object stream that inflates to 24 MiB of spaces.
    kiln_test::PdfBuilder b;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    const std::string filler(24u << 20, ' ');
    for (int i = 0; i < pages; ++i) {
        const auto page = static_cast<uint32_t>(3 + i);
        const auto stream = static_cast<uint32_t>(100000 + i);
        const std::string header = fmt::format("{} 0 ", page);
        b.stream(stream,
                 fmt::format("/Type /ObjStm /N 1 /First {} /Filter /FlateDecode", header.size()),
                 kiln_test::flate(header + filler));
        b.set_entry(page, {kiln_test::PdfBuilder::Kind::Compressed, stream, 0});
    }
    b.finish_xref_stream(200000);
    const std::vector<uint8_t> bytes = b.data();
    for (auto _ : state) {
        const pdf_kiln::OperationScope operation;
        const auto doc = open_or_skip(state, PdfSource::memory(bytes));
        if (!doc) break;
        static constexpr std::string_view kKeys[] = {"MediaBox"};
        auto n = doc->walk_pages(kKeys, [](uint64_t, const pdf_kiln::Dictionary&,
                                           const pdf_kiln::InheritedAttributes&) {});
        benchmark::DoNotOptimize(n);
    }
    unsetenv("PDF_KILN_MAX_DECOMPRESS_MB");
    state.counters["file_kib"] = static_cast<double>(bytes.size()) / 1024.0;
}
BENCHMARK(BM_FailedObjectStreams)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

size_t allocated_bytes() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A damaged file made up as it is read: a header, then filler without a single object.
class FillerStream final : public pdf_kiln::ReadSeek {
public:
    explicit FillerStream(uint64_t size) : size_(size), baseline_(allocated_bytes()) {}
    std::expected<size_t, pdf_kiln::IoError> read(std::span<uint8_t> buf) override {
        const size_t now = allocated_bytes();
        peak_ = std::max(peak_, now > baseline_ ? now - baseline_ : 0);
        if (pos_ >= size_) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size_ - pos_));
        std::memset(buf.data(), 'x', n);
        if (pos_ == 0 && n >= 9) std::memcpy(buf.data(), "%PDF-1.7\n", 9);
        pos_ += n;
        return n;
    }
    std::expected<uint64_t, pdf_kiln::IoError> seek(pdf_kiln::SeekPos p) override {
        if (p.from == pdf_kiln::SeekFrom::Start)
            pos_ = p.start;
        else if (p.from == pdf_kiln::SeekFrom::End)
            pos_ = size_ + p.delta;
        else
            pos_ += p.delta;
        return pos_;
    }
    size_t peak() const { return peak_; }

private:
    uint64_t size_;
    uint64_t pos_ = 0;
    size_t baseline_;
    size_t peak_ = 0;
};

void BM_RebuildLargeStream(benchmark::State& state) {
    pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
    const uint64_t size = static_cast<uint64_t>(state.range(0)) << 20;
    size_t peak = 0;
    for (auto _ : state) {
        auto stream = std::make_unique<FillerStream>(size);
        const FillerStream* raw = stream.get();
        PdfSource source = PdfSource::host_stream(std::move(stream));
        auto r = pdf_kiln::reconstruct_xref(source);
        benchmark::DoNotOptimize(r);
        peak = std::max(peak, raw->peak());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    state.counters["peak_mib"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_RebuildLargeStream)
    ->Arg(32)
    ->Arg(128)
    ->Arg(512)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--load-all") return load_all(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
