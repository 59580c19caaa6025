/*
 * Turns predicted rows back into plain samples. apply_predictor picks the path by the Predictor
 * number. The TIFF path copies the data and restores each row in place, independently of the
 * others, while the PNG path reads a tag byte plus a row at a time and writes to a separate
 * buffer, top to bottom, because a row may build on the restored one above it. Both derive the row
 * size from the same three parameters and refuse data that is not a whole number of rows.
 */
#include "decoders/predictor.hpp"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace pdf_kiln::decoders {
namespace {

// The parameters are file-controlled and may be negative: they are used as unsigned 64-bit
// numbers whose products wrap, and every row access below is bounded by the data length.
uint64_t bits_per_row(const DecodeParams& p) {
    return static_cast<uint64_t>(p.Colors) * static_cast<uint64_t>(p.Columns) *
           static_cast<uint64_t>(p.BitsPerComponent);
}

uint64_t row_size(const DecodeParams& p) {
    const uint64_t bits = bits_per_row(p);
    // Rounds up without adding 7 first, which could wrap. Ten columns of one 1-bit component are
    // 10 bits, so 2 bytes.
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

PdfError length_error(uint64_t length, uint64_t row) {
    return PdfError::decode(
        fmt::format("Data length {} is not a multiple of row size {}", length, row));
}

// Packed samples of 1, 2 or 4 bits, most significant first.
unsigned get_sample(const uint8_t* row, uint64_t index, unsigned bpc) {
    // With bpc 2, index 5 starts at bit 10: byte 1, shift 8 - 2 - 2 = 4, so bits 5 and 4 of that
    // byte.
    const uint64_t bit = index * bpc;
    const unsigned shift = 8 - bpc - static_cast<unsigned>(bit % 8);
    return (row[bit / 8] >> shift) & ((1u << bpc) - 1);
}

// Leaves the other samples in the byte alone and cuts value to bpc bits, which gives the modulo
// the TIFF sum needs: with 4 bits, 9 + 10 = 19 is stored as 3.
void set_sample(uint8_t* row, uint64_t index, unsigned bpc, unsigned value) {
    const uint64_t bit = index * bpc;
    const unsigned shift = 8 - bpc - static_cast<unsigned>(bit % 8);
    const unsigned mask = ((1u << bpc) - 1) << shift;
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

// TIFF horizontal differencing undone in place on one row: each sample adds the sample `colors`
// positions before it, modulo its own width.
void restore_tiff_row(uint8_t* row, uint64_t size, const DecodeParams& p) {
    const uint64_t colors = static_cast<uint64_t>(p.Colors);
    switch (p.BitsPerComponent) {
    case 16: {
        const uint64_t samples = size / 2;
        // The first pixel has no left neighbour and stays as stored. Samples go in ascending order
        // because each sum needs its left sample already restored.
        for (uint64_t i = colors; i < samples; ++i) {
            const unsigned left = (row[2 * (i - colors)] << 8) | row[2 * (i - colors) + 1];
            const unsigned cur = (row[2 * i] << 8) | row[2 * i + 1];
            const unsigned v = (cur + left) & 0xFFFF;
            row[2 * i] = static_cast<uint8_t>(v >> 8);
            row[2 * i + 1] = static_cast<uint8_t>(v);
        }
        return;
    }
    case 1:
    case 2:
    case 4: {
        const unsigned bpc = static_cast<unsigned>(p.BitsPerComponent);
        // Counts real samples only, so padding at the end of the row is not touched: 10 one-bit
        // samples in 2 bytes leave the last 6 bits as they were.
        const uint64_t samples = std::min(bits_per_row(p), size * 8) / bpc;
        for (uint64_t i = colors; i < samples; ++i) {
            const unsigned v = get_sample(row, i, bpc) + get_sample(row, i - colors, bpc);
            set_sample(row, i, bpc, v);
        }
        return;
    }
    default: // 8-bit components, and byte-wise for depths TIFF does not define
        // With 3 colors, 10 20 30 5 5 5 becomes 10 20 30 15 25 35.
        for (uint64_t i = colors; i < size; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - colors]);
        return;
    }
}

Result<Bytes> apply_tiff(ByteView data, const DecodeParams& p) {
    const uint64_t row = row_size(p);
    // Handled first because the modulo below would divide by zero.
    if (row == 0) {
        if (data.empty()) return Bytes{};
        return fail(length_error(data.size(), 0));
    }
    if (data.size() % row != 0) return fail(length_error(data.size(), row));
    Bytes out(data.begin(), data.end());
    for (uint64_t start = 0; start < out.size(); start += row)
        restore_tiff_row(&out[start], row, p);
    return out;
}

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. Ties go to a,
// then b, an order the PNG format fixes. For 10, 20, 15 the estimate is 15 and c wins; for 10, 20,
// 10 it is 20 and b wins. The sums are done in int because the estimate can be negative or above
// 255.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// One PNG row restored into `cur` from its filtered bytes `in`; `prev` is the restored row
// above, or null for the first row (which is predicted from zeros).
bool restore_png_row(uint8_t tag, const uint8_t* in, uint8_t* cur, const uint8_t* prev,
                     uint64_t size, uint64_t bpp) {
    const uint64_t lead = std::min(bpp, size); // bytes without a left neighbour
    switch (tag) {
    case 0: std::memcpy(cur, in, size); return true;
    case 1:
        std::memcpy(cur, in, lead);
        for (uint64_t i = lead; i < size; ++i) cur[i] = static_cast<uint8_t>(in[i] + cur[i - bpp]);
        return true;
    case 2:
        if (!prev) {
            std::memcpy(cur, in, size);
        } else {
            for (uint64_t i = 0; i < size; ++i) cur[i] = static_cast<uint8_t>(in[i] + prev[i]);
        }
        return true;
    // Average of left and above, summed wider than a byte: 200 and 100 give 150, where a sum cut
    // to 8 bits would give 22. The first bpp bytes have no left neighbour, so half of the byte
    // above is added.
    case 3:
        for (uint64_t i = 0; i < lead; ++i)
            cur[i] = static_cast<uint8_t>(in[i] + ((prev ? prev[i] : 0) >> 1));
        for (uint64_t i = lead; i < size; ++i) {
            const unsigned up = prev ? prev[i] : 0;
            cur[i] = static_cast<uint8_t>(in[i] + ((cur[i - bpp] + up) >> 1));
        }
        return true;
    case 4:
        // With left and corner both 0, paeth returns the byte above.
        for (uint64_t i = 0; i < lead; ++i)
            cur[i] = static_cast<uint8_t>(in[i] + paeth(0, prev ? prev[i] : 0, 0));
        for (uint64_t i = lead; i < size; ++i) {
            const uint8_t up = prev ? prev[i] : 0;
            const uint8_t corner = prev ? prev[i - bpp] : 0;
            cur[i] = static_cast<uint8_t>(in[i] + paeth(cur[i - bpp], up, corner));
        }
        return true;
    default: return false;
    }
}

// The tag in front of each row chooses its filter; the Predictor number does not reach this
// choice.
Result<Bytes> apply_png(ByteView data, const DecodeParams& p) {
    if (data.empty()) return Bytes{};
    const uint64_t row = row_size(p); // at most 2^61, so the stride cannot wrap
    const uint64_t stride = row + 1;
    if (data.size() % stride != 0) return fail(length_error(data.size(), stride));
    const uint64_t pixel_bits =
        static_cast<uint64_t>(p.Colors) * static_cast<uint64_t>(p.BitsPerComponent);
    // Distance in bytes to the left neighbour. Three 8-bit components give 3; pixels smaller than
    // a byte give 1, so the filter works on the preceding byte.
    const uint64_t bpp = std::max<uint64_t>(1, pixel_bits / 8 + (pixel_bits % 8 != 0 ? 1 : 0));
    const uint64_t rows = data.size() / stride;
    // With no row bytes the stride is 1 and each input byte is a tag. The tags are still checked,
    // so a bad one fails here as it does below.
    if (row == 0) { // tag bytes only
        for (uint8_t tag : data)
            if (tag > 4)
                return fail(PdfError::decode(fmt::format("Invalid PNG predictor tag: {}", tag)));
        return Bytes{};
    }
    Bytes out(rows * row); // no larger than the input
    for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t* in = data.data() + r * stride;
        uint8_t* cur = out.data() + r * row;
        // The row above is read from the output, where it is already restored. One invalid tag
        // fails the whole decoding.
        if (!restore_png_row(in[0], in + 1, cur, r ? cur - row : nullptr, row, bpp))
            return fail(PdfError::decode(fmt::format("Invalid PNG predictor tag: {}", in[0])));
    }
    return out;
}

} // namespace

// Predictors 10 to 15 share one path. Any value not listed, 0 included, is an error.
Result<Bytes> apply_predictor(ByteView data, const DecodeParams& params) {
    switch (params.Predictor) {
    case 1: return Bytes(data.begin(), data.end());
    case 2: return apply_tiff(data, params);
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return apply_png(data, params);
    default:
        return fail(PdfError::decode(fmt::format("Unsupported predictor: {}", params.Predictor)));
    }
}

} // namespace pdf_kiln::decoders
