// Poison-aware locking, and the process-wide CMap cache built on it (at the end).
//
// Poison-aware locking. A holder that leaves its critical section by an exception (a bug, a
// broken invariant, exhausted memory) marks the mutex poisoned; `lock_or_recover` takes such a
// mutex over anyway, with a debug line, because the caches and document state it guards stay
// usable after a failed operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pdf_kiln {

class PoisonMutex {
public:
    PoisonMutex() = default;
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    friend class PoisonGuard;
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

// Holds a PoisonMutex; marks it poisoned when released during stack unwinding.
class PoisonGuard {
public:
    explicit PoisonGuard(PoisonMutex& m) : m_(&m), exceptions_(std::uncaught_exceptions()) {
        m.mutex_.lock();
    }
    PoisonGuard(PoisonGuard&& o) noexcept
        : m_(std::exchange(o.m_, nullptr)), exceptions_(o.exceptions_) {}
    PoisonGuard(const PoisonGuard&) = delete;
    PoisonGuard& operator=(const PoisonGuard&) = delete;
    PoisonGuard& operator=(PoisonGuard&&) = delete;
    ~PoisonGuard() { release(); }

    // Releases early; a second call does nothing.
    void release() {
        if (!m_) return;
        if (std::uncaught_exceptions() > exceptions_)
            m_->poisoned_.store(true, std::memory_order_release);
        m_->mutex_.unlock();
        m_ = nullptr;
    }

    bool was_poisoned() const { return m_ && m_->is_poisoned(); }

private:
    PoisonMutex* m_;
    int exceptions_;
};

// Takes the mutex, waiting as long as needed; a poisoned mutex is logged and used anyway.
PoisonGuard lock_or_recover(PoisonMutex& m);

// A value that can only be reached under its own poison-aware mutex.
template <class T> class Guarded {
public:
    class Lock {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        void release() { guard_.release(); }

    private:
        friend class Guarded;
        Lock(PoisonGuard g, T* v) : guard_(std::move(g)), value_(v) {}
        PoisonGuard guard_;
        T* value_;
    };

    Guarded() = default;
    template <class... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    Lock lock() { return Lock(lock_or_recover(mutex_), &value_); }
    // Nothing when the mutex is poisoned (the caller then drops its update).
    std::optional<Lock> lock_if_healthy() {
        PoisonGuard g(mutex_);
        if (g.was_poisoned()) return std::nullopt;
        return Lock(std::move(g), &value_);
    }
    bool is_poisoned() const { return mutex_.is_poisoned(); }

private:
    PoisonMutex mutex_;
    T value_{};
};

} // namespace pdf_kiln

// ---------------------------------------------------------------------------------------------
// Process-wide CMap cache. Fonts keep their ToUnicode and encoding CMap programs in a
// `LazyCMap`; the first `get` parses the bytes (fonts/cmap.hpp) and the process keeps the
// parsed CMap in a least-recently-used map of up to 1024 entries keyed by a hash of the bytes,
// so documents and pages that embed the same CMap parse it once.

namespace pdf_kiln {

namespace fonts {
struct CMap;
}

// The stream hash of a CMap program: SipHash-1-3 with both keys zero over the byte length
// (unsigned 64-bit little-endian) followed by the bytes. Stable across processes.
struct CMapKey {
    uint64_t value = 0;

    // "CMapKey(1234)".
    std::string debug() const;
    bool operator==(const CMapKey&) const = default;
};

CMapKey cmap_stream_hash(std::span<const uint8_t> bytes);

class LazyCMap {
public:
    // Keeps the program's bytes and computes their hash; parsing waits for the first `get`.
    explicit LazyCMap(std::vector<uint8_t> bytes);
    explicit LazyCMap(std::shared_ptr<const std::vector<uint8_t>> bytes);

    // The parsed CMap, shared with every font whose CMap bytes are equal, or nullptr when the
    // bytes do not parse. Thread-safe. Copies of a LazyCMap share one slot, so a CMap parsed
    // through one copy is seen by all of them. A cache entry serves only a program with the
    // same bytes: an equal hash alone is not enough.
    std::shared_ptr<const fonts::CMap> get() const;

    const std::vector<uint8_t>& bytes() const { return *bytes_; }
    CMapKey hash() const { return hash_; }

    // Files the bytes under a chosen key, so tests can make two programs collide.
    static LazyCMap with_key_for_testing(std::vector<uint8_t> bytes, CMapKey key);

private:
    struct Slot {
        PoisonMutex mutex;
        std::shared_ptr<const fonts::CMap> cmap;
    };

    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    std::shared_ptr<Slot> slot_;
    CMapKey hash_;
};

// Capacity of the process-wide CMap cache.
inline constexpr size_t kCMapCacheCapacity = 1024;

} // namespace pdf_kiln
