// 20,000 paragraphs laid out into a PDF, whole process, processor time (user + system) of the
// child on both sides:
//   BM_Paragraphs/kiln         `kiln batch`: builderCreate, one page, a paragraph operation per
//                              paragraph (the builder breaks the pages), builderSave to a file
//   BM_Paragraphs/ghostscript  `gs -q --permit-file-read=TXT -sDEVICE=pdfwrite -o out.pdf --
//                              gslp.ps TXT`: Ghostscript's own text-file printer on the same
//                              paragraphs, one to a line with a blank line between
#include <benchmark/benchmark.h>

#include "child_cpu.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/tools.hpp"

namespace {

namespace fs = std::filesystem;
using kiln_bench::kiln_program;

constexpr int kParagraphs = 20000;

const char* const kWords[] = {"harbour", "lantern", "ferry",   "rope",    "weather", "barrel",
                              "quay",    "copper",  "chestnut", "sailor", "customs", "bell",
                              "canal",   "cart",    "cobble",  "warehouse", "tide",  "gull"};

struct Files {
    kiln_test::TempDir dir;
    std::string text, script;
};

const Files& files() {
    static Files f;
    static const bool made = [] {
        std::string text, script = "builderCreate\nbuilderAddPage handleId=@handle pageType=letter\n";
        for (int p = 0; p < kParagraphs; ++p) {
            std::string para = fmt::format("Paragraph {}:", p + 1);
            for (int w = 0; w < 40; ++w) para += std::string(" ") + kWords[(p * 7 + w * 5) % 18];
            para += ".";
            text += para + "\n\n";
            script += "builderPageOp handleId=@handle pageOp=paragraph text=\"" + para + "\"\n";
        }
        script += "builderPageDone handleId=@handle\nbuilderSave handleId=@handle --out \"" +
                  f.dir.file("kiln-out.pdf") + "\"\n";
        f.text = f.dir.file("paragraphs.txt");
        f.script = f.dir.file("script.txt");
        kiln_test::write_file(f.text, text);
        kiln_test::write_file(f.script, script);
        return true;
    }();
    (void)made;
    return f;
}

// Ghostscript's gslp.ps, wherever the installed version keeps it.
std::string gslp() {
    const fs::path root = "/usr/share/ghostscript";
    std::error_code ec;
    for (const auto& version : fs::directory_iterator(root, ec))
        if (fs::exists(version.path() / "lib" / "gslp.ps"))
            return (version.path() / "lib" / "gslp.ps").string();
    return {};
}

void BM_Paragraphs(benchmark::State& state, bool kiln) {
    const Files& f = files();
    std::vector<std::string> argv;
    if (kiln) {
        if (!fs::exists(kiln_program())) {
            state.SkipWithError("kiln is needed beside the benchmark");
            return;
        }
        argv = {kiln_program(), "batch", f.script};
    } else {
        const std::string script = gslp();
        if (script.empty() || !kiln_test::have_tool("gs")) {
            state.SkipWithError("Ghostscript (with lib/gslp.ps) not installed");
            return;
        }
        argv = {"gs",  "-q", "--permit-file-read=" + f.text, "-sDEVICE=pdfwrite",
                "-o",  f.dir.file("gs-out.pdf"), "--", script, f.text};
    }
    kiln_bench::run_timed(state, argv);
    state.counters["paragraphs"] = kParagraphs;
}

BENCHMARK_CAPTURE(BM_Paragraphs, kiln, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Paragraphs, ghostscript, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
