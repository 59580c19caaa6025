// An in-memory host stream for tests: behaves like the host bridge's reader (at most 64 KiB per
// request, seeks answered locally) and can deliver short reads or fail the way the host does
// ("operation cancelled", "host read failed").
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "read_seek.hpp"
#include "write_seek.hpp"

namespace kiln_test {

struct MemoryStreamOptions {
    size_t max_chunk = 65536;           // bytes delivered per read at most
    std::optional<size_t> fail_on_read; // this read (0-based) and later ones fail
    bool cancel = false;                // failures read "operation cancelled"
};

class MemoryReadSeek : public pdf_kiln::ReadSeek {
public:
    struct Stats {
        std::vector<size_t> requests; // the size of every read request
        size_t seeks = 0;
    };
    using Options = MemoryStreamOptions;

    explicit MemoryReadSeek(std::vector<uint8_t> data, Options options = {})
        : data_(std::move(data)), options_(options), stats_(std::make_shared<Stats>()) {}

    std::shared_ptr<Stats> stats() const { return stats_; }

    std::expected<size_t, pdf_kiln::IoError> read(std::span<uint8_t> buf) override {
        const size_t index = stats_->requests.size();
        stats_->requests.push_back(buf.size());
        if (options_.fail_on_read && index >= *options_.fail_on_read) {
            return std::unexpected(
                pdf_kiln::IoError{pdf_kiln::IoErrorKind::Other,
                                  options_.cancel ? "operation cancelled" : "host read failed"});
        }
        if (pos_ >= data_.size()) return 0;
        const size_t n =
            std::min({buf.size(), static_cast<size_t>(data_.size() - pos_), options_.max_chunk});
        std::memcpy(buf.data(), data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

    std::expected<uint64_t, pdf_kiln::IoError> seek(pdf_kiln::SeekPos p) override {
        ++stats_->seeks;
        int64_t target = 0;
        switch (p.from) {
        case pdf_kiln::SeekFrom::Start: target = static_cast<int64_t>(p.start); break;
        case pdf_kiln::SeekFrom::End: target = static_cast<int64_t>(data_.size()) + p.delta; break;
        case pdf_kiln::SeekFrom::Current: target = static_cast<int64_t>(pos_) + p.delta; break;
        }
        if (target < 0)
            return std::unexpected(pdf_kiln::IoError{pdf_kiln::IoErrorKind::InvalidInput,
                                                     "seek to negative position"});
        pos_ = static_cast<uint64_t>(target);
        return pos_;
    }

private:
    std::vector<uint8_t> data_;
    uint64_t pos_ = 0;
    Options options_;
    std::shared_ptr<Stats> stats_;
};

// A write stream that keeps everything written to it, in order; seeks answer its length.
class CollectingWriter final : public pdf_kiln::WriteSeek {
public:
    std::expected<size_t, pdf_kiln::IoError> write(std::span<const uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return data.size();
    }
    std::expected<void, pdf_kiln::IoError> flush() override { return {}; }
    std::expected<uint64_t, pdf_kiln::IoError> seek(pdf_kiln::SeekPos) override {
        return bytes.size();
    }
    std::vector<uint8_t> bytes;
};

} // namespace kiln_test
