/*
 * Gives one buffered, seekable reader over PDF bytes that either lie in shared memory or come from
 * a host stream. The inner read and seek choose between the two; the public reads mostly go
 * through a buffer whose unread part runs from buf_pos_ to buf_fill_. While that part is not
 * empty, the inner position is ahead of the caller's by its length, so whatever touches the inner
 * reader must first use up, correct for or drop those bytes.
 */
#include "document/source.hpp"

#include <algorithm>
#include <cstring>

namespace pdf_kiln {

namespace {

IoError invalid_seek() {
    return IoError{IoErrorKind::InvalidInput, "invalid seek to a negative or overflowing position"};
}

// base + delta as an absolute position, or nothing when it leaves 0 .. 2^64-1.
std::optional<uint64_t> offset_by(uint64_t base, int64_t delta) {
    if (delta >= 0) {
        uint64_t r = 0;
        if (__builtin_add_overflow(base, static_cast<uint64_t>(delta), &r)) return std::nullopt;
        return r;
    }
    // Negating INT64_MIN would overflow, so its magnitude 2^63 is written out. With base 10, a
    // delta of -3 gives 7 and a delta of -11 gives nothing.
    const uint64_t back = delta == INT64_MIN ? uint64_t{1} << 63 : static_cast<uint64_t>(-delta);
    if (back > base) return std::nullopt;
    return base - back;
}

} // namespace

PdfSource PdfSource::memory(SharedBytes bytes) {
    PdfSource s;
    s.kind_ = Kind::Memory;
    // A null pointer becomes an empty byte array, because the other methods dereference bytes_
    // unchecked.
    s.bytes_ = bytes ? std::move(bytes) : make_shared_bytes({});
    s.buffer_.resize(kBufferSize);
    return s;
}

PdfSource PdfSource::host_stream(std::unique_ptr<ReadSeek> stream) {
    PdfSource s;
    s.kind_ = Kind::HostStream;
    s.stream_ = std::move(stream);
    s.buffer_.resize(kBufferSize);
    return s;
}

PdfSource::PdfSource(PdfSource&&) noexcept = default;
PdfSource& PdfSource::operator=(PdfSource&&) noexcept = default;
PdfSource::~PdfSource() = default;

IoResult PdfSource::inner_read(std::span<uint8_t> buf) {
    if (kind_ == Kind::HostStream) return stream_->read(buf);
    const uint64_t size = bytes_->size();
    // A seek may leave the position past the end; this reads as end of input and keeps the
    // subtraction below from wrapping.
    if (mem_pos_ >= size) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - mem_pos_));
    std::memcpy(buf.data(), bytes_->data() + mem_pos_, n);
    mem_pos_ += n;
    return n;
}

IoPos PdfSource::inner_seek(SeekPos pos) {
    if (kind_ == Kind::HostStream) return stream_->seek(pos);
    std::optional<uint64_t> target;
    switch (pos.from) {
    case SeekFrom::Start: target = pos.start; break;
    case SeekFrom::End: target = offset_by(bytes_->size(), pos.delta); break;
    case SeekFrom::Current: target = offset_by(mem_pos_, pos.delta); break;
    }
    if (!target) return std::unexpected(invalid_seek());
    mem_pos_ = *target;
    return *target;
}

IoResult PdfSource::read(std::span<uint8_t> buf) {
    if (buf.empty()) return 0;
    // A large request with nothing buffered goes straight to the inner reader, saving a copy. With
    // bytes still buffered, only those are returned, so a read may come back short before the end.
    if (buf_pos_ == buf_fill_ && buf.size() >= kBufferSize) {
        buf_pos_ = buf_fill_ = 0;
        return inner_read(buf);
    }
    if (buf_pos_ == buf_fill_) {
        auto n = inner_read(std::span(buffer_));
        if (!n) return std::unexpected(n.error());
        buf_pos_ = 0;
        buf_fill_ = *n;
    }
    const size_t n = std::min(buf.size(), buf_fill_ - buf_pos_);
    std::memcpy(buf.data(), buffer_.data() + buf_pos_, n);
    buf_pos_ += n;
    return n;
}

IoPos PdfSource::seek(SeekPos pos) {
    const size_t remaining = buf_fill_ - buf_pos_;
    if (pos.from == SeekFrom::Current && remaining > 0) {
        // The inner reader stands `remaining` bytes ahead of the logical position.
        int64_t adjusted = 0;
        // With 8 bytes unread, a move of +3 becomes -5 for the inner reader. If the subtraction
        // overflows, the move is made in two steps: back over the unread bytes, then by the
        // original delta.
        if (__builtin_sub_overflow(pos.delta, static_cast<int64_t>(remaining), &adjusted)) {
            auto back = inner_seek(SeekPos::from_current(-static_cast<int64_t>(remaining)));
            buf_pos_ = buf_fill_ = 0;
            if (!back) return back;
            return inner_seek(pos);
        }
        pos.delta = adjusted;
    }
    buf_pos_ = buf_fill_ = 0;
    return inner_seek(pos);
}

// Fills the whole of buf or fails; bytes read before a failure stay consumed.
IoStatus PdfSource::read_exact(std::span<uint8_t> buf) {
    size_t done = 0;
    while (done < buf.size()) {
        auto n = read(buf.subspan(done));
        if (!n) {
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0)
            return std::unexpected(
                IoError{IoErrorKind::UnexpectedEof, "failed to fill whole buffer"});
        done += *n;
    }
    return {};
}

IoResult PdfSource::read_to_end(Bytes& out) {
    const size_t start = out.size();
    for (;;) {
        // Buffered bytes go first, since the inner reader already stands behind them.
        if (buf_pos_ < buf_fill_) {
            out.insert(out.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(buf_pos_),
                       buffer_.begin() + static_cast<std::ptrdiff_t>(buf_fill_));
            buf_pos_ = buf_fill_ = 0;
        }
        if (kind_ == Kind::Memory) {
            // One copy of what is left instead of buffer-sized steps.
            const uint64_t size = bytes_->size();
            if (mem_pos_ < size) {
                out.insert(out.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(mem_pos_),
                           bytes_->end());
                mem_pos_ = size;
            }
            return out.size() - start;
        }
        const size_t old = out.size();
        out.resize(old + 65536);
        auto n = inner_read(std::span(out).subspan(old));
        if (!n) {
            // Cuts off the space added for this attempt, so that out holds only bytes really read.
            out.resize(old);
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        out.resize(old + *n);
        if (*n == 0) return out.size() - start;
    }
}

// Appends up to and including the next LF, or max_bytes if that comes first; 0 means end of input
// or a zero limit. From "ab\ncd", a limit of 10 takes 3 bytes, while a limit of 2 takes "ab" and
// leaves the LF for the next call.
IoResult PdfSource::read_line(Bytes& out, size_t max_bytes) {
    size_t taken = 0;
    while (taken < max_bytes) {
        if (buf_pos_ == buf_fill_) {
            auto n = inner_read(std::span(buffer_));
            if (!n) {
                if (n.error().kind == IoErrorKind::Interrupted) continue;
                return std::unexpected(n.error());
            }
            buf_pos_ = 0;
            buf_fill_ = *n;
            if (*n == 0) break;
        }
        const uint8_t* start = buffer_.data() + buf_pos_;
        const size_t avail = std::min(buf_fill_ - buf_pos_, max_bytes - taken);
        const void* lf = std::memchr(start, '\n', avail);
        const size_t n =
            lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - start) + 1 : avail;
        out.insert(out.end(), start, start + n);
        buf_pos_ += n;
        taken += n;
        if (lf) break;
    }
    return taken;
}

// The view covers all the bytes, whatever the read position.
std::optional<ByteView> PdfSource::memory_view() const {
    if (kind_ != Kind::Memory) return std::nullopt;
    return ByteView(*bytes_);
}

} // namespace pdf_kiln
