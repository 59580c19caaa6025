// A recency-bounded map: a lookup that hits makes its key the most recent, and an insertion
// into a full cache first drops the least recent key with its value. The document holds several
// behind a mutex each; the code that uses one decides what it holds.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace pdf_kiln {

template <class K, class V, class Hash = std::hash<K>> class LruCache {
public:
    explicit LruCache(size_t capacity) : capacity_(capacity) {}

    // The value under `key`, now the most recently used, or nothing.
    std::optional<V> get(const K& key) {
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        order_.splice(order_.end(), order_, it->second.second);
        return it->second.first;
    }

    // Stores `value` under `key` as the most recently used, dropping the least recently used
    // entries beyond the capacity.
    void insert(K key, V value) {
        if (capacity_ == 0) return;
        if (auto it = map_.find(key); it != map_.end()) {
            it->second.first = std::move(value);
            order_.splice(order_.end(), order_, it->second.second);
            return;
        }
        while (map_.size() >= capacity_ && !order_.empty()) {
            map_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(key);
        map_.emplace(std::move(key), std::pair{std::move(value), std::prev(order_.end())});
    }

    void clear() {
        map_.clear();
        order_.clear();
    }
    size_t size() const { return map_.size(); }
    size_t capacity() const { return capacity_; }

private:
    size_t capacity_;
    std::list<K> order_; // least recent at the front
    std::unordered_map<K, std::pair<V, typename std::list<K>::iterator>, Hash> map_;
};

} // namespace pdf_kiln
