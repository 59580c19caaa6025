/*
 * Offers one way to read and seek over two kinds of backing, a shared memory buffer or a host
 * stream. For a host stream, read and read_line go through a small cache of blocks, while
 * read_window and read_to_end read the stream directly and leave the cache alone. pos_ is the
 * position callers see; the stream itself may stand elsewhere, so every path that reads it seeks
 * first. A view from bytes_at points into the buffer or a cached block, and a later fetch may
 * overwrite that block.
 */
#include "source.hpp"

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
    // INT64_MIN cannot be negated in 64 bits, so its magnitude, 2^63, is written out. From base
    // 100, a delta of -30 gives 70 and -101 gives nothing.
    const uint64_t back = delta == INT64_MIN ? uint64_t{1} << 63 : static_cast<uint64_t>(-delta);
    if (back > base) return std::nullopt;
    return base - back;
}

} // namespace

PdfSource PdfSource::memory(SharedBytes bytes) {
    PdfSource s;
    s.kind_ = Kind::Memory;
    // A null pointer becomes an empty buffer, so the memory paths can use bytes_ without a test.
    s.bytes_ = bytes ? std::move(bytes) : make_shared_bytes({});
    return s;
}

PdfSource PdfSource::host_stream(std::unique_ptr<ReadSeek> stream) {
    PdfSource s;
    s.kind_ = Kind::HostStream;
    s.stream_ = std::move(stream);
    s.blocks_.reserve(kMaxBlocks);
    return s;
}

PdfSource::PdfSource(PdfSource&&) noexcept = default;
PdfSource& PdfSource::operator=(PdfSource&&) noexcept = default;
PdfSource::~PdfSource() = default;

// Returns the block with this number, from the cache or read from the stream into a free slot or
// the least recently used one. The pointer is good only until a later fetch reuses the slot. A
// number past the end gives a block of size 0, provided the stream accepts the seek.
std::expected<PdfSource::Block*, IoError> PdfSource::fetch(uint64_t index) {
    for (Block& b : blocks_) {
        if (b.index == index) {
            b.last_use = ++use_clock_;
            return &b;
        }
    }
    uint64_t start = 0;
    if (__builtin_mul_overflow(index, uint64_t{kBlockSize}, &start))
        return std::unexpected(invalid_seek());
    Block* slot = nullptr;
    if (blocks_.size() < kMaxBlocks) {
        slot = &blocks_.emplace_back();
    } else {
        slot =
            &*std::min_element(blocks_.begin(), blocks_.end(), [](const Block& a, const Block& b) {
                return a.last_use < b.last_use;
            });
    }
    // The slot holds no block until it is filled completely (a failed read leaves it unused).
    slot->index = UINT64_MAX;
    // Used blocks have a clock value of at least 1, so a slot left at 0 by a failed read is the
    // first to be replaced once the cache is full.
    slot->last_use = 0;
    if (!slot->room) slot->room = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
    const std::span<uint8_t> data(slot->room.get(), kBlockSize);
    if (auto s = stream_->seek(SeekPos::at(start)); !s) return std::unexpected(s.error());
    size_t filled = 0;
    // A stream may deliver less than asked, so reading goes on until the block is full or a read
    // returns 0. A short block therefore marks the end of the data.
    while (filled < data.size()) {
        ++host_reads_;
        auto n = stream_->read(data.subspan(filled));
        if (!n) {
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) break;
        filled += *n;
    }
    slot->size = filled;
    slot->index = index;
    slot->last_use = ++use_clock_;
    return slot;
}

// The bytes from pos to the end of its block, or of the whole buffer in memory; empty at or past
// the end. If blocks had 1000 bytes, position 2300 would be in block 2 at 300 and give at most 700
// bytes.
std::expected<ByteView, IoError> PdfSource::bytes_at(uint64_t pos) {
    if (kind_ == Kind::Memory) {
        if (pos >= bytes_->size()) return ByteView{};
        return ByteView(*bytes_).subspan(static_cast<size_t>(pos));
    }
    auto block = fetch(pos / kBlockSize);
    if (!block) return std::unexpected(block.error());
    const size_t within = static_cast<size_t>(pos % kBlockSize);
    const ByteView data((*block)->room.get(), (*block)->size);
    if (within >= data.size()) return ByteView{};
    return ByteView(data).subspan(within);
}

// May return less than asked although more follows, because it stops at the end of a block. For a
// buffer that is not empty, 0 means the end.
IoResult PdfSource::read(std::span<uint8_t> buf) {
    if (buf.empty()) return 0;
    auto avail = bytes_at(pos_);
    if (!avail) return std::unexpected(avail.error());
    const size_t n = std::min(buf.size(), avail->size());
    if (n > 0) std::memcpy(buf.data(), avail->data(), n);
    pos_ += n;
    return n;
}

IoPos PdfSource::seek(SeekPos pos) {
    if (kind_ == Kind::HostStream) {
        // The host stream judges the target (and its own errors); it stands at the logical
        // position first so that a relative seek counts from there.
        if (pos.from == SeekFrom::Current) {
            if (auto s = stream_->seek(SeekPos::at(pos_)); !s) return s;
        }
        auto target = stream_->seek(pos);
        // pos_ moves only when the stream accepts the target, so a failed seek leaves it where it
        // was.
        if (target) pos_ = *target;
        return target;
    }
    // In memory a target past the end is accepted, and reads there return 0 bytes. Only a position
    // below 0 or above 2^64-1 fails.
    std::optional<uint64_t> target;
    switch (pos.from) {
    case SeekFrom::Start: target = pos.start; break;
    case SeekFrom::End: target = offset_by(bytes_->size(), pos.delta); break;
    case SeekFrom::Current: target = offset_by(pos_, pos.delta); break;
    }
    if (!target) return std::unexpected(invalid_seek());
    pos_ = *target;
    return *target;
}

IoStatus PdfSource::read_exact(std::span<uint8_t> buf) {
    size_t done = 0;
    while (done < buf.size()) {
        auto n = read(buf.subspan(done));
        if (!n) {
            // The bytes already placed in buf are kept, and the retry carries on behind them.
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        // Reaching the end early is an error here, but pos_ has already moved past the bytes that
        // were read.
        if (*n == 0)
            return std::unexpected(
                IoError{IoErrorKind::UnexpectedEof, "failed to fill whole buffer"});
        done += *n;
    }
    return {};
}

IoResult PdfSource::read_to_end(Bytes& out) {
    const size_t start = out.size();
    if (kind_ == Kind::Memory) {
        const uint64_t size = bytes_->size();
        // A seek may have put pos_ past the end, where the range below would be invalid; nothing
        // is appended then.
        if (pos_ < size) {
            out.insert(out.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(pos_),
                       bytes_->end());
            pos_ = size;
        }
        return out.size() - start;
    }
    if (auto s = stream_->seek(SeekPos::at(pos_)); !s) return std::unexpected(s.error());
    // Room for a block is added before each read and cut back to what arrived, so out never keeps
    // filler bytes. pos_ follows each read, so after an error it still matches what was appended.
    // The result counts only the new bytes, not those out held before.
    for (;;) {
        const size_t old = out.size();
        out.resize(old + kBlockSize);
        ++host_reads_;
        auto n = stream_->read(std::span(out).subspan(old));
        if (!n) {
            out.resize(old);
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        out.resize(old + *n);
        pos_ += *n;
        if (*n == 0) return out.size() - start;
    }
}

// Fills buf as far as the data goes; fewer bytes than asked mean the end.
IoResult PdfSource::read_window(std::span<uint8_t> buf) {
    if (kind_ == Kind::Memory) {
        size_t done = 0;
        while (done < buf.size()) {
            auto n = read(buf.subspan(done));
            if (!n) return n;
            if (*n == 0) break;
            done += *n;
        }
        return done;
    }
    if (auto s = stream_->seek(SeekPos::at(pos_)); !s) return std::unexpected(s.error());
    size_t done = 0;
    while (done < buf.size()) {
        ++host_reads_;
        auto n = stream_->read(buf.subspan(done));
        if (!n) {
            if (n.error().kind == IoErrorKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) break;
        done += *n;
    }
    // Moved once, after the loop: if the stream fails midway, pos_ stays at the start of the
    // window, unlike in read_to_end.
    pos_ += done;
    return done;
}

// Appends up to and including the next LF, crossing block borders, but never more than max_bytes.
// From "ab\ncd" a limit of 10 takes 3 bytes and a limit of 2 takes "ab" without its line end. A
// lone CR does not end a line, and 0 means the end of the data or a limit of 0.
IoResult PdfSource::read_line(Bytes& out, size_t max_bytes) {
    size_t taken = 0;
    while (taken < max_bytes) {
        auto avail = bytes_at(pos_);
        if (!avail) {
            if (avail.error().kind == IoErrorKind::Interrupted) continue;
            return std::unexpected(avail.error());
        }
        if (avail->empty()) break;
        const size_t len = std::min(avail->size(), max_bytes - taken);
        const void* lf = std::memchr(avail->data(), '\n', len);
        const size_t n =
            lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - avail->data()) + 1 : len;
        out.insert(out.end(), avail->begin(), avail->begin() + static_cast<std::ptrdiff_t>(n));
        pos_ += n;
        taken += n;
        if (lf) break;
    }
    return taken;
}

// The view does not own the bytes: it lasts only while something still holds the shared buffer. A
// host stream has no such view, so callers need a reading path for it.
std::optional<ByteView> PdfSource::memory_view() const {
    if (kind_ != Kind::Memory) return std::nullopt;
    return ByteView(*bytes_);
}

} // namespace pdf_kiln
