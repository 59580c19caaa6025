/*
 * Parses CMap programs on demand and shares the results across the process. A lookup tries the
 * slot shared by copies of one LazyCMap, then the global map keyed by stream hash, and parses only
 * when both miss. The slot mutex is taken first and the cache mutex inside it, so code holding the
 * cache must not call `get`. The cache mutex is not held during parsing, which lets other programs
 * proceed meanwhile.
 */
#include "cache.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "fonts/cmap.hpp"
#include "log.hpp"
#include "util/siphash13.hpp"

namespace pdf_kiln {

// The poisoned flag is not reset here, so later calls on the same mutex log the line again.
PoisonGuard lock_or_recover(PoisonMutex& m) {
    PoisonGuard g(m);
    if (g.was_poisoned()) log::debug("pdf_kiln::cache", "Mutex was poisoned, recovering");
    return g;
}

// ---------------------------------------------------------------------------------------------
// CMap cache

namespace {

constexpr std::string_view kCMapTarget = "pdf_kiln::fonts::cmap";

struct CMapCacheEntry {
    // The program the entry was parsed from: a hit must be the same program, not merely one
    // with the same hash (the key is public, so colliding programs can be crafted).
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::shared_ptr<const fonts::CMap> cmap;
};

// `order` and `map` must hold the same keys, each once in `order`; eviction relies on this to find
// the entry to erase.
struct CMapCache {
    std::deque<CMapKey> order; // least recently used first
    std::unordered_map<uint64_t, CMapCacheEntry> map;
    size_t capacity = kCMapCacheCapacity;

    // Moves the key to the most recently used end. The search is linear, bounded by the capacity.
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
    // The empty check keeps memcmp from receiving the null data pointers an empty vector may have.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

} // namespace

std::string CMapKey::debug() const {
    return "CMapKey(" + std::to_string(value) + ")";
}

CMapKey cmap_stream_hash(std::span<const uint8_t> bytes) {
    util::SipHash13 h;
    uint8_t len[8];
    uint64_t n = bytes.size();
    // Lowest byte first whatever the host's byte order: a length of 258 gives 2, 1, then six
    // zeros.
    for (int i = 0; i < 8; ++i) len[i] = uint8_t(n >> (8 * i));
    h.write(len, 8);
    h.write(bytes.data(), bytes.size());
    return CMapKey{h.finish()};
}

LazyCMap::LazyCMap(std::vector<uint8_t> bytes)
    : LazyCMap(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

// A null pointer becomes an empty program, so `bytes_` can be dereferenced everywhere. The hash
// reads `bytes_`, which must therefore stay declared before `hash_`.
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
                // Once released, another thread may evict the entry, so `it` is not used again and
                // the result comes from the slot.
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
        // The slot stays empty and nothing is cached, so a later `get` parses the same bytes
        // again.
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
            // Makes room before inserting: at 1024 entries the oldest is dropped, leaving 1023,
            // and the insertion restores 1024.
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
