// Locates the optional corpus of real-world documents (fetched by ../shared/bin/sample-corpus).
// Tests that use it skip when it is absent.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiln_test {

// $KILN_SAMPLE_CORPUS, else ../sample-corpus beside the source tree.
inline std::optional<std::filesystem::path> sample_corpus_dir() {
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("KILN_SAMPLE_CORPUS"); env && *env) {
        if (fs::is_directory(env)) return fs::path(env);
        return std::nullopt;
    }
#ifdef KILN_SOURCE_DIR
    const fs::path beside = fs::path(KILN_SOURCE_DIR).parent_path() / "sample-corpus";
    if (fs::is_directory(beside)) return beside;
#endif
    return std::nullopt;
}

// Every file below corpus/<kind> (kind "pdf" or "office") whose extension is one of `exts`
// (lower case, with the dot), sorted so runs are repeatable.
inline std::vector<std::filesystem::path> corpus_files(const std::string& kind,
                                                       const std::vector<std::string>& exts) {
    namespace fs = std::filesystem;
    std::vector<fs::path> out;
    auto dir = sample_corpus_dir();
    if (!dir || !fs::is_directory(*dir / kind)) return out;
    for (const auto& e : fs::recursive_directory_iterator(*dir / kind)) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& want : exts)
            if (ext == want) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// How many corpus files a sweep over the whole corpus steps by ($KILN_CORPUS_STRIDE, default 4):
// the sweeps that run peer tools on every file sample the corpus to keep the run short, and
// KILN_CORPUS_STRIDE=1 checks every file.
inline size_t corpus_stride() {
    const char* env = std::getenv("KILN_CORPUS_STRIDE");
    const long v = env ? std::strtol(env, nullptr, 10) : 4;
    return v > 0 ? static_cast<size_t>(v) : 4;
}

} // namespace kiln_test
