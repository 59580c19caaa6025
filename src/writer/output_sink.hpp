// Where the writer's finish routine puts a file: a forward-only byte sink that reports how many
// bytes of this output precede the next one, and the in-memory byte cursor.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <fmt/format.h>

#include "error.hpp"
#include "object.hpp"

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

} // namespace pdf_kiln::writer
