// Fuzzes the two-dimensional CCITT line decoder the way the image layer drives it: each decoded
// line is the reference of the next. The first two bytes give the width.
#include <cstddef>
#include <cstdint>

#include "decoders/ccitt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    if (size < 2) return 0;
    const uint16_t width = static_cast<uint16_t>(data[0] | (data[1] << 8));
    decoders::CcittBitReader reader{ByteView(data + 2, size - 2), 0};
    decoders::ChangingElements reference;
    for (int line = 0; line < 4096 && reader.bits_left() > 0; ++line) {
        decoders::ChangingElements coding;
        const uint64_t before = reader.bit_pos;
        const auto r = decoders::decode_2d_coding_line(reader, reference, width, coding);
        if (r == decoders::CodingLineResult::Invalid) break;
        if (reader.bit_pos == before) break; // nothing consumed: the caller would stop too
        reference = std::move(coding);
    }
    return 0;
}
