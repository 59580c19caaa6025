// The writable stream that whole-file writers (the PDF writer, the editor's save, converters)
// send their output to when it does not go into memory. The host bridge implements it over the
// interface's shared write buffers.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "error.hpp"
#include "read_seek.hpp"

namespace pdf_kiln {

class WriteSeek {
public:
    virtual ~WriteSeek() = default;
    // Accepts some of `data` and returns how much; 0 only for empty data.
    virtual std::expected<size_t, IoError> write(std::span<const uint8_t> data) = 0;
    // Hands over whatever is still buffered.
    virtual std::expected<void, IoError> flush() = 0;
    // Moves the position or queries it; a stream may support only some targets.
    virtual std::expected<uint64_t, IoError> seek(SeekPos pos) = 0;

    // Writes all of `data`, repeating `write` as needed.
    std::expected<void, IoError> write_all(std::span<const uint8_t> data) {
        while (!data.empty()) {
            auto n = write(data);
            if (!n) return std::unexpected(n.error());
            if (*n == 0)
                return std::unexpected(IoError{IoErrorKind::Other, "failed to write whole buffer"});
            data = data.subspan(*n);
        }
        return {};
    }
};

} // namespace pdf_kiln
