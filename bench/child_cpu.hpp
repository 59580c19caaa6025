// Whole-process timing for the benchmarks that compare `kiln` with a peer command: the processor
// time (user and system) of one child run with its output discarded.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kiln_bench {

// Seconds of processor time `argv` took (found on PATH when not a path), or nothing when it
// could not start or did not exit with status 0.
inline std::optional<double> run_child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// The `kiln` program built beside the running benchmark.
inline std::string kiln_program() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kiln").string();
}

// Runs `argv` once per iteration, the iteration's time being the child's processor time (the
// benchmark uses manual time); a failed run ends the benchmark with an error.
inline void run_timed(benchmark::State& state, const std::vector<std::string>& argv) {
    for (auto _ : state) {
        const auto cpu = run_child(argv);
        if (!cpu) {
            state.SkipWithError("the command failed");
            return;
        }
        state.SetIterationTime(*cpu);
    }
}

} // namespace kiln_bench
