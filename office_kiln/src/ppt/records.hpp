// The record stream of a PowerPoint binary presentation ("PowerPoint Document"): 8-byte
// headers, containers (version 0xF) whose children follow their header, and atoms with data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace office_kiln::ppt {

struct PptRecord {
    uint16_t type = 0;
    uint16_t instance = 0;
    bool container = false;
    std::span<const uint8_t> data; // an atom's data, cut at the end of the stream
};

// Walks the records in stream order, entering every container.
class PptRecordCursor {
public:
    explicit PptRecordCursor(std::span<const uint8_t> stream) : stream_(stream) {}
    // The next record, or nothing when fewer than 8 bytes remain.
    std::optional<PptRecord> read_ppt_record();

private:
    std::span<const uint8_t> stream_;
    size_t pos_ = 0;
};

} // namespace office_kiln::ppt
