// Image reading and decoding, compared with poppler's pdfimages where a picture is involved.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spng.h>

#include "decoders/ccitt.hpp"
#include "document/document.hpp"
#include "extractors/images.hpp"
#include "log.hpp"
#include "source.hpp"
#include "support/image_files.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::extractors;
using kiln_test::PageDoc;

// The bytes go into a std::string by iterator range, so zero bytes in binary fixtures survive and
// the result can serve directly as stream data for OneImage.
std::string fixture(const std::string& dir, const std::string& name) {
    auto bytes = kiln_test::read_file(std::filesystem::path(KILN_SOURCE_DIR) / "tests" /
                                      "fixtures" / dir / name);
    return std::string(bytes.begin(), bytes.end());
}

// A width and height of 0 mean that decoding failed. Pixels may already have been resized by then,
// so test the size and not the vector.
struct Rgb {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels; // RGB8
};

// Asking spng for RGB8 turns gray and palette PNGs into the same three-byte layout, so one
// comparison serves whatever colour type was written. On failure the size stays 0 x 0, which the
// size checks in expect_close then report against a real picture.
Rgb decode_png_rgb(const std::vector<uint8_t>& png) {
    Rgb out;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx, &ihdr) == 0) {
        size_t size = 0;
        spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
        out.pixels.resize(size);
        if (spng_decode_image(ctx, out.pixels.data(), size, SPNG_FMT_RGB8, 0) == 0) {
            out.width = ihdr.width;
            out.height = ihdr.height;
        }
    }
    spng_ctx_free(ctx);
    return out;
}

// Gray8 samples are repeated into three channels, so a gray value of 40 becomes 40, 40, 40. The
// other branch reads three bytes per pixel, so a new ImageBuffer format with another layout would
// need its own case here.
Rgb as_rgb(const ImageBuffer& b) {
    Rgb out{b.width, b.height, {}};
    // The cast comes before the multiplication so that the product is formed in size_t and not in
    // 32 bits.
    const size_t n = size_t(b.width) * b.height;
    out.pixels.resize(n * 3);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            out.pixels[3 * i + c] =
                b.format == ImageBuffer::Format::Gray8 ? b.pixels[i] : b.pixels[3 * i + c];
    return out;
}

// The PNGs pdfimages writes for page 1 of `pdf`, in its order.
std::vector<Rgb> pdfimages_png(const std::vector<uint8_t>& pdf) {
    // A fresh directory for each call keeps pictures from an earlier case out of the numbered
    // search below.
    kiln_test::TempDir dir;
    kiln_test::write_file(dir.file("in.pdf"), std::string(pdf.begin(), pdf.end()));
    // The outcome of the command is not looked at here. If no picture is written the returned list
    // is empty, which is why callers assert one entry before they use ref[0].
    kiln_test::run_command(
        fmt::format("pdfimages -png -f 1 -l 1 {} {}", dir.file("in.pdf"), dir.file("img")));
    std::vector<Rgb> out;
    // The output names count up from img-000.png, so the first missing number ends the list.
    for (int i = 0;; ++i) {
        const auto p = dir.file(fmt::format("img-{:03}.png", i));
        if (!std::filesystem::exists(p)) break;
        out.push_back(decode_png_rgb(kiln_test::read_file(p)));
    }
    return out;
}

// The ASSERT lines return from this helper only, not from the test that called it, so a size
// mismatch in one case still lets the caller go on to its next case. They must come first because
// the loop indexes both vectors with one counter.
void expect_close(const Rgb& ours, const Rgb& ref, const std::string& what) {
    ASSERT_EQ(ours.width, ref.width) << what;
    ASSERT_EQ(ours.height, ref.height) << what;
    ASSERT_EQ(ours.pixels.size(), ref.pixels.size()) << what;
    size_t worst = 0, at = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
        // Both bytes are widened to int so the difference can be negative before abs: 3 against 5
        // gives 2, not a wrapped value.
        const size_t d = size_t(std::abs(int(ours.pixels[i]) - int(ref.pixels[i])));
        if (d > worst) worst = d, at = i;
    }
    // A difference of up to 2 per channel passes, which leaves room for rounding between two
    // decoders. Only the worst channel is reported; channel 10 is the green of pixel 3 (10 / 3 =
    // 3, remainder 1). The message is built only on failure, so empty pictures never reach
    // pixels[at].
    EXPECT_LE(worst, 2u) << what << ": channel " << at << " ours " << int(ours.pixels[at])
                         << " pdfimages " << int(ref.pixels[at]);
}

std::string hex(const std::string& bytes) {
    std::string out;
    // Going through unsigned char keeps bytes from 0x80 up from being formatted as negative
    // numbers.
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

// A one-page document drawing one image XObject `dict` + data at 100 × 100.
struct OneImage {
    PageDoc d;
    // The same bytes that the document was built from are kept for pdfimages_png, so both readers
    // work on one file.
    std::vector<uint8_t> pdf;
    std::unique_ptr<PdfDocument> doc;
    OneImage(const std::string& dict, const std::string& data, const std::string& extra_obj = "") {
        if (!extra_obj.empty()) d.add(extra_obj);
        // The stream data must already be encoded to suit any /Filter named in `dict`. The
        // returned object number is needed for the page resources, so the image is added before
        // the page.
        const uint32_t img = d.add_stream("/Type /XObject /Subtype /Image " + dict, data);
        d.page("q 100 0 0 100 0 0 cm /Im0 Do Q",
               fmt::format("<< /XObject << /Im0 {} 0 R >> >>", img));
        pdf = d.bytes();
        doc = d.open();
    }
    // A list that is empty, as when an image was refused while being read, becomes an error here,
    // so tests can treat it like any other failed read. The image is moved out of the local list,
    // and each call collects a new one.
    Result<PdfImage> image() const {
        auto list = doc->collect_page_images(0, ImageListFilter{});
        if (!list) return fail(list.error());
        if (list->size() != 1) return fail(PdfError::image("expected one image"));
        return std::move(list->front());
    }
};

// Byte i is i * step modulo 256, so the data is repeatable without a fixture: with step 77 it runs
// 0, 77, 154, 231, 52.
std::string gradient(size_t n, int step = 7) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * step) & 0xff);
    return s;
}

// ---- Pixels against pdfimages ------------------------------------------------------------------

TEST(ImagePixels, MatchPdfimagesAcrossColourSpacesAndDepths) {
    if (!kiln_test::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not installed";
    // Sixteen RGB entries, written as 96 hex digits. Entry 1 is bytes 3 to 5, that is 87, 116,
    // 145. The 2-bit case declares a highest index of 3 and so uses only the first 12 bytes.
    const std::string palette = "<" + hex(gradient(16 * 3, 29)) + ">";
    struct Case {
        std::string name, dict, data;
    };
    // Data lengths count whole bytes per row: 13 one-bit pixels take 2 bytes, so six rows need 12,
    // and five 4-bit pixels take 3 bytes, so four rows need 12. Keep this padding when changing a
    // size. The indexed8 string gives its length explicitly because it starts with a zero byte,
    // which would otherwise end it at once.
    const std::vector<Case> cases = {
        {"gray8", "/Width 9 /Height 5 /ColorSpace /DeviceGray /BitsPerComponent 8", gradient(45)},
        {"rgb8", "/Width 7 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8", gradient(63, 13)},
        {"rgb16", "/Width 4 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 16",
         gradient(72, 37)},
        {"gray1_flate",
         "/Width 13 /Height 6 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
         kiln_test::flate(gradient(12, 53))},
        {"gray2", "/Width 7 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 2",
         gradient(6, 77)},
        {"gray4", "/Width 5 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 4",
         gradient(12, 19)},
        {"indexed2",
         "/Width 7 /Height 3 /ColorSpace [/Indexed /DeviceRGB 3 " + palette +
             "] /BitsPerComponent 2",
         gradient(6, 45)},
        {"indexed4",
         "/Width 5 /Height 4 /ColorSpace [/Indexed /DeviceRGB 15 " + palette +
             "] /BitsPerComponent 4",
         gradient(12, 23)},
        {"indexed8",
         "/Width 6 /Height 2 /ColorSpace [/Indexed /DeviceRGB 15 " + palette +
             "] /BitsPerComponent 8",
         std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 12)},
    };
    for (const Case& c : cases) {
        OneImage one(c.dict, c.data);
        auto img = one.image();
        ASSERT_TRUE(img) << c.name << ": " << img.error().message();
        auto buf = img->to_rgb_image();
        ASSERT_TRUE(buf) << c.name << ": " << buf.error().message();
        const auto ref = pdfimages_png(one.pdf);
        ASSERT_EQ(ref.size(), 1u) << c.name;
        expect_close(as_rgb(*buf), ref[0], c.name);
        // The PNG writer is held to the same reference as the RGB buffer, so an error in either
        // output path shows up separately.
        auto png = img->to_png_bytes();
        ASSERT_TRUE(png) << c.name << ": " << png.error().message();
        expect_close(decode_png_rgb(*png), ref[0], c.name + " png");
    }
}

// pdfimages writes 1-bit Indexed images as their bits, without the palette, and converts CMYK
// with its own formula; ours follow the palette and the profile-less formula.
TEST(ImagePixels, OneBitIndexedFollowsThePalette) {
    // Eleven one-bit pixels fill 2 bytes per row. In the first row 0x80 gives index 1 and then
    // seven zeros, and 0x20 gives 0, 0, 1 for columns 8 to 10.
    OneImage one("/Width 11 /Height 2 /ColorSpace [/Indexed /DeviceRGB 1 <0a141e 28323c>] "
                 "/BitsPerComponent 1",
                 std::string("\x80\x20\x7f\xff", 4));
    auto img = one.image();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->bits_per_component, 1);
    auto buf = img->to_rgb_image();
    ASSERT_TRUE(buf);
    // 11 x 2 pixels with three channels make 66 bytes, although the recorded depth is still 1 bit:
    // to_rgb_image delivers full palette colours.
    ASSERT_EQ(buf->pixels.size(), 66u);
    const Bytes first(buf->pixels.begin(), buf->pixels.begin() + 6);
    // Pixel 0 has index 1 and takes the second palette entry; pixel 1 has index 0 and takes the
    // first.
    EXPECT_EQ(first, (Bytes{0x28, 0x32, 0x3c, 0x0a, 0x14, 0x1e}));
    EXPECT_EQ(buf->pixels[10 * 3], 0x28); // bit 2 of the second byte
    EXPECT_EQ(buf->pixels[11 * 3], 0x0a); // row 2 starts on its own byte
}

TEST(ImagePixels, CodedImagesMatchPdfimages) {
    if (!kiln_test::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not installed";
    struct Case {
        std::string name, dict, data;
    };
    const std::string fax = "/Width 64 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                            "/Filter /CCITTFaxDecode ";
    // /K selects the fax scheme: negative for Group 4, zero for one-dimensional Group 3, positive
    // for mixed rows. The same Group 4 data appears with and without /BlackIs1 so that both
    // polarities are compared; in DeviceGray a 1 is white, so the flag swaps black and white in
    // the picture.
    const std::vector<Case> cases = {
        {"ccitt g4", fax + "/DecodeParms << /K -1 /Columns 64 /Rows 40 /BlackIs1 true >>",
         fixture("decoders", "fax_64x40.g4")},
        {"ccitt g3 1-d", fax + "/DecodeParms << /K 0 /Columns 64 /Rows 40 /BlackIs1 true >>",
         fixture("images", "fax_64x40.g3k0")},
        {"ccitt g3 2-d", fax + "/DecodeParms << /K 4 /Columns 64 /Rows 40 /BlackIs1 true >>",
         fixture("images", "fax_64x40.g3k4")},
        {"ccitt g3 aligned",
         fax + "/DecodeParms << /K 0 /Columns 64 /Rows 40 /BlackIs1 true /EncodedByteAlign true >>",
         fixture("images", "fax_64x40.g3k0_aligned")},
        {"ccitt g4 black 0", fax + "/DecodeParms << /K -1 /Columns 64 /Rows 40 >>",
         fixture("decoders", "fax_64x40.g4")},
        {"jpx rgb",
         "/Width 7 /Height 5 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode",
         fixture("decoders", "jpx_rgb_7x5.jp2")},
        {"jbig2",
         "/Width 64 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
         fixture("images", "jbig2_64x40.jb2")},
    };
    for (const Case& c : cases) {
        OneImage one(c.dict, c.data);
        auto img = one.image();
        ASSERT_TRUE(img) << c.name << ": " << img.error().message();
        auto buf = img->to_rgb_image();
        ASSERT_TRUE(buf) << c.name << ": " << buf.error().message();
        const auto ref = pdfimages_png(one.pdf);
        ASSERT_EQ(ref.size(), 1u) << c.name;
        // These pictures share the tolerance of 2, but for bilevel ones a wrong pixel differs by
        // 255, so a single flipped bit still fails.
        expect_close(as_rgb(*buf), ref[0], c.name);
    }
}

TEST(ImagePixels, Jbig2GlobalsAreReadBeforeThePage) {
    PageDoc d;
    // The globals stream is added first because its object number has to be written into the
    // /DecodeParms of the image.
    const uint32_t globals = d.add_stream("", fixture("images", "jbig2_globals.jb2"));
    const uint32_t img = d.add_stream(
        fmt::format(
            "/Type /XObject /Subtype /Image /Width 64 /Height 40 /ColorSpace /DeviceGray "
            "/BitsPerComponent 1 /Filter /JBIG2Decode /DecodeParms << /JBIG2Globals {} 0 R >>",
            globals),
        fixture("images", "jbig2_64x40.jb2"));
    d.page("/Im0 Do", fmt::format("<< /XObject << /Im0 {} 0 R >> >>", img));
    auto doc = d.open();
    auto list = doc->collect_page_images(0, ImageListFilter{});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    const PdfImage& im = list->front();
    // The dictionary says 1 bit, but the image has been widened to one byte per pixel by the time
    // it is listed, so the depth is reported as 8.
    EXPECT_EQ(im.bits_per_component, 8);
    // Same bitmap as the fax fixture: 1 = black there, 0 (black) here.
    const std::string raw = fixture("decoders", "fax_64x40.raw");
    ASSERT_EQ(im.data.bytes.size(), 64u * 40u);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            // Rows of the raw file are 8 bytes and the highest bit is the leftmost pixel. For x =
            // 10 this reads byte y * 8 + 1 and shifts by 5.
            const bool black = (uint8_t(raw[y * 8 + x / 8]) >> (7 - x % 8)) & 1;
            ASSERT_EQ(im.data.bytes[y * 64 + x], black ? 0 : 255) << x << "," << y;
        }
}

TEST(ImagePixels, JpegPassesThroughAndDecodesAtItsOwnSize) {
    std::vector<uint8_t> rgb(16 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 5);
    const auto jpeg = kiln_test::make_jpeg(16, 8, TJPF_RGB, rgb);
    const std::string data(jpeg.begin(), jpeg.end());
    // The outer Flate layer is undone while reading and the JPEG layer is left alone, so the
    // stored bytes must equal the original JPEG exactly.
    OneImage ok("/Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                "/Filter [/FlateDecode /DCTDecode]",
                kiln_test::flate(data));
    auto img = ok.image();
    ASSERT_TRUE(img);
    ASSERT_TRUE(img->data.is_jpeg());
    EXPECT_EQ(img->data.bytes, jpeg);
    ASSERT_TRUE(img->to_png_bytes());

    // The dictionary claims 20 columns while the JPEG has 16. Reading accepts this, since the
    // pixels are not decoded until a conversion asks for them.
    OneImage wrong_size("/Width 20 /Height 8 /ColorSpace /DeviceRGB /Filter /DCTDecode", data);
    auto w = wrong_size.image();
    ASSERT_TRUE(w);
    auto buf = w->to_rgb_image();
    ASSERT_TRUE(buf);
    // to_rgb_image takes its size from the JPEG itself and not from /Width.
    EXPECT_EQ(buf->width, 16u);
    // to_png_bytes holds the pixels to the dictionary size instead: 20 x 8 x 3 is 480 bytes, but
    // the JPEG decodes to 16 x 8 x 3 = 384, so it refuses.
    auto png = w->to_png_bytes();
    ASSERT_FALSE(png);
    EXPECT_NE(png.error().message().find("does not match 20x8 RGB image (480 expected)"),
              std::string::npos);

    // Lower-case filter names are not JPEG; PNG data under DCTDecode is refused as not JPEG.
    OneImage lower("/Width 16 /Height 8 /ColorSpace /DeviceRGB /Filter /dctdecode", data);
    auto l = lower.image();
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->data.is_jpeg());
    const auto png_file =
        kiln_test::make_png(2, 2, SPNG_COLOR_TYPE_TRUECOLOR, 8, std::vector<uint8_t>(12, 9));
    OneImage not_jpeg("/Width 2 /Height 2 /ColorSpace /DeviceRGB /Filter /DCTDecode",
                      std::string(png_file.begin(), png_file.end()));
    auto n = not_jpeg.image();
    // Reading succeeds because the filter name alone marks the data as JPEG; the content is first
    // examined in to_rgb_image, whose error therefore has the kind Decode and not Image.
    ASSERT_TRUE(n);
    auto decoded = n->to_rgb_image();
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), PdfErrorKind::Decode);
    EXPECT_NE(decoded.error().message().find("Failed to decode JPEG"), std::string::npos);
}

// ---- Reading ------------------------------------------------------------------------------------

TEST(ImageReading, DictionaryErrors) {
    struct Case {
        std::string dict, message;
    };
    // A non-integer /Width counts as missing. /ImageMask does not excuse a missing /ColorSpace
    // here; stencils are read through image_mask_of instead. Messages are matched as substrings,
    // so surrounding text may change but these phrases may not.
    const std::vector<Case> cases = {
        {"<< /Width 1 /Height 1 /ColorSpace /DeviceGray >>", "XObject missing /Subtype"},
        {"<< /Subtype /Form >>", "XObject subtype is not Image: Form"},
        {"<< /Subtype /Image /Height 1 /ColorSpace /DeviceGray >>", "Image missing /Width"},
        {"<< /Subtype /Image /Width 1.5 /Height 1 /ColorSpace /DeviceGray >>",
         "Image missing /Width"},
        {"<< /Subtype /Image /Width 1 /ColorSpace /DeviceGray >>", "Image missing /Height"},
        {"<< /Subtype /Image /Width 1 /Height 1 /ImageMask true >>", "Image missing /ColorSpace"},
        {"<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /Foo >>",
         "Unsupported color space: Foo"},
        {"<< /Subtype /Image /Width 1 /Height 1 /ColorSpace [/Bar] >>",
         "Unsupported array color space: Bar"},
        {"<< /Subtype /Image /Width 1 /Height 1 /ColorSpace [1] >>",
         "Color space array must start with a name"},
        {"<< /Subtype /Image /Width 1 /Height 1 /ColorSpace [] >>", "Invalid color space object"},
        {"<< /Subtype /Image /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 0 7] >>",
         "Unable to resolve Indexed color space palette"},
    };
    for (const Case& c : cases) {
        PageDoc d;
        // The dictionary is stored without stream data. That is enough for from_xobject to reach
        // its key checks, whereas the bare integer further down is refused as not being a stream.
        const uint32_t n = d.add(c.dict);
        d.page("", "");
        auto doc = d.open();
        auto obj = doc->load_object(n, 0);
        ASSERT_TRUE(obj);
        // Calling from_xobject directly gives access to its own message and error kind, without
        // going through the page's image list.
        auto img = PdfImage::from_xobject(doc.get(), *obj, ObjectRef{n, 0}, nullptr);
        ASSERT_FALSE(img) << c.dict;
        EXPECT_EQ(img.error().kind(), PdfErrorKind::Image) << c.dict;
        EXPECT_NE(img.error().message().find(c.message), std::string::npos)
            << c.dict << " gave " << img.error().message();
    }
    auto not_stream = PdfImage::from_xobject(nullptr, Object::integer(3), std::nullopt, nullptr);
    ASSERT_FALSE(not_stream);
    EXPECT_NE(not_stream.error().message().find("XObject is not a stream"), std::string::npos);
}

TEST(ImageReading, FieldsFromTheDictionary) {
    // There is one filter but two /DecodeParms entries, and the first is null. The fax parameters
    // are still found in the second.
    OneImage one(
        "/Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1 /Intent /Saturation "
        "/Filter /FlateDecode /DecodeParms [null << /K 0 >>]",
        kiln_test::flate(std::string(2, '\x0f')));
    auto img = one.image();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->rendering_intent, 2);
    EXPECT_EQ(img->bits_per_component, 1);
    ASSERT_TRUE(img->ccitt_params);
    EXPECT_EQ(img->ccitt_params->k, 0);
    // /Columns and /Rows are absent from the parameters, so the image's own width and height fill
    // them in.
    EXPECT_EQ(img->ccitt_params->columns, 4u);
    EXPECT_EQ(img->ccitt_params->rows, 2u);
    // Having fax parameters does not make the data fax: this flag stays false because the filter
    // is Flate, and the bytes are then unpacked as plain rows.
    EXPECT_FALSE(img->ccitt_coded);
    // Packed rows, not fax data: 0x0f is four black then four white pixels... of which 4 count.
    auto buf = img->to_rgb_image();
    ASSERT_TRUE(buf);
    ASSERT_EQ(buf->format, ImageBuffer::Format::Gray8);
    EXPECT_EQ(buf->pixels, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));

    // The profile is only an inline dictionary with /N 4, and that count alone decides both the
    // name and the CMYK model. The four data bytes make one pixel.
    OneImage icc("/Width 1 /Height 1 /ColorSpace [/ICCBased << /N 4 >>] /BitsPerComponent 8",
                 "abcd");
    auto i = icc.image();
    ASSERT_TRUE(i);
    EXPECT_EQ(i->color_space.name(), "ICCBased(4)");
    EXPECT_EQ(i->data.model, ColorModel::Cmyk);
    // Without /Intent the value is 1; /Saturation gave 2 above.
    EXPECT_EQ(i->rendering_intent, 1);
}

TEST(ImageReading, IndexedPalettes) {
    // Ten palette bytes: cut to 9 with hival 2; kept whole with hival 5 (indices 3+ black).
    const std::string pal = "<0a0b0c141516 1e1f20 28>";
    OneImage cut("/Width 4 /Height 1 /ColorSpace [/Indexed /DeviceRGB 2 " + pal +
                     "] /BitsPerComponent 8",
                 std::string("\x00\x01\x02\x03", 4));
    auto a = cut.image();
    ASSERT_TRUE(a);
    // Indices are already replaced by colours when the image is read. Index 3 lies beyond the
    // highest index 2 and becomes black instead of failing the image.
    EXPECT_EQ(a->data.bytes, (Bytes{10, 11, 12, 20, 21, 22, 30, 31, 32, 0, 0, 0}));
    EXPECT_EQ(a->bits_per_component, 8);

    OneImage gray_base("/Width 3 /Height 1 /ColorSpace [/Indexed /DeviceGray 255 <10 20>] "
                       "/BitsPerComponent 8",
                       std::string("\x00\x01\x07", 3));
    auto g = gray_base.image();
    ASSERT_TRUE(g);
    // Each gray entry is one byte repeated over three channels, so 0x10 becomes 16, 16, 16. The
    // declared highest index is 255, but only two entries exist, so index 7 falls back to black.
    EXPECT_EQ(g->data.bytes, (Bytes{16, 16, 16, 32, 32, 32, 0, 0, 0}));

    // A CMYK base without a profile: the naive formula.
    OneImage cmyk("/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceCMYK 0 <ff000000>] "
                  "/BitsPerComponent 8",
                  std::string(1, '\0'));
    auto c = cmyk.image();
    ASSERT_TRUE(c);
    // Full cyan and no black removes all red and leaves green and blue at 255.
    EXPECT_EQ(c->data.bytes, (Bytes{0, 255, 255}));

    // Lab: L 100, a 0, b 0 is white under the default D65 white point.
    OneImage lab(
        "/Width 1 /Height 1 /ColorSpace [/Indexed [/Lab << /WhitePoint [0.9505 1 1.089] >>] "
        "0 <ff8080>] /BitsPerComponent 8",
        std::string(1, '\0'));
    auto l = lab.image();
    ASSERT_TRUE(l);
    ASSERT_EQ(l->data.bytes.size(), 3u);
    // The bound of 253 allows for rounding in the Lab conversion. The bytes 0x80 stand for a and b
    // of 0, and 0xff for L of 100.
    for (uint8_t v : l->data.bytes) EXPECT_GE(v, 253);

    // Truncated indices and a bad depth fail the image.
    auto short_data =
        expand_indexed_image(Bytes{1}, Bytes(6, 1), ColorModel::Rgb, 4, 2, 8, nullptr);
    ASSERT_FALSE(short_data);
    EXPECT_NE(
        short_data.error().message().find("index stream truncated: 1 bytes available, 8 required"),
        std::string::npos);
    // The 8 index bytes would be more than enough for two rows of 12 bits, so it is the depth of 3
    // that is refused.
    EXPECT_FALSE(expand_indexed_image(Bytes(8, 0), Bytes(3, 1), ColorModel::Rgb, 4, 2, 3, nullptr));
    // The index data is empty, yet the expected error is the size limit and not truncation, so the
    // limit has to be tested first. The claimed size is 10^10 pixels.
    auto huge =
        expand_indexed_image(Bytes{}, Bytes(3, 1), ColorModel::Rgb, 100000, 100000, 8, nullptr);
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().message().find("exceeds guard limit"), std::string::npos);
}

TEST(ImageReading, ConversionHelpers) {
    // The 13 bytes hold three CMYK pixels and a stray byte, which is dropped. Full black gives 0,
    // 0, 0 whatever the other inks are.
    EXPECT_EQ(convert_cmyk_to_rgb(Bytes{0, 0, 0, 0, 255, 0, 0, 0, 9, 9, 9, 255, 1}, nullptr),
              (Bytes{255, 255, 255, 0, 255, 255, 0, 0, 0}));
    // Big-endian pairs are reduced to one byte, 0x8000 to 128, and the unpaired last byte is
    // dropped.
    EXPECT_EQ(downsample_16_to_8(Bytes{0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 7}),
              (Bytes{255, 128, 0}));
    // The literal is split after \x0e because the A and d of Adobe are hex digits and would be
    // drawn into the escape. The segment length 14 covers its own 2 bytes, the 5 letters and 7
    // more bytes, of which the last is the transform.
    const std::string adobe("\xff\xd8\xff\xee\x00\x0e"
                            "Adobe\x00\x64\x00\x00\x00\x00\x02",
                            18);
    EXPECT_EQ(find_adobe_transform(as_bytes(adobe)), std::optional<uint8_t>(2));
    const std::string sos_first("\xff\xd8\xff\xda\x00\x02\xff\xee\x00\x0e"
                                "Adobe\x00\x64\x00\x00\x00\x00\x02",
                                22);
    // The search ends at the start-of-scan marker, so an Adobe segment placed after it is not
    // found.
    EXPECT_EQ(find_adobe_transform(as_bytes(sos_first)), std::nullopt);
    // The incomplete last entry still yields a black colour here, unlike the leftover bytes in the
    // two helpers above, so the number of entries rounds up.
    EXPECT_EQ(lab_palette_to_rgb(Bytes{0, 128, 128, 5}, lab_white_point(Array{})),
              (Bytes{0, 0, 0, 0, 0, 0}));
}

// ---- Limits -------------------------------------------------------------------------------------

TEST(ImageLimits, EveryDecodePathChecksTheSizeBeforeAllocating) {
    // Sizes from the file far past the cap with a few bytes of data: each path fails cleanly.
    const std::string big = "/Width 2000000 /Height 2000000 ";
    struct Case {
        std::string name, dict, data;
    };
    // At 2,000,000 x 2,000,000 the raw case would need 12 x 10^12 bytes. The JBIG2 case uses valid
    // data for a 64 x 40 page, so there only the dictionary is out of proportion.
    const std::vector<Case> cases = {
        {"raw", big + "/ColorSpace /DeviceRGB /BitsPerComponent 8", "abc"},
        {"packed", big + "/ColorSpace /DeviceGray /BitsPerComponent 2", "abc"},
        {"ccitt",
         big + "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
               "/DecodeParms << /K -1 /Columns 2000000 /Rows 2000000 >>",
         "abc"},
        {"jbig2", big + "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
         fixture("images", "jbig2_64x40.jb2")},
    };
    for (const Case& c : cases) {
        OneImage one(c.dict, c.data);
        auto list = one.doc->collect_page_images(0, ImageListFilter{});
        // An oversized image must not make the whole listing fail; it is either left out of the
        // list or refused by to_rgb_image.
        ASSERT_TRUE(list) << c.name;
        if (list->empty()) continue; // refused while reading (JBIG2)
        auto buf = list->front().to_rgb_image();
        EXPECT_FALSE(buf) << c.name;
    }
    // The fax decoder never reserves from /Rows, and its white stand-in obeys the cap too.
    decoders::CcittParams p;
    p.columns = 64;
    // With 8 bytes per row this claims 32 GB against a limit of 1 MiB. The value still fits in 32
    // bits, so it reaches the decoder unwrapped.
    p.rows = 4'000'000'000u;
    auto r = decoders::decode_ccitt_image(as_bytes(std::string("\xff\xff", 2)), p, 1 << 20);
    EXPECT_FALSE(r);
}

// ---- CCITT
// ----------------------------------------------------------------------------------------

TEST(CcittImage, RecoveryAndPolarity) {
    const std::string g4 = fixture("decoders", "fax_64x40.g4");
    const std::string raw = fixture("decoders", "fax_64x40.raw");
    // One parameter object is reused and altered through the whole test, so each step depends on
    // the values left by the one before.
    decoders::CcittParams p;
    p.columns = 64;
    p.rows = 40;
    auto full = decoders::decode_ccitt_image(as_bytes(g4), p, 1 << 20);
    ASSERT_TRUE(full);
    EXPECT_EQ(std::string(full->begin(), full->end()), raw);

    p.black_is_1 = true;
    auto inverted = decoders::decode_ccitt_image(as_bytes(g4), p, 1 << 20);
    ASSERT_TRUE(inverted);
    // The ~ operator works on int, so its result is cut back to one byte before the comparison.
    for (size_t i = 0; i < raw.size(); ++i) ASSERT_EQ((*inverted)[i], uint8_t(~uint8_t(raw[i])));
    p.black_is_1 = false;

    // Cut short: the rows read, then white rows up to /Rows, with a warning.
    const std::string cut = g4.substr(0, g4.size() / 3);
    {
        // The capture lives in its own block, so the count covers the warnings of this one call
        // only.
        log::Capture cap;
        auto padded = decoders::decode_ccitt_image(as_bytes(cut), p, 1 << 20);
        ASSERT_TRUE(padded);
        EXPECT_EQ(padded->size(), raw.size());
        EXPECT_EQ(cap.count(log::Level::Warn, "CCITT: recovered"), 1u);
        // The last of the 8-byte rows must be all zero, which is white in the decoder's default
        // polarity.
        EXPECT_EQ(std::string(padded->end() - 8, padded->end()), std::string(8, '\0'));
    }
    // Without /Rows there is no height to fill up to, so just the rows that could be read come
    // back, and they must match the start of the full bitmap.
    p.rows.reset();
    {
        log::Capture cap;
        auto unpadded = decoders::decode_ccitt_image(as_bytes(cut), p, 1 << 20);
        ASSERT_TRUE(unpadded);
        EXPECT_LT(unpadded->size(), raw.size());
        EXPECT_EQ(std::string(unpadded->begin(), unpadded->end()), raw.substr(0, unpadded->size()));
    }

    // Unreadable data: a white image of the claimed size, not inverted by /BlackIs1.
    p.rows = 3;
    p.black_is_1 = true;
    {
        log::Capture cap;
        auto blank = decoders::decode_ccitt_image(as_bytes(std::string(12, '\x01')), p, 1 << 20);
        ASSERT_TRUE(blank);
        // Three rows of 8 bytes make 24. If the /BlackIs1 inversion were applied to the substitute
        // as well, these would be 0xff and the image black.
        EXPECT_EQ(*blank, Bytes(24, 0));
        EXPECT_EQ(cap.count(log::Level::Warn, "substituting blank image"), 1u);
    }
    // Leading zero bytes that neither decoder reads are stripped for a second try.
    p.black_is_1 = false;
    // The height goes back to 40 so that the result can be compared with the full bitmap.
    p.rows = 40;
    const std::string zeros = std::string(3, '\0') + g4;
    auto stripped = decoders::decode_ccitt_image(as_bytes(zeros), p, 1 << 20);
    ASSERT_TRUE(stripped);
    EXPECT_EQ(std::string(stripped->begin(), stripped->end()), raw);

    // A width of 0 is an error and not a blank image, as there is no row size to build one from.
    p.columns = 0;
    auto no_columns = decoders::decode_ccitt_image(as_bytes(g4), p, 1 << 20);
    ASSERT_FALSE(no_columns);
    EXPECT_NE(no_columns.error().message().find("requires /Columns"), std::string::npos);
}

TEST(CcittImage, PackingAndWidening) {
    // The list holds the columns where the colour flips, starting from white. {2, 5} sets columns
    // 2 to 4, which is 00111000 or 0x38; rows are padded to whole bytes.
    EXPECT_EQ(decoders::pack_changing_elements({2, 5}, 10), (Bytes{0x38, 0x00}));
    // A run with no closing change goes on to the end of the row: columns 7, 8 and 9.
    EXPECT_EQ(decoders::pack_changing_elements({7}, 10), (Bytes{0x01, 0xc0}));
    EXPECT_EQ(decoders::pack_changing_elements({}, 3), (Bytes{0x00}));
    // A 10 × 2 image reads rows of 2 bytes; the second row's columns 8 and 9 are past the input.
    const Bytes gray = decoders::expand_bilevel_to_gray(Bytes{0x80, 0x40, 0xff}, 10, 2);
    ASSERT_EQ(gray.size(), 20u);
    EXPECT_EQ(gray[0], 0);
    // Column 9 is the second bit of 0x40. A set bit means black and becomes 0.
    EXPECT_EQ(gray[9], 0);
    EXPECT_EQ(gray[10], 0);
    // Pixels without input are filled with white, not black.
    EXPECT_EQ(gray[18], 255);
    EXPECT_EQ(gray[19], 255);
}

// ---- Masks --------------------------------------------------------------------------------------

TEST(ImageMasks, SoftAndStencilCoverage) {
    PageDoc d;
    const uint32_t smask = d.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                        "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                        std::string("\x10\xf0", 2));
    // 0x40 is 0, 1, 0 in the three columns used. In a stencil a 0 bit paints, so it becomes
    // coverage 255, and a 1 bit becomes 0.
    const uint32_t stencil = d.add_stream("/Type /XObject /Subtype /Image /Width 3 /Height 1 "
                                          "/ImageMask true /BitsPerComponent 1",
                                          std::string("\x40", 1));
    d.page("", "");
    auto doc = d.open();
    // Hand-made dictionaries are enough here, because the mask itself is found through the
    // reference in the document.
    Dictionary with_smask;
    with_smask.insert("SMask", Object::reference(smask, 0));
    auto m = image_mask_of(doc.get(), with_smask);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->soft);
    auto cov = decode_image_mask(doc.get(), *m, 1 << 20);
    ASSERT_TRUE(cov);
    // Soft mask samples are used as coverage unchanged.
    EXPECT_EQ(cov->pixels, (Bytes{0x10, 0xf0}));

    Dictionary with_mask;
    with_mask.insert("Mask", Object::reference(stencil, 0));
    auto s = image_mask_of(doc.get(), with_mask);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->soft);
    auto sc = decode_image_mask(doc.get(), *s, 1 << 20);
    ASSERT_TRUE(sc);
    EXPECT_EQ(sc->pixels, (Bytes{255, 0, 255}));

    Dictionary color_key;
    color_key.insert("Mask", Object::array({Object::integer(0), Object::integer(1)}));
    // An array under /Mask is a colour key range and not a mask image, so there is nothing to
    // decode.
    EXPECT_FALSE(image_mask_of(doc.get(), color_key));
}

} // namespace
