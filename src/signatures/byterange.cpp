/*
 * Copies out the bytes a signature covers and writes the finished container over its reserved
 * place. Both directions check their ranges with one overflow-aware test before touching data, so
 * a refused write leaves the file as it was. Writing replaces exactly the placeholder's bytes,
 * which keeps the file's length and every other offset unchanged.
 */
#include "signatures/byterange.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace pdf_kiln::signatures {

namespace {

// A plain sum could wrap: offset 2^64-1 with length 2 gives 1 and would pass the size test. An end
// equal to `size` is accepted.
bool range_fits(uint64_t offset, uint64_t length, uint64_t size) {
    uint64_t end = 0;
    return !__builtin_add_overflow(offset, length, &end) && end <= size;
}

} // namespace

Result<Bytes> collect_signed_ranges(ByteView file, const ByteRange& range) {
    const uint64_t size = file.size();
    if (!range_fits(range[0], range[1], size))
        return fail(PdfError::invalid_pdf(fmt::format(
            "ByteRange first range exceeds file size: {} + {} > {}", range[0], range[1], size)));
    if (!range_fits(range[2], range[3], size))
        return fail(PdfError::invalid_pdf(fmt::format(
            "ByteRange second range exceeds file size: {} + {} > {}", range[2], range[3], size)));
    Bytes out;
    out.reserve(static_cast<size_t>(range[1] + range[3]));
    out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(range[0]),
               file.begin() + static_cast<ptrdiff_t>(range[0] + range[1]));
    out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(range[2]),
               file.begin() + static_cast<ptrdiff_t>(range[2] + range[3]));
    return out;
}

Status insert_signature_hex(const SigningConfig& config, Bytes& file, uint64_t offset,
                            ByteView container) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(container.size() * 2);
    for (const uint8_t b : container) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return write_contents_value(config.placeholder_len, file, offset, hex);
}

Status write_contents_value(uint64_t placeholder_len, Bytes& file, uint64_t offset,
                            std::string_view hex) {
    // The 2 is for the angle brackets. Ten digits in a placeholder of 16 need 12, so four zeros
    // are filled in before the closing bracket.
    const uint64_t needed = uint64_t{hex.size()} + 2;
    if (needed > placeholder_len)
        return fail(PdfError::invalid_pdf(fmt::format(
            "Signature ({} bytes) exceeds placeholder size ({} bytes)", needed, placeholder_len)));
    // The whole placeholder is tested, not just the digits, because the padding runs to its end.
    if (!range_fits(offset, placeholder_len, file.size()))
        return fail(PdfError::invalid_pdf("Signature insertion would exceed file bounds"));
    uint8_t* at = file.data() + offset;
    *at++ = '<';
    at = std::copy(hex.begin(), hex.end(), at);
    at = std::fill_n(at, placeholder_len - needed, uint8_t{'0'});
    *at = '>';
    return {};
}

} // namespace pdf_kiln::signatures
