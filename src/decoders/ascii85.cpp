/*
 * Turns ASCII85, hexadecimal and run-length coded data back into bytes, with one decoder class for
 * each coding. Every decode walks its input once from front to back and grows a local buffer, so
 * nothing carries over between calls but the fixed cap_. Before each write the decoders ask
 * would_reach, which keeps the output strictly smaller than cap_. A write that would reach the
 * cap, like malformed input, ends the call with an error and drops the bytes decoded so far.
 */
#include "decoders/ascii85.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace pdf_kiln::decoders {
namespace {

bool is_skipped_space(uint8_t c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The byte as the character of that code point, for messages.
std::string as_char(uint8_t c) {
    std::string s;
    util::append_utf8(s, c);
    return s;
}

// Output must stay below the cap: growing to `extra` more bytes fails once it would reach it.
bool would_reach(size_t size, uint64_t extra, uint64_t cap) {
    // A sum that wraps counts as reaching the cap. With a cap of 10, 6 bytes plus 3 pass and 6
    // plus 4 fail.
    uint64_t total;
    return __builtin_add_overflow(static_cast<uint64_t>(size), extra, &total) || total >= cap;
}

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// Reads five characters as base-85 digits, most significant first, and writes their value as four
// big-endian bytes: "87cUR" gives 1214606444, or 0x48656C6C, the text "Hell".
Result<Bytes> Ascii85Decoder::decode(ByteView input) const {
    Bytes out;
    // Only a size hint: each 'z' yields four bytes from one character, so the buffer may still
    // have to grow.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(input.size() / 5 * 4 + 4, cap_)));
    uint64_t acc = 0;
    int count = 0;
    auto append = [&](uint32_t v, int n) -> Status {
        if (would_reach(out.size(), static_cast<uint64_t>(n), cap_))
            return fail(output_limit_error("ASCII85Decode", cap_));
        for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
        return {};
    };
    for (uint8_t c : input) {
        if (c == '~') break;
        if (c == 'z') {
            if (count != 0)
                return fail(PdfError::decode(
                    "ASCII85Decode: 'z' must not appear in the middle of a group"));
            if (auto st = append(0, 4); !st) return fail(st.error());
        } else if (c >= '!' && c <= 'u') {
            // acc is at most UINT32_MAX before this step, so the product fits in 64 bits and the
            // check below sees the true value.
            acc = acc * 85 + static_cast<uint64_t>(c - '!');
            if (acc > UINT32_MAX)
                return fail(PdfError::decode("ASCII85Decode: overflow in decoding"));
            if (++count == 5) {
                if (auto st = append(static_cast<uint32_t>(acc), 4); !st) return fail(st.error());
                acc = 0;
                count = 0;
            }
        } else if (!is_skipped_space(c)) {
            return fail(
                PdfError::decode(fmt::format("ASCII85Decode: invalid character '{}'", as_char(c))));
        }
    }
    if (count == 1)
        return fail(
            PdfError::decode("ASCII85Decode: incomplete group (need at least 2 characters)"));
    // A partial group of n characters gives n - 1 bytes. Padding with the highest digit keeps
    // those leading bytes from coming out too low: "5l" padded with 84s gives 0x41 as its top
    // byte, while padding with zeros would give 0x40.
    if (count > 1) {
        for (int i = count; i < 5; ++i) acc = acc * 85 + 84; // pad with 'u'
        if (acc > UINT32_MAX) return fail(PdfError::decode("ASCII85Decode: overflow in padding"));
        if (auto st = append(static_cast<uint32_t>(acc), count - 1); !st) return fail(st.error());
    }
    if (out.size() >= cap_) return fail(output_limit_error("ASCII85Decode", cap_)); // a cap of 0
    return out;
}

Result<Bytes> AsciiHexDecoder::decode(ByteView input) const {
    Bytes out;
    out.reserve(static_cast<size_t>(std::min<uint64_t>(input.size() / 2 + 1, cap_)));
    size_t i = 0;
    auto next_digit = [&]() -> std::optional<uint8_t> {
        while (i < input.size() && (is_skipped_space(input[i]) || input[i] == '>')) ++i;
        if (i == input.size()) return std::nullopt;
        return input[i++];
    };
    for (;;) {
        auto hi = next_digit();
        if (!hi) break;
        const int h = hex_value(*hi);
        if (h < 0)
            return fail(PdfError::decode(
                fmt::format("ASCIIHexDecode: invalid hex digit '{}'", as_char(*hi))));
        int l = 0; // an odd digit count ends with a half byte padded by zero
        if (auto lo = next_digit()) {
            l = hex_value(*lo);
            if (l < 0)
                return fail(PdfError::decode(
                    fmt::format("ASCIIHexDecode: invalid hex digit '{}'", as_char(*lo))));
        }
        if (would_reach(out.size(), 1, cap_))
            return fail(output_limit_error("ASCIIHexDecode", cap_));
        out.push_back(static_cast<uint8_t>(h * 16 + l));
    }
    if (out.size() >= cap_) return fail(output_limit_error("ASCIIHexDecode", cap_)); // a cap of 0
    return out;
}

Result<Bytes> RunLengthDecoder::decode(ByteView input) const {
    Bytes out;
    size_t i = 0;
    // A length byte below 128 copies the next len + 1 bytes, one above 128 repeats the next byte
    // 257 - len times, and 128 ends the data. So 02 61 62 63 FE 78 gives "abcxxx". Input that ends
    // without a 128 is accepted.
    while (i < input.size()) {
        const uint8_t len = input[i++];
        if (len == 128) break;
        if (len < 128) {
            const size_t need = size_t{len} + 1;
            const size_t have = input.size() - i;
            // Must come before the insert, whose end iterator would otherwise lie past the input.
            if (have < need)
                return fail(PdfError::decode(fmt::format(
                    "RunLengthDecode: not enough data for literal run (need {}, have {})", need,
                    have)));
            if (would_reach(out.size(), need, cap_))
                return fail(output_limit_error("RunLengthDecode", cap_));
            out.insert(out.end(), input.begin() + static_cast<ptrdiff_t>(i),
                       input.begin() + static_cast<ptrdiff_t>(i + need));
            i += need;
        } else {
            if (i == input.size())
                return fail(PdfError::decode("RunLengthDecode: missing byte for run"));
            const size_t copies = 257 - size_t{len};
            if (would_reach(out.size(), copies, cap_))
                return fail(output_limit_error("RunLengthDecode", cap_));
            out.insert(out.end(), copies, input[i++]);
        }
    }
    if (out.size() >= cap_) return fail(output_limit_error("RunLengthDecode", cap_)); // a cap of 0
    return out;
}

} // namespace pdf_kiln::decoders
