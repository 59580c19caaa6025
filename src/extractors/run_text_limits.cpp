/*
 * Holds process-wide overrides for the text bounds and substitutes the built-in constant for
 * whichever one is zero.
 */
#include "extractors/run_text_limits.hpp"

#include <atomic>

#include "extractors/text.hpp"

namespace pdf_kiln::extractors {

namespace {
std::atomic<size_t> g_bytes_override{0};
std::atomic<size_t> g_chars_override{0};
} // namespace

RunTextLimits run_text_limits() {
    // Relaxed atomics prevent data races but do not tie the two values together, so set them
    // before runs start.
    const size_t bytes = g_bytes_override.load(std::memory_order_relaxed);
    const size_t chars = g_chars_override.load(std::memory_order_relaxed);
    return {bytes ? bytes : kMaxRunTextBytes, chars ? chars : kMaxRunChars};
}

void set_run_text_limits_override(size_t bytes, size_t chars) {
    g_bytes_override.store(bytes, std::memory_order_relaxed);
    g_chars_override.store(chars, std::memory_order_relaxed);
}

} // namespace pdf_kiln::extractors
