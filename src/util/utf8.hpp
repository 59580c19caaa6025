// UTF-8 validation and encoding helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pdf_kiln::util {

// Where validation stopped: the first invalid byte and the length of the invalid sequence
// (1 to 3), or no length when the input ended inside a sequence.
struct Utf8Failure {
    size_t valid_up_to = 0;
    std::optional<uint8_t> error_len;
};

std::optional<Utf8Failure> validate_utf8(std::span<const uint8_t> bytes);
inline bool is_valid_utf8(std::span<const uint8_t> bytes) {
    return !validate_utf8(bytes);
}
inline bool is_valid_utf8(std::string_view s) {
    return is_valid_utf8(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// Appends the UTF-8 form of a code point (surrogates and values past U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Decodes as UTF-8, replacing each maximal invalid subpart by U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes);

// The code point that starts at `pos` (which must be below `text.size()`), advancing `pos` past
// it; a maximal invalid subpart reads as one U+FFFD, as in utf8_lossy.
char32_t next_code_point(std::string_view text, size_t& pos);

// Calls `fn(char32_t)` for every code point of `text`, invalid subparts as U+FFFD.
template <class Fn> void for_each_code_point(std::string_view text, Fn&& fn) {
    size_t pos = 0;
    while (pos < text.size()) fn(next_code_point(text, pos));
}

} // namespace pdf_kiln::util
