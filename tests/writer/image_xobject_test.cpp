/*
 * Tests how image bytes become PDF image XObjects: a JPEG header is read, a PNG is decoded into
 * colour and alpha planes, dictionaries are built, and object numbers are given out and shared
 * across pages. The inputs are built in memory, and results are checked as serialised dictionary
 * text or as inflated sample planes. The first tests call the header parser, decoder and predictor
 * directly. The later ones enter through image_content_to_xobject_stream, which can fall back to
 * the content's own bytes, and run_image_phase, which walks whole pages.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "decoders/filter_chain.hpp"
#include "log.hpp"
#include "support/image_files.hpp"
#include "support/print.hpp"
#include "writer/image_handler.hpp"
#include "writer/object_serializer.hpp"
#include "writer/writer_page.hpp"

namespace pdf_kiln::writer {
namespace {

// Serialises for comparison. A failure comes back as the text "<error>", so the caller's string
// check fails with a readable value instead of reading an absent result.
std::string serialize(const Object& o) {
    auto b = ObjectSerializer().serialize_to_bytes(o);
    return b ? std::string(as_text(*b)) : "<error>";
}

// Undoes the zlib compression in one call, with room for 1 MiB of output. A test plane larger than
// that would make uncompress fail the expectation.
Bytes inflate(const Bytes& z) {
    Bytes out(1 << 20);
    // In and out parameter: uncompress reads it as the buffer's capacity and leaves the real
    // length in it, which the resize below relies on.
    uLongf n = out.size();
    EXPECT_EQ(uncompress(out.data(), &n, z.data(), z.size()), Z_OK);
    out.resize(n);
    return out;
}

// FF D8, then the given segments, then a frame header SOFn of the given precision, size and
// component count, then an end marker.
Bytes jpeg_bytes(std::initializer_list<uint8_t> before, uint8_t sof, uint16_t h, uint16_t w,
                 uint8_t components, bool complete = true) {
    Bytes b = {0xFF, 0xD8};
    b.insert(b.end(), before);
    // Height comes before width in a frame header, each as two bytes with the high one first. One
    // component entry is written whatever count is asked for.
    const Bytes frame = {
        0xFF,       sof,        0x00, 0x11, 0x08, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8),
        uint8_t(w), components, 1,    0x11, 0};
    // Nine bytes reach exactly to the end of the width: marker 2, length 2, precision 1, height 2,
    // width 2. The component count is then the first byte missing, so the parser meets the frame
    // but cannot finish it.
    b.insert(b.end(), frame.begin(), frame.begin() + (complete ? frame.size() : 9));
    if (complete) b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// Accepted files must give size, colour space and the untouched data; rejected ones must give the
// exact message for the stage that failed.
TEST(JpegHeader, FramesComponentsAndSegments) {
    const struct {
        const char* what;
        Bytes bytes;
        uint32_t w, h;
        ColorSpace cs;
    } cases[] = {
        {"baseline grey", jpeg_bytes({}, 0xC0, 24, 32, 1), 32, 24, ColorSpace::Gray},
        {"progressive RGB", jpeg_bytes({}, 0xC2, 10, 20, 3), 20, 10, ColorSpace::RGB},
        {"CMYK", jpeg_bytes({}, 0xC1, 5, 6, 4), 6, 5, ColorSpace::CMYK},
        {"two components read as RGB", jpeg_bytes({}, 0xC0, 5, 6, 2), 6, 5, ColorSpace::RGB},
        {"APP0 and DQT skipped by length",
         jpeg_bytes({0xFF, 0xE0, 0x00, 0x04, 0xC0, 0x00, 0xFF, 0xDB, 0x00, 0x03, 0xC0}, 0xC0, 7, 8,
                    3),
         8, 7, ColorSpace::RGB},
        {"even fill bytes", jpeg_bytes({0xFF, 0xFF}, 0xC0, 7, 9, 1), 9, 7, ColorSpace::Gray},
    };
    // The skipped segments hold C0 in their payloads, so a parser that searched for marker bytes
    // instead of jumping by length could stop at the wrong place. A segment length counts its own
    // two bytes: 00 04 covers the length and two payload bytes, 00 03 the length and one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Held in a variable because the data check below compares the result with this very
        // buffer.
        const SharedBytes data = make_shared_bytes(c.bytes);
        auto r = parse_jpeg_header(data);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->width, c.w);
        EXPECT_EQ(r->height, c.h);
        EXPECT_EQ(r->color_space, c.cs);
        EXPECT_EQ(r->filter, ImageFilter::Dct);
        EXPECT_EQ(r->bits_per_component, 8);
        EXPECT_EQ(r->data, data); // the file itself, not a copy
        EXPECT_FALSE(r->smask);
    }
    const struct {
        const char* what;
        Bytes bytes;
        const char* message;
    } errors[] = {
        {"empty", {}, "Invalid image data: Not a valid JPEG"},
        {"PNG", {0x89, 'P', 'N', 'G'}, "Invalid image data: Not a valid JPEG"},
        {"three bytes", {0xFF, 0xD8, 0xFF}, "Invalid image data: Could not find JPEG dimensions"},
        {"no frame",
         {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xD9},
         "Invalid image data: Could not find JPEG dimensions"},
        {"segment length past the end",
         {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0x00},
         "Invalid image data: Could not find JPEG dimensions"},
        {"cut frame", jpeg_bytes({}, 0xC0, 1, 1, 1, false),
         "Invalid image data: Truncated JPEG header"},
        // An odd run of fill bytes swallows the marker's own FF: the frame is never seen.
        {"odd fill bytes", jpeg_bytes({0xFF}, 0xC0, 7, 9, 1),
         "Invalid image data: Could not find JPEG dimensions"},
    };
    // The messages separate three stages: no FF D8 at the start, a start but no frame found, and a
    // frame that ends too early. The three-byte input passes the first stage and fails in the
    // second. The segment claiming FFFF, or 65535 bytes, with one byte left must end the search as
    // well.
    for (const auto& e : errors) {
        SCOPED_TRACE(e.what);
        auto r = parse_jpeg_header(make_shared_bytes(e.bytes));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), e.message);
    }
}

// Covers the pixel layouts a PNG can have. A soft mask is expected whenever the file carries
// transparency, even if each pixel is opaque, and samples come out at 8 bits.
TEST(PngForEmbedding, LayoutsAndSoftMasks) {
    // Two RGB entries, red and green. The indexed case stores the pixels 0 and 1, so its expected
    // colour plane is these six bytes in the same order.
    const std::vector<uint8_t> palette = {255, 0, 0, 0, 255, 0};
    const struct {
        const char* what;
        Bytes png;
        ColorSpace cs;
        bool smask;
        Bytes colour; // expected decoded colour plane
    } cases[] = {
        {"grey",
         kiln_test::make_png(2, 2, SPNG_COLOR_TYPE_GRAYSCALE, 8, {0, 50, 100, 150}),
         ColorSpace::Gray,
         false,
         {0, 50, 100, 150}},
        {"16-bit grey",
         kiln_test::make_png(1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 16, {0x12, 0x34}),
         ColorSpace::Gray,
         false,
         {}},
        {"grey with alpha",
         kiln_test::make_png(1, 2, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, {9, 255, 7, 0}),
         ColorSpace::Gray,
         true,
         {9, 7}},
        {"opaque RGBA still gets a mask",
         kiln_test::make_png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {1, 2, 3, 255}),
         ColorSpace::RGB,
         true,
         {1, 2, 3}},
        {"palette with transparency",
         kiln_test::make_png(2, 1, SPNG_COLOR_TYPE_INDEXED, 8, {0, 1}, palette,
                             std::vector<uint16_t>{128, 255}),
         ColorSpace::RGB,
         true,
         {255, 0, 0, 0, 255, 0}},
        {"interlaced RGB",
         kiln_test::make_png(2, 2, SPNG_COLOR_TYPE_TRUECOLOR, 8,
                             {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, std::nullopt, true),
         ColorSpace::RGB,
         false,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = decode_png_for_embedding(c.png);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->color_space, c.cs);
        EXPECT_EQ(r->filter, ImageFilter::Flate);
        EXPECT_EQ(r->bits_per_component, 8);
        EXPECT_EQ(r->smask.has_value(), c.smask);
        // An empty expectation means the samples are not compared. The 16-bit case uses this: only
        // its layout and its reduction to 8 bits are checked.
        if (!c.colour.empty()) {
            // Predictor rows: a 0 before each row of width × colours bytes.
            const Bytes rows = inflate(*r->data);
            // Bytes in a row without its predictor byte. The 2 x 2 grey image has row = 2 and
            // inflates to 0, 0, 50, 0, 100, 150, so rows start at 0 and 3.
            const size_t row = r->width * (c.cs == ColorSpace::Gray ? 1 : 3);
            Bytes plain;
            for (size_t at = 0; at < rows.size(); at += row + 1) {
                EXPECT_EQ(rows[at], 0);
                plain.insert(plain.end(), rows.begin() + at + 1, rows.begin() + at + 1 + row);
            }
            EXPECT_EQ(plain, c.colour);
        }
        const std::string dict = serialize(build_image_xobject_dict(*r));
        // Colors and Columns must describe the same rows that were compressed, or a reader
        // applying the predictor would split them at the wrong places.
        const int colors = c.cs == ColorSpace::Gray ? 1 : 3;
        EXPECT_NE(dict.find(fmt::format(
                      "/DecodeParms <</BitsPerComponent 8/Colors {}/Columns {}/Predictor 15>>",
                      colors, r->width)),
                  std::string::npos)
            << dict;
    }
    // The full eight-byte signature followed by two bytes of the first chunk's length: enough to
    // be taken for a PNG, too short to decode. Only the prefix of the message is compared.
    auto broken =
        decode_png_for_embedding(Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ImageLoadError::Kind::DecodeError);
    EXPECT_TRUE(broken.error().display().starts_with("Failed to decode image: "));
}

// `png` with the header's width and height replaced (and its checksum made good again): a file
// that claims a size its data does not hold.
Bytes with_claimed_size(Bytes png, uint32_t w, uint32_t h) {
    // Signature (8), chunk length (4), "IHDR" (4), then width and height, big-endian.
    for (int k = 0; k < 4; ++k) {
        // Most significant byte first: 16384 is 0x4000 and is stored as 00 00 40 00.
        png[16 + k] = uint8_t(w >> (24 - 8 * k));
        png[20 + k] = uint8_t(h >> (24 - 8 * k));
    }
    // A PNG chunk checksum covers the type and the data but not the length: 4 + 13 = 17 bytes from
    // offset 12. It is stored right after them, at 12 + 17 = 29. Without this update the file
    // could be refused for its checksum before its size was looked at.
    const uLong crc = crc32(0, png.data() + 12, 17);
    for (int k = 0; k < 4; ++k) png[29 + k] = uint8_t(crc >> (24 - 8 * k));
    return png;
}

// A few bytes can claim a huge image, so the claimed size has to be refused from the header, with
// an error that names it.
TEST(PngForEmbedding, HeaderClaimsAreCheckedBeforeAllocating) {
    const Bytes rgba = kiln_test::make_png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {1, 2, 3, 4});
    const Bytes grey = kiln_test::make_png(1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {7});
    const uint64_t cap_mb = decoders::cap_in_mb(decoders::max_decompress_bytes());
    // The largest claim is 16384 x 16384 x 4 bytes, which is 1024 MiB. The expected messages hold
    // only while the limit stays well below that, so a raised cap skips the test.
    if (cap_mb >= 512) GTEST_SKIP() << "the decompression cap is raised above the claims";
    const struct {
        const char* what;
        Bytes png;
        std::string message; // a prefix of the display text
    } cases[] = {
        {"1 GiB of RGBA claimed by a few bytes", with_claimed_size(rgba, 16384, 16384),
         fmt::format("Failed to decode image: image of 16384 x 16384 pixels exceeds the image "
                     "limit of {} MiB",
                     cap_mb)},
        {"a single row too wide for the decoder", with_claimed_size(grey, 1u << 26, 1),
         "Failed to decode image: image of 67108864 x 1 pixels exceeds the image limit"},
        {"within the limit, data missing", with_claimed_size(grey, 4096, 4096),
         "Failed to decode image: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Shows that the input really is tiny, so the size in the message can only come from the
        // header.
        EXPECT_LT(c.png.size(), 80u);
        auto r = decode_png_for_embedding(c.png);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ImageLoadError::Kind::DecodeError);
        EXPECT_TRUE(r.error().display().starts_with(c.message)) << r.error().display();
    }
    // The writer takes such a file through the raw path: the page is still written.
    ImageContent claimed;
    // Decoding fails for this file, so the XObject must carry the very buffer it was given, not a
    // decoded plane.
    claimed.data = make_shared_bytes(with_claimed_size(rgba, 16384, 16384));
    claimed.width = claimed.height = 1;
    claimed.format = 1;
    EXPECT_EQ(image_content_to_xobject_stream(claimed).data, claimed.data);
}

// The same pixels stored interlaced and straight must decode to identical planes, for a layout
// with a mask and for one without.
TEST(PngForEmbedding, InterlacedRowsMatchStraightOnes) {
    // 11 x 9: every pass of the interlacing holds pixels, and rows are revisited by later passes.
    const uint32_t w = 11, h = 9;
    Bytes samples;
    // Four bytes a pixel, each running differently with the pixel index and wrapping at 256, so
    // swapped pixels or channels change the result. The 99 pixels give 396 bytes.
    for (uint32_t i = 0; i < w * h; ++i)
        samples.insert(samples.end(),
                       {uint8_t(i), uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3)});
    for (const uint8_t type : {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, SPNG_COLOR_TYPE_GRAYSCALE}) {
        SCOPED_TRACE(int(type));
        Bytes s = samples;
        // Grey needs one byte a pixel, so it takes the first 99 bytes of the pattern as its
        // samples.
        if (type == SPNG_COLOR_TYPE_GRAYSCALE) s.resize(w * h);
        auto straight = decode_png_for_embedding(kiln_test::make_png(w, h, type, 8, s));
        auto interlaced =
            decode_png_for_embedding(kiln_test::make_png(w, h, type, 8, s, {}, std::nullopt, true));
        ASSERT_TRUE(straight && interlaced);
        EXPECT_EQ(inflate(*interlaced->data), inflate(*straight->data));
        // Must agree before the masks are read, since the block below looks into both once the
        // straight one has a mask.
        ASSERT_EQ(interlaced->smask.has_value(), straight->smask.has_value());
        if (straight->smask) {
            EXPECT_EQ(inflate(**interlaced->smask), inflate(**straight->smask));
        }
        const Bytes rows = inflate(*straight->data);
        const size_t colors = type == SPNG_COLOR_TYPE_GRAYSCALE ? 1 : 3;
        // One predictor byte per row: RGBA gives 9 x (11 x 3 + 1) = 306 colour bytes, grey 9 x (11
        // + 1) = 108.
        ASSERT_EQ(rows.size(), h * (w * colors + 1));
        // Comparing the two decodes alone would miss an error common to both, so one pixel is
        // checked against the source. Pixel 5 of the first row has its red at 1 + 3 x 5 = 16,
        // which came from samples[5 x 4] = samples[20]; in grey it is at 6 and came from s[5].
        EXPECT_EQ(rows[1 + colors * 5], type == SPNG_COLOR_TYPE_GRAYSCALE ? s[5] : samples[20]);
    }
}

TEST(PngPredictor, RowsAndEmptyInput) {
    // Rows of 2 x 1 bytes: five bytes split into 2, 2 and 1, each with a 0 in front. The short
    // last row is not padded.
    auto r = compress_with_png_predictor(Bytes{1, 2, 3, 4, 5}, 2, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(inflate(*r), (Bytes{0, 1, 2, 0, 3, 4, 0, 5})); // last row shorter
    // No input gives no rows, not even a predictor byte, but the result is still a complete zlib
    // stream that inflates to nothing.
    auto empty = compress_with_png_predictor(Bytes{}, 4, 3);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(inflate(*empty).empty());
    EXPECT_EQ(ImageLoadError::compression("x").display(), "Compression error: x");
    EXPECT_EQ(ImageLoadError::unsupported_format().display(), "Unsupported image format");
}

// What the conversion does when it cannot describe the image fully: raw samples with a Lab space
// that lacks its parameters, then a JPEG whose header cannot be read.
TEST(ImageContentToXObject, FallbacksAndDictionaries) {
    ImageContent raw;
    raw.data = make_shared_bytes(Bytes{1, 2, 3});
    raw.width = 1;
    raw.height = 1;
    raw.format = 7;
    raw.color_space = ColorSpace::Lab;
    {
        // Has to exist before the conversion to catch its warning; the block ends the capture
        // before the JPEG part starts.
        log::Capture capture;
        const ImageXObjectData d = image_content_to_xobject_stream(raw);
        EXPECT_EQ(d.filter, ImageFilter::Raw);
        EXPECT_EQ(d.color_space, ColorSpace::RGB);
        EXPECT_EQ(d.data, raw.data);
        const std::string dict = serialize(build_image_xobject_dict(d));
        // Raw data has neither /Filter nor /DecodeParms, and /Length is the size of the three
        // bytes as given.
        EXPECT_EQ(dict, "<</BitsPerComponent 8/ColorSpace /DeviceRGB/Height 1/Length 3/Subtype "
                        "/Image/Type /XObject/Width 1>>");
        // Asserted, not expected, because the next check reads the first record.
        ASSERT_EQ(capture.records().size(), 1u);
        EXPECT_EQ(capture.records()[0].message,
                  "image_content_to_xobject_stream: ColorSpace::Lab is not yet supported by the "
                  "writer pipeline; falling back to DeviceRGB (colours may be wrong)");
    }
    // Declared JPEG whose bytes are not readable: /DCTDecode with the content's own size.
    ImageContent jpeg;
    // The frame stops before the component count, so the size and colour space have to come from
    // the fields below: 40 x 30 and CMYK, not the 1 x 1 in the bytes.
    jpeg.data = make_shared_bytes(jpeg_bytes({}, 0xC0, 1, 1, 1, false));
    jpeg.width = 40;
    jpeg.height = 30;
    jpeg.color_space = ColorSpace::CMYK;
    jpeg.format = 0;
    jpeg.alpha = make_shared_bytes(Bytes{9});
    const ImageXObjectData d = image_content_to_xobject_stream(jpeg);
    EXPECT_EQ(d.filter, ImageFilter::Dct);
    EXPECT_EQ(d.width, 40u);
    EXPECT_EQ(d.color_space, ColorSpace::CMYK);
    const std::string dict = serialize(build_image_xobject_dict(d));
    EXPECT_NE(dict.find("/Filter /DCTDecode"), std::string::npos);
    EXPECT_EQ(dict.find("DecodeParms"), std::string::npos);
    // The mask's dictionary takes the image's size, hence /Columns 40 and /Height 30, while
    // /Length 1 counts the alpha bytes as stored.
    auto smask = build_smask_xobject_dict(d);
    ASSERT_TRUE(smask);
    EXPECT_EQ(
        serialize(*smask),
        "<</BitsPerComponent 8/ColorSpace /DeviceGray/DecodeParms <</BitsPerComponent 8/Colors "
        "1/Columns 40/Predictor 15>>/Filter /FlateDecode/Height 30/Length 1/Subtype /Image/Type "
        "/XObject/Width 40>>");
    // A readable JPEG ignores the content's alpha.
    jpeg.data = make_shared_bytes(jpeg_bytes({}, 0xC0, 2, 3, 4));
    EXPECT_FALSE(image_content_to_xobject_stream(jpeg).smask);
}

// Indexed and Lab samples keep their complete space when the image carries its palette or
// white point; what cannot be written as given falls back to RGB with the warning.
TEST(ImageContentToXObject, IndexedAndLabSpaces) {
    // Builds a 2 x 2 image around the same four sample bytes, so the cases differ only in colour
    // space, palette and Lab values.
    const auto image = [](ColorSpace cs, std::optional<ImagePalette> palette,
                          std::optional<LabParameters> lab) {
        ImageContent c;
        c.data = make_shared_bytes(Bytes{0, 1, 1, 0});
        c.width = 2;
        c.height = 2;
        c.format = 5;
        c.color_space = cs;
        c.palette = std::move(palette);
        c.lab = std::move(lab);
        return c;
    };
    // The black point is all zeros and does not appear in the expected dictionaries; the white
    // point and the range do.
    const LabParameters d50{{0.9642f, 1, 0.8249f}, {0, 0, 0}, {-128, 127, -128, 127}};
    // Repairs are made part by part: the white point is replaced as a whole, -1 in the black point
    // becomes 0 while 0.1 stays, and 5 to -5 becomes -100 to 100 while -50 to 50 stays.
    LabParameters broken;
    broken.white_point = {0.9f, 0.5f, 1}; // Y must be 1
    broken.black_point = {-1, 0.1f, 0};   // no negative black
    broken.range = {5, -5, -50, 50};      // a* range inverted
    struct Case {
        const char* what;
        ImageContent content;
        const char* space; // the /ColorSpace as serialised, or nullptr for the RGB fallback
    };
    // The written table has (highest index + 1) x components bytes. RGB with index 1 needs 2 x 3 =
    // 6 and fits; grey needs 2, so 30 and 40 are dropped; CMYK needs 8, so the five given bytes
    // get three zeros after them.
    const Case cases[] = {
        {"RGB palette, exact table",
         image(ColorSpace::Indexed, ImagePalette{ColorSpace::RGB, 1, {255, 0, 0, 0, 0, 255}},
               std::nullopt),
         "/ColorSpace [/Indexed /DeviceRGB 1 <FF00000000FF>]"},
        {"grey palette, long table cut",
         image(ColorSpace::Indexed, ImagePalette{ColorSpace::Gray, 1, {10, 20, 30, 40}},
               std::nullopt),
         "/ColorSpace [/Indexed /DeviceGray 1 <0A14>]"},
        {"CMYK palette, short table zero-filled",
         image(ColorSpace::Indexed, ImagePalette{ColorSpace::CMYK, 1, {1, 2, 3, 4, 5}},
               std::nullopt),
         "/ColorSpace [/Indexed /DeviceCMYK 1 <0102030405000000>]"},
        {"Lab palette",
         image(ColorSpace::Indexed, ImagePalette{ColorSpace::Lab, 0, {50, 128, 128}}, d50),
         "/ColorSpace [/Indexed [/Lab <</Range [-128 127 -128 127]/WhitePoint [0.9642 1 "
         "0.8249]>>] 0 <328080>]"},
        {"Lab samples", image(ColorSpace::Lab, std::nullopt, d50),
         "/ColorSpace [/Lab <</Range [-128 127 -128 127]/WhitePoint [0.9642 1 0.8249]>>]"},
        {"unusable Lab values replaced", image(ColorSpace::Lab, std::nullopt, broken),
         "/ColorSpace [/Lab <</BlackPoint [0 0.1 0]/Range [-100 100 -50 50]/WhitePoint [0.9505 "
         "1 1.089]>>]"},
        {"Indexed without palette", image(ColorSpace::Indexed, std::nullopt, std::nullopt),
         nullptr},
        {"Lab palette without white point",
         image(ColorSpace::Indexed, ImagePalette{ColorSpace::Lab, 0, {50, 128, 128}}, std::nullopt),
         nullptr},
        {"palette of palettes",
         image(ColorSpace::Indexed, ImagePalette{ColorSpace::Indexed, 0, {1}}, std::nullopt),
         nullptr},
        {"Lab without parameters", image(ColorSpace::Lab, std::nullopt, std::nullopt), nullptr},
        {"palette on RGB samples ignored",
         image(ColorSpace::RGB, ImagePalette{ColorSpace::Gray, 0, {1}}, std::nullopt),
         "/ColorSpace /DeviceRGB/"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the record count below belongs to this conversion alone.
        log::Capture capture;
        const ImageXObjectData d = image_content_to_xobject_stream(c.content);
        const std::string dict = serialize(build_image_xobject_dict(d));
        if (c.space) {
            EXPECT_NE(dict.find(c.space), std::string::npos) << c.what << ": " << dict;
            EXPECT_TRUE(capture.records().empty()) << c.what;
        } else {
            // The closing slash belongs to the next key. It shows that the space is the plain name
            // and not the start of an array.
            EXPECT_NE(dict.find("/ColorSpace /DeviceRGB/"), std::string::npos)
                << c.what << ": " << dict;
            EXPECT_EQ(capture.records().size(), 1u) << c.what;
        }
        // Only the description of the samples changes; the buffer is handed on as it is, also in
        // the fallback.
        EXPECT_EQ(d.data, c.content.data) << c.what;
    }

    // Flate samples of a palette image are one component a pixel.
    ImageContent flate =
        image(ColorSpace::Indexed, ImagePalette{ColorSpace::RGB, 0, {1, 2, 3}}, std::nullopt);
    // The one component is the palette index. Taking the count from the RGB palette would give
    // /Colors 3 and break up the rows.
    flate.format = 1;
    EXPECT_NE(serialize(build_image_xobject_dict(image_content_to_xobject_stream(flate)))
                  .find("/Colors 1/"),
              std::string::npos);
}

// Two pixels whose colours are fixed and whose alpha is the argument, so two files made here
// differ only in their soft masks.
std::vector<uint8_t> rgba(uint8_t alpha) {
    return kiln_test::make_png(2, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8,
                               {10, 20, 30, alpha, 40, 50, 60, alpha});
}

// Equal images share one object even across pages, and numbers are handed out in order of first
// use, an image's mask directly after it.
TEST(ImagePhase, SharedObjectsNumberingAndCollisions) {
    std::vector<WriterPage> pages;
    pages.emplace_back(100, 100);
    pages.emplace_back(100, 100);
    // Names count up within a page: Im1, Im2 and so on. The PNG bytes placed here get masks
    // although the format field is the same 9 that the three raw bytes carry.
    auto place = [](WriterPage& p, Bytes bytes) {
        ImageContent c;
        c.data = make_shared_bytes(std::move(bytes));
        c.format = 9;
        c.width = c.height = 1;
        p.images.push_back(PageImage{c, "Im" + std::to_string(p.images.size() + 1)});
    };
    place(pages[0], rgba(255));      // 10, smask 11
    place(pages[0], Bytes{1, 2, 3}); // raw: 12
    place(pages[1], rgba(7));        // same colour samples, other alpha: 13, smask 14
    place(pages[1], Bytes{1, 2, 3}); // shares 12
    place(pages[1], Bytes{1, 2, 4}); // new: 15
    place(pages[1], rgba(255));      // shares 10/11
    // Read as the first free number and moved past the last one used: six objects take 10 to 15
    // and leave 16.
    uint32_t next = 10;
    std::vector<std::pair<uint32_t, Object>> objects;
    const auto ids = run_image_phase(pages, next, objects);
    EXPECT_EQ(next, 16u);
    ASSERT_EQ(ids.size(), 2u);
    // Each entry is the image's number, whether it has a mask, and the mask's number. Without a
    // mask the last value is just the next number: 13 in {12, 0, 13} belongs to the second page's
    // first image. It means something only when the middle value is 1.
    EXPECT_EQ(ids[0], (std::vector<ImageObjectIds>{{10, 1, 11}, {12, 0, 13}}));
    EXPECT_EQ(ids[1],
              (std::vector<ImageObjectIds>{{13, 1, 14}, {12, 0, 13}, {15, 0, 16}, {10, 1, 11}}));
    // Four images and two masks. The reused placements add no objects, so index 3 is image 13,
    // which must point to its own mask 14.
    ASSERT_EQ(objects.size(), 6u);
    EXPECT_NE(serialize(objects[0].second).find("/SMask 11 0 R"), std::string::npos);
    EXPECT_EQ(objects[1].first, 11u);
    EXPECT_NE(serialize(objects[3].second).find("/SMask 14 0 R"), std::string::npos);
}

// Placements whose colour samples are the same bytes but which draw differently never share an
// image: each keeps its own size, colour space, filter and soft mask.
TEST(ImagePhase, SameSamplesDrawnDifferentlyAreNotShared) {
    const Bytes samples = {10, 20, 30, 40, 50, 60};
    auto raw = [&](uint32_t w, uint32_t h, ColorSpace cs, uint8_t format,
                   std::optional<Bytes> alpha = std::nullopt) {
        ImageContent c;
        c.data = make_shared_bytes(samples);
        if (alpha) c.alpha = make_shared_bytes(*alpha);
        c.width = w;
        c.height = h;
        c.color_space = cs;
        c.format = format;
        return c;
    };
    const ImageContent base = raw(2, 1, ColorSpace::RGB, 9);
    // Both PNGs decode to the same six colour bytes as the raw samples; what sets them apart is
    // the alpha of 0 in holed_png.
    ImageContent opaque_png, holed_png;
    opaque_png.data =
        make_shared_bytes(kiln_test::make_png(2, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, samples));
    holed_png.data = make_shared_bytes(rgba(0));
    const struct {
        const char* what;
        ImageContent first, second;
        bool shared;
    } cases[] = {
        {"the same image twice", base, base, true},
        {"another size", base, raw(1, 2, ColorSpace::RGB, 9), false},
        {"another colour space", base, raw(2, 1, ColorSpace::Gray, 9), false},
        {"another filter", base, raw(2, 1, ColorSpace::RGB, 1), false},
        {"a soft mask on one of them", base, raw(2, 1, ColorSpace::RGB, 9, Bytes{0, 255}), false},
        {"other soft masks", raw(2, 1, ColorSpace::RGB, 9, Bytes{0, 0}),
         raw(2, 1, ColorSpace::RGB, 9, Bytes{0, 255}), false},
        {"an opaque PNG after one with alpha holes", holed_png, opaque_png, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<WriterPage> pages;
        pages.emplace_back(100, 100);
        pages[0].images.push_back(PageImage{c.first, "Im1"});
        pages[0].images.push_back(PageImage{c.second, "Im2"});
        uint32_t next = 1;
        std::vector<std::pair<uint32_t, Object>> objects;
        const auto ids = run_image_phase(pages, next, objects);
        ASSERT_EQ(ids.at(0).size(), 2u);
        // Compares the number, the mask flag and the mask number together, so sharing means
        // agreeing in all three.
        EXPECT_EQ(ids[0][0] == ids[0][1], c.shared);
        // The second placement's own image: its dictionary says what it is.
        const ImageXObjectData second = image_content_to_xobject_stream(c.second);
        // Looks the object up by its number, because its place in the list depends on whether the
        // first placement had a mask.
        const auto own = std::find_if(objects.begin(), objects.end(),
                                      [&](const auto& o) { return o.first == ids[0][1].image_id; });
        ASSERT_NE(own, objects.end());
        // Converts the second placement on its own and takes that as the expected dictionary. The
        // phase adds only /SMask, since the mask's number is not known until numbers are given
        // out.
        Dictionary expected = *build_image_xobject_dict(second).as_dict();
        if (second.smask) expected.insert("SMask", Object::reference(ids[0][1].smask_id, 0));
        EXPECT_EQ(serialize(Object::dictionary(own->second.as_stream()->dict)),
                  serialize(Object::dictionary(expected)));
        EXPECT_EQ(ids[0][1].has_smask, second.smask ? 1u : 0u);
    }
}

} // namespace
} // namespace pdf_kiln::writer
