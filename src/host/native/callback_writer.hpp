// A buffered byte sink over one shared write buffer: bytes collect in the buffer's 256 KiB
// window and are handed to the interface whenever the window fills, on flush and on drop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pdf_kiln.h"
#include "write_seek.hpp"

namespace pdf_kiln::host::native {

using Flag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::string_view kWriterSeekUnsupported =
    "CallbackWriter only supports stream_position (SeekFrom::Current(0))";

class CallbackWriter final : public WriteSeek {
public:
    CallbackWriter(pdf_kiln_channel_callback callback, Flag lane_killed, Flag job_cancelled,
                   void* buffer);
    // Hands over what is still pending; a failure of that hand-over is not reported.
    ~CallbackWriter() override;
    CallbackWriter(const CallbackWriter&) = delete;
    CallbackWriter& operator=(const CallbackWriter&) = delete;

    std::expected<size_t, IoError> write(std::span<const uint8_t> data) override;
    std::expected<void, IoError> flush() override { return flush_window(); }
    // Only the position query (a move by 0 from the current position) is served.
    std::expected<uint64_t, IoError> seek(SeekPos pos) override;

    uint64_t position() const { return position_; }
    uint64_t pending() const { return pending_; }
    void* buffer() const { return buffer_; }

    std::expected<void, IoError> flush_window();

private:
    bool stopped() const;

    pdf_kiln_channel_callback callback_;
    Flag lane_killed_;
    Flag job_cancelled_;
    void* buffer_;
    uint64_t position_ = 0;
    uint64_t pending_ = 0;
};

} // namespace pdf_kiln::host::native
