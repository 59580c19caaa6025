/*
 * Copies outgoing bytes straight into a shared window and hands each filled window to the
 * interface, blocking until it is answered. Writing only fills the window; the hand-over publishes
 * the byte count, raises the ready flag, calls back and waits for consumed, failed or cancelled.
 * Lane kill, job cancel and the buffer's own cancelled flag each end the work with the same
 * cancelled error.
 */
#include "host/native/callback_writer.hpp"

#include <algorithm>
#include <cstring>

#include "host/native/shared_buffer.hpp"

namespace pdf_kiln::host::native {

CallbackWriter::CallbackWriter(pdf_kiln_channel_callback callback, Flag lane_killed,
                               Flag job_cancelled, void* buffer)
    : callback_(callback), lane_killed_(std::move(lane_killed)),
      job_cancelled_(std::move(job_cancelled)), buffer_(buffer) {}

CallbackWriter::~CallbackWriter() {
    try {
        (void)flush_window();
    } catch (...) {
        // A broken pair cannot be reported from a destructor; the job's answer covers it.
    }
}

bool CallbackWriter::stopped() const {
    return lane_killed_->load(std::memory_order_acquire) ||
           job_cancelled_->load(std::memory_order_acquire) ||
           (flags_of(buffer_, BufferKind::Write).load(std::memory_order_acquire) & kFlagCancelled);
}

std::expected<size_t, IoError> CallbackWriter::write(std::span<const uint8_t> data) {
    if (data.empty()) return 0;
    if (stopped()) return std::unexpected(io_failure(kOperationCancelled));
    uint8_t* window = data_of(buffer_, BufferKind::Write);
    size_t done = 0;
    while (done < data.size()) {
        // With 100 bytes of room left and 250 to write, the first piece is 100, the full window is
        // flushed, and the other 150 stay pending.
        const size_t piece = std::min<size_t>(data.size() - done, kWriteWindow - pending_);
        std::memcpy(window + pending_, data.data() + done, piece);
        pending_ += piece;
        position_ += piece;
        done += piece;
        if (pending_ == kWriteWindow) {
            auto r = flush_window();
            if (!r) return std::unexpected(r.error());
        }
    }
    return data.size();
}

std::expected<void, IoError> CallbackWriter::flush_window() {
    if (pending_ == 0) return {};
    if (stopped()) {
        pending_ = 0; // the window's bytes are dropped
        return std::unexpected(io_failure(kOperationCancelled));
    }
    auto notify = notify_of(buffer_, BufferKind::Write);
    if (!notify) {
        pending_ = 0;
        return std::unexpected(io_failure(kHostWriteFailed)); // no pair to wait on
    }

    NotifyLock lock(*notify);
    store_u64(buffer_, kWritePending, pending_);
    auto flags = flags_of(buffer_, BufferKind::Write);
    // The previous window's consumed flag must go first, or the wait below would end at once. The
    // cancelled flag is left standing. Ready is raised after the count is stored, so whoever sees
    // it also sees the count.
    flags.fetch_and(~(kFlagReady | kFlagFailed | kFlagConsumed), std::memory_order_acq_rel);
    flags.fetch_or(kFlagReady, std::memory_order_acq_rel);
    if (stopped()) {
        pending_ = 0;
        return std::unexpected(io_failure(kOperationCancelled));
    }

    callback_();

    auto word = wait_for_flags(lock, *notify, buffer_, BufferKind::Write,
                               kFlagFailed | kFlagCancelled | kFlagConsumed, *lane_killed_,
                               *job_cancelled_);
    // Cleared whatever the outcome, so a later flush or the destructor does not hand the same
    // bytes over twice.
    pending_ = 0;
    if (!word) return std::unexpected(word.error());
    // Consumed is tested first: a window taken just before a cancel still counts as written.
    if (*word & kFlagConsumed) return {};
    if (*word & kFlagFailed) return std::unexpected(io_failure(kHostWriteFailed));
    return std::unexpected(io_failure(kOperationCancelled));
}

std::expected<uint64_t, IoError> CallbackWriter::seek(SeekPos pos) {
    // The position includes bytes still pending in the window.
    if (pos.from == SeekFrom::Current && pos.delta == 0) return position_;
    return std::unexpected(io_failure(kWriterSeekUnsupported));
}

} // namespace pdf_kiln::host::native
