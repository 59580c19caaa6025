// The per-document cache of loaded objects: first in, first out within a budget of estimated
// object size (a lookup does not refresh an entry).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

#include "object.hpp"
#include "object_ref.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

// An estimate of the memory an object takes, walking at most `budget` levels of it.
uint64_t estimate_object_size(const Object& object, uint8_t budget);

class ObjectCache {
public:
    static constexpr uint64_t kDefaultMaxBytes = 67108864; // 64 MiB
    static constexpr uint8_t kEstimateBudget = 8;

    using Map = std::unordered_map<ObjectRef, Object, util::RefHash>;

    explicit ObjectCache(uint64_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

    // The cached object; callers copy it before they release the cache's lock.
    const Object* get(ObjectRef key) const;
    // Takes the object; one larger than the whole budget is dropped (an older entry under the
    // same key then stays).
    void insert(ObjectRef key, Object object);
    void clear();

    size_t size() const { return entries_.size(); }
    uint64_t current_bytes() const { return current_bytes_; }
    uint64_t max_bytes() const { return max_bytes_; }
    Map::const_iterator begin() const { return entries_.begin(); }
    Map::const_iterator end() const { return entries_.end(); }

private:
    void subtract(uint64_t n) { current_bytes_ = n > current_bytes_ ? 0 : current_bytes_ - n; }

    std::deque<ObjectRef> order_;
    Map entries_;
    uint64_t current_bytes_ = 0;
    uint64_t max_bytes_;
};

} // namespace pdf_kiln
