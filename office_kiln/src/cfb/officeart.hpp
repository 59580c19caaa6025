// Pictures stored as OfficeArt BLIP records, the drawing records that DOC, XLS and PPT share: a
// record walk that follows the record structure (PPT "Pictures" stream) and a byte scan that
// looks for a BLIP record header at every offset (DOC "Data" and XLS workbook streams, which
// hold their pictures inside other structures). Pictures are copied out as stored: nothing is
// decoded or decompressed, and neither scan fails.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace office_kiln::cfb {

enum class PictureFormat : uint16_t {
    Emf = 0,
    Wmf = 1,
    Pict = 2,
    Jpeg = 3,
    Png = 4,
    Dib = 5,
    Tiff = 6,
    Unknown = 7,
};

// A picture found by the record walk; `index` counts from 0 in the order found, `offset` is
// where its record starts (drawings name a picture of the stream by that offset).
struct BlipPicture {
    std::vector<uint8_t> data;
    uint32_t index = 0;
    PictureFormat format = PictureFormat::Unknown;
    size_t offset = 0;
};

// A picture found by the byte scan, with the record type that matched.
struct OfficeArtPicture {
    std::vector<uint8_t> data;
    uint32_t index = 0;
    PictureFormat format = PictureFormat::Unknown;
    uint16_t blip_type = 0;
};

// Walks the records from the start: containers are entered, atoms skipped whole, BLIP records
// copied out (their inside is never walked).
std::vector<BlipPicture> scan_blip_records(std::span<const uint8_t> bytes);

// Looks for a BLIP record at every offset and keeps the pictures whose bytes pass a check of
// their type; a candidate record is skipped whole whether kept or not.
std::vector<OfficeArtPicture> scan_blip_bytes(std::span<const uint8_t> bytes);

} // namespace office_kiln::cfb
