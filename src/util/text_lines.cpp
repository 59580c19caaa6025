#include "util/text_lines.hpp"
#include "util/utf8.hpp"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pdf_kiln::util {

namespace {

// The position of the first CR or LF at or after `i`, or `n`: sixteen bytes at a time where the
// processor allows, since lines (a cross-reference table's, say) are mostly longer than that.
size_t next_line_end(const char* s, size_t i, size_t n) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (mask) return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
    return i;
}

// Decodes the code point at text[i] (text is valid UTF-8 or holds stray bytes, which count as
// one byte each) and its length.
char32_t decode_at(std::string_view text, size_t i, size_t& len) {
    const auto b0 = static_cast<uint8_t>(text[i]);
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    size_t n = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        len = 1;
        return 0xFFFD;
    }
    if (i + n > text.size()) {
        len = 1;
        return 0xFFFD;
    }
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<uint8_t>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    len = n;
    return cp;
}

// Length of the white-space code point ending just before `end`, or 0.
size_t whitespace_before(std::string_view text, size_t end) {
    // A code point is at most 4 bytes; try each possible start.
    for (size_t n = 1; n <= 4 && n <= end; ++n) {
        const size_t start = end - n;
        const auto b = static_cast<uint8_t>(text[start]);
        if ((b & 0xC0) == 0x80) continue; // continuation byte: not a start
        size_t len = 0;
        const char32_t cp = decode_at(text, start, len);
        return (len == n && is_unicode_whitespace(cp)) ? n : 0;
    }
    return 0;
}

} // namespace

bool is_unicode_whitespace(char32_t cp) {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_start_unicode(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t len = 0;
        const char32_t cp = decode_at(text, i, len);
        if (!is_unicode_whitespace(cp)) break;
        i += len;
    }
    return text.substr(i);
}

std::string_view trim_unicode(std::string_view text) {
    // Most texts start and end with a printable ASCII character: then there is nothing to trim,
    // since an ASCII byte is a code point of its own and only six of them are white space.
    const auto plain_ascii = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D);
    };
    if (text.empty() || (plain_ascii(text.front()) && plain_ascii(text.back()))) return text;
    // Trailing ASCII white space before a printable ASCII character (a table entry's "n ") is
    // cut without decoding: each of those bytes is a white-space code point of its own.
    if (plain_ascii(text.front())) {
        size_t end = text.size();
        while (end > 0 && !plain_ascii(text[end - 1]) &&
               static_cast<unsigned char>(text[end - 1]) < 0x80)
            --end;
        if (end > 0 && plain_ascii(text[end - 1])) return text.substr(0, end);
    }
    text = trim_start_unicode(text);
    size_t end = text.size();
    while (end > 0) {
        const size_t n = whitespace_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(0, end);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    size_t start = std::string_view::npos;
    while (i < text.size()) {
        size_t len = 0;
        const char32_t cp = decode_at(text, i, len);
        if (is_unicode_whitespace(cp)) {
            if (start != std::string_view::npos) {
                out.push_back(text.substr(start, i - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

std::vector<std::string_view> split_lines_any_eol(std::string_view text) {
    std::vector<std::string_view> lines;
    const size_t n = text.size();
    size_t start = 0;
    for (size_t i = next_line_end(text.data(), 0, n); i < n;
         i = next_line_end(text.data(), start, n)) {
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.push_back(text.substr(start));
    return lines;
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    size_t end = max_bytes;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool parse_unsigned(std::string_view text, uint64_t max, uint64_t& out) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        if (__builtin_mul_overflow(v, uint64_t{10}, &v)) return false;
        if (__builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v)) return false;
    }
    if (v > max) return false;
    out = v;
    return true;
}

size_t non_whitespace_count(std::string_view text) {
    size_t n = 0;
    for_each_code_point(text, [&](char32_t cp) { n += !is_unicode_whitespace(cp); });
    return n;
}

} // namespace pdf_kiln::util
