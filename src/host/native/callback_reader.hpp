// A seekable byte source over one shared read buffer: each read asks the interface for up to
// 64 KiB at the current position and waits for the delivery. Seeks only move the position.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pdf_kiln.h"
#include "read_seek.hpp"

namespace pdf_kiln::host::native {

using Flag = std::shared_ptr<std::atomic<bool>>;

class CallbackReader final : public ReadSeek {
public:
    // `length` is the stream's total length as the interface declared it (at least 1).
    CallbackReader(pdf_kiln_channel_callback callback, Flag lane_killed, Flag job_cancelled,
                   void* buffer, uint64_t length);

    std::expected<size_t, IoError> read(std::span<uint8_t> buf) override;
    std::expected<uint64_t, IoError> seek(SeekPos pos) override;

    uint64_t position() const { return position_; }
    uint64_t stream_length() const { return length_; }
    void rewind() { position_ = 0; }
    void* buffer() const { return buffer_; }

private:
    bool stopped() const;

    pdf_kiln_channel_callback callback_;
    Flag lane_killed_;
    Flag job_cancelled_;
    void* buffer_;
    uint64_t position_ = 0;
    uint64_t length_;
};

} // namespace pdf_kiln::host::native
