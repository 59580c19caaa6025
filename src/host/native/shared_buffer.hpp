// Shared buffers: memory that the interface allocates, with a fixed header through which the
// engine asks for input or hands over output, a flag word, and a mutex and condition-variable
// pair (`ChannelNotify`) that the engine creates on request and keeps the address of in the
// header.
//
// The header lives in the interface's memory, so nothing read from it is trusted: the notify
// address is used only when it names a pair that this engine created and has not destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "error.hpp"
#include "host/native/wake_word.hpp"

namespace pdf_kiln::host::native {

// Read buffer layout.
inline constexpr size_t kReadWindow = 65536;
inline constexpr size_t kReadOffsetRequested = 0;
inline constexpr size_t kReadLengthRequested = 8;
inline constexpr size_t kReadLengthDelivered = 16;
inline constexpr size_t kReadFlags = 24;
inline constexpr size_t kReadNotify = 32;
inline constexpr size_t kReadData = 160;
inline constexpr size_t kReadBufferSize = kReadData + kReadWindow; // 65,696

// Write buffer layout.
inline constexpr size_t kWriteWindow = 262144;
inline constexpr size_t kWritePending = 0;
inline constexpr size_t kWriteFlags = 8;
inline constexpr size_t kWriteNotify = 16;
inline constexpr size_t kWriteData = 144;
inline constexpr size_t kWriteBufferSize = kWriteData + kWriteWindow; // 262,288

// Flag bits.
inline constexpr uint32_t kFlagReady = 1;     // read: data delivered; write: data pending
inline constexpr uint32_t kFlagFailed = 2;    // the interface could not read or write
inline constexpr uint32_t kFlagCancelled = 4; // stream cancelled or closed; never cleared by us
inline constexpr uint32_t kFlagConsumed = 8;  // write: the interface took the pending bytes

enum class BufferKind : uint8_t { Read = 0, Write = 1 };

// How long one wait on the interface lasts before the cancel and kill flags are looked at again.
inline constexpr std::chrono::seconds kNotifyWaitSlice{30};
// Shortens the slice, so tests can watch a wait that only the slice ends.
void set_notify_wait_slice(std::chrono::milliseconds slice);

// The mutex and wake-up of one shared buffer. The mutex records whether a holder left by an
// exception: a later holder then treats the pair as broken. The engine waits on `replies`
// with the mutex released, as on a condition variable; a signal takes the mutex and then bumps
// `replies`, so it can neither overtake a wait nor be lost.
class ChannelNotify {
public:
    std::mutex mutex;
    WakeWord replies;
    std::atomic<bool> poisoned{false};
};

// Takes a mutex that its holders keep for a few instructions only: trying for a moment first
// spares both sides a sleep and a wake-up in the kernel.
template <class Lock> void lock_soon(Lock& lock) {
    for (int i = 0; i < 64; ++i) {
        if (lock.try_lock()) return;
        cpu_relax();
    }
    lock.lock();
}

// Holds a pair's mutex; marks the pair poisoned when released during unwinding. Taking a
// poisoned pair throws, which ends the running job with the internal-error answer.
class NotifyLock {
public:
    explicit NotifyLock(ChannelNotify& n);
    ~NotifyLock();
    NotifyLock(const NotifyLock&) = delete;
    NotifyLock& operator=(const NotifyLock&) = delete;

    void unlock() { lock_.unlock(); }
    // Takes the mutex again after a wait; throws when the pair was poisoned meanwhile.
    void relock();

private:
    ChannelNotify& notify_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
};

// Header access. Every field is naturally aligned when the interface allocates the buffer with
// the platform allocator.
inline uint64_t load_u64(const void* buffer, size_t offset) {
    uint64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(buffer) + offset, sizeof v);
    return v;
}
inline void store_u64(void* buffer, size_t offset, uint64_t v) {
    std::memcpy(static_cast<uint8_t*>(buffer) + offset, &v, sizeof v);
}
inline std::atomic_ref<uint32_t> flags_of(void* buffer, BufferKind kind) {
    const size_t offset = kind == BufferKind::Read ? kReadFlags : kWriteFlags;
    return std::atomic_ref<uint32_t>(
        *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(buffer) + offset));
}
inline uint8_t* data_of(void* buffer, BufferKind kind) {
    return static_cast<uint8_t*>(buffer) + (kind == BufferKind::Read ? kReadData : kWriteData);
}

// The pair whose address the buffer's header holds, when the engine created it and still holds
// it; empty otherwise (none, destroyed, or an address the engine never handed out).
std::shared_ptr<ChannelNotify> notify_of(const void* buffer, BufferKind kind);

// Creates a pair and stores its address in the header (the channel_init exports).
void init_notify(void* buffer, BufferKind kind);
// Frees the header's pair and clears the address (the channel_destroy exports).
void destroy_notify(void* buffer, BufferKind kind);
// Wakes one waiter (the channel_signal exports).
void signal_notify(void* buffer, BufferKind kind);

// Sets the cancelled bit and wakes every waiter: used by job cancellation and lane kill.
void wake_buffer(void* buffer, BufferKind kind);

// The I/O failure texts of the shared-buffer streams.
inline constexpr std::string_view kOperationCancelled = "operation cancelled";
inline constexpr std::string_view kHostReadFailed = "host read failed";
inline constexpr std::string_view kHostWriteFailed = "host write failed";

inline IoError io_failure(std::string_view text, IoErrorKind kind = IoErrorKind::Other) {
    return IoError{kind, std::string(text)};
}

// Waits, with the pair's mutex held, until one of the `mask` bits is set, and returns the flag
// word; fails with "operation cancelled" when the lane is killed or the job cancelled. Each
// wait lasts at most `kNotifyWaitSlice` before the flags are looked at again; the first one
// watches the flags briefly before it sleeps, because the interface often replies within
// microseconds. Returns with the mutex released.
std::expected<uint32_t, IoError> wait_for_flags(NotifyLock& lock, ChannelNotify& notify,
                                                void* buffer, BufferKind kind, uint32_t mask,
                                                const std::atomic<bool>& lane_killed,
                                                const std::atomic<bool>& job_cancelled);

} // namespace pdf_kiln::host::native
