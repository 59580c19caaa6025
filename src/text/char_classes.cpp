#include "text/char_classes.hpp"

#include <climits>

#include "fonts/unicode_support.hpp"
#include "util/libicuuc.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::text {

namespace {

// Latin-1 and the general punctuation (spaces, dashes, quotes, bullets), which text in Latin
// letters is made of, are answered here, so that such text never loads the Unicode library
// only to ask about them; the general punctuation holds no letter and no number.
bool is_general_punctuation(char32_t c) {
    return c >= 0x2000 && c <= 0x206F;
}

} // namespace

bool is_white_space_beyond_ascii(char32_t c) {
    // The whole of the White_Space property: too few characters to ask the library about.
    if (c < 0x100) return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0;
    if (is_general_punctuation(c))
        return c <= 0x200A || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F;
    return c == 0x1680 || c == 0x3000;
}

bool is_letter_beyond_ascii(char32_t c) {
    return fonts::is_alphabetic(c);
}

bool is_lower_case_beyond_ascii(char32_t c) {
    return fonts::is_lowercase(c);
}

bool is_upper_case_beyond_ascii(char32_t c) {
    return fonts::is_uppercase(c);
}

bool is_numeric_beyond_ascii(char32_t c) {
    return fonts::is_number(c);
}

std::string_view trim_white_space_start(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        if (!is_white_space(next_char(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

// The start of the last character of a non-empty text: its lead byte, or the last byte when
// that byte does not end a well-formed sequence (it then reads as U+FFFD).
static size_t last_char_start(std::string_view text) {
    size_t start = text.size() - 1;
    for (int i = 0; i < 3 && start > 0 && (uint8_t(text[start]) & 0xC0) == 0x80; ++i) --start;
    size_t pos = start;
    next_char(text, pos);
    return pos == text.size() ? start : text.size() - 1;
}

std::string_view trim_white_space_end(std::string_view text) {
    // From the end backwards: callers trim long paragraphs after every span.
    while (!text.empty()) {
        const auto b = static_cast<uint8_t>(text.back());
        if (b < 0x80) {
            if (!is_white_space(b)) break;
            text.remove_suffix(1);
            continue;
        }
        const size_t start = last_char_start(text);
        size_t pos = start;
        if (!is_white_space(next_char(text, pos))) break;
        text = text.substr(0, start);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = std::string_view::npos;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t at = pos;
        const bool space = is_white_space(next_char(text, pos));
        if (space && start != std::string_view::npos) {
            words.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

bool has_non_white_space(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size())
        if (!is_white_space(next_char(text, pos))) return true;
    return false;
}

bool starts_with_white_space(std::string_view text) {
    const auto c = first_char(text);
    return c && is_white_space(*c);
}

bool ends_with_white_space(std::string_view text) {
    const auto c = last_char(text);
    return c && is_white_space(*c);
}

std::optional<char32_t> last_char(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t pos = last_char_start(text);
    return next_char(text, pos);
}

size_t char_count(std::string_view text) {
    size_t n = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        next_char(text, pos);
        ++n;
    }
    return n;
}

std::string to_lower_full(std::string_view text) {
    std::string out;
    // ICU lengths are 32-bit; longer texts are lowered piece by piece at character boundaries.
    while (!text.empty()) {
        std::string_view piece = text;
        if (piece.size() > size_t(INT32_MAX / 2)) {
            size_t cut = size_t(INT32_MAX / 2);
            while (cut > 0 && (uint8_t(piece[cut]) & 0xC0) == 0x80) --cut;
            piece = piece.substr(0, cut);
        }
        out += util::lower_case_utf8(piece);
        text.remove_prefix(piece.size());
    }
    return out;
}

} // namespace pdf_kiln::text
