// The kiln program of this build, and batch scripts run through it the way the end-to-end
// tests drive the engine.
#pragma once

#include <string>

#include "support/tools.hpp"

namespace kiln_test {

inline const std::string kKiln = std::string(KILN_BINARY_DIR) + "/kiln";

// A path as a batch script quotes it.
inline std::string script_path(const std::string& path) {
    return "\"" + path + "\"";
}

struct BatchRun {
    int status = -1;
    std::string out; // standard output: the answers
    std::string err; // standard error: the failure message and the engine's log
};

// Runs a batch script through kiln, after `env` (assignments for its environment, or nothing).
// Standard error goes to its own file: run_command discards the command's standard error, and
// the answers must not mix with the log.
inline BatchRun batch(const TempDir& dir, const std::string& script, const std::string& env = "") {
    write_file(dir / "script.txt", script);
    const std::string err = dir.file("stderr.txt");
    auto r = run_command("{ " + env + " " + kKiln + " batch " + shell_quote(dir.file("script.txt")) +
                         " 2>" + shell_quote(err) + "; }");
    const auto e = read_file(err);
    return {r.status, r.output, std::string(e.begin(), e.end())};
}

} // namespace kiln_test
