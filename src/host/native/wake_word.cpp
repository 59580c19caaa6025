#include "host/native/wake_word.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace pdf_kiln::host::native {

namespace {

uint32_t* futex_address(std::atomic<uint32_t>& word) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free);
    return reinterpret_cast<uint32_t*>(&word);
}

// Off unless asked for: on a quiet 8-core machine eight busy lanes (each with a client and a
// buffer server) opened more documents per second, and spent less processor time on each, when
// every wait slept at once; watching paid only with a single lane.
std::atomic<bool> g_watching{false};

} // namespace

void set_hand_over_watching(bool on) {
    g_watching.store(on, std::memory_order_relaxed);
}

bool hand_over_watching() {
    return g_watching.load(std::memory_order_relaxed);
}

void WakeWord::bump() {
    // Sequentially consistent with the waiter's announcement in `sleep`: either the waiter sees
    // the new value before it sleeps, or this sees the waiter and wakes it.
    word_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, futex_address(word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void WakeWord::sleep(uint32_t ticket, std::chrono::nanoseconds timeout) {
    if (timeout.count() <= 0) return;
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (word_.load(std::memory_order_seq_cst) == ticket) {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
        timespec rel{};
        rel.tv_sec = static_cast<time_t>(secs.count());
        rel.tv_nsec = static_cast<long>((timeout - secs).count());
        // The kernel compares the word with the ticket itself, so a bump that lands between
        // the check above and the call is not lost. An interruption or a timeout just returns.
        syscall(SYS_futex, futex_address(word_), FUTEX_WAIT_PRIVATE, ticket,
                timeout == kWaitForever ? nullptr : &rel, nullptr, 0);
    }
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace pdf_kiln::host::native
