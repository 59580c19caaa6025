/*
 * Lets an engine thread sleep until the interface has dealt with a shared buffer, and lets cancel
 * or kill end that sleep. `init_notify` creates a mutex and wake-up counter for a buffer, lists
 * the pair in a registry and writes its address into the header; later calls go from the header
 * through the registry back to the pair. `wait_for_flags` waits on the counter, which
 * `signal_notify` bumps for a reply and `wake_buffer` for a cancellation. A buffer must be
 * initialised before it is signalled and destroyed before its memory is freed.
 */
#include "host/native/shared_buffer.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

#include "log.hpp"
#include "pdf_kiln.h"
#include "util/no_destroy.hpp"

namespace pdf_kiln::host::native {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::host::native::shared_buffer";

// The address sits at a different place in each layout: byte 32 in a read buffer and byte 16 in a
// write buffer. A wrong `kind` would therefore read some other field as an address.
size_t notify_offset(BufferKind kind) {
    return kind == BufferKind::Read ? kReadNotify : kWriteNotify;
}

// Every pair the engine has created and not yet destroyed, by address. A header can be
// overwritten by a faulty interface; only addresses found here are ever dereferenced.
struct NotifyRegistry {
    std::mutex mutex;
    // Shared ownership lets a thread that got the pair from `notify_of` finish with it even if
    // `destroy_notify` removes the entry meanwhile.
    std::unordered_map<uintptr_t, std::shared_ptr<ChannelNotify>> live;
};

NotifyRegistry& registry() {
    static util::NoDestroy<NotifyRegistry> r;
    return r.get();
}

// The 30-second slice, stored as 30000 ms. It is read again for every wait, so a change applies
// from the next round and not to a wait already running.
std::atomic<int64_t> g_wait_slice_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kNotifyWaitSlice).count()};

} // namespace

void set_notify_wait_slice(std::chrono::milliseconds slice) {
    g_wait_slice_ms.store(slice.count());
}

NotifyLock::NotifyLock(ChannelNotify& n)
    : notify_(n), lock_(n.mutex, std::defer_lock), exceptions_(std::uncaught_exceptions()) {
    relock();
}

void NotifyLock::relock() {
    lock_soon(lock_);
    if (notify_.poisoned.load(std::memory_order_acquire)) {
        // Unlocked before the throw so that the destructor sees no held lock. The poisoned mark is
        // never cleared, so each later attempt on this pair throws too.
        lock_.unlock();
        throw std::runtime_error("shared buffer mutex poisoned by an earlier failure");
    }
}

// The mark is set before the `lock_` member is destroyed and frees the mutex, so the next holder
// is sure to see it. A lock already released with `unlock` marks nothing.
NotifyLock::~NotifyLock() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
        notify_.poisoned.store(true, std::memory_order_release);
}

// Uses the stored address only as a lookup key and never follows it. A null buffer, a zero address
// and an address not in the registry all give an empty result.
std::shared_ptr<ChannelNotify> notify_of(const void* buffer, BufferKind kind) {
    if (!buffer) return nullptr;
    const uint64_t addr = load_u64(buffer, notify_offset(kind));
    if (addr == 0) return nullptr;
    NotifyRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.live.find(static_cast<uintptr_t>(addr));
    return it == r.live.end() ? nullptr : it->second;
}

void init_notify(void* buffer, BufferKind kind) {
    if (!buffer) return;
    auto notify = std::make_shared<ChannelNotify>();
    // Taken before the pointer is moved into the map, after which `notify` is empty.
    const auto addr = reinterpret_cast<uintptr_t>(notify.get());
    NotifyRegistry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.live.emplace(addr, std::move(notify));
    }
    // Written only after the registry holds the pair, so the address can be looked up as soon as
    // it is visible. No other header field is touched. Call `destroy_notify` before initialising a
    // buffer again, because overwriting the address leaves the earlier pair in the registry.
    store_u64(buffer, notify_offset(kind), addr);
}

// Clearing the address at the end makes a second destroy return early. A waiter is not woken, but
// its own reference keeps the pair alive.
void destroy_notify(void* buffer, BufferKind kind) {
    if (!buffer) return;
    const uint64_t addr = load_u64(buffer, notify_offset(kind));
    if (addr == 0) return;
    std::shared_ptr<ChannelNotify> doomed; // freed after the registry lock is released
    {
        NotifyRegistry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.live.find(static_cast<uintptr_t>(addr));
        if (it != r.live.end()) {
            doomed = std::move(it->second);
            r.live.erase(it);
        } else {
            log::warn(kTarget, "destroy of a shared buffer whose pair the engine does not hold");
        }
    }
    store_u64(buffer, notify_offset(kind), 0);
}

// Sets no flag itself: the interface has to store its reply bits before signalling, or the woken
// engine finds nothing new and waits again.
void signal_notify(void* buffer, BufferKind kind) {
    auto notify = notify_of(buffer, kind);
    if (!notify) {
        log::warn(kTarget, "signal on a shared buffer without a pair");
        return;
    }
    if (notify->poisoned.load(std::memory_order_acquire)) {
        // A waiter left the pair in an unknown state; continuing would serve the wrong request.
        std::fputs("pdf_kiln: shared buffer mutex poisoned\n", stderr);
        std::abort();
    }
    {
        // Taking the mutex orders the signal after the engine's wait has begun.
        std::unique_lock lock(notify->mutex, std::defer_lock);
        lock_soon(lock);
    }
    notify->replies.bump();
}

// Doesn't check for poisoning, so a cancellation still gets through on a broken pair. The bit is
// added to what is there: a word of 1 (ready) becomes 5.
void wake_buffer(void* buffer, BufferKind kind) {
    if (!buffer) return;
    auto notify = notify_of(buffer, kind);
    if (!notify) {
        // Nobody can be waiting without a pair; the bit still fails later reads and writes.
        flags_of(buffer, kind).fetch_or(kFlagCancelled, std::memory_order_acq_rel);
        return;
    }
    {
        std::lock_guard lock(notify->mutex);
        flags_of(buffer, kind).fetch_or(kFlagCancelled, std::memory_order_acq_rel);
    }
    notify->replies.bump();
}

// The caller must hold `lock` on this buffer's own pair. The stop flags are checked before the
// flag word, so a cancelled job fails even when its data is ready. The whole word is returned, not
// just the masked bits: with mask 3 and word 2 the caller gets 2 and can see that the interface
// failed.
std::expected<uint32_t, IoError> wait_for_flags(NotifyLock& lock, ChannelNotify& notify,
                                                void* buffer, BufferKind kind, uint32_t mask,
                                                const std::atomic<bool>& lane_killed,
                                                const std::atomic<bool>& job_cancelled) {
    auto flags = flags_of(buffer, kind);
    auto stopped = [&] {
        return lane_killed.load(std::memory_order_acquire) ||
               job_cancelled.load(std::memory_order_acquire);
    };
    for (bool first = true;; first = false) {
        // The ticket is taken before the flags are read: a reply that the check below misses
        // bumps the counter past it.
        const uint32_t ticket = notify.replies.ticket();
        if (stopped()) {
            lock.unlock();
            return std::unexpected(io_failure(kOperationCancelled));
        }
        const uint32_t word = flags.load(std::memory_order_acquire);
        if (word & mask) {
            lock.unlock();
            return word;
        }
        // `signal_notify` and `wake_buffer` both need this mutex, so sleeping with it held would
        // block the very calls that end the wait. A reply arriving between here and the wait has
        // already moved the counter past `ticket`.
        lock.unlock();
        // A wake, an early return and a timeout all lead back to the checks above.
        notify.replies.wait(
            ticket, [&] { return (flags.load(std::memory_order_acquire) & mask) || stopped(); },
            first, std::chrono::milliseconds(g_wait_slice_ms.load()));
        // Throws if the pair was poisoned during the wait; the mutex is not held in that case
        // either.
        lock.relock();
    }
}

} // namespace pdf_kiln::host::native

// ---------------------------------------------------------------------------------------------
// Exports

using pdf_kiln::host::native::BufferKind;

extern "C" {

// The interface allocates the buffer itself, so it must ask for this size, which covers header and
// data window together.
PDF_KILN_EXPORT uint64_t channel_read_buffer_size(void) {
    return pdf_kiln::host::native::kReadBufferSize;
}

PDF_KILN_EXPORT uint64_t channel_write_buffer_size(void) {
    return pdf_kiln::host::native::kWriteBufferSize;
}

// The function returns nothing, so a failure such as running out of memory can't be reported, and
// an exception must not enter C code. The process ends instead.
PDF_KILN_EXPORT void channel_init_read(void* buffer) {
    try {
        pdf_kiln::host::native::init_notify(buffer, BufferKind::Read);
    } catch (...) {
        std::fputs("pdf_kiln: channel_init_read failed\n", stderr);
        std::abort();
    }
}

PDF_KILN_EXPORT void channel_init_write(void* buffer) {
    try {
        pdf_kiln::host::native::init_notify(buffer, BufferKind::Write);
    } catch (...) {
        std::fputs("pdf_kiln: channel_init_write failed\n", stderr);
        std::abort();
    }
}

PDF_KILN_EXPORT void channel_signal_read(void* buffer) {
    pdf_kiln::host::native::signal_notify(buffer, BufferKind::Read);
}

PDF_KILN_EXPORT void channel_signal_write(void* buffer) {
    pdf_kiln::host::native::signal_notify(buffer, BufferKind::Write);
}

// Call this while the buffer memory is still valid, because it both reads and clears the address
// in the header.
PDF_KILN_EXPORT void channel_destroy_read(void* buffer) {
    pdf_kiln::host::native::destroy_notify(buffer, BufferKind::Read);
}

PDF_KILN_EXPORT void channel_destroy_write(void* buffer) {
    pdf_kiln::host::native::destroy_notify(buffer, BufferKind::Write);
}

} // extern "C"
