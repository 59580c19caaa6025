#include "decoders/ccitt.hpp"

#include <gtest/gtest.h>

#include "decoders/decoder_test_util.hpp"
#include "log.hpp"

namespace pdf_kiln::decoders {
namespace {

using kiln_test::read_fixture;

// Packs a string of '0' and '1' MSB first; other characters are ignored.
Bytes bits(std::string_view s) {
    Bytes out;
    int n = 0;
    for (char c : s) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

// A Group 4 image decoded line by line, each line the reference of the next, rendered as
// 1-bit rows with 1 for black.
Bytes decode_g4(ByteView data, uint16_t width, int rows) {
    const size_t stride = (width + 7u) / 8u;
    Bytes image(stride * static_cast<size_t>(rows), 0);
    CcittBitReader reader{data, 0};
    ChangingElements reference;
    for (int y = 0; y < rows; ++y) {
        ChangingElements coding;
        const CodingLineResult r = decode_2d_coding_line(reader, reference, width, coding);
        EXPECT_EQ(r, CodingLineResult::Complete) << "row " << y;
        if (r != CodingLineResult::Complete) break;
        for (size_t i = 0; i < coding.size(); i += 2) {
            const size_t end = i + 1 < coding.size() ? coding[i + 1] : width;
            for (size_t x = coding[i]; x < end; ++x)
                image[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        reference = std::move(coding);
    }
    return image;
}

// Group 4 data written by Ghostscript's CCITTFaxEncode: shapes and noise, long runs that need
// the make-up and extended make-up codes, and random runs of every size.
TEST(CcittCodingLine, GhostscriptGroup4Images) {
    struct Case {
        const char* name;
        uint16_t width;
        int rows;
    };
    for (const Case& c : {Case{"fax_64x40", 64, 40}, Case{"fax_3000x12", 3000, 12},
                          Case{"fax_2600x48", 2600, 48}}) {
        const Bytes coded = read_fixture(std::string(c.name) + ".g4");
        const Bytes expected = read_fixture(std::string(c.name) + ".raw");
        ASSERT_FALSE(coded.empty()) << c.name;
        EXPECT_EQ(decode_g4(coded, c.width, c.rows), expected) << c.name;
    }
}

TEST(CcittCodingLine, WhiteLines) {
    ChangingElements coding;
    // Horizontal mode: white run of 64 (make-up 64, terminating 0), black run of 0.
    Bytes data = bits("001 11011 00110101 0000110111");
    CcittBitReader r{data, 0};
    EXPECT_EQ(decode_2d_coding_line(r, {}, 64, coding), CodingLineResult::Complete);
    EXPECT_TRUE(coding.empty());
    EXPECT_EQ(r.bit_pos, 3u + 5 + 8 + 10);

    // A single V0 against an all-white reference: b1 counts as the width.
    data = bits("1");
    r = {data, 0};
    EXPECT_EQ(decode_2d_coding_line(r, {}, 1728, coding), CodingLineResult::Complete);
    EXPECT_TRUE(coding.empty());
    EXPECT_EQ(r.bit_pos, 1u);
}

TEST(CcittCodingLine, ModeSequences) {
    using R = CodingLineResult;
    struct Case {
        const char* what;
        ChangingElements reference;
        uint16_t width;
        const char* code;
        ChangingElements expected;
        CodingLineResult result;
    };
    const Case cases[] = {
        {"vertical copies", {10, 20, 30, 40}, 50, "1 1 1 1 1 1", {10, 20, 30, 40}, R::Complete},
        {"vertical offsets",
         {10, 20, 30, 40},
         50,
         "011 000011 0000010 010 1",
         {11, 22, 27, 39},
         R::Complete},
        {"pass", {10, 20, 30, 40}, 50, "0001 1 1 1", {30, 40}, R::Complete},
        {"pass without b2 keeps a0", {10}, 50, "0001 1 1", {10}, R::Complete},
        {"pass without b1", {}, 50, "0001", {}, R::Invalid},
        // After the left offset the search for b1 goes back to 8, which the search for a white
        // b1 had passed over.
        {"left offset searches back",
         {5, 8, 9, 20},
         30,
         "001 1110 0000110111 000010 1 1 1 1",
         {6, 6, 7, 8, 9, 20},
         R::Complete},
        {"horizontal past the width", {}, 10, "001 001000 0000110111", {}, R::Complete},
        {"vertical past the width", {}, 10, "011", {}, R::Complete},
        {"end of line", {}, 10, "000000000001", {}, R::EndOfLine},
        {"extension code", {}, 10, "0000001", {}, R::Invalid},
        {"data ends inside a code", {}, 10, "0000 0000 0010 0000", {}, R::Invalid},
        {"no run code matches", {}, 10, "001 0000000000000", {}, R::Invalid},
        {"data ends before the line does", {10, 20}, 50, "1", {10}, R::Invalid},
    };
    for (const Case& c : cases) {
        const Bytes data = bits(c.code);
        CcittBitReader r{data, 0};
        ChangingElements coding;
        EXPECT_EQ(decode_2d_coding_line(r, c.reference, c.width, coding), c.result) << c.what;
        EXPECT_EQ(coding, c.expected) << c.what;
    }
}

TEST(CcittCodingLine, RunCodes) {
    struct Case {
        const char* code;
        bool black;
        std::optional<uint32_t> run;
    };
    std::string too_long;
    for (int i = 0; i < 26; ++i) too_long += "000000011111"; // 26 x 2560
    too_long += "00110101";
    const Case cases[] = {
        {"00110101", false, 0},
        {"0000110111", true, 0},
        {"010011011 00110100", false, 1728 + 63},
        {"0000001100101 000001100111", true, 1728 + 63},
        {"000000011111 000000011111 0111", false, 5122},
        {"00000001000 10", true, 1795},
        {too_long.c_str(), false, std::nullopt},
        {"11011", false, std::nullopt}, // a make-up code needs its terminating code
    };
    for (const Case& c : cases) {
        const Bytes data = bits(c.code);
        CcittBitReader r{data, 0};
        EXPECT_EQ(decode_run(r, c.black), c.run) << c.code;
    }
}

TEST(CcittFaxFilter, PassesTheDataThrough) {
    const Bytes coded = read_fixture("fax_64x40.g4");
    log::Capture cap;
    EXPECT_EQ(CcittFaxDecoder().decode(coded).value(), coded);
    EXPECT_EQ(cap.count(log::Level::Debug,
                        fmt::format("CCITTFaxDecode: Pass-through {} bytes", coded.size())),
              1u);
}

} // namespace
} // namespace pdf_kiln::decoders
