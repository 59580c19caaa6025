/*
 * Tests the ASCII85, ASCIIHex and run-length decoders through their common StreamDecoder
 * interface. Each is built with a cap on its output, and decode returns either the bytes or an
 * error whose exact text is checked. Small tables cover the syntax and its edges, stored files
 * cover longer data, and the last test drives all three into the cap.
 */
#include "decoders/ascii85.hpp"

#include <gtest/gtest.h>

#include "decoders/decoder_test_util.hpp"

namespace pdf_kiln::decoders {
namespace {

using kiln_test::bytes_of;
using kiln_test::read_fixture;

// 256 MiB, far above what the tables produce, so the cap plays no part in them.
constexpr uint64_t kCap = uint64_t{256} << 20;

struct Case {
    std::string input;
    std::optional<std::string> output; // nullopt: fails with `message`
    // Left empty in rows that succeed, where it is not read.
    std::string message = {};
};

// An ASSERT here leaves only this function, which ends the table at the first wrong outcome; a
// wrong text or value is noted and the loop goes on.
void run_cases(const StreamDecoder& d, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto out = d.decode(bytes_of(c.input));
        if (c.output) {
            ASSERT_TRUE(out) << c.input << ": " << out.error().message();
            EXPECT_EQ(*out, bytes_of(*c.output)) << c.input;
        } else {
            ASSERT_FALSE(out) << c.input;
            EXPECT_EQ(out.error().kind(), PdfErrorKind::Decode);
            EXPECT_EQ(out.error().text(), c.message) << c.input;
        }
    }
}

TEST(Ascii85Decode, Cases) {
    using namespace std::string_literals;
    // Five characters carry four bytes and a short last group of n carries n - 1, so "87cUR" gives
    // "Hell" and "DZ" the "o". A lone character carries nothing and is an error; "<~" fails that
    // way, as '<' is a digit and '~' ends the data. "s8W-!" is 2^32 - 1, so one digit higher
    // overflows. The s suffix keeps zero bytes that a plain literal would cut short.
    run_cases(
        Ascii85Decoder(kCap),
        {
            {"87cURDZ~>", "Hello"},
            {"87cUR DZ\r\n\t\f~>", "Hello"},
            {"87cURDZ", "Hello"}, // no end marker: decoded to the end
            {"z~>", "\0\0\0\0"s},
            {"zz", std::string(8, '\0')},
            {"s8W-!~>", "\xff\xff\xff\xff"},
            {"!!~>", "\0"s},
            {"~>anything at all", ""},
            {"", ""},
            {"s8W-\"", std::nullopt, "ASCII85Decode: overflow in decoding"},
            {"uuuu~>", std::nullopt, "ASCII85Decode: overflow in padding"},
            {"8~>", std::nullopt, "ASCII85Decode: incomplete group (need at least 2 characters)"},
            {"<~87cURDZ~>", std::nullopt,
             "ASCII85Decode: incomplete group (need at least 2 characters)"},
            {"87z~>", std::nullopt, "ASCII85Decode: 'z' must not appear in the middle of a group"},
            {"87\0cU"s, std::nullopt, "ASCII85Decode: invalid character '\0'"s},
            {"87{", std::nullopt, "ASCII85Decode: invalid character '{'"},
            {"87\x80", std::nullopt, "ASCII85Decode: invalid character '\u0080'"},
        });
}

TEST(AsciiHexDecode, Cases) {
    // A digit left over at the end is the high half of a byte, so "7" gives 0x70. The bad byte
    // 0xE9 is reported as the character U+00E9, which keeps the message valid UTF-8.
    run_cases(AsciiHexDecoder(kCap),
              {
                  {"48 65 6C 6C 6F>", "Hello"},
                  {"48656c6c6f", "Hello"},
                  {"4>1", "\x41"},
                  {"7", "\x70"},
                  {"7>", "\x70"},
                  {"> \n", ""},
                  {"", ""},
                  {"4G", std::nullopt, "ASCIIHexDecode: invalid hex digit 'G'"},
                  {"x4", std::nullopt, "ASCIIHexDecode: invalid hex digit 'x'"},
                  {"4\xe9", std::nullopt, "ASCIIHexDecode: invalid hex digit '\u00e9'"},
              });
}

TEST(RunLengthDecode, Cases) {
    using namespace std::string_literals;
    // A length byte n up to 127 copies the next n + 1 bytes, one above 128 repeats the next byte
    // 257 - n times, and 128 ends the data. So 0xFE gives three copies, 0x81 gives 128, and 0x05
    // needs six bytes.
    run_cases(RunLengthDecoder(kCap),
              {
                  {"\xfe\x41\x80", "AAA"},
                  {"\x02\x41\x42\x43\x80", "ABC"},
                  {"\x02\x41\x42\x43", "ABC"},
                  {"\x81\x5a", std::string(128, 'Z')},
                  {"\x80\x05\x41", ""},
                  {"", ""},
                  {"\x05\x41", std::nullopt,
                   "RunLengthDecode: not enough data for literal run (need 6, have 1)"},
                  {"\x00\x41\xff"s, std::nullopt, "RunLengthDecode: missing byte for run"},
              });
}

TEST(TextFilters, GhostscriptEncodedData) {
    // The ASCII85 and hex files hold the same text, so one expected result serves both.
    const Bytes text = read_fixture("text.txt");
    EXPECT_EQ(Ascii85Decoder(kCap).decode(read_fixture("text.a85")).value(), text);
    EXPECT_EQ(AsciiHexDecoder(kCap).decode(read_fixture("text.ahx")).value(), text);
    EXPECT_EQ(RunLengthDecoder(kCap).decode(read_fixture("mixed.rl")).value(),
              read_fixture("mixed.raw"));
}

TEST(TextFilters, OutputIsBoundedByTheCap) {
    // Every input passes 1 MiB when decoded: 300 Ki 'z' give 1200 KiB, 32 Ki runs of 128 give 4
    // MiB, and 3 Mi hex digits give 1.5 MiB.
    const uint64_t cap = 1 << 20;
    // Input expanding fourfold and sixtyfourfold, and hex text of 3 MiB.
    const Bytes zs(300 * 1024, 'z');
    Bytes runs;
    for (int i = 0; i < 32 * 1024; ++i) runs.insert(runs.end(), {0x81, 0x00});
    const Bytes hex(3 << 20, '0');

    // Holds references only, so the decoders and inputs are named locals that outlive the loop.
    struct Case {
        const StreamDecoder& decoder;
        const Bytes& input;
    };
    const Ascii85Decoder a85(cap);
    const RunLengthDecoder rl(cap);
    const AsciiHexDecoder ahx(cap);
    for (const Case& c : {Case{a85, zs}, Case{rl, runs}, Case{ahx, hex}}) {
        auto out = c.decoder.decode(c.input);
        ASSERT_FALSE(out) << c.decoder.name();
        EXPECT_EQ(out.error().text(),
                  fmt::format("{} output reached the 1 MB safety limit; stream may be a "
                              "decompression bomb or an unusually large image",
                              c.decoder.name()));
    }
    // Just below the cap is fine.
    EXPECT_EQ(Ascii85Decoder(9).decode(bytes_of("zz")).value().size(), 8u);
    // "zz" decodes to 8 bytes, which fits a cap of 9 but not one of 8: output that reaches the cap
    // is already refused.
    EXPECT_FALSE(Ascii85Decoder(8).decode(bytes_of("zz")));
}

} // namespace
} // namespace pdf_kiln::decoders
