// The filters that pass image data through, and Brotli.
#include <gtest/gtest.h>

#include "decoders/decoder_test_util.hpp"
#include "decoders/filter_chain.hpp"
#include "log.hpp"

namespace pdf_kiln::decoders {
namespace {

using kiln_test::deflate_bytes;
using kiln_test::read_fixture;

// The dictionary holds nothing but Filter, so decode_stream_data picks the decoder by this name
// alone, with no decode parameters in play.
Object stream_with_filter(const Bytes& data, const char* filter) {
    Dictionary d;
    d.insert("Filter", Object::name(filter));
    return Object::stream(std::move(d), data);
}

// The bytes start and end with JPEG markers but hold no decodable image, so a filter that tried to
// decode them could not hand them back unchanged. The names cover full forms, the short forms DCT
// and CCF, and a lower-case spelling.
TEST(PassThroughFilters, ImageFiltersKeepTheStoredBytes) {
    const Bytes data = {0xFF, 0xD8, 0x00, 0x01, 0x80, 0x7F, 0xFF, 0xD9};
    for (const char* filter :
         {"DCTDecode", "DCT", "JPXDecode", "CCITTFaxDecode", "CCF", "JBIG2Decode", "jbig2decode"}) {
        log::Capture cap;
        auto out = stream_with_filter(data, filter).decode_stream_data({}, 1, 0);
        ASSERT_TRUE(out) << filter;
        EXPECT_EQ(*out, data) << filter;
    }
    // A fresh capture, so the count of one below covers a single decode and none of those in the
    // loop.
    log::Capture cap;
    EXPECT_TRUE(stream_with_filter(data, "JBIG2Decode").decode_stream_data({}, 1, 0));
    EXPECT_EQ(cap.count(log::Level::Debug, "JBIG2Decode: Pass-through 8 bytes"), 1u);
    // Unlike DCT and CCF, these two shortened names are not accepted as aliases, and the lookup
    // itself reports the error.
    EXPECT_EQ(decoder_for_filter("JBIG2").error().kind(), PdfErrorKind::UnsupportedFilter);
    EXPECT_EQ(decoder_for_filter("JPX").error().kind(), PdfErrorKind::UnsupportedFilter);
}

TEST(BrotliDecode, DecodesEncoderOutput) {
    // Written by Python's brotli module (the reference encoder).
    auto out =
        stream_with_filter(read_fixture("text.br"), "BrotliDecode").decode_stream_data({}, 1, 0);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, read_fixture("text.txt"));
    // The lookup ignores case, while name() still gives the usual spelling.
    EXPECT_EQ(decoder_for_filter("BROTLIDECODE").value()->name(), "BrotliDecode");
}

TEST(BrotliDecode, DamagedAndTruncatedData) {
    Bytes damaged = read_fixture("text.br");
    damaged[0] = 0xFF; // a window size no encoder writes, then garbage
    // The loop indexes up to byte 39 unchecked, so the fixture must hold at least 40 bytes.
    for (size_t i = 1; i < 40; ++i) damaged[i] ^= 0xA5;
    auto out = BrotliDecoder(uint64_t{256} << 20).decode(damaged);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "Stream decoding error: BrotliDecode: Invalid Data");

    const Bytes full = read_fixture("text.br");
    // Half a Brotli stream is an error, whereas FlateDecoder returns the prefix it could inflate.
    out = BrotliDecoder(uint64_t{256} << 20).decode(ByteView(full).first(full.size() / 2));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "BrotliDecode: Unexpected end of data");
}

TEST(BrotliDecode, OutputIsBoundedByTheCap) {
    const Bytes bomb = read_fixture("zeros_16m.br"); // 27 bytes of input
    ASSERT_LT(bomb.size(), 100u);
    auto out = BrotliDecoder(uint64_t{1} << 20).decode(bomb);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "BrotliDecode output reached the 1 MB safety limit; stream may "
                                  "be a decompression bomb or an unusually large image");
    // Output exactly as long as the cap is refused. The 16 MiB result passes only once the cap is
    // one byte larger.
    EXPECT_EQ(BrotliDecoder(uint64_t{16} << 20).decode(bomb).error().kind(), PdfErrorKind::Decode);
    EXPECT_EQ(BrotliDecoder((uint64_t{16} << 20) + 1).decode(bomb).value().size(), 16u << 20);
}

TEST(FilterChain, EveryExpandingFilterHonoursTheEnvironmentCap) {
    kiln_test::EnvGuard env("PDF_KILN_MAX_DECOMPRESS_MB", "+1");
    // In ASCII85 a single z stands for four zero bytes, so 307,200 of them make 1,228,800 bytes,
    // past the cap of 1,048,576.
    const Bytes zs(300 * 1024, 'z');
    const Bytes zeros(2 << 20, 0);
    Bytes runs;
    // Length byte 0x81 is 129, which repeats the next byte 257 - 129 = 128 times. 9,000 such pairs
    // make 1,152,000 bytes.
    for (int i = 0; i < 9000; ++i) runs.insert(runs.end(), {0x81, 0x00});
    // LZW codes 'A', 258, 259, ... each one byte longer than the last: 9-bit codes up to 510,
    // then 10-bit ones; about 1.6 MB of output.
    Bytes lzw_bomb;
    {
        uint64_t acc = 0;
        unsigned nbits = 0;
        auto put = [&](uint32_t v, unsigned width) {
            acc = (acc << width) | v;
            nbits += width;
            while (nbits >= 8) lzw_bomb.push_back(static_cast<uint8_t>(acc >> (nbits -= 8)));
        };
        put('A', 9);
        // The width grows one code early: 511 is already written with 10 bits and 1023 with 11, as
        // the early-change convention has it. Code c stands for c - 256 bytes.
        for (uint32_t c = 258; c < 1800; ++c) put(c, c < 511 ? 9 : c < 1023 ? 10 : 11);
    }
    struct Case {
        std::vector<std::string> filters;
        Bytes data;
    };
    const Case cases[] = {
        {{"FlateDecode"}, deflate_bytes(zeros)},
        {{"BrotliDecode"}, read_fixture("zeros_16m.br")},
        {{"ASCII85Decode"}, zs},
        {{"RL"}, runs},
        {{"LZW"}, lzw_bomb},
    };
    for (const auto& c : cases) {
        // No cap is passed here, so the limit named in each error can only come from the
        // environment variable set above.
        auto out = decode_filter_chain(c.data, c.filters, std::nullopt);
        ASSERT_FALSE(out) << c.filters[0];
        EXPECT_TRUE(out.error().text().find("1 MB safety limit") != std::string::npos)
            << out.error().text();
    }
}

} // namespace
} // namespace pdf_kiln::decoders
