// Writing office files through the IR.
//
// Create from Markdown, in process: markdown_to_ir, docx_from_ir and the DOCX package in
// memory, on generated prose (headings, paragraphs with bold, italic and links, lists, pipe
// tables) of 1 MB and 10 MB, to show the cost grows linearly; and on one paragraph made of a
// single opener repeated ("[", "*", "_", "`", "~~", "[x](", "**") at the same two sizes. "[" and
// "[x](" never close: they must cost about what prose costs, not rescan the rest of the text
// per opener. The others pair up into millions of runs, which the paragraph holds packed.
//
// Save as, whole process against LibreOffice: this program run with
// KILN_SAVE_AS_BENCH=SOURCE:TARGET opens SOURCE through the C interface, saves it as TARGET and
// exits; `soffice --headless --convert-to docx|xlsx` converts the same file to the same format.
// Both are timed as child processes on the same clock, on the largest DOCX and XLSX of the
// sample corpus. The counter `ratio` is our time over LibreOffice's.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ir_from_markdown.hpp"
#include "ir_to_docx.hpp"
#include "office_kiln.h"
#include "support/corpus.hpp"

namespace {

using namespace office_kiln;

std::string prose_markdown(size_t bytes) {
    std::string out;
    out.reserve(bytes + 1024);
    for (size_t k = 0; out.size() < bytes; ++k) {
        out += "# Section " + std::to_string(k) + "\n\n";
        out += "## Part " + std::to_string(k) + "\n\n";
        out += "Some **bold** prose with *italic* words, ~~struck~~ text, `code` and a "
               "[link](https://example.org/" +
               std::to_string(k) + ") in a paragraph\nthat runs over two lines.\n\n";
        out += "- first item\n- second *item*\n\n1. one\n2. two\n\n";
        out +=
            "| name | value |\n|------|------:|\n| a | " + std::to_string(k) + " |\n| b | c |\n\n";
    }
    return out;
}

// A word first, so that a line of "*", "_" or "~~" is a paragraph, not a thematic break.
std::string opener_paragraph(const std::string& opener, size_t bytes) {
    std::string out = "text ";
    out.reserve(bytes + opener.size());
    while (out.size() < bytes) out += opener;
    return out;
}

// As the tool does it: long paragraphs read packed, the IR released as it is converted.
size_t markdown_to_docx_bytes(const std::string& markdown) {
    auto ir = markdown_to_ir(markdown, DocumentFormat::Docx, std::nullopt, true);
    auto opc = core::OpcWriter::create();
    if (!opc) return 0;
    const auto bytes = docx_from_ir(std::move(ir)).write_package(std::move(*opc));
    return bytes ? bytes->size() : 0;
}

void BM_CreateDocxFromMarkdownProse(benchmark::State& state) {
    const std::string md = prose_markdown(static_cast<size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        const size_t n = markdown_to_docx_bytes(md);
        if (n == 0) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(md.size()));
}
BENCHMARK(BM_CreateDocxFromMarkdownProse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

const std::vector<std::string> kOpeners = {"[", "*", "_", "`", "~~", "[x](", "**"};

// One paragraph of an opener that never closes: args are the size in MB and the opener.
void BM_CreateDocxFromMarkdownOpeners(benchmark::State& state) {
    const std::string& opener = kOpeners[static_cast<size_t>(state.range(1))];
    const std::string md = opener_paragraph(opener, static_cast<size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        const size_t n = markdown_to_docx_bytes(md);
        if (n == 0) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(n);
    }
    state.SetLabel("opener " + opener);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(md.size()));
}
BENCHMARK(BM_CreateDocxFromMarkdownOpeners)
    ->ArgsProduct({{1, 10}, {0, 1, 2, 3, 4, 5, 6}})
    ->Unit(benchmark::kMillisecond);

// ---- Save as, whole process -------------------------------------------------------------------

// The whole-process mode: runs before the benchmark library starts.
[[maybe_unused]] const bool kSaveOnce = [] {
    const char* job = std::getenv("KILN_SAVE_AS_BENCH");
    if (!job) return false;
    const std::string s(job);
    const size_t colon = s.find(':');
    if (colon == std::string::npos) std::_Exit(2);
    int err = 0;
    OfficeDocumentHandle doc = office_document_open(s.substr(0, colon).c_str(), &err);
    if (!doc) std::_Exit(3);
    const int32_t code = office_document_save_as(doc, s.substr(colon + 1).c_str(), &err);
    office_document_free(doc);
    std::_Exit(code == 0 ? 0 : 4);
}();

struct ChildRun {
    double seconds = 0;
    int status = -1;
};

ChildRun run_child(std::vector<std::string> argv, const std::string& env = {}) {
    ChildRun out;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!env.empty()) ::putenv(const_cast<char*>(env.c_str()));
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::optional<std::filesystem::path> largest(const std::vector<std::string>& exts) {
    const auto files = kiln_test::corpus_files("office", exts);
    if (files.empty()) return std::nullopt;
    return *std::max_element(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return std::filesystem::file_size(a) < std::filesystem::file_size(b);
    });
}

// Arg 0: the largest DOCX saved as DOCX; arg 1: the largest XLSX saved as XLSX.
void BM_SaveAsAgainstLibreOffice(benchmark::State& state) {
    const bool xlsx = state.range(0) == 1;
    const std::string ext = xlsx ? "xlsx" : "docx";
    const auto source = largest({"." + ext});
    if (!source) {
        state.SkipWithError("no sample corpus");
        return;
    }
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
        state.SkipWithError("LibreOffice is not installed");
        return;
    }
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kiln_save_as_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "lo");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string target = (dir / ("kiln." + ext)).string();
    ChildRun ours, peer;
    for (auto _ : state) {
        ours = run_child({self}, "KILN_SAVE_AS_BENCH=" + source->string() + ":" + target);
        peer = run_child({"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(),
                          "--headless", "--convert-to", ext, "--outdir", (dir / "lo").string(),
                          source->string()});
    }
    if (ours.status != 0 || peer.status != 0) state.SkipWithError("a conversion failed");
    state.SetLabel(source->filename().string() + " (" +
                   std::to_string(std::filesystem::file_size(*source)) + " bytes)");
    state.counters["kiln_s"] = ours.seconds;
    state.counters["soffice_s"] = peer.seconds;
    state.counters["ratio"] = ours.seconds / peer.seconds;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveAsAgainstLibreOffice)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
