/*
 * Delivers whole buffers to memory or to a stream that may take only part of them at a time. The
 * counting writer sends bytes to its cursor if it has one, else to its stream, and keeps a running
 * total.
 */
#include "writer/output_sink.hpp"

#include <algorithm>

namespace pdf_kiln::writer {

std::expected<void, IoError> ByteCursor::write_all(ByteView bytes) {
    if (pos_ == data_.size()) { // the usual case: appending
        data_.insert(data_.end(), bytes.begin(), bytes.end());
    } else {
        const size_t end = pos_ + bytes.size();
        // Overwriting may run past the end: 4 bytes at position 8 of 10 grow the data to 12.
        if (end > data_.size()) data_.resize(end);
        std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(pos_));
    }
    pos_ += bytes.size();
    return {};
}

std::expected<void, IoError> write_all_to(WriteSeek& stream, ByteView bytes, uint64_t& taken) {
    while (!bytes.empty()) {
        auto n = stream.write(bytes);
        if (!n) {
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        // Accepting nothing counts as failure; retrying could loop forever.
        if (*n == 0)
            return std::unexpected(IoError{IoErrorKind::Other, "failed to write whole buffer"});
        // A stream that claims more than it was given is taken at its word for no more.
        const size_t took = std::min(*n, bytes.size());
        taken += took;
        bytes = bytes.subspan(took);
    }
    return {};
}

std::expected<void, IoError> CountingWriter::write_all(ByteView bytes) {
    if (cursor_) {
        if (auto ok = cursor_->write_all(bytes); !ok) return ok;
        count_ += bytes.size();
        return {};
    }
    // The total is advanced in place, so bytes accepted before an error are still counted.
    return write_all_to(*stream_, bytes, count_);
}

} // namespace pdf_kiln::writer
