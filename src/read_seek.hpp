// The readable, seekable stream the PDF reader and the office readers read a file through when
// the bytes do not sit in memory. The host bridge implements it over the interface's shared read
// buffers.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "error.hpp"

namespace pdf_kiln {

enum class SeekFrom : uint8_t { Start, End, Current };

// A seek target: an absolute position, or a signed distance from the end or from the current
// position.
struct SeekPos {
    SeekFrom from = SeekFrom::Start;
    uint64_t start = 0; // SeekFrom::Start
    int64_t delta = 0;  // SeekFrom::End, SeekFrom::Current

    static SeekPos at(uint64_t pos) { return {SeekFrom::Start, pos, 0}; }
    static SeekPos from_end(int64_t d) { return {SeekFrom::End, 0, d}; }
    static SeekPos from_current(int64_t d) { return {SeekFrom::Current, 0, d}; }
};

class ReadSeek {
public:
    virtual ~ReadSeek() = default;
    // Reads up to buf.size() bytes; 0 means the end of the data.
    virtual std::expected<size_t, IoError> read(std::span<uint8_t> buf) = 0;
    // Moves the position and returns the new absolute position.
    virtual std::expected<uint64_t, IoError> seek(SeekPos pos) = 0;
};

} // namespace pdf_kiln
