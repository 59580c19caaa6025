// Small helpers shared by the font readers: Unicode scalar checks and the number parsing of
// glyph names and CMap hex strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pdf_kiln::fonts {

// A Unicode scalar value: at most U+10FFFF and not a surrogate.
constexpr bool is_unicode_scalar(uint64_t cp) noexcept {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

constexpr bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr uint32_t hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return uint32_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint32_t(c - 'a' + 10);
    return uint32_t(c - 'A' + 10);
}

// An unsigned 32-bit number in base 16 or 10 as a standard unsigned parse reads it: an optional
// leading "+", then at least one digit and nothing else; overflow fails.
constexpr std::optional<uint32_t> parse_u32(std::string_view s, unsigned base) noexcept {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        uint32_t d;
        if (base == 16) {
            if (!is_hex_digit(c)) return std::nullopt;
            d = hex_digit_value(c);
        } else {
            if (c < '0' || c > '9') return std::nullopt;
            d = uint32_t(c - '0');
        }
        v = v * base + d;
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

inline std::optional<uint32_t> parse_hex_u32(std::string_view s) noexcept {
    return parse_u32(s, 16);
}

// UTF-8 of one scalar value (the caller has checked it).
inline void append_scalar(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

inline std::string scalar_text(uint32_t cp) {
    std::string s;
    append_scalar(s, cp);
    return s;
}

// Decodes the scalar at `pos` of valid UTF-8 and advances `pos`.
inline uint32_t next_scalar(std::string_view s, size_t& pos) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    auto cont = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[pos + i]) & 0x3F); };
    uint32_t cp;
    size_t len;
    if (b0 < 0x80) {
        cp = b0, len = 1;
    } else if (b0 < 0xE0 && pos + 1 < s.size()) {
        cp = (uint32_t(b0 & 0x1F) << 6) | cont(1), len = 2;
    } else if (b0 < 0xF0 && pos + 2 < s.size()) {
        cp = (uint32_t(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2), len = 3;
    } else if (pos + 3 < s.size()) {
        cp = (uint32_t(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3), len = 4;
    } else {
        cp = 0xFFFD, len = 1; // not reached on valid input
    }
    pos += len;
    return cp;
}

// The first and the last scalar of valid UTF-8, or nothing when `s` is empty.
inline std::optional<char32_t> first_scalar(std::string_view s) noexcept {
    if (s.empty()) return std::nullopt;
    size_t pos = 0;
    return next_scalar(s, pos);
}

inline std::optional<char32_t> last_scalar(std::string_view s) noexcept {
    if (s.empty()) return std::nullopt;
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return next_scalar(s, start);
}

// The single scalar of `s`, or nothing when `s` holds none or several.
inline std::optional<uint32_t> single_scalar(std::string_view s) noexcept {
    if (s.empty()) return std::nullopt;
    size_t pos = 0;
    const uint32_t cp = next_scalar(s, pos);
    if (pos != s.size()) return std::nullopt;
    return cp;
}

} // namespace pdf_kiln::fonts
