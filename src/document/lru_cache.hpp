// A recency-bounded map: a lookup that hits makes its key the most recent, and an insertion
// into a full cache first drops the least recent key with its value. A cache may also be bounded
// by weight (the bytes its values hold, as the inserting code counts them): an insertion drops
// the least recent keys until the new value fits, and a value heavier than the whole bound is
// not kept. The document holds several behind a mutex each; the code that uses one decides what
// it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace pdf_kiln {

template <class K, class V, class Hash = std::hash<K>> class LruCache {
public:
    explicit LruCache(size_t capacity, size_t max_weight = SIZE_MAX)
        : capacity_(capacity), max_weight_(max_weight) {}

    // The value under `key`, now the most recently used, or nothing.
    std::optional<V> get(const K& key) {
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        order_.splice(order_.end(), order_, it->second.position);
        return it->second.value;
    }

    // Stores `value` under `key` as the most recently used, dropping the least recently used
    // entries beyond the capacity or the weight bound. A value of more than the whole weight
    // bound is not kept (and any older value under `key` is dropped).
    void insert(K key, V value, size_t weight = 0) {
        if (capacity_ == 0) return;
        if (auto it = map_.find(key); it != map_.end()) {
            weight_ -= it->second.weight;
            order_.erase(it->second.position);
            map_.erase(it);
        }
        if (weight > max_weight_) return;
        while (!order_.empty() && (map_.size() >= capacity_ || weight_ > max_weight_ - weight)) {
            auto oldest = map_.find(order_.front());
            weight_ -= oldest->second.weight;
            map_.erase(oldest);
            order_.pop_front();
        }
        order_.push_back(key);
        weight_ += weight;
        map_.emplace(std::move(key), Entry{std::move(value), std::prev(order_.end()), weight});
    }

    // Drops the entry under `key`, if any.
    void erase(const K& key) {
        auto it = map_.find(key);
        if (it == map_.end()) return;
        weight_ -= it->second.weight;
        order_.erase(it->second.position);
        map_.erase(it);
    }

    void clear() {
        map_.clear();
        order_.clear();
        weight_ = 0;
    }
    size_t size() const { return map_.size(); }
    size_t capacity() const { return capacity_; }
    // The summed weight of the values kept.
    size_t weight() const { return weight_; }
    size_t max_weight() const { return max_weight_; }

private:
    struct Entry {
        V value;
        typename std::list<K>::iterator position;
        size_t weight = 0;
    };
    size_t capacity_;
    size_t max_weight_;
    size_t weight_ = 0;
    std::list<K> order_; // least recent at the front
    std::unordered_map<K, Entry, Hash> map_;
};

} // namespace pdf_kiln
