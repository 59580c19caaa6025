// The record stream of a PowerPoint binary presentation ("PowerPoint Document"): 8-byte
// headers, containers whose children follow their header, and atoms with data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace office_kiln::ppt {

struct PptRecord {
    uint16_t type = 0;
    uint16_t instance = 0;
    bool container = false;
    std::span<const uint8_t> data; // an atom's data, cut at the end of the stream
    size_t offset = 0;             // where the record's header starts in the stream
    uint32_t length = 0;           // the body's length as the header gives it
};

// Walks the records in stream order, entering every container. A record counts as a container
// when its version is 0xF and its type is a known container, or, for other types, when its body
// is a sequence of records that ends exactly at its end. Version 0xF alone is not trusted:
// PowerPoint 2007 and later write atoms with that version whose bodies are ZIP archives, and
// walking into them would read their bytes as record headers.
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
