// The engine's logging facade: named targets ("pdf_kiln::parser"), five levels, one
// process-wide maximum level (Warn, or the level the environment variable PDF_KILN_LOG names:
// error, warn, info, debug or trace), stderr by default and a capture sink for tests.
// Logs are diagnostic only; nothing may depend on them.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace pdf_kiln::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);
// The level a name ("error", "warn", "info", "debug", "trace", in any case) stands for.
std::optional<Level> level_from_name(std::string_view name);
// The name of the environment variable the starting maximum level is read from.
inline constexpr const char* kLevelVariable = "PDF_KILN_LOG";

void set_max_level(Level level);
Level max_level();

// The kinds of warning and information one document has logged. A damaged or unusual file
// repeats the same departure for many objects (a character no map gives, an object missing
// from the cross-reference table): while a DocumentScope names a document on a thread, each kind
// is logged the first time only, unless the maximum level is Debug or finer, which shows every
// one. A kind is the call's target and format; a call whose format is only "{}" is told apart
// by its message, with its numbers and quoted names left out. Errors always show.
class DocumentLog;
std::shared_ptr<DocumentLog> new_document_log();

// Names the document whose kinds the calls on this thread count against, until it ends; scopes
// nest. A null log names none: every message is logged.
class DocumentScope {
public:
    explicit DocumentScope(DocumentLog* log);
    ~DocumentScope();
    DocumentScope(const DocumentScope&) = delete;
    DocumentScope& operator=(const DocumentScope&) = delete;

private:
    DocumentLog* previous_;
};

namespace detail {
extern std::atomic<int> g_max_level;
// Writes the message made from `format`, unless the thread's document scope has logged its kind.
void write(Level level, std::string_view target, std::string_view format, std::string_view message);
} // namespace detail

inline bool enabled(Level level) {
    return static_cast<int>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

// Formats only when the level is enabled.
template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (!enabled(level)) return;
    const fmt::string_view format = f;
    detail::write(level, target, {format.data(), format.size()},
                  fmt::format(f, std::forward<Args>(args)...));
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
    friend void detail::write(Level, std::string_view, std::string_view, std::string_view);
    void add(Level level, std::string_view target, std::string_view message);

    Capture* previous_;
    int previous_level_;
    std::vector<Record> records_; // guarded by the sink mutex
};

} // namespace pdf_kiln::log
