// CCITTFaxDecode: the filter passes the coded data through to the image layer, which knows the
// image's /K, /Columns and /BlackIs1; this module also gives that layer the decoder of one
// two-dimensionally coded line (ITU-T T.4 section 4.2, T.6).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "decoders/filter_chain.hpp"

namespace pdf_kiln::decoders {

class CcittFaxDecoder final : public StreamDecoder {
public:
    Result<Bytes> decode(ByteView input) const override;
    std::string_view name() const override { return "CCITTFaxDecode"; }
};

// Coded fax data read most significant bit first from `bit_pos` on.
struct CcittBitReader {
    ByteView data;
    uint64_t bit_pos = 0;

    uint64_t bits_left() const {
        const uint64_t total = static_cast<uint64_t>(data.size()) * 8;
        return bit_pos < total ? total - bit_pos : 0;
    }
    // The next `n` bits (at most 16) without consuming them; missing bits read as 0.
    uint32_t peek(unsigned n) const;
    void skip(unsigned n) { bit_pos += n; }
};

enum class CodingLineResult : uint8_t {
    Complete = 0,  // the line reached its width
    EndOfLine = 1, // an EOL code was met
    Invalid = 2,   // invalid bits, or the data ran out
};

// Positions at which a line changes colour, increasing; even indices start black runs.
using ChangingElements = std::vector<uint16_t>;

// Decodes one two-dimensionally coded line against `reference` (the previous line's changing
// elements, empty for an all-white line), appending its changing elements to `coding`.
// `width` is the number of pixels per line. Advances `reader` past the codes it used.
CodingLineResult decode_2d_coding_line(CcittBitReader& reader, const ChangingElements& reference,
                                       uint16_t width, ChangingElements& coding);

// A white or black run: the sum of make-up codes up to and including a terminating code, or
// nothing when the bits match no code or the run passes 65,535 pixels.
std::optional<uint32_t> decode_run(CcittBitReader& reader, bool black);

} // namespace pdf_kiln::decoders
