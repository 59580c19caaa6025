/*
 * Decodes small JPEG 2000 fixtures and compares the reported colour and the interleaved 8-bit
 * samples with raw planar files or with values worked out by hand. Bytes go either straight to
 * decode_jpx_data or, wrapped as a JPXDecode stream by jpx_stream, through decode_jpx. Other tests
 * pin the errors for layouts that are not supported, for junk and for images too large for the
 * decompression cap. The last one checks when decode_jpx asks a document to decode the stream and
 * when it reads the stream itself.
 */
#include "decoders/jpx.hpp"

#include <gtest/gtest.h>

#include "decoders/decoder_test_util.hpp"

namespace pdf_kiln::decoders {
namespace {

using kiln_test::EnvGuard;
using kiln_test::read_fixture;

// Planar samples (as opj_compress reads them) interleaved pixel by pixel.
Bytes interleave(const Bytes& planar, size_t components) {
    // The planar size must be a multiple of components, or the tail of the output stays zero. For
    // 35 pixels of 3 components, planar[35], the first sample of the second plane, lands at
    // out[1].
    const size_t pixels = planar.size() / components;
    Bytes out(planar.size());
    for (size_t c = 0; c < components; ++c)
        for (size_t p = 0; p < pixels; ++p) out[p * components + c] = planar[c * pixels + p];
    return out;
}

Object jpx_stream(const Bytes& data) {
    Dictionary d;
    d.insert("Filter", Object::name("JPXDecode"));
    return Object::stream(std::move(d), data);
}

// Files written by OpenJPEG's encoder (opj_compress, lossless).
TEST(DecodeJpx, FullResolutionImages) {
    const Bytes rgb = interleave(read_fixture("jpx_rgb_7x5.raw"), 3);
    // Both files must give the same samples, whether the codestream sits in a JP2 container or
    // stands bare.
    for (const char* name : {"jpx_rgb_7x5.jp2", "jpx_rgb_7x5.j2k"}) {
        auto img = decode_jpx(jpx_stream(read_fixture(name)));
        ASSERT_TRUE(img) << name << ": " << img.error().message();
        EXPECT_EQ(img->color, JpxColor::Rgb);
        EXPECT_EQ(img->samples, rgb) << name;
    }
    auto cmyk = decode_jpx_data(read_fixture("jpx_cmyk_4x4.j2k"));
    ASSERT_TRUE(cmyk);
    EXPECT_EQ(cmyk->color, JpxColor::Cmyk);
    EXPECT_EQ(cmyk->samples, interleave(read_fixture("jpx_cmyk_4x4.raw"), 4));

    // 16-bit gray scaled to 8 bits, rounding to the nearest level.
    auto gray = decode_jpx_data(read_fixture("jpx_gray16_3x2.j2k"));
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->color, JpxColor::Gray);
    EXPECT_EQ(gray->samples, (Bytes{0, 255, 128, 1, 16, 254}));
}

TEST(DecodeJpx, SubsampledChromaIsUpsampled) {
    // 5 x 3 luma, 3 x 2 chroma (4:2:0).
    const Bytes planar = read_fixture("jpx_420_5x3.raw");
    auto img = decode_jpx_data(read_fixture("jpx_420_5x3.j2k"));
    ASSERT_TRUE(img) << img.error().message();
    ASSERT_EQ(img->samples.size(), 45u);
    EXPECT_EQ(img->color, JpxColor::Rgb);
    const uint8_t* y = planar.data();
    // The planes follow each other: 5 * 3 = 15 luma samples, then 3 * 2 = 6 of cb from offset 15,
    // then cr from 21.
    const uint8_t* cb = planar.data() + 15;
    const uint8_t* cr = planar.data() + 21;
    // Points at the three bytes of one pixel in a row of five; px(4, 2) is pixel 14, so it starts
    // at byte 42 of 45.
    auto px = [&](int x, int row) { return &img->samples[static_cast<size_t>(row * 5 + x) * 3]; };
    EXPECT_EQ(px(4, 2)[0], y[2 * 5 + 4]);
    // Column 4 * 3 / 5 = 2 and row 2 * 2 / 3 = 1, the last chroma sample. Chroma is repeated, not
    // interpolated, and the channels keep their stored values even though the colour is reported
    // as Rgb.
    EXPECT_EQ(px(4, 2)[1], cb[1 * 3 + 2]);
    EXPECT_EQ(px(4, 2)[2], cr[1 * 3 + 2]);
    EXPECT_EQ(px(0, 0)[1], cb[0]);
    EXPECT_EQ(px(1, 1)[2], cr[0]); // column 1 * 3 / 5 = 0, row 1 * 2 / 3 = 0
    EXPECT_EQ(px(2, 2)[1], cb[4]); // column 2 * 3 / 5 = 1, row 1
    EXPECT_EQ(px(3, 0)[1], cb[1]); // column 3 * 3 / 5 = 1
}

TEST(DecodeJpx, RefusedImages) {
    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"jpx_420_12bit_5x3.j2k",
         "Unsupported filter: JPXDecode: subsampled component 0 with 12-bit depth not supported"},
        {"jpx_odd_5x3.j2k",
         "Unsupported filter: JPXDecode: subsampled component 1 (5 samples) — only 2×2 (4:2:0) "
         "subsampling of a 5×3 image is supported"},
        {"jpx_two_components_4x4.j2k",
         "Unsupported filter: JPXDecode: unsupported JPEG 2000 component count 2"},
    };
    for (const auto& c : cases) {
        auto img = decode_jpx_data(read_fixture(c.file));
        ASSERT_FALSE(img) << c.file;
        EXPECT_EQ(img.error().kind(), PdfErrorKind::UnsupportedFilter);
        EXPECT_EQ(img.error().message(), c.message);
    }
    // Empty input, a codestream that breaks off inside its SIZ segment, and filler with no JPEG
    // 2000 signature. Just the start of the message is compared, since the rest may differ from
    // one input to the next.
    for (const Bytes& junk : {Bytes{}, Bytes{0xFF, 0x4F, 0xFF, 0x51, 0, 1}, Bytes(100, 0x42)}) {
        auto img = decode_jpx_data(junk);
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().kind(), PdfErrorKind::UnsupportedFilter);
        EXPECT_TRUE(img.error().text().starts_with("JPXDecode: JPEG 2000 decode failed: "))
            << img.error().text();
    }
}

// Offsets of Xsiz, Ysiz, XTsiz, YTsiz in a codestream that starts with SOC and SIZ.
void set_size(Bytes& j2k, uint32_t w, uint32_t h) {
    auto put = [&](size_t at, uint32_t v) {
        // Header fields are big-endian: 40000 is 0x9C40 and is written as 00 00 9C 40.
        for (int i = 0; i < 4; ++i) j2k[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put(8, w);
    put(12, h);
    // The tile size grows with the image, so the header still describes one tile rather than a
    // huge grid of small ones.
    put(24, w);
    put(28, h);
}

TEST(DecodeJpx, HugeDimensionsAreRefusedBeforeDecoding) {
    Bytes j2k = read_fixture("jpx_rgb_7x5.j2k");
    // set_size writes at fixed offsets, which are right only if the SIZ marker directly follows
    // the two bytes of SOC.
    ASSERT_EQ(j2k[2], 0xFF);
    ASSERT_EQ(j2k[3], 0x51);
    // 40000 * 40000 * 3 is 4,800,000,000 bytes, far over the 256 MB cap and also more than 32 bits
    // can hold, so a product that wrapped would give a wrong size.
    set_size(j2k, 40000, 40000);
    auto img = decode_jpx_data(j2k);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().kind(), PdfErrorKind::Decode);
    EXPECT_EQ(img.error().text(),
              "JPXDecode: a 40000x40000 image with 3 components would reach the 256 MB safety "
              "limit; stream may be a decompression bomb or an unusually large image");

    // The cap comes from the environment like every other decoder's.
    EnvGuard env("PDF_KILN_MAX_DECOMPRESS_MB", "0");
    // With a cap of 0 even the 7 x 5 image, just 105 bytes of samples, is refused.
    EXPECT_FALSE(decode_jpx_data(read_fixture("jpx_rgb_7x5.j2k")));
}

// Notes each reference it is asked for and then decodes the object directly, so the test can tell
// whether decode_jpx went through the document.
struct FakeDocument {
    std::vector<ObjectRef> asked;
    Result<Bytes> decode_stream(const Object& object, uint32_t number, uint16_t generation) {
        asked.push_back({number, generation});
        return object.decode_stream_data({}, number, generation);
    }
};

TEST(DecodeJpx, DocumentStreamsGoThroughTheDocument) {
    const Object stream = jpx_stream(read_fixture("jpx_cmyk_4x4.j2k"));
    FakeDocument doc;
    EXPECT_TRUE(decode_jpx(stream, ObjectRef{7, 2}, &doc));
    ASSERT_EQ(doc.asked.size(), 1u);
    EXPECT_EQ(doc.asked[0], (ObjectRef{7, 2}));
    EXPECT_TRUE(decode_jpx(stream, std::nullopt, &doc)); // without a reference: read directly
    // The count is still one, so the second call never reached the document.
    EXPECT_EQ(doc.asked.size(), 1u);

    // An object that is not a stream gets its own error kind, not the UnsupportedFilter given for
    // bad image data.
    auto wrong = decode_jpx(Object::integer(3));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), PdfErrorKind::InvalidObjectType);
}

} // namespace
} // namespace pdf_kiln::decoders
