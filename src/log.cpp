#include "log.hpp"

#include <cstdio>
#include <mutex>

#include "util/debug_text.hpp"

namespace pdf_kiln::log {

namespace detail {
std::atomic<int> g_max_level{static_cast<int>(Level::Warn)};
}

namespace {
constexpr size_t kMaxLogMessage = 8192;
std::mutex g_sink_mutex;
Capture* g_capture = nullptr; // guarded by g_sink_mutex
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

void set_max_level(Level level) { detail::g_max_level.store(static_cast<int>(level)); }
Level max_level() { return static_cast<Level>(detail::g_max_level.load()); }

void detail::write(Level level, std::string_view target, std::string_view raw) {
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
