// The engine's logging facade: named targets ("pdf_kiln::parser"), five levels, one
// process-wide maximum level, stderr by default and a capture sink for tests.
// Logs are diagnostic only; nothing may depend on them.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace pdf_kiln::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

void set_max_level(Level level);
Level max_level();

namespace detail {
extern std::atomic<int> g_max_level;
void write(Level level, std::string_view target, std::string_view message);
} // namespace detail

inline bool enabled(Level level) {
    return static_cast<int>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

// Formats only when the level is enabled.
template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(level)) detail::write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

template <class... A> void error(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    emit(Level::Error, t, f, std::forward<A>(a)...);
}
template <class... A> void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    emit(Level::Warn, t, f, std::forward<A>(a)...);
}
template <class... A> void info(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    emit(Level::Info, t, f, std::forward<A>(a)...);
}
template <class... A> void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    emit(Level::Debug, t, f, std::forward<A>(a)...);
}
template <class... A> void trace(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    emit(Level::Trace, t, f, std::forward<A>(a)...);
}

struct Record {
    Level level;
    std::string target;
    std::string message;
};

// While alive, every log line of the process goes into this sink instead of stderr and the
// maximum level is raised to Trace. Captures nest: the innermost one receives the lines.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Records whose message contains `needle`, optionally restricted to one level.
    size_t count(std::string_view needle) const;
    size_t count(Level level, std::string_view needle) const;
    bool contains(std::string_view needle) const { return count(needle) > 0; }
    void clear();

private:
    friend void detail::write(Level, std::string_view, std::string_view);
    void add(Level level, std::string_view target, std::string_view message);

    Capture* previous_;
    int previous_level_;
    std::vector<Record> records_; // guarded by the sink mutex
};

} // namespace pdf_kiln::log
