#include "document/shared_font_cache.hpp"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "util/int_hash.hpp"

namespace pdf_kiln {

namespace {

struct State {
    std::shared_mutex mutex;
    bool poisoned = false;      // a writer failed half-way; the map may not match the order
    std::deque<uint64_t> order; // first inserted at the front
    std::unordered_map<uint64_t, SharedFont, util::IntHash> map;

    State() { map.reserve(SharedFontCache::kCapacity + 1); }
};

State& state() {
    static State s;
    return s;
}

} // namespace

SharedFont SharedFontCache::get(uint64_t fingerprint) {
    State& s = state();
    std::shared_lock lock(s.mutex);
    if (s.poisoned) return nullptr;
    const auto it = s.map.find(fingerprint);
    return it == s.map.end() ? nullptr : it->second;
}

void SharedFontCache::insert(uint64_t fingerprint, SharedFont font) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (s.poisoned) return;
    try {
        auto [it, inserted] = s.map.insert_or_assign(fingerprint, std::move(font));
        if (!inserted) return;
        s.order.push_back(fingerprint);
        while (s.map.size() > kCapacity && !s.order.empty()) {
            s.map.erase(s.order.front());
            s.order.pop_front();
        }
    } catch (...) {
        // Like a lock whose holder panicked: the cache stops sharing fonts for good, and
        // every document goes on with its own caches.
        s.poisoned = true;
        throw;
    }
}

void SharedFontCache::reset_for_tests() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    s.poisoned = false;
    s.order.clear();
    s.map.clear();
}

size_t SharedFontCache::size_for_tests() {
    State& s = state();
    std::shared_lock lock(s.mutex);
    return s.map.size();
}

} // namespace pdf_kiln
