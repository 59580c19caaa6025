// Our own two-dimensional line decoder: the image layer needs line-by-line control (reference
// lines, EOL handling, damaged data) that whole-image fax libraries do not expose.
#include "decoders/ccitt.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "log.hpp"

namespace pdf_kiln::decoders {
namespace {

// The code is kept as text because its leading zeros and its length matter: "0011" and "00011" are
// different codes although both have the numeric value 3.
struct RunCode {
    std::string_view bits;
    uint16_t run;
};

// ITU-T T.4 table 2: terminating codes 0 to 63 and make-up codes 64 to 1728.
constexpr RunCode kWhiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},
    {"1011", 4},         {"1100", 5},         {"1110", 6},         {"1111", 7},
    {"10011", 8},        {"10100", 9},        {"00111", 10},       {"01000", 11},
    {"001000", 12},      {"000011", 13},      {"110100", 14},      {"110101", 15},
    {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},
    {"0101000", 24},     {"0101011", 25},     {"0010011", 26},     {"0100100", 27},
    {"0011000", 28},     {"00000010", 29},    {"00000011", 30},    {"00011010", 31},
    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},    {"00010100", 35},
    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},
    {"00101101", 44},    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},
    {"00001011", 48},    {"01010010", 49},    {"01010011", 50},    {"01010100", 51},
    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},    {"01011000", 55},
    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

// ITU-T T.4 table 3.
constexpr RunCode kBlackCodes[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// ITU-T T.4 table 4 (extended make-up codes), shared by both colours.
constexpr RunCode kExtendedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// The table has one entry for each of the 8,192 windows of this width. The width must also stay
// within the 16 bits that CcittBitReader::peek can deliver.
constexpr unsigned kLookupBits = 13; // the longest run code

// `length` is also the number of bits decode_run consumes, since the window usually holds bits of
// the next code as well.
struct LookupEntry {
    uint8_t length = 0; // 0: no code starts with these bits
    uint16_t run = 0;
};

// For every 13-bit window, the code it starts with.
struct RunLookup {
    std::array<LookupEntry, 1u << kLookupBits> entries{};

    // Writes a code into every window that begins with it, so that one array access decodes it
    // whatever bits follow. The black code "11" leaves 11 free bits and fills the 2,048 entries
    // from 6144 to 8191 with run 2. This relies on no code being the beginning of another, as a
    // later one would overwrite its entries, and on no code being longer than kLookupBits, as
    // free_bits would wrap.
    template <size_t N> void add(const RunCode (&codes)[N]) {
        for (const RunCode& c : codes) {
            uint32_t value = 0;
            for (char b : c.bits) value = (value << 1) | (b == '1' ? 1u : 0u);
            const unsigned free_bits = kLookupBits - static_cast<unsigned>(c.bits.size());
            for (uint32_t s = 0; s < (1u << free_bits); ++s)
                entries[(value << free_bits) | s] = {static_cast<uint8_t>(c.bits.size()), c.run};
        }
    }
};

// Each table is built on the first call and then only read. Initialisation of local statics is
// thread-safe in C++, so concurrent decoders can share them.
const RunLookup& lookup(bool black) {
    static const RunLookup white_table = [] {
        RunLookup t;
        t.add(kWhiteCodes);
        t.add(kExtendedCodes);
        return t;
    }();
    static const RunLookup black_table = [] {
        RunLookup t;
        t.add(kBlackCodes);
        t.add(kExtendedCodes);
        return t;
    }();
    return black ? black_table : white_table;
}

enum class Mode { V0, H, VL1, VR1, P, VL2, VR2, Ext, VL3, VR3, Eol };

// `bits` is right-aligned, so read_mode shifts its 12-bit window right by 12 - length before
// comparing.
struct ModeCode {
    uint16_t bits;
    uint8_t length;
    Mode mode;
};

// Tried in this order; a code counts only when all its bits are present.
constexpr ModeCode kModes[] = {
    {0b1, 1, Mode::V0},
    {0b001, 3, Mode::H},
    {0b010, 3, Mode::VL1},
    {0b011, 3, Mode::VR1},
    {0b0001, 4, Mode::P},
    {0b000010, 6, Mode::VL2},
    {0b000011, 6, Mode::VR2},
    {0b0000001, 7, Mode::Ext},
    {0b0000010, 7, Mode::VL3},
    {0b0000011, 7, Mode::VR3},
    {0b000000000001, 12, Mode::Eol},
};

// Consumes the code it finds, and nothing when none matches. No code in kModes is the beginning of
// another, so at most one can match.
std::optional<Mode> read_mode(CcittBitReader& r) {
    const uint64_t left = r.bits_left();
    const uint32_t window = r.peek(12);
    for (const ModeCode& m : kModes) {
        // peek fills missing bits with zeros, which could complete a code that is not there: a
        // final "01" would read as 010, VL1.
        if (m.length > left) continue;
        if ((window >> (12 - m.length)) == m.bits) {
            r.skip(m.length);
            return m.mode;
        }
    }
    return std::nullopt;
}

// The default covers V0. The other modes without an offset never get here, because
// decode_2d_coding_line handles them in cases of their own.
int vertical_offset(Mode m) {
    switch (m) {
    case Mode::VL3: return -3;
    case Mode::VL2: return -2;
    case Mode::VL1: return -1;
    case Mode::VR1: return 1;
    case Mode::VR2: return 2;
    case Mode::VR3: return 3;
    default: return 0;
    }
}

} // namespace

Result<Bytes> CcittFaxDecoder::decode(ByteView input) const {
    log::debug("pdf_kiln::decoders::ccitt", "CCITTFaxDecode: Pass-through {} bytes", input.size());
    return Bytes(input.begin(), input.end());
}

// Three bytes suffice for 16 bits at any position, since at most 7 bits come before them in the
// first byte. For bit_pos 13 and n 13 the window starts at byte 1, offset is 5, and a shift by 6
// drops the bits after the wanted ones.
uint32_t CcittBitReader::peek(unsigned n) const {
    const uint64_t byte = bit_pos >> 3;
    const unsigned offset = static_cast<unsigned>(bit_pos & 7);
    uint32_t window = 0; // 24 bits from the byte holding bit_pos
    for (uint64_t k = 0; k < 3; ++k)
        window = (window << 8) | (byte + k < data.size() ? data[byte + k] : 0u);
    return (window >> (24 - offset - n)) & ((1u << n) - 1);
}

// A white run of 200 is coded as 010111 (192) followed by 10011 (8). A run that is a multiple of
// 64 still ends with the code for 0, since only a run below 64 ends the loop. On failure, make-up
// codes already read stay consumed.
std::optional<uint32_t> decode_run(CcittBitReader& reader, bool black) {
    const RunLookup& table = lookup(black);
    uint32_t total = 0;
    for (;;) {
        const LookupEntry e = table.entries[reader.peek(kLookupBits)];
        // Length 0 also covers an EOL, as no run code begins with eleven zeros. The second test
        // rejects a code that matched only thanks to the zeros peek adds after the end of the
        // data.
        if (e.length == 0 || e.length > reader.bits_left()) return std::nullopt;
        reader.skip(e.length);
        total += e.run;
        // Checked after every code, so a long chain of make-up codes cannot wrap `total`.
        if (total > 65535) return std::nullopt;
        if (e.run < 64) return total;
    }
}

// With width 10 and reference {3, 6}, the bits 1 011 1 decode as V0, VR1, V0: the first change is
// at 3, the second at 6 + 1 = 7, and the third finds no b1 left, takes the width 10 and completes
// the line. `coding` gains {3, 7}; the line end itself is not stored. Elements added before an
// EndOfLine or Invalid result stay in `coding`.
CodingLineResult decode_2d_coding_line(CcittBitReader& reader, const ChangingElements& reference,
                                       uint16_t width, ChangingElements& coding) {
    const int64_t w = width;
    // Starting at -1 rather than 0 lets a reference element at 0, a line that begins black, count
    // as lying right of a0. The signed 64-bit type also keeps offsets and run sums from wrapping.
    int64_t a0 = -1; // before the first pixel
    bool black = false;
    size_t ri = 0; // where the search for b1 starts

    // b1: the first reference element right of a0 that starts a run of the other colour.
    auto find_b1 = [&] {
        // A change to black has an even index and a change to white an odd one, so while the
        // current colour is white b1 must have an even index.
        const size_t parity = black ? 1 : 0;
        while (ri < reference.size() &&
               (static_cast<int64_t>(reference[ri]) <= a0 || (ri & 1) != parity))
            ++ri;
    };

    // Each round consumes at least one bit or returns, so the loop ends on any input.
    for (;;) {
        const std::optional<Mode> mode = read_mode(reader);
        if (!mode) return CodingLineResult::Invalid;
        switch (*mode) {
        case Mode::Eol: return CodingLineResult::EndOfLine;
        case Mode::Ext: return CodingLineResult::Invalid;
        case Mode::P: {
            find_b1();
            if (ri >= reference.size()) return CodingLineResult::Invalid;
            // Moves a0 to b2, the change after b1, without storing an element or switching colour,
            // because the current run continues below the reference run that was passed.
            if (ri + 1 < reference.size()) a0 = reference[ri + 1];
            break;
        }
        case Mode::H: {
            const auto run1 = decode_run(reader, black);
            if (!run1) return CodingLineResult::Invalid;
            const auto run2 = decode_run(reader, !black);
            if (!run2) return CodingLineResult::Invalid;
            // The first run of a line counts from pixel 0, not from -1. White 4 and black 3 at the
            // line start store 4 and 7; a white run of 0 stores 0, which makes the line begin
            // black. Two runs leave the colour as it was, so `black` is not switched.
            const int64_t a1 = std::max<int64_t>(a0, 0) + *run1;
            const int64_t a2 = a1 + *run2;
            if (a1 < w) coding.push_back(static_cast<uint16_t>(a1));
            if (a2 >= w) return CodingLineResult::Complete;
            coding.push_back(static_cast<uint16_t>(a2));
            a0 = a2;
            break;
        }
        default: { // vertical modes
            find_b1();
            const int offset = vertical_offset(*mode);
            const int64_t b1 = ri < reference.size() ? static_cast<int64_t>(reference[ri]) : w;
            const int64_t a1 = b1 + offset;
            if (a1 > w || a1 < 0) return CodingLineResult::Complete;
            if (a1 < w) coding.push_back(static_cast<uint16_t>(a1));
            a0 = a1;
            black = !black;
            // A shift to the left can put a1 before reference elements that the search has already
            // passed. With reference {2, 7, 8, 12}, VL2 on b1 = 8 gives a1 = 6, and the next b1 is
            // 7 at index 1. Without stepping back, the search would go on from index 2 and take
            // 12.
            if (offset < 0)
                while (ri > 0 && static_cast<int64_t>(reference[ri - 1]) > a1) --ri;
            break;
        }
        }
        if (a0 >= w) return CodingLineResult::Complete;
    }
}

} // namespace pdf_kiln::decoders
