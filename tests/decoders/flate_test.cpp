#include "decoders/flate.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "decoders/decoder_test_util.hpp"
#include "log.hpp"

namespace pdf_kiln::decoders {
namespace {

using kiln_test::bytes_of;
using kiln_test::deflate_bytes;

constexpr uint64_t kCap = uint64_t{256} << 20;

std::string page_content(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i)
        s += fmt::format("BT /F1 12 Tf 72 {} Td (Line {} of the page) Tj ET\n", 700 - i, i);
    return s;
}

Bytes binary_samples(size_t n) {
    Bytes b(n);
    uint32_t x = 12345;
    for (auto& c : b) {
        x = x * 1103515245 + 12345;
        c = static_cast<uint8_t>(0x80 | (x >> 24)); // never printable, never an operator letter
    }
    return b;
}

// zlib data whose first part is intact and flushed to a byte boundary, followed by a block
// header with the reserved type 3: the inflater fails exactly after `good`.
Bytes damaged_after(ByteView good) {
    z_stream s{};
    deflateInit(&s, 6);
    Bytes out(deflateBound(&s, static_cast<uLong>(good.size())) + 16);
    s.next_in = const_cast<Bytef*>(good.data());
    s.avail_in = static_cast<uInt>(good.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FULL_FLUSH);
    out.resize(s.total_out);
    deflateEnd(&s);
    out.push_back(0x07); // final block, reserved type
    for (int i = 0; i < 40; ++i) out.push_back(static_cast<uint8_t>(0xA5 ^ i));
    return out;
}

size_t flate_lines(const log::Capture& cap) {
    size_t n = 0;
    for (const auto& r : cap.records())
        if (r.target == "pdf_kiln::decoders::flate") ++n;
    return n;
}

TEST(FlateDecode, CleanStreamIgnoresTrailingBytesSilently) {
    const std::string text = page_content(50);
    Bytes data = deflate_bytes(text);
    for (char c : std::string("\r\nendstream junk")) data.push_back(static_cast<uint8_t>(c));
    log::Capture cap;
    auto out = FlateDecoder(kCap).decode(data);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, bytes_of(text));
    EXPECT_EQ(flate_lines(cap), 0u);
}

TEST(FlateDecode, EmptyTruncatedAndHeaderOnlyInputs) {
    const std::string text = page_content(200);
    const Bytes full = deflate_bytes(text);
    const Bytes cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(full.size() / 2));
    log::Capture cap;
    FlateDecoder d(kCap);
    EXPECT_EQ(d.decode({}).value(), Bytes{});
    EXPECT_EQ(d.decode(Bytes{0x78}).value(), Bytes{});
    auto out = d.decode(cut);
    ASSERT_TRUE(out);
    ASSERT_GT(out->size(), 0u);
    EXPECT_LT(out->size(), text.size());
    EXPECT_EQ(std::string(out->begin(), out->end()), text.substr(0, out->size()));
    EXPECT_EQ(flate_lines(cap), 0u); // a cut stream is not an error
}

// The checksum trailer: a stream cut inside it is complete, a wrong one is caught whatever
// the stream's size (the output is made in several steps for the large one).
TEST(FlateDecode, ChecksumTrailerCutOrWrong) {
    for (int lines : {3, 40000}) {
        SCOPED_TRACE(lines);
        const std::string text = page_content(lines);
        const Bytes full = deflate_bytes(text);
        for (size_t missing = 1; missing <= 4; ++missing) {
            const Bytes cut(full.begin(), full.end() - static_cast<ptrdiff_t>(missing));
            log::Capture cap;
            auto out = FlateDecoder(kCap).decode(cut);
            ASSERT_TRUE(out);
            EXPECT_EQ(*out, bytes_of(text));
            EXPECT_EQ(flate_lines(cap), 0u) << missing;
        }
        Bytes wrong = full;
        wrong[wrong.size() - 3] ^= 0x01;
        log::Capture cap;
        auto out = FlateDecoder(kCap).decode(wrong);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, bytes_of(text));
        EXPECT_EQ(cap.count(log::Level::Warn, "FlateDecode partial recovery"), 1u);
    }
}

TEST(FlateDecode, RawDeflateRecoveredInSecondStage) {
    const std::string text = page_content(20);
    log::Capture cap;
    auto out = FlateDecoder(kCap).decode(deflate_bytes(text, false));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, bytes_of(text));
    EXPECT_EQ(cap.count(log::Level::Info, "Zlib decode failed, trying raw deflate"), 1u);
    EXPECT_EQ(cap.count(log::Level::Info,
                        fmt::format("Raw deflate recovery succeeded: {} bytes", text.size())),
              1u);
}

TEST(FlateDecode, DamagedHeaderMethodSkippedInThirdStage) {
    const std::string text = page_content(20);
    Bytes data = deflate_bytes(text);
    ASSERT_EQ(data[0], 0x78);
    data[0] = 0x79; // compression method 9
    log::Capture cap;
    auto out = FlateDecoder(kCap).decode(data);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, bytes_of(text));
    EXPECT_EQ(cap.count("Trying deflate after skipping potential corrupt zlib header"), 1u);
    EXPECT_EQ(cap.count(fmt::format("Deflate with header skip succeeded: {} bytes", text.size())),
              1u);
}

TEST(FlateDecode, ContentDamagedInTheMiddleKeepsTheTextBefore) {
    const std::string text = page_content(30);
    log::Capture cap;
    auto out = FlateDecoder(kCap).decode(damaged_after(bytes_of(text)));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, bytes_of(text));
    EXPECT_EQ(cap.count(log::Level::Warn,
                        fmt::format("FlateDecode partial recovery: extracted {} bytes before "
                                    "corruption: corrupt deflate stream",
                                    text.size())),
              1u);
}

TEST(FlateDecode, DamagedBinaryFailsEveryStage) {
    const Bytes data = damaged_after(binary_samples(3000));
    log::Capture cap;
    auto out = FlateDecoder(kCap).decode(data);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), PdfErrorKind::Decode);
    EXPECT_EQ(out.error().message(),
              fmt::format("Stream decoding error: FlateDecode decompression failed: stream is "
                          "labeled as compressed but all decompression attempts failed. This "
                          "violates PDF Spec ISO 32000-1:2008, Section 7.3.8.2. Zlib error: "
                          "corrupt deflate stream, Deflate error: corrupt deflate stream. "
                          "Compressed size: {} bytes.",
                          data.size()));
    EXPECT_EQ(cap.count(log::Level::Error,
                        "All FlateDecode recovery strategies failed. Zlib: "
                        "corrupt deflate stream, Deflate: corrupt deflate stream"),
              1u);
    EXPECT_EQ(cap.count(log::Level::Error, "Stream labeled as FlateDecode but cannot be "
                                           "decompressed - this violates PDF spec"),
              1u);
    EXPECT_EQ(cap.count("Trying brute-force scan for valid deflate data"), 1u);
}

TEST(FlateDecode, WrongChecksumTextIsRescuedBinaryDecodesWithoutTheWrapper) {
    const std::string text = page_content(10);
    Bytes data = deflate_bytes(text);
    data.back() ^= 0x55;
    {
        log::Capture cap;
        auto out = FlateDecoder(kCap).decode(data);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, bytes_of(text));
        EXPECT_EQ(cap.count(log::Level::Warn, "FlateDecode partial recovery"), 1u);
    }
    const Bytes samples = binary_samples(2000);
    data = deflate_bytes(samples);
    data.back() ^= 0x55;
    log::Capture cap;
    auto out = FlateDecoder(kCap).decode(data);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, samples);
    EXPECT_EQ(cap.count(log::Level::Info, "Deflate with header skip succeeded"), 1u);
}

TEST(FlateDecode, BruteForceFindsDeflateBehindJunk) {
    const std::string text = page_content(5);
    Bytes data(5, 0xFF); // block type 3 at every junk offset, method 15 in the header byte
    const Bytes raw = deflate_bytes(text, false);
    data.insert(data.end(), raw.begin(), raw.end());
    log::Capture cap;
    auto out = FlateDecoder(kCap).decode(data);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, bytes_of(text));
    EXPECT_EQ(cap.count("Detected invalid compression method 15 in header byte 0xff, trying with "
                        "corrected header"),
              1u);
    EXPECT_EQ(cap.count("Header correction failed"), 1u);
    EXPECT_EQ(cap.count(log::Level::Info,
                        fmt::format("Brute-force deflate recovery succeeded at offset 5: {} bytes "
                                    "(validated PDF content)",
                                    text.size())),
              1u);
}

TEST(FlateDecode, OutputReachingTheCapFails) {
    const Bytes data = deflate_bytes(std::string(1000, 'a'));
    EXPECT_TRUE(FlateDecoder(1001).decode(data));
    for (uint64_t cap : {uint64_t{1000}, uint64_t{999}, uint64_t{0}}) {
        auto out = FlateDecoder(cap).decode(data);
        ASSERT_FALSE(out) << cap;
        EXPECT_EQ(out.error().text(),
                  "FlateDecode output reached the 0 MB safety limit; stream may "
                  "be a flate bomb or an unusually large image");
    }
    EXPECT_FALSE(FlateDecoder(0).decode({})); // a cap of 0 refuses even empty output
    EXPECT_TRUE(check_decompress_limit(5, 6));
    EXPECT_FALSE(check_decompress_limit(6, 6));
}

// A stream of `blocks` independent copies of one flushed deflate block of 1 MiB of zeros: a
// few hundred kilobytes that inflate to `blocks` MiB.
Bytes zero_bomb(int blocks) {
    const Bytes zeros(1 << 20, 0);
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Bytes block(deflateBound(&s, static_cast<uLong>(zeros.size())) + 16);
    s.next_in = const_cast<Bytef*>(zeros.data());
    s.avail_in = static_cast<uInt>(zeros.size());
    s.next_out = block.data();
    s.avail_out = static_cast<uInt>(block.size());
    deflate(&s, Z_FULL_FLUSH);
    block.resize(s.total_out);
    deflateEnd(&s);
    Bytes out{0x78, 0xDA};
    for (int i = 0; i < blocks; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

TEST(FlateDecode, BombStopsAtTheCap) {
    const Bytes bomb = zero_bomb(300);
    ASSERT_LT(bomb.size(), 2u << 20);
    auto out = FlateDecoder(uint64_t{64} << 20).decode(bomb);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(),
              "Stream decoding error: FlateDecode output reached the 64 MB safety limit; stream "
              "may be a flate bomb or an unusually large image");
}

TEST(FlateDecode, InflateAttemptStopsAtTheCap) {
    const Bytes bomb = zero_bomb(4);
    InflateAttempt a = inflate_attempt(bomb, true, 3000000);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.output.size(), 3000000u);
    a = inflate_attempt(bomb, true, uint64_t{1} << 40);
    EXPECT_EQ(a.output.size(), 4u << 20);
}

TEST(FlateDecode, LongOutputIsHeldInRoomNearItsSize) {
    // Output past the scratch room grows to what the rest of the input is expected to make, not
    // by doubling: content comes out in room within an eighth beyond its size, a stream that
    // shrinks far worse at its start than at its end within a quarter, and one the other way
    // round (where the guess runs ahead) within a half; each whole, and cut at the cap.
    Bytes varied = binary_samples(2 << 20);
    Bytes zeros_first(3 << 20, 0);
    std::copy(varied.begin(), varied.end(), zeros_first.end() - varied.size());
    Bytes zeros_last(3 << 20, 0);
    std::copy(varied.begin(), varied.end(), zeros_last.begin());
    const struct {
        const char* name;
        Bytes plain;
        size_t most_eighths; // the most room, in eighths of the size
    } cases[] = {{"content", bytes_of(page_content(60000)), 9},
                 {"zeros last", zeros_last, 10},
                 {"zeros first", zeros_first, 12}};
    for (const auto& c : cases) {
        const Bytes packed = deflate_bytes(c.plain);
        InflateAttempt a = inflate_attempt(packed, true, kCap);
        EXPECT_TRUE(a.ok) << c.name;
        EXPECT_TRUE(a.output == c.plain) << c.name;
        EXPECT_LE(a.output.capacity(), a.output.size() / 8 * c.most_eighths) << c.name;
        const InflateAttempt capped = inflate_attempt(packed, true, c.plain.size() - 1);
        EXPECT_EQ(capped.output.size(), c.plain.size() - 1) << c.name;
    }
}

// Output that ends just before, at and just after the end of the first room the inflater
// writes into (512 KiB), with and without the zlib wrapper, whole and cut short of its last
// bytes: every byte comes out once, and the end of the room is not taken for the end of data.
TEST(FlateDecode, OutputEndingAtTheEdgeOfItsRoom) {
    constexpr size_t kRoom = 512u << 10;
    for (const size_t size : {kRoom - 1, kRoom, kRoom + 1, 2 * kRoom}) {
        Bytes plain = binary_samples(size);
        // Runs of one byte make most of it compress, so the cut below stays inside the data.
        for (size_t i = 0; i < size; i += 7) plain[i] = 'x';
        for (const bool wrapped : {true, false}) {
            SCOPED_TRACE(::testing::Message() << size << (wrapped ? " zlib" : " raw"));
            const Bytes packed = deflate_bytes(plain, wrapped);
            InflateAttempt a = inflate_attempt(packed, wrapped, kCap);
            EXPECT_TRUE(a.ok);
            EXPECT_TRUE(a.output == plain);
            const InflateAttempt capped = inflate_attempt(packed, wrapped, kRoom);
            EXPECT_EQ(capped.output.size(), std::min(size, kRoom));
            EXPECT_TRUE(std::equal(capped.output.begin(), capped.output.end(), plain.begin()));
            const Bytes cut(packed.begin(), packed.end() - 64);
            const InflateAttempt part = inflate_attempt(cut, wrapped, kCap);
            EXPECT_TRUE(part.ok);
            EXPECT_GT(part.output.size(), size / 2);
            EXPECT_LT(part.output.size(), size);
            EXPECT_TRUE(std::equal(part.output.begin(), part.output.end(), plain.begin()));
        }
    }
}

TEST(FlateDecode, PlausibilityTest) {
    struct Case {
        std::string bytes;
        bool plausible;
    };
    const Case cases[] = {
        {"\x01\x02"
         "BT",
         true},
        {"\x80\x81Td", true},
        {"\x80\x81\x82stream", true},
        {"\x90\x91\x92\x93"
         "endobj",
         true},
        {"%PDF-", true},
        {"\x90%PDF-1.7", true},
        {"abcd\x01", true}, // 4 of 5 printable: exactly 80 percent
        {"abc\x01\x02", false},
        {"a", true},
        {"\x01", false},
        {"\t\r\n", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looks_like_pdf_content(bytes_of(c.bytes)), c.plausible) << c.bytes;
}

} // namespace
} // namespace pdf_kiln::decoders
