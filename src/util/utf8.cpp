#include "util/utf8.hpp"

#include <cstring>

namespace pdf_kiln::util {

namespace {

// Length of the sequence a lead byte starts, or 0 when it cannot start one.
inline int sequence_length(uint8_t b) {
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// Bounds for the second byte, which depend on the lead byte (no overlongs, no surrogates,
// nothing past U+10FFFF).
inline bool second_ok(uint8_t lead, uint8_t b) {
    switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
    }
}

inline bool cont(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Checks one sequence at p (not ASCII). Returns its length, or a negative value: -n for an
// invalid sequence of n bytes, and -100 when the input ends inside a valid prefix.
inline int check_sequence(const uint8_t* p, size_t left) {
    const uint8_t lead = p[0];
    const int len = sequence_length(lead);
    if (len == 0) return -1;
    if (left < 2) return -100;
    if (!second_ok(lead, p[1])) return -1;
    if (len == 2) return 2;
    if (left < 3) return -100;
    if (!cont(p[2])) return -2;
    if (len == 3) return 3;
    if (left < 4) return -100;
    if (!cont(p[3])) return -3;
    return 4;
}

} // namespace

std::optional<Utf8Failure> validate_utf8(std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        // Skip ASCII eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const int r = check_sequence(p + i, n - i);
        if (r == -100) return Utf8Failure{i, std::nullopt};
        if (r < 0) return Utf8Failure{i, static_cast<uint8_t>(-r)};
        i += static_cast<size_t>(r);
    }
    return std::nullopt;
}

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf8_lossy(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        if (bytes[i] < 0x80) {
            // Copy a whole ASCII run at once: most input is plain ASCII.
            size_t end = i + 1;
            while (end + 8 <= n) {
                uint64_t w;
                std::memcpy(&w, bytes.data() + end, 8);
                if (w & 0x8080808080808080ULL) break;
                end += 8;
            }
            while (end < n && bytes[end] < 0x80) ++end;
            out.append(reinterpret_cast<const char*>(bytes.data() + i), end - i);
            i = end;
            continue;
        }
        const int r = check_sequence(bytes.data() + i, n - i);
        if (r > 0) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<size_t>(r));
            i += static_cast<size_t>(r);
        } else if (r == -100) {
            out += "\xEF\xBF\xBD"; // truncated valid prefix at the end: one replacement
            break;
        } else {
            out += "\xEF\xBF\xBD";
            i += static_cast<size_t>(-r);
        }
    }
    return out;
}

char32_t next_code_point(std::string_view text, size_t& pos) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + pos;
    if (p[0] < 0x80) {
        ++pos;
        return p[0];
    }
    const int r = check_sequence(p, text.size() - pos);
    if (r == -100) {
        pos = text.size();
        return 0xFFFD;
    }
    if (r < 0) {
        pos += static_cast<size_t>(-r);
        return 0xFFFD;
    }
    pos += static_cast<size_t>(r);
    if (r == 2) return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    if (r == 3) return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
           (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
}

} // namespace pdf_kiln::util
