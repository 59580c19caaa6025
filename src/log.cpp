#include "log.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "util/debug_text.hpp"

namespace pdf_kiln::log {

class DocumentLog {
public:
    // True the first time the kind is met.
    bool first(std::string kind) {
        std::lock_guard lock(mutex_);
        return seen_.insert(std::move(kind)).second;
    }

private:
    std::mutex mutex_;
    std::unordered_set<std::string> seen_;
};

namespace {

constexpr size_t kMaxLogMessage = 8192;
std::mutex g_sink_mutex;
Capture* g_capture = nullptr; // guarded by g_sink_mutex
thread_local DocumentLog* t_document_log = nullptr;

// A message with its numbers and its quoted names left out: "Font 'F12' is Type 3" and
// "Font 'T3_7' is Type 3" are one kind.
std::string message_kind(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    bool quoted = false;
    for (const char c : message) {
        if (c == '\'') {
            quoted = !quoted;
            out.push_back(c);
        } else if (!quoted && !(c >= '0' && c <= '9')) {
            out.push_back(c);
        } else if (!quoted && (out.empty() || out.back() != '#')) {
            out.push_back('#');
        }
    }
    return out;
}

} // namespace

namespace detail {
std::atomic<int> g_max_level{static_cast<int>(Level::Warn)};
} // namespace detail

namespace {

// Whether a message of this kind is logged within the thread's document scope.
bool first_in_document(Level level, std::string_view target, std::string_view format,
                       std::string_view message) {
    if (!t_document_log) return true;
    // Errors always show; so does everything when the finer levels are asked for.
    if (level == Level::Error || level > Level::Info) return true;
    if (detail::g_max_level.load(std::memory_order_relaxed) >= static_cast<int>(Level::Debug))
        return true;
    std::string kind(target);
    kind.push_back('\0');
    if (format == "{}")
        kind += message_kind(message);
    else
        kind += format;
    return t_document_log->first(std::move(kind));
}

} // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    }
    return "?";
}

std::optional<Level> level_from_name(std::string_view name) {
    for (const Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        const std::string_view want = level_name(level);
        if (name.size() != want.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = (name[i] >= 'a' && name[i] <= 'z' ? name[i] - 'a' + 'A' : name[i]) == want[i];
        if (same) return level;
    }
    return std::nullopt;
}

namespace {

// The level named in the environment, taken when the library is loaded; until then (and
// without one) Warn. An unknown name leaves Warn.
const bool g_level_from_environment = [] {
    const char* name = std::getenv(kLevelVariable);
    if (const std::optional<Level> level = name ? level_from_name(name) : std::nullopt)
        detail::g_max_level.store(static_cast<int>(*level));
    return true;
}();

} // namespace

void set_max_level(Level level) { detail::g_max_level.store(static_cast<int>(level)); }
Level max_level() { return static_cast<Level>(detail::g_max_level.load()); }

std::shared_ptr<DocumentLog> new_document_log() {
    return std::make_shared<DocumentLog>();
}

DocumentScope::DocumentScope(DocumentLog* log) : previous_(t_document_log) {
    t_document_log = log;
}

DocumentScope::~DocumentScope() {
    t_document_log = previous_;
}

void detail::write(Level level, std::string_view target, std::string_view format,
                   std::string_view raw) {
    if (!first_in_document(level, target, format, raw)) return;
    // Messages carry bytes of files (names, header lines, tokens): escaped and cut here, so no
    // file can forge log lines or send terminal escapes, whatever a message quotes.
    const std::string message = util::printable(raw, kMaxLogMessage);
    std::lock_guard lock(g_sink_mutex);
    if (g_capture) {
        g_capture->add(level, target, message);
        return;
    }
    std::fprintf(stderr, "[%.*s %.*s] %.*s\n", static_cast<int>(level_name(level).size()),
                 level_name(level).data(), static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
}

Capture::Capture() {
    std::lock_guard lock(g_sink_mutex);
    previous_ = g_capture;
    previous_level_ = detail::g_max_level.load();
    g_capture = this;
    detail::g_max_level.store(static_cast<int>(Level::Trace));
}

Capture::~Capture() {
    std::lock_guard lock(g_sink_mutex);
    g_capture = previous_;
    detail::g_max_level.store(previous_level_);
}

// Called with g_sink_mutex held.
void Capture::add(Level level, std::string_view target, std::string_view message) {
    records_.push_back(Record{level, std::string(target), std::string(message)});
}

std::vector<Record> Capture::records() const {
    std::lock_guard lock(g_sink_mutex);
    return records_;
}

size_t Capture::count(std::string_view needle) const {
    std::lock_guard lock(g_sink_mutex);
    size_t n = 0;
    for (const auto& r : records_)
        if (r.message.find(needle) != std::string::npos) ++n;
    return n;
}

size_t Capture::count(Level level, std::string_view needle) const {
    std::lock_guard lock(g_sink_mutex);
    size_t n = 0;
    for (const auto& r : records_)
        if (r.level == level && r.message.find(needle) != std::string::npos) ++n;
    return n;
}

void Capture::clear() {
    std::lock_guard lock(g_sink_mutex);
    records_.clear();
}

} // namespace pdf_kiln::log
