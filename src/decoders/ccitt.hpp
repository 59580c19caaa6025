// CCITTFaxDecode: the filter passes the coded data through to the image layer, which knows the
// image's /K, /Columns and /BlackIs1; this module also gives that layer the decoder of one
// two-dimensionally coded line (ITU-T T.4 section 4.2, T.6) and the decoding of whole CCITT
// images into packed rows.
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

// The /DecodeParms of a CCITT image.
struct CcittParams {
    std::optional<uint32_t> rows;
    int64_t k = -1;
    uint32_t columns = 0;
    bool black_is_1 = false;
    bool end_of_line = false;
    bool encoded_byte_align = false;
    bool end_of_block = true;

    bool operator==(const CcittParams&) const = default;
};

// Decodes a CCITT image into packed rows of (columns + 7) / 8 bytes, 1 = black before /BlackIs1
// is applied. Streams that no decoder reads give a white image and a warning. Fails only
// without a column count, or when the image (its /Rows, or the rows decoded) would pass
// `max_bytes`.
Result<Bytes> decode_ccitt_image(ByteView data, const CcittParams& params, uint64_t max_bytes);

// The lenient second decoder: Group 4 lines (k = -1), or one-dimensional Group 3 lines that
// resynchronise at the next EOL after a damaged line. Gives the packed lines it read (possibly
// none); fails only when a Group 4 stream is unreadable from its first line.
Result<Bytes> decode_ccitt_fallback(ByteView data, uint16_t columns, std::optional<uint16_t> rows,
                                    int64_t k, uint64_t max_bytes);

// One line's changing elements as packed bits, first column in bit 7 of the first byte.
Bytes pack_changing_elements(const ChangingElements& elements, uint16_t width);

// Packed rows (1 = black) as width × height grey bytes, black 0 and white 255; missing input
// reads as white. Rows are (width + 7) / 8 bytes apart.
Bytes expand_bilevel_to_gray(ByteView packed, uint32_t width, uint32_t height);

} // namespace pdf_kiln::decoders
