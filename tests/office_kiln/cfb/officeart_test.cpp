#include "cfb/officeart.hpp"

#include "support/officeart_records.hpp"
#include <gtest/gtest.h>

namespace {

using office_kiln::cfb::PictureFormat;
using office_kiln::cfb::scan_blip_bytes;
using office_kiln::cfb::scan_blip_records;

using Bytes = std::vector<uint8_t>;

// An OfficeArt record: version and instance, type, and `body` (length from the body unless
// `length` is given).
using officeart_test::cat;
using officeart_test::record;

const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4};
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 9, 9};
const Bytes kEmf = {1, 0, 0, 0, 0x6C, 0, 0, 0, 5, 6, 7, 8};

// A BLIP body: identifiers and format header filled with `fill`, then the picture.
Bytes blip_body(size_t header, const Bytes& picture, uint8_t fill = 0xAB) {
    Bytes b;
    b.reserve(header + picture.size());
    b.resize(header, fill);
    b.insert(b.end(), picture.begin(), picture.end());
    return b;
}

TEST(OfficeArtScan, PictureStartsDependOnInstanceAndType) {
    struct Case {
        uint16_t ver_instance, type;
        size_t header; // bytes between the record header and the picture
        Bytes picture;
        PictureFormat format;
    };
    const Case cases[] = {
        {0x6E00, 0xF01E, 17, kPng, PictureFormat::Png}, // start + 25
        {0x6E10, 0xF01E, 33, kPng, PictureFormat::Png}, // second identifier: start + 41
        {0x3D40, 0xF01A, 50, kEmf, PictureFormat::Emf}, // start + 58
        {0x3D50, 0xF01A, 66, kEmf, PictureFormat::Emf}, // start + 74
        {0x46A0, 0xF01D, 17, kJpeg, PictureFormat::Jpeg},
        {0x6E20, 0xF02A, 17, kJpeg, PictureFormat::Jpeg}, // CMYK JPEG is JPEG too
    };
    for (const auto& c : cases) {
        const Bytes data =
            cat({Bytes{0, 0, 0}, record(c.ver_instance, c.type, blip_body(c.header, c.picture))});
        const auto found = scan_blip_bytes(data);
        ASSERT_EQ(found.size(), 1u) << std::hex << c.ver_instance;
        EXPECT_EQ(found[0].data, c.picture);
        EXPECT_EQ(found[0].format, c.format);
        EXPECT_EQ(found[0].blip_type, c.type);
        // The record walk does not resync byte by byte; it sees the record at offset 0.
        const auto walked =
            scan_blip_records(record(c.ver_instance, c.type, blip_body(c.header, c.picture)));
        ASSERT_EQ(walked.size(), 1u);
        EXPECT_EQ(walked[0].data, c.picture);
        EXPECT_EQ(walked[0].format, c.format);
    }
}

TEST(OfficeArtScan, ShortAndOverlongRecords) {
    EXPECT_TRUE(scan_blip_bytes(Bytes(7, 0)).empty());
    EXPECT_TRUE(scan_blip_records(Bytes(7, 0)).empty());

    // recLen past the end: the bytes up to the end.
    const Bytes overlong = record(0x6E00, 0xF01E, blip_body(17, kPng), 1'000'000);
    ASSERT_EQ(scan_blip_bytes(overlong).size(), 1u);
    EXPECT_EQ(scan_blip_bytes(overlong)[0].data, kPng);
    EXPECT_EQ(scan_blip_records(overlong)[0].data, kPng);

    // Too short for its own BLIP header: nothing, and the scan goes on after it.
    const Bytes data =
        cat({record(0x6E00, 0xF01E, Bytes(10, 0)), record(0x6E00, 0xF01E, blip_body(17, kPng))});
    const auto found = scan_blip_bytes(data);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].index, 0u);
    EXPECT_EQ(scan_blip_records(data).size(), 1u);
}

TEST(OfficeArtScan, ByteScanChecksSignaturesAndSkipsWholeCandidates) {
    // A would-be PNG record whose data is no PNG hides a real JPEG record inside it.
    const Bytes inner = record(0x46A0, 0xF01D, blip_body(17, kJpeg));
    const Bytes fake_png = record(0x6E00, 0xF01E, blip_body(17, cat({Bytes{1, 2, 3, 4}, inner})));
    EXPECT_TRUE(scan_blip_bytes(fake_png).empty());

    // TIFF needs 11 bytes; a failed check takes no index.
    const Bytes data = cat({record(0x6E40, 0xF029, blip_body(17, Bytes(10, 7))),
                            record(0x6E40, 0xF029, blip_body(17, Bytes(11, 7))),
                            record(0x46A0, 0xF01D, blip_body(17, kJpeg))});
    const auto found = scan_blip_bytes(data);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].format, PictureFormat::Tiff);
    EXPECT_EQ(found[0].index, 0u);
    EXPECT_EQ(found[1].format, PictureFormat::Jpeg);
    EXPECT_EQ(found[1].index, 1u);
}

TEST(OfficeArtScan, RecordWalkEntersContainersAndSkipsAtoms) {
    const Bytes png = record(0x6E00, 0xF01E, blip_body(17, kPng));
    // A blip store entry (0xF007) is an atom: the BLIP inside it is not reached by the walk.
    const Bytes in_atom = record(0x0002, 0xF007, cat({Bytes(36, 0), png}));
    const Bytes container = record(0x000F, 0xF001, cat({png, in_atom, png}));
    const auto walked = scan_blip_records(cat({container, record(0x0000, 0x1234, Bytes(5, 0))}));
    ASSERT_EQ(walked.size(), 2u);
    EXPECT_EQ(walked[1].index, 1u);
    // The byte scan finds all three.
    EXPECT_EQ(scan_blip_bytes(container).size(), 3u);
}

} // namespace
