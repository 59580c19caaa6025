// Character classes and white-space handling shared by the Markdown and HTML writers and the
// hyphenation repair, all taken from ICU's Unicode properties: White_Space, Alphabetic,
// Lowercase, Uppercase, the number categories, and full lower-casing. Texts are UTF-8; an
// invalid byte reads as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/utf8.hpp"

namespace pdf_kiln::text {

// The lookups in ICU's tables, for characters beyond ASCII.
bool is_white_space_beyond_ascii(char32_t c);
bool is_letter_beyond_ascii(char32_t c);
bool is_lower_case_beyond_ascii(char32_t c);
bool is_upper_case_beyond_ascii(char32_t c);
bool is_numeric_beyond_ascii(char32_t c);

inline bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// ASCII is answered here: the writers test every character of a page, most of them ASCII.
inline bool is_white_space(char32_t c) { // the White_Space property
    return c < 0x80 ? c == ' ' || (c >= 0x09 && c <= 0x0D) : is_white_space_beyond_ascii(c);
}
inline bool is_letter(char32_t c) { // an ASCII letter or the Alphabetic property
    return c < 0x80 ? is_ascii_letter(c) : is_letter_beyond_ascii(c);
}
inline bool is_lower_case(char32_t c) { // the Lowercase property
    return c < 0x80 ? c >= 'a' && c <= 'z' : is_lower_case_beyond_ascii(c);
}
inline bool is_upper_case(char32_t c) { // the Uppercase property
    return c < 0x80 ? c >= 'A' && c <= 'Z' : is_upper_case_beyond_ascii(c);
}
inline bool is_numeric(char32_t c) { // general category Nd, Nl or No
    return c < 0x80 ? is_ascii_digit(c) : is_numeric_beyond_ascii(c);
}

// A mark that closes the word before it when set straight after it: . , ; : ! ? and the closing
// brackets ) ] }. The plain text joins such a mark to its word and Markdown writes it without a
// space, so both go by this one list and their words agree.
inline bool is_word_closing_mark(char32_t c) {
    switch (c) {
    case '.':
    case ',':
    case ';':
    case ':':
    case '!':
    case '?':
    case ')':
    case ']':
    case '}': return true;
    default: return false;
    }
}

// The character at `pos` of a UTF-8 text, advancing `pos` past it (invalid bytes as U+FFFD).
inline char32_t next_char(std::string_view text, size_t& pos) {
    const auto b = static_cast<uint8_t>(text[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    return util::next_code_point(text, pos);
}

// Every byte below 0x80.
inline bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<uint8_t>(c) >= 0x80) return false;
    return true;
}

// The text without white space at both ends, at the start, or at the end.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// The words of a text: the maximal runs of characters that are not white space.
std::vector<std::string_view> split_white_space(std::string_view text);
bool has_non_white_space(std::string_view text);
bool starts_with_white_space(std::string_view text);
bool ends_with_white_space(std::string_view text);

inline std::optional<char32_t> first_char(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t pos = 0;
    return next_char(text, pos);
}
std::optional<char32_t> last_char(std::string_view text);
size_t char_count(std::string_view text);

// Full Unicode lower-casing (one character may become several), independent of locale.
std::string to_lower_full(std::string_view text);

} // namespace pdf_kiln::text
