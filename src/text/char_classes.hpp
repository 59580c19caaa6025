// Character classes and white-space handling shared by the Markdown and HTML writers and the
// hyphenation repair, all taken from ICU's Unicode properties: White_Space, Alphabetic,
// Lowercase, Uppercase, the number categories, and full lower-casing. Texts are UTF-8; an
// invalid byte reads as U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_kiln::text {

bool is_white_space(char32_t c); // the White_Space property
bool is_letter(char32_t c);      // an ASCII letter or the Alphabetic property
bool is_lower_case(char32_t c);  // the Lowercase property
bool is_upper_case(char32_t c);  // the Uppercase property
bool is_numeric(char32_t c);     // general category Nd, Nl or No
inline bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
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

std::optional<char32_t> first_char(std::string_view text);
std::optional<char32_t> last_char(std::string_view text);
size_t char_count(std::string_view text);

// Full Unicode lower-casing (one character may become several), independent of locale.
std::string to_lower_full(std::string_view text);

} // namespace pdf_kiln::text
