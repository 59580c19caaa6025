/*
 * Both scans share the same helpers: the type word at offset 2 selects a picture format, the
 * length at offset 4 gives the record's end, and the header bits and format give the picture's
 * start. They differ in how they move on from a record that is not a picture. Neither keeps state
 * between calls, and a record whose picture would start at or past its end yields nothing and uses
 * up no index.
 */
#include "cfb/officeart.hpp"

#include <algorithm>
#include <optional>

#include "cfb/text.hpp"

namespace office_kiln::cfb {

namespace {

struct BlipKind {
    PictureFormat format;
    bool metafile; // EMF, WMF and PICT carry a 34-byte metafile header before the picture
};

std::optional<BlipKind> blip_kind(uint16_t rec_type) {
    switch (rec_type) {
    case 0xF01A: return BlipKind{PictureFormat::Emf, true};
    case 0xF01B: return BlipKind{PictureFormat::Wmf, true};
    case 0xF01C: return BlipKind{PictureFormat::Pict, true};
    case 0xF01D: return BlipKind{PictureFormat::Jpeg, false};
    case 0xF01E: return BlipKind{PictureFormat::Png, false};
    case 0xF01F: return BlipKind{PictureFormat::Dib, false};
    case 0xF029: return BlipKind{PictureFormat::Tiff, false};
    case 0xF02A: return BlipKind{PictureFormat::Jpeg, false};
    default: return std::nullopt;
    }
}

// The record at p (8 header bytes are known to fit): where it ends, cut at the end of the data.
size_t record_end(std::span<const uint8_t> b, size_t p) {
    // The sum is 64-bit so that a huge declared length cannot wrap. With p = 100 and length 50 the
    // end is 158, or 120 if the data stops there. The result is at least p + 8, which keeps both
    // scans moving forward.
    const uint64_t end = uint64_t{p} + 8 + le32(b, p + 4);
    return static_cast<size_t>(std::min<uint64_t>(end, b.size()));
}

// Where a BLIP record's picture bytes begin: after the header, one identifier (two when the
// instance is odd) and the format's own header.
uint64_t picture_start(std::span<const uint8_t> b, size_t p, const BlipKind& kind) {
    // Bit 0x10 is the lowest bit of the instance, which sits above the 4-bit version.
    const bool second_uid = (b[p] & 0x10) != 0;
    // 50 is a 16-byte identifier plus the 34-byte metafile header; 17 is an identifier plus one
    // byte. A PNG thus starts at p + 25, or p + 41 with two identifiers. The result may lie past
    // the data, so callers compare it with the record's end before slicing.
    return uint64_t{p} + 8 + (second_uid ? 16 : 0) + (kind.metafile ? 50 : 17);
}

bool passes_check(uint16_t rec_type, std::span<const uint8_t> d) {
    switch (rec_type) {
    case 0xF01A: return d.size() >= 4 && le32(d, 0) == 1;
    case 0xF01D:
    case 0xF02A: return d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8;
    case 0xF01E:
        return d.size() >= 4 && d[0] == 0x89 && d[1] == 0x50 && d[2] == 0x4E && d[3] == 0x47;
    default: return d.size() >= 11;
    }
}

} // namespace

std::vector<BlipPicture> scan_blip_records(std::span<const uint8_t> bytes) {
    std::vector<BlipPicture> out;
    size_t p = 0;
    // p never exceeds the size, so the subtraction cannot wrap.
    while (bytes.size() - p >= 8) {
        const size_t end = record_end(bytes, p);
        // The type is tested before the container bits, so a picture record is never entered.
        if (const auto kind = blip_kind(le16(bytes, p + 2))) {
            const uint64_t start = picture_start(bytes, p, *kind);
            if (start < end) {
                out.push_back(BlipPicture{{bytes.begin() + static_cast<ptrdiff_t>(start),
                                           bytes.begin() + static_cast<ptrdiff_t>(end)},
                                          static_cast<uint32_t>(out.size()),
                                          kind->format,
                                          p});
            }
            p = end;
        } else if ((bytes[p] & 0x0F) == 0x0F) {
            // Version 0xF marks a container: stepping over its header alone makes its first child
            // the next record.
            p += 8;
        } else {
            p = end;
        }
    }
    return out;
}

std::vector<OfficeArtPicture> scan_blip_bytes(std::span<const uint8_t> bytes) {
    std::vector<OfficeArtPicture> out;
    size_t p = 0;
    // The size test comes first because size() - 8 would wrap on shorter input.
    while (bytes.size() >= 8 && p <= bytes.size() - 8) {
        const uint16_t rec_type = le16(bytes, p + 2);
        const auto kind = blip_kind(rec_type);
        if (!kind) {
            ++p;
            continue;
        }
        const size_t end = record_end(bytes, p);
        const uint64_t start = picture_start(bytes, p, *kind);
        if (start < end) {
            const auto data = bytes.subspan(static_cast<size_t>(start), end - start);
            if (passes_check(rec_type, data))
                out.push_back(OfficeArtPicture{{data.begin(), data.end()},
                                               static_cast<uint32_t>(out.size()),
                                               kind->format,
                                               rec_type});
        }
        p = end;
    }
    return out;
}

} // namespace office_kiln::cfb
