// Where the writer's finish routine puts a file: a forward-only byte sink that reports how many
// bytes of this output precede the next one, and the in-memory byte cursor.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <fmt/format.h>

#include "error.hpp"
#include "object.hpp"
#include "write_seek.hpp"

namespace pdf_kiln::writer {

class OutputSink {
public:
    virtual ~OutputSink() = default;

    // Every byte reaches the sink, in order, or the call fails.
    virtual std::expected<void, IoError> write_all(ByteView bytes) = 0;
    // Bytes of this output written so far.
    virtual std::expected<uint64_t, IoError> position() = 0;

    template <class... A>
    std::expected<void, IoError> write_fmt(fmt::format_string<A...> f, A&&... args) {
        const std::string text = fmt::format(f, std::forward<A>(args)...);
        return write_all(as_bytes(text));
    }
};

// A growable byte vector with a write position, starting empty at 0. Never fails.
class ByteCursor final : public OutputSink {
public:
    std::expected<void, IoError> write_all(ByteView bytes) override;
    std::expected<uint64_t, IoError> position() override { return pos_; }

    const Bytes& bytes() const { return data_; }
    Bytes take_bytes() { return std::move(data_); }

private:
    Bytes data_;
    size_t pos_ = 0;
};

// Writes all of `bytes` through a stream whose single write may take only part of them: a write
// interrupted is repeated, one that takes nothing of a non-empty rest fails with "failed to
// write whole buffer", any other error ends the call. `taken` grows by what the stream took.
std::expected<void, IoError> write_all_to(WriteSeek& stream, ByteView bytes, uint64_t& taken);

// A sink that counts the bytes its inner sink took and reports that count as its position:
// the file's offsets start at the wrapper's first byte, whatever the inner sink held before.
class CountingWriter final : public OutputSink {
public:
    explicit CountingWriter(ByteCursor& inner) : cursor_(&inner) {}
    explicit CountingWriter(WriteSeek& inner) : stream_(&inner) {}

    std::expected<void, IoError> write_all(ByteView bytes) override;
    std::expected<uint64_t, IoError> position() override { return count_; }
    uint64_t count() const { return count_; }

private:
    ByteCursor* cursor_ = nullptr;
    WriteSeek* stream_ = nullptr;
    uint64_t count_ = 0;
};

// The host's output stream as a sink: its position is its answer to a move by 0 from the
// current position.
class WriteSeekSink final : public OutputSink {
public:
    explicit WriteSeekSink(WriteSeek& stream) : stream_(stream) {}
    std::expected<void, IoError> write_all(ByteView bytes) override {
        uint64_t taken = 0;
        return write_all_to(stream_, bytes, taken);
    }
    std::expected<uint64_t, IoError> position() override {
        return stream_.seek(SeekPos::from_current(0));
    }

private:
    WriteSeek& stream_;
};

} // namespace pdf_kiln::writer
