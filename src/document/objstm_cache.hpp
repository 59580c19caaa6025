// The object streams of one document, each decoded and indexed once. Indexes are kept within a
// budget of their memory, oldest out first; a stream that failed to decode is remembered for the
// document's life, so later lookups in it fail at once instead of decoding it again. The cache
// also meters the decompression work spent on object streams in the current operation.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

#include "error.hpp"
#include "objstm.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

// A number for the operation running on this thread (0 outside any). The lane loop opens one
// scope per job, so the work limits that count per operation start afresh with each job.
uint64_t current_operation();

class OperationScope {
public:
    OperationScope();
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    uint64_t previous_;
};

class ObjectStreamCache {
public:
    // Page walks read streams one after another, and a huge file costs no memory per stream.
    // Opening a document lists its pages, which reads the streams that hold them; the whole-
    // document pass that usually follows (text, validation) reads the same streams again from
    // the first page on, so a cache smaller than what the listing decoded keeps none of them
    // by then. Four megabytes keep them for documents of several hundred pages (a 516-page
    // manual decodes 2.7 MB of page streams), and are held only by files whose streams need
    // them.
    static constexpr uint64_t kDefaultMaxBytes = 4u << 20;
    using IndexPtr = std::shared_ptr<ObjectStreamIndex>;

    explicit ObjectStreamCache(uint64_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

    // The index of stream `number`, its remembered failure, or neither when it was never read
    // (or its index has been evicted since).
    const IndexPtr* index(uint32_t number) const;
    const PdfError* failure(uint32_t number) const;

    void insert(uint32_t number, IndexPtr index);
    void remember_failure(uint32_t number, PdfError error);
    // Forgets indexes and failures (a new file key can make a failed stream readable).
    void clear();

    // Decompression work of the current operation on this document, in output bytes.
    uint64_t spent() {
        sync_operation();
        return spent_;
    }
    void charge(uint64_t bytes) {
        sync_operation();
        spent_ = bytes > UINT64_MAX - spent_ ? UINT64_MAX : spent_ + bytes;
    }

    size_t size() const { return indexes_.size(); }
    uint64_t current_bytes() const { return current_bytes_; }

private:
    struct Held {
        IndexPtr index;
        uint64_t bytes;
    };
    void sync_operation();
    // Lets the oldest indexes go until `incoming` more bytes fit, keeping at least the newest
    // `keep` of them.
    void evict_for(uint64_t incoming, size_t keep);

    std::unordered_map<uint32_t, Held, util::IntHash> indexes_;
    std::deque<uint32_t> order_;
    std::unordered_map<uint32_t, PdfError, util::IntHash> failures_;
    uint64_t current_bytes_ = 0;
    uint64_t max_bytes_;
    uint64_t operation_ = 0;
    uint64_t spent_ = 0;
};

} // namespace pdf_kiln
