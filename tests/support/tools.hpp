// Running the independent tools (qpdf, mutool, gs) that tests compare against, and scratch
// directories for their files. Tests skip when a tool is not installed.
#pragma once

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace kiln_test {

// True when `name` is an executable file on PATH.
inline bool have_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::filesystem::path p = std::filesystem::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Whether every one of the tools is installed.
inline bool have_tools(std::initializer_list<const char*> tools) {
    for (const char* t : tools)
        if (!have_tool(t)) return false;
    return true;
}

struct CommandResult {
    int status = -1;    // exit status, -1 when the command could not run
    std::string output; // standard output
};

// Runs `command` through the shell (standard error discarded) and captures standard output.
// Arguments must already be quoted; tests only pass their own scratch paths.
inline CommandResult run_command(const std::string& command) {
    CommandResult r;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return r;
    std::array<char, 65536> buf;
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.output.append(buf.data(), n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The box (xMin, yMin, xMax, yMax) of the first word WORD in the output of `pdftotext -bbox`.
inline std::optional<std::array<double, 4>> bbox_word_box(const std::string& html,
                                                          const std::string& word) {
    const size_t end = html.find(">" + word + "</word>");
    if (end == std::string::npos) return std::nullopt;
    const size_t start = html.rfind("<word", end);
    std::array<double, 4> box{};
    const char* keys[] = {"xMin=\"", "yMin=\"", "xMax=\"", "yMax=\""};
    for (size_t i = 0; i < 4; ++i) {
        const size_t at = html.find(keys[i], start);
        if (at == std::string::npos || at > end) return std::nullopt;
        box[i] = std::stod(html.substr(at + 6));
    }
    return box;
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The whole file; a file that cannot be opened fails the calling test loudly.
inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch directory removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("kiln_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace kiln_test
