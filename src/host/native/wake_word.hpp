// The waits of a hand-over between threads (a job to its lane, a shared buffer's reply to the
// lane that asked): a counter that the waker bumps and the waiter sleeps on.
//
// Most hand-overs are answered within microseconds, while putting a thread to sleep and waking
// it costs two system calls and a trip through the scheduler (far more on a virtual machine,
// where waking an idle processor is itself slow). The waiter therefore watches the counter for
// a short, bounded time before it sleeps, and the waker makes a system call only when a waiter
// actually sleeps. After the bound the waiter sleeps in the kernel: an idle thread costs nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pdf_kiln::host::native {

// How long a waiter watches before it sleeps: longer than a prompt reply takes to arrive
// (a wake-up of a sleeping peer included), far shorter than the work of a typical job.
inline constexpr std::chrono::microseconds kHandOverSpin{30};
// A waiter whose watches keep ending without the reply stops watching (the machine is busy, or
// the peer is slow) and only tries again once in this many waits.
inline constexpr uint32_t kMissesBeforeSleeping = 2;
inline constexpr uint32_t kWaitsBetweenTrials = 16;

// Turns watching on or off (every wait sleeps at once, the default) for the whole process: lets
// a benchmark weigh what watching gains on the machine at hand.
void set_hand_over_watching(bool on);
bool hand_over_watching();

// One processor's polite pause inside a busy wait.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A wait without a time limit.
inline constexpr std::chrono::nanoseconds kWaitForever = std::chrono::nanoseconds::max();

class WakeWord {
public:
    // The counter as it is now; a wait for this ticket ends once somebody bumps it.
    uint32_t ticket() const { return word_.load(std::memory_order_acquire); }

    // Bumps the counter and wakes every sleeping waiter. A waiter still watching sees the new
    // value without any system call.
    void bump();

    // Waits until the counter differs from `ticket` or `done()` holds, at most `timeout`
    // (`kWaitForever`: no limit). An early return is possible; callers check their condition
    // again. With `watch_first`, watches for up to `kHandOverSpin` before sleeping, as long as
    // recent watches have paid.
    template <class Done>
    void wait(uint32_t ticket, Done done, bool watch_first, std::chrono::nanoseconds timeout) {
        if (watch_first && hand_over_watching() && worth_watching()) {
            const bool caught = watch(ticket, done);
            misses_.store(caught ? 0 : misses_.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
            if (caught) return;
        }
        sleep(ticket, timeout);
    }

private:
    // Watching burns a processor that another lane could use: it is given up while it keeps
    // missing, and tried again now and then in case the load has changed.
    bool worth_watching() {
        if (misses_.load(std::memory_order_relaxed) < kMissesBeforeSleeping) return true;
        return skipped_.fetch_add(1, std::memory_order_relaxed) % kWaitsBetweenTrials == 0;
    }

    template <class Done> bool watch(uint32_t ticket, Done& done) {
        const auto until = std::chrono::steady_clock::now() + kHandOverSpin;
        for (unsigned round = 1;; ++round) {
            if (word_.load(std::memory_order_acquire) != ticket || done()) return true;
            cpu_relax();
            // Reading the clock costs more than a pause: look at it now and then.
            if (round % 32 == 0 && std::chrono::steady_clock::now() >= until) return false;
        }
    }
    void sleep(uint32_t ticket, std::chrono::nanoseconds timeout);

    std::atomic<uint32_t> word_{0};
    std::atomic<uint32_t> sleepers_{0};
    // Watches in a row that ended without the reply, and waits that did not watch; only the
    // waiting side touches them.
    std::atomic<uint32_t> misses_{0};
    std::atomic<uint32_t> skipped_{0};
};

} // namespace pdf_kiln::host::native
