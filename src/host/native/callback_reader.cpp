#include "host/native/callback_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "host/native/shared_buffer.hpp"

namespace pdf_kiln::host::native {

namespace {

constexpr std::string_view kNegativeSeek = "seek to negative position";
constexpr std::string_view kSeekOverflow = "seek position overflows";

} // namespace

CallbackReader::CallbackReader(pdf_kiln_channel_callback callback, Flag lane_killed,
                               Flag job_cancelled, void* buffer, uint64_t length)
    : callback_(callback), lane_killed_(std::move(lane_killed)),
      job_cancelled_(std::move(job_cancelled)), buffer_(buffer), length_(length) {}

bool CallbackReader::stopped() const {
    return lane_killed_->load(std::memory_order_acquire) ||
           job_cancelled_->load(std::memory_order_acquire) ||
           (flags_of(buffer_, BufferKind::Read).load(std::memory_order_acquire) & kFlagCancelled);
}

std::expected<size_t, IoError> CallbackReader::read(std::span<uint8_t> buf) {
    if (position_ >= length_ || buf.empty()) return 0;
    if (stopped()) return std::unexpected(io_failure(kOperationCancelled));
    const uint64_t n = std::min<uint64_t>({length_ - position_, buf.size(), kReadWindow});

    auto notify = notify_of(buffer_, BufferKind::Read);
    if (!notify) return std::unexpected(io_failure(kHostReadFailed)); // no pair to wait on

    NotifyLock lock(*notify);
    store_u64(buffer_, kReadOffsetRequested, position_);
    store_u64(buffer_, kReadLengthRequested, n);
    auto flags = flags_of(buffer_, BufferKind::Read);
    flags.fetch_and(~(kFlagReady | kFlagFailed | kFlagConsumed), std::memory_order_acq_rel);
    if (stopped()) return std::unexpected(io_failure(kOperationCancelled));

    callback_();

    auto word =
        wait_for_flags(lock, *notify, buffer_, BufferKind::Read,
                       kFlagReady | kFlagFailed | kFlagCancelled, *lane_killed_, *job_cancelled_);
    if (!word) return std::unexpected(word.error());
    if (*word & kFlagReady) {
        // The interface's count is clamped to what was asked: a larger one would run past the
        // caller's buffer and the window.
        const uint64_t delivered = std::min(load_u64(buffer_, kReadLengthDelivered), n);
        std::memcpy(buf.data(), data_of(buffer_, BufferKind::Read), delivered);
        position_ += delivered;
        return static_cast<size_t>(delivered);
    }
    if (*word & kFlagFailed) return std::unexpected(io_failure(kHostReadFailed));
    return std::unexpected(io_failure(kOperationCancelled));
}

std::expected<uint64_t, IoError> CallbackReader::seek(SeekPos pos) {
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    int64_t target = 0;
    switch (pos.from) {
    case SeekFrom::Start:
        // Positions stay within the signed 64-bit range; a start beyond it counts as negative.
        if (pos.start > kMax)
            return std::unexpected(io_failure(kNegativeSeek, IoErrorKind::InvalidInput));
        target = static_cast<int64_t>(pos.start);
        break;
    case SeekFrom::End:
    case SeekFrom::Current: {
        // Both bases lie within the signed range (the declared length came in as a positive
        // signed value), so only a positive distance can overflow.
        const uint64_t base = pos.from == SeekFrom::End ? length_ : position_;
        if (__builtin_add_overflow(static_cast<int64_t>(std::min(base, kMax)), pos.delta, &target))
            return std::unexpected(io_failure(kSeekOverflow, IoErrorKind::InvalidInput));
        break;
    }
    }
    if (target < 0) return std::unexpected(io_failure(kNegativeSeek, IoErrorKind::InvalidInput));
    position_ = static_cast<uint64_t>(target);
    return position_;
}

} // namespace pdf_kiln::host::native
