#include "cache.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "fonts/cmap.hpp"
#include "log.hpp"

namespace pdf_kiln {

PoisonGuard lock_or_recover(PoisonMutex& m) {
    PoisonGuard g(m);
    if (g.was_poisoned()) log::debug("pdf_kiln::cache", "Mutex was poisoned, recovering");
    return g;
}

// ---------------------------------------------------------------------------------------------
// CMap cache

namespace {

constexpr std::string_view kCMapTarget = "pdf_kiln::fonts::cmap";

// SipHash-1-3 with a zero key, fed incrementally: the length prefix and then the bytes. Written
// here (as in util/seeded_hash) because the key and round counts are fixed by the cache's keys.
class SipHash13 {
public:
    void write(const uint8_t* p, size_t n) {
        total_ += n;
        while (n > 0) {
            const size_t take = std::min(n, size_t(8) - tail_len_);
            std::memcpy(tail_ + tail_len_, p, take);
            tail_len_ += take;
            p += take;
            n -= take;
            if (tail_len_ == 8) {
                uint64_t m = 0;
                for (int i = 7; i >= 0; --i) m = (m << 8) | tail_[i];
                compress(m);
                tail_len_ = 0;
            }
        }
    }

    uint64_t finish() {
        uint64_t b = uint64_t(total_ & 0xFF) << 56;
        for (size_t i = 0; i < tail_len_; ++i) b |= uint64_t(tail_[i]) << (8 * i);
        compress(b);
        v2_ ^= 0xFF;
        round();
        round();
        round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    void round() {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }
    void compress(uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    uint64_t v0_ = 0x736f6d6570736575ULL;
    uint64_t v1_ = 0x646f72616e646f6dULL;
    uint64_t v2_ = 0x6c7967656e657261ULL;
    uint64_t v3_ = 0x7465646279746573ULL;
    uint8_t tail_[8] = {};
    size_t tail_len_ = 0;
    uint64_t total_ = 0;
};

struct CMapCacheEntry {
    // The program the entry was parsed from: a hit must be the same program, not merely one
    // with the same hash (the key is public, so colliding programs can be crafted).
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::shared_ptr<const fonts::CMap> cmap;
};

struct CMapCache {
    std::deque<CMapKey> order; // least recently used first
    std::unordered_map<uint64_t, CMapCacheEntry> map;
    size_t capacity = kCMapCacheCapacity;

    void touch(CMapKey key) {
        if (auto it = std::find(order.begin(), order.end(), key); it != order.end())
            order.erase(it);
        order.push_back(key);
    }
};

Guarded<CMapCache>& cmap_cache() {
    static Guarded<CMapCache> cache;
    return cache;
}

bool same_bytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

} // namespace

std::string CMapKey::debug() const {
    return "CMapKey(" + std::to_string(value) + ")";
}

CMapKey cmap_stream_hash(std::span<const uint8_t> bytes) {
    SipHash13 h;
    uint8_t len[8];
    uint64_t n = bytes.size();
    for (int i = 0; i < 8; ++i) len[i] = uint8_t(n >> (8 * i));
    h.write(len, 8);
    h.write(bytes.data(), bytes.size());
    return CMapKey{h.finish()};
}

LazyCMap::LazyCMap(std::vector<uint8_t> bytes)
    : LazyCMap(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

LazyCMap::LazyCMap(std::shared_ptr<const std::vector<uint8_t>> bytes)
    : bytes_(bytes ? std::move(bytes) : std::make_shared<const std::vector<uint8_t>>()),
      slot_(std::make_shared<Slot>()), hash_(cmap_stream_hash(*bytes_)) {}

LazyCMap LazyCMap::with_key_for_testing(std::vector<uint8_t> bytes, CMapKey key) {
    LazyCMap lazy(std::move(bytes));
    lazy.hash_ = key;
    return lazy;
}

std::shared_ptr<const fonts::CMap> LazyCMap::get() const {
    // Held for the whole call, parsing included, so one slot is parsed by one thread at a time.
    PoisonGuard slot_lock = lock_or_recover(slot_->mutex);
    if (slot_->cmap) return slot_->cmap;

    {
        auto cache = cmap_cache().lock();
        if (auto it = cache->map.find(hash_.value); it != cache->map.end()) {
            if (same_bytes(*it->second.bytes, *bytes_)) {
                cache->touch(hash_);
                slot_->cmap = it->second.cmap;
                cache.release();
                log::debug(kCMapTarget, "CMap cache hit (global) for stream hash {}",
                           hash_.debug());
                return slot_->cmap;
            }
            cache.release();
            log::debug(kCMapTarget, "CMap cache key {} holds another program; parsing this one",
                       hash_.debug());
        }
    }

    auto parsed = fonts::parse_cmap(*bytes_);
    if (!parsed) {
        log::warn(kCMapTarget, "Failed to parse lazy CMap: {}", parsed.error().message());
        return nullptr;
    }
    auto cmap = std::make_shared<const fonts::CMap>(std::move(*parsed));
    slot_->cmap = cmap;
    {
        auto cache = cmap_cache().lock();
        if (auto it = cache->map.find(hash_.value); it != cache->map.end()) {
            // Another thread inserted meanwhile (or a colliding program holds the key): the
            // newer parse takes the key.
            it->second = CMapCacheEntry{bytes_, cmap};
            cache->touch(hash_);
        } else {
            while (cache->map.size() >= cache->capacity && !cache->order.empty()) {
                cache->map.erase(cache->order.front().value);
                cache->order.pop_front();
            }
            cache->map.emplace(hash_.value, CMapCacheEntry{bytes_, cmap});
            cache->order.push_back(hash_);
        }
    }
    log::debug(kCMapTarget, "CMap parsed and cached (stream hash {})", hash_.debug());
    return cmap;
}

} // namespace pdf_kiln
