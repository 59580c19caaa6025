// The record stream of a PowerPoint binary presentation ("PowerPoint Document"): 8-byte
// headers, containers whose children follow their header, and atoms with data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace office_kiln::ppt {

// Record types more than one reader of the stream looks for.
inline constexpr uint16_t kClientAnchor = 0xF010;
inline constexpr uint16_t kDocumentContainer = 0x03E8;
inline constexpr uint16_t kMainMasterContainer = 0x03F8;
inline constexpr uint16_t kSlideContainer = 0x03EE;
inline constexpr uint16_t kSlideListWithText = 0x0FF0;
inline constexpr uint16_t kSlidePersistAtom = 0x03F3;
inline constexpr uint16_t kTextBytesAtom = 0x0FA8;
inline constexpr uint16_t kTextCharsAtom = 0x0FA0;
inline constexpr uint16_t kTextHeaderAtom = 0x0F9F;
inline constexpr uint16_t kStyleTextPropAtom = 0x0FA1;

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

// One record among a container's children.
struct PptChild {
    uint16_t type = 0;
    uint16_t instance = 0;
    std::span<const uint8_t> body;
};

// Calls `f` on each record of a container's `body` in order. A record whose length runs past
// the end of its container ends the walk there.
template <class F> void for_each_child(std::span<const uint8_t> body, F&& f) {
    size_t p = 0;
    while (body.size() - p >= 8) {
        const uint16_t ver_instance = static_cast<uint16_t>(body[p] | body[p + 1] << 8);
        const uint16_t type = static_cast<uint16_t>(body[p + 2] | body[p + 3] << 8);
        const uint32_t length =
            static_cast<uint32_t>(body[p + 4]) | static_cast<uint32_t>(body[p + 5]) << 8 |
            static_cast<uint32_t>(body[p + 6]) << 16 | static_cast<uint32_t>(body[p + 7]) << 24;
        if (length > body.size() - p - 8) return;
        f(PptChild{type, static_cast<uint16_t>(ver_instance >> 4), body.subspan(p + 8, length)});
        p += 8 + size_t{length};
    }
}

} // namespace office_kiln::ppt
