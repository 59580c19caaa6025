/*
 * Indexes sit in a map beside a queue of their numbers in insertion order, and current_bytes_ must
 * equal the sum of the held byte counts, so insertion, eviction and clearing change them together.
 * Each operation scope gives its thread a new number; when sync_operation meets a number other
 * than the one it last saw, the work counted so far goes back to zero.
 */
#include "document/objstm_cache.hpp"

#include <algorithm>
#include <atomic>

namespace pdf_kiln {

namespace {

std::atomic<uint64_t> g_next_operation{1};
thread_local uint64_t t_operation = 0;

} // namespace

uint64_t current_operation() {
    return t_operation;
}

// Scopes nest: the outer number is kept here and put back by the destructor, so scopes must end in
// reverse order on their own thread.
OperationScope::OperationScope() : previous_(t_operation) {
    t_operation = g_next_operation.fetch_add(1, std::memory_order_relaxed);
}

OperationScope::~OperationScope() {
    t_operation = previous_;
}

const ObjectStreamCache::IndexPtr* ObjectStreamCache::index(uint32_t number) const {
    auto it = indexes_.find(number);
    return it == indexes_.end() ? nullptr : &it->second.index;
}

const PdfError* ObjectStreamCache::failure(uint32_t number) const {
    auto it = failures_.find(number);
    return it == failures_.end() ? nullptr : &it->second;
}

void ObjectStreamCache::insert(uint32_t number, IndexPtr index) {
    const uint64_t bytes = index->footprint();
    // A replaced index keeps its place in order_; pushing its number again would queue it twice.
    if (auto it = indexes_.find(number); it != indexes_.end()) {
        current_bytes_ -= it->second.bytes;
        it->second = Held{std::move(index), bytes};
        current_bytes_ += bytes;
        return;
    }
    // The oldest indexes go first; the newest always stays, however large, so the stream being
    // read is never decoded twice in a row.
    evict_for(bytes, 0);
    indexes_.emplace(number, Held{std::move(index), bytes});
    order_.push_back(number);
    current_bytes_ += bytes;
}

void ObjectStreamCache::evict_for(uint64_t incoming, size_t keep) {
    // With a budget of 100, indexes of 60 and 30 held and 50 incoming, dropping the 60 is enough:
    // 30 + 50 fits.
    while (current_bytes_ + incoming > max_bytes_ && order_.size() > keep) {
        auto it = indexes_.find(order_.front());
        order_.pop_front();
        if (it == indexes_.end()) continue;
        current_bytes_ -= it->second.bytes;
        indexes_.erase(it);
    }
}

void ObjectStreamCache::remember_failure(uint32_t number, PdfError error) {
    failures_.insert_or_assign(number, std::move(error));
}

void ObjectStreamCache::clear() {
    indexes_.clear();
    order_.clear();
    failures_.clear();
    current_bytes_ = 0;
}

void ObjectStreamCache::sync_operation() {
    const uint64_t now = current_operation();
    if (now != operation_) {
        operation_ = now;
        spent_ = 0;
    }
}

} // namespace pdf_kiln
