/*
 * Both UTF-16 entry points feed one decoding loop through a small accessor that returns unit i, so
 * surrogates are treated alike for raw bytes and assembled units. The append functions add to what
 * the string already holds, and the decode functions wrap them with a fresh string.
 */
#include "cfb/text.hpp"

#include "util/utf8.hpp"

namespace office_kiln::cfb {

namespace {

void append_unit_run(std::string& out, size_t count, auto unit) {
    using pdf_kiln::util::append_utf8;
    for (size_t i = 0; i < count; ++i) {
        const char32_t u = unit(i);
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < count) {
                const char32_t lo = unit(i + 1);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
                    // increment skips the low half.
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // Only the high half is replaced; the next unit is decoded on its own, so D83D 0041
            // gives U+FFFD and then "A".
            append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
}

} // namespace

void append_utf16le_lossy(std::string& out, std::span<const uint8_t> bytes) {
    append_unit_run(out, bytes.size() / 2,
                    [&](size_t i) { return char32_t(bytes[2 * i] | bytes[2 * i + 1] << 8); });
}

void append_utf16_units_lossy(std::string& out, std::span<const char16_t> units) {
    append_unit_run(out, units.size(), [&](size_t i) { return char32_t(units[i]); });
}

std::string decode_utf16le_lossy(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    append_utf16le_lossy(out, bytes);
    return out;
}

void append_latin1(std::string& out, std::span<const uint8_t> bytes) {
    for (const uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // Two bytes cover everything up to U+00FF: 0xE9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | b >> 6));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
}

std::string decode_latin1(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_latin1(out, bytes);
    return out;
}

} // namespace office_kiln::cfb
