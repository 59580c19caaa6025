// PptxWriter on a generated deck: each slide has a title, five body paragraphs and a picture
// (a 64 by 64 PNG).
//
// In process: building the model and PptxWriter::write_to for 50 and 500 slides, to show the
// cost grows linearly.
//
// Whole process against the peer: this program run with KILN_PPTX_BENCH_OUT=FILE writes the
// 500-slide deck into FILE and exits; pptxgenjs (npm, run by node) writes the same slides. Both
// are timed as child processes on the same clock, with their peak resident memory. The counter
// `ratio` is our time over the peer's.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pptx/write_model.hpp"
#include "support/image_files.hpp"

namespace {

using namespace office_kiln;
using namespace office_kiln::pptx;

// The peer script below carries its own literal 500, so a change here must be made there too or
// the two decks stop matching.
constexpr size_t kSlides = 500;

// The samples are a fixed pattern, so every run embeds the same picture: sample 9 is 9 * 31 % 253
// = 26.
std::vector<uint8_t> picture() {
    std::vector<uint8_t> px(64 * 64 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 31 % 253);
    return kiln_test::make_png(64, 64, 2, 8, px);
}

PptxWriter make_deck(size_t slides, const std::vector<uint8_t>& png) {
    PptxWriter w;
    for (size_t i = 0; i < slides; ++i) {
        SlideWriter& s = w.add_slide();
        s.title = "Slide " + std::to_string(i + 1);
        for (int p = 1; p <= 5; ++p)
            s.add_text("Paragraph " + std::to_string(p) + " of slide " + std::to_string(i + 1) +
                       " says something about the quarter's figures.");
        // Position and size are in EMU, 914400 to the inch: 10 and 5 inches in, 2 by 2 inches, as
        // in the peer's addImage call.
        s.add_image(png, ImageKind::Png, 9144000, 4572000, 1828800, 1828800);
    }
    return w;
}

// The whole-process mode: runs before the benchmark library starts.
[[maybe_unused]] const bool kWriteOnce = [] {
    const char* out = std::getenv("KILN_PPTX_BENCH_OUT");
    if (!out) return false;
    const auto bytes = make_deck(kSlides, picture()).write_to();
    // The non-zero code reaches the parent as ChildRun::status, which makes the comparison report
    // an error.
    if (!bytes) std::_Exit(2);
    // The stream is a temporary, so it is flushed and closed at the end of this statement; the
    // _Exit that follows would not flush it.
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    std::_Exit(0);
}();

// Exit codes 0 and 1 are set only once the writeFile promise settles, so the parent can tell a
// finished deck from a failed one.
constexpr const char* kPptxgenjs = R"JS(
const pptxgen = require('pptxgenjs');
const [png, out] = process.argv.slice(2);
const pptx = new pptxgen();
pptx.layout = 'LAYOUT_WIDE';
for (let i = 1; i <= 500; i++) {
  const s = pptx.addSlide();
  s.addText('Slide ' + i, { x: 1, y: 0.75, w: 11.33, h: 1.25, fontSize: 32 });
  const paras = [];
  for (let p = 1; p <= 5; p++)
    paras.push({ text: 'Paragraph ' + p + ' of slide ' + i +
                       " says something about the quarter's figures.",
                 options: { breakLine: true } });
  s.addText(paras, { x: 1, y: 2.08, w: 11.33, h: 4.75 });
  s.addImage({ path: png, x: 10, y: 5, w: 2, h: 2 });
}
pptx.writeFile({ fileName: out }).then(() => process.exit(0), (e) => {
  console.error(e);
  process.exit(1);
});
)JS";

struct ChildRun {
    double seconds = 0;
    double max_rss_mb = 0;
    // Stays -1 unless the child exits normally.
    int status = -1;
};

// The clock starts before fork and is read after wait4, so process start-up and exit count on both
// sides. argv is taken by value because execvp wants mutable char pointers.
ChildRun run_child(std::vector<std::string> argv, const std::string& env = {}) {
    ChildRun out;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Set after fork, so the variable never enters the parent's environment or the next
        // child's. putenv keeps the pointer itself, and env outlives the exec.
        if (!env.empty()) ::putenv(const_cast<char*>(env.c_str()));
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        // Reached only when execvp fails. _Exit keeps the child from running the parent's exit
        // handlers or flushing its copied stdio buffers.
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux reports ru_maxrss in kilobytes, so 51200 becomes 50.
    out.max_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // A child killed by a signal has no exit code and gives -1, which callers treat as failure.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

void BM_PptxWriteSlides(benchmark::State& state) {
    const auto slides = static_cast<size_t>(state.range(0));
    const auto png = picture();
    size_t size = 0;
    for (auto _ : state) {
        // Building the model is timed along with writing it; only the picture is made beforehand.
        const PptxWriter w = make_deck(slides, png);
        auto bytes = w.write_to();
        if (!bytes) state.SkipWithError("write failed");
        size = bytes ? bytes->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["package_MB"] = static_cast<double>(size) / 1e6;
    // The rate scales by iterations: 500 slides over 10 iterations in 2 s gives 2500.
    state.counters["slides_per_s"] = benchmark::Counter(
        static_cast<double>(slides), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PptxWriteSlides)->Arg(kSlides / 10)->Arg(kSlides)->Unit(benchmark::kMillisecond);

// Whole process: this program in its write-once mode against pptxgenjs.
void BM_Pptx500SlidesAgainstPptxgenjs(benchmark::State& state) {
    FILE* root = ::popen("npm root -g 2>/dev/null", "r");
    char buf[512] = {};
    const bool read = root && std::fgets(buf, sizeof buf, root);
    if (root) ::pclose(root);
    std::string modules = read ? buf : "";
    // fgets keeps the line ending, which would spoil the path built from it.
    while (!modules.empty() && (modules.back() == '\n' || modules.back() == '\r'))
        modules.pop_back();
    if (modules.empty() || !std::filesystem::exists(modules + "/pptxgenjs")) {
        state.SkipWithError("pptxgenjs is not installed (npm install -g pptxgenjs)");
        return;
    }
    // The process id keeps simultaneous runs out of each other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("kiln_pptx_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "peer.js") << kPptxgenjs;
    const auto png = picture();
    std::ofstream(dir / "picture.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // With the variable set, this same binary writes the deck and exits before main.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ChildRun ours, peer;
    for (auto _ : state) {
        ours = run_child({self}, "KILN_PPTX_BENCH_OUT=" + (dir / "kiln.pptx").string());
        // The script lies in a temporary directory, so NODE_PATH is what lets require find the
        // global module.
        peer = run_child({"node", (dir / "peer.js").string(), (dir / "picture.png").string(),
                          (dir / "peer.pptx").string()},
                         "NODE_PATH=" + modules);
    }
    if (ours.status != 0 || peer.status != 0) state.SkipWithError("a writer failed");
    state.counters["kiln_s"] = ours.seconds;
    state.counters["pptxgenjs_s"] = peer.seconds;
    state.counters["ratio"] = ours.seconds / peer.seconds;
    state.counters["kiln_maxrss_MB"] = ours.max_rss_mb;
    state.counters["pptxgenjs_maxrss_MB"] = peer.max_rss_mb;
    std::filesystem::remove_all(dir);
}
// The work happens in child processes, which this process's own CPU time would miss, hence real
// time.
BENCHMARK(BM_Pptx500SlidesAgainstPptxgenjs)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
