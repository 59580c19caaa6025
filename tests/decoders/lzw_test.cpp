#include "decoders/lzw.hpp"

#include <gtest/gtest.h>

#include "decoders/decoder_test_util.hpp"
#include "log.hpp"

namespace pdf_kiln::decoders {
namespace {

using kiln_test::bytes_of;
using kiln_test::read_fixture;

constexpr uint64_t kCap = uint64_t{256} << 20;

// Packs a list of codes MSB first at the widths a decoder expects, tracking the table growth
// the way the format defines it (one entry per code after the first since a clear).
Bytes pack_codes(const std::vector<uint32_t>& codes, bool early_change,
                 unsigned trailing_bits = 0) {
    Bytes out;
    uint64_t acc = 0;
    unsigned nbits = 0;
    auto put = [&](uint32_t v, unsigned width) {
        acc = (acc << width) | v;
        nbits += width;
        while (nbits >= 8) {
            nbits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> nbits));
        }
    };
    unsigned width = 9;
    uint32_t next = 258;
    bool have_prev = false;
    for (uint32_t code : codes) {
        if (width < 12 && next == (1u << width) - (early_change ? 1 : 0)) ++width;
        put(code, width);
        if (code == 256) {
            width = 9;
            next = 258;
            have_prev = false;
            continue;
        }
        if (have_prev && next < 4096) ++next;
        have_prev = true;
    }
    if (trailing_bits) put((1u << trailing_bits) - 1, trailing_bits); // a partial code
    if (nbits) put(0, 8 - nbits);
    return out;
}

TEST(LzwDecode, GhostscriptOutputWithAndWithoutEarlyChange) {
    const Bytes text = read_fixture("text.txt");
    ASSERT_EQ(text.size(), 12000u);
    {
        // Early change, the PDF default: the strict late-switch pass fails, our own decodes it.
        log::Capture cap;
        auto out = LzwDecoder(kCap).decode(read_fixture("text.lzw_ec1"));
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(*out, text);
        EXPECT_EQ(cap.count(log::Level::Warn, "early-change decoder"), 1u);
    }
    log::Capture cap;
    auto out = LzwDecoder(kCap).decode(read_fixture("text.lzw_ec0"));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, text);
    EXPECT_EQ(cap.count(log::Level::Warn, "early-change decoder"), 0u);
}

TEST(LzwDecode, HandMadeCodeStreams) {
    struct Case {
        const char* what;
        std::vector<uint32_t> codes;
        unsigned trailing_bits;
        std::string expected;
    };
    const Case cases[] = {
        {"literals and end code", {'A', 'B', 'C', 257}, 0, "ABC"},
        {"no end code", {'A', 'B', 'C'}, 0, "ABC"},
        {"partial final code dropped", {'A', 'B'}, 5, "AB"},
        {"code defined by its own use", {'A', 258, 257}, 0, "AAA"},
        {"entry reuse", {'A', 'B', 258, 259, 257}, 0, "ABABBA"},
        {"clear resets the table", {'A', 'B', 256, 'C', 258, 257}, 0, "ABCCC"},
        {"data after the end code ignored", {'A', 257, 'B', 'C'}, 0, "A"},
    };
    for (const auto& c : cases) {
        auto out = LzwDecoder(kCap).decode(pack_codes(c.codes, true, c.trailing_bits));
        ASSERT_TRUE(out) << c.what << ": " << out.error().message();
        EXPECT_EQ(std::string(out->begin(), out->end()), c.expected) << c.what;
    }
}

TEST(LzwDecode, InvalidCodes) {
    struct Case {
        std::vector<uint32_t> codes;
        const char* message;
    };
    const Case cases[] = {
        {{258}, "Invalid LZW code: 258 (next_code=258, code_bits=9)"},
        {{'A', 300}, "Invalid LZW code: 300 (next_code=258, code_bits=9)"},
        {{'A', 'B', 256, 259}, "Invalid LZW code: 259 (next_code=258, code_bits=9)"},
    };
    for (const auto& c : cases) {
        log::Capture cap;
        auto out = LzwDecoder(kCap).decode(pack_codes(c.codes, true));
        ASSERT_FALSE(out) << c.message;
        EXPECT_EQ(out.error().kind(), PdfErrorKind::Decode);
        EXPECT_EQ(out.error().text(), c.message);
        EXPECT_EQ(cap.count(log::Level::Warn, "early-change decoder"), 1u);
    }
    // A wide code past the free ones, after the width has grown.
    std::vector<uint32_t> codes(600, 'x');
    codes.push_back(1000);
    auto out = LzwDecoder(kCap).decode(pack_codes(codes, true));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "Invalid LZW code: 1000 (next_code=857, code_bits=10)");
}

TEST(LzwDecode, FullTableKeepsDecodingAtTwelveBits) {
    // 4,000 literal codes fill entries 258 to 4095 (each a pair of neighbours) and go on with
    // the frozen table; code 4095 then stands for literals 3837 and 3838.
    std::vector<uint32_t> codes;
    std::string expected;
    for (int i = 0; i < 4000; ++i) {
        const char c = static_cast<char>('a' + (i * 7 + i / 26) % 26);
        codes.push_back(static_cast<uint8_t>(c));
        expected += c;
    }
    codes.push_back(4095);
    expected += expected.substr(3837, 2);
    codes.push_back(257);
    for (bool early : {true, false}) {
        auto out = LzwDecoder(kCap).decode(pack_codes(codes, early));
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(std::string(out->begin(), out->end()), expected) << "early change " << early;
    }
}

TEST(LzwDecode, BombStopsAtTheCapWithoutASecondPass) {
    // Fill the table with ever longer strings, then repeat the longest one: each 12-bit code
    // adds about 2,800 bytes.
    std::vector<uint32_t> codes = {'A'};
    for (uint32_t c = 258; c < 4096 - 1; ++c) codes.push_back(c);
    for (int i = 0; i < 2000; ++i) codes.push_back(4000);
    codes.push_back(257);
    const Bytes bomb = pack_codes(codes, false);
    ASSERT_LT(bomb.size(), 10000u);
    log::Capture cap;
    auto out = LzwDecoder(uint64_t{1} << 20).decode(bomb);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(),
              "Stream decoding error: LZWDecode output reached the 1 MB safety limit; stream may "
              "be a decompression bomb or an unusually large image");
    EXPECT_EQ(cap.count(log::Level::Warn, "early-change decoder"), 0u);
    // The early-change decoder is bounded the same way.
    EXPECT_FALSE(lzw_decode(pack_codes(codes, true), true, false, uint64_t{1} << 20));
    EXPECT_TRUE(LzwDecoder(kCap).decode(bomb));
}

TEST(LzwDecode, EmptyInput) {
    EXPECT_EQ(LzwDecoder(kCap).decode({}).value(), Bytes{});
    EXPECT_EQ(LzwDecoder(kCap).decode(bytes_of("\x80\x40\x40")).value(), Bytes{}); // clear, end
}

} // namespace
} // namespace pdf_kiln::decoders
