/*
 * Decodes a PDF string to UTF-8 by trying encodings from the most certain to the least. A
 * byte-order mark decides at once and is stripped; without one, the bytes must prove to be UTF-8,
 * or they are mapped one at a time. Malformed UTF-16 yields replacement characters instead of an
 * error.
 */
#include "text_string.hpp"

#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

// PDFDocEncoding bytes 0x80..0x9F; 0 marks the byte that is dropped.
constexpr char32_t kPdfDoc80[32] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, // 80-87
    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x0022, 0x0022, 0x2018, // 88-8F
    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, // 90-97
    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0,      // 98-9F
};

std::string decode_utf16(ByteView units, bool big_endian) {
    std::string out;
    out.reserve(units.size());
    const size_t count = units.size() / 2; // an odd last byte is ignored
    auto unit = [&](size_t i) -> char32_t {
        const uint8_t a = units[2 * i], b = units[2 * i + 1];
        return big_endian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    for (size_t i = 0; i < count; ++i) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < count) {
                const char32_t lo = unit(i + 1);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                    util::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // Only the lone high surrogate is replaced; the unit after it is still decoded by
            // itself in the next round.
            util::append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            util::append_utf8(out, 0xFFFD);
        } else {
            util::append_utf8(out, u);
        }
    }
    return out;
}

} // namespace

std::string decode_text_string(ByteView bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return decode_utf16(bytes.subspan(2), true);
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return decode_utf16(bytes.subspan(2), false);
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return util::utf8_lossy(bytes.subspan(3));

    bool high = false;
    for (uint8_t b : bytes) high = high || b >= 0x80;
    // The bytes C3 A9 pass here as one character, while a lone E9 is not valid UTF-8 and falls
    // through to the byte mapping. Pure ASCII skips this test because the loop below copies it
    // unchanged.
    if (high && util::is_valid_utf8(bytes)) return std::string(as_text(bytes));

    std::string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else if (b < 0xA0) {
            // Byte 0x80 becomes U+2022; the zero entry for 0x9F appends nothing.
            if (const char32_t cp = kPdfDoc80[b - 0x80]) util::append_utf8(out, cp);
        } else {
            util::append_utf8(out, b);
        }
    }
    return out;
}

} // namespace pdf_kiln
