/*
 * Keeps loaded objects in a map beside a queue of their keys in insertion order, and evicts from
 * the front of that queue when a new object would push the byte total over the budget. Sizes are
 * not stored with entries: insertion and eviction both recompute them with the same estimate and
 * budget, or the running total would drift.
 */
#include "document/object_cache.hpp"

namespace pdf_kiln {

namespace {

uint64_t sat_add(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Reached only with a budget of at least 1, so the subtraction for the values cannot wrap.
uint64_t dictionary_size(const Dictionary& d, uint8_t budget) {
    uint64_t total = 64;
    for (const auto& [key, value] : d)
        total = sat_add(total, sat_add(key.size() + 32, estimate_object_size(value, budget - 1)));
    return total;
}

} // namespace

uint64_t estimate_object_size(const Object& o, uint8_t budget) {
    // The flat charge ends the recursion: an array of two integers counts 64 + 32 + 32 = 128 at
    // budget 2, but 64 + 64 + 64 = 192 at budget 1.
    if (budget == 0) return 64;
    switch (o.kind()) {
    case ObjectKind::Null:
    case ObjectKind::Boolean:
    case ObjectKind::Integer:
    case ObjectKind::Real:
    case ObjectKind::Reference: return 32;
    case ObjectKind::String: return o.as_string()->size() + 32;
    case ObjectKind::Name: return o.as_name()->size() + 32;
    case ObjectKind::Array: {
        uint64_t total = 64;
        for (const Object& item : *o.as_array())
            total = sat_add(total, estimate_object_size(item, budget - 1));
        return total;
    }
    case ObjectKind::Dictionary: return dictionary_size(*o.as_dict(), budget);
    case ObjectKind::Stream: {
        const Stream* s = o.as_stream();
        return sat_add(s->data->size(), dictionary_size(s->dict, budget));
    }
    }
    return 32;
}

// The pointer leads into the map, so a later insert or clear can invalidate it.
const Object* ObjectCache::get(ObjectRef key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

void ObjectCache::insert(ObjectRef key, Object object) {
    const uint64_t size = estimate_object_size(object, kEstimateBudget);
    if (size > max_bytes_) return;
    auto held = entries_.find(key);
    // The old value's bytes come off first, while its entry stays so that `held` remains valid as
    // others are erased.
    if (held != entries_.end()) subtract(estimate_object_size(held->second, kEstimateBudget));

    bool key_requeued = false;
    while (current_bytes_ + size > max_bytes_ && !order_.empty()) {
        const ObjectRef front = order_.front();
        // The key being replaced is never evicted but moves to the back once. With a budget of
        // 100, A (40) then B (50), a new A of 60 requeues A, evicts B and fits.
        if (held != entries_.end() && front == key) {
            order_.pop_front();
            if (key_requeued) {
                // Everything else is gone: the key goes back to the front and eviction stops.
                order_.push_front(key);
                break;
            }
            order_.push_back(key);
            key_requeued = true;
            continue;
        }
        order_.pop_front();
        if (auto it = entries_.find(front); it != entries_.end()) {
            subtract(estimate_object_size(it->second, kEstimateBudget));
            entries_.erase(it);
        }
    }

    if (held != entries_.end()) {
        held->second = std::move(object);
    } else {
        entries_.emplace(key, std::move(object));
        order_.push_back(key);
    }
    current_bytes_ = sat_add(current_bytes_, size);
}

void ObjectCache::clear() {
    entries_.clear();
    order_.clear();
    current_bytes_ = 0;
}

} // namespace pdf_kiln
