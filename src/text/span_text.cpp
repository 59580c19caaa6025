/*
 * Appends a span's text to the page output, choosing one of three routes by content. Text of line
 * breaks alone becomes at most one newline. Anything but a number with a full stop goes through
 * the glued-word check, which may insert a space. A split number is kept or parted by comparing
 * its glyph widths with the span's width.
 */
#include "text/span_text.hpp"

#include <numeric>

#include "layout/letters.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::text {

namespace {

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

// Digits, one full stop that is neither first nor last, digits.
bool is_split_number(std::string_view text, size_t& dot) {
    dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return false;
    // A second full stop fails here too, so "1.2.3" is no split number.
    for (size_t i = 0; i < text.size(); ++i)
        if (i != dot && !is_ascii_digit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

} // namespace

std::optional<size_t> glued_word_boundary(const TextSpan& span) {
    const size_t w = span.char_widths.size();
    if (w == 0) return std::nullopt;
    const std::string_view text = span.text;
    size_t pos = 0, count = 0;
    char32_t before = 0;
    while (pos < text.size() && count < w) {
        before = util::next_code_point(text, pos);
        ++count;
    }
    // Widths that cover the whole text, or outnumber its characters, leave no second word to part.
    if (count < w || pos >= text.size()) return std::nullopt;
    size_t next = pos;
    const char32_t after = util::next_code_point(text, next);
    if (after >= 0x80 || after == ' ' || before == ' ') return std::nullopt;
    const bool letter_digit = layout::is_text_letter(before) && is_ascii_digit(after);
    const bool lower_upper = before >= 'a' && before <= 'z' && after >= 'A' && after <= 'Z';
    if (!letter_digit && !lower_upper) return std::nullopt;
    // "Section12" with seven widths stops at byte 7, between "n" and "1".
    return pos;
}

void append_span_text(std::string& output, const TextSpan& span) {
    const std::string& text = span.text;
    if (!text.empty() && text.find_first_not_of("\r\n") == std::string::npos) {
        if (output.empty() || output.back() != '\n') output += '\n';
        return;
    }
    size_t dot = 0;
    if (!is_split_number(text, dot)) {
        if (const auto at = glued_word_boundary(span)) {
            output.append(text, 0, *at);
            output += ' ';
            output.append(text, *at);
        } else {
            output += text;
        }
        return;
    }
    // Digits only, so characters are bytes.
    const size_t c = text.size();
    const size_t w = span.char_widths.size();
    bool apart = false;
    if (w >= 1 && w < c) {
        apart = true;
    } else {
        // With no widths, each character counts as half the font size: "1.5" at size 10 is
        // estimated at 15, so it is parted only when the span is wider than 25.
        const float estimate =
            w >= 1 ? float(c) / float(w) *
                         std::accumulate(span.char_widths.begin(), span.char_widths.end(), 0.0f)
                   : 0.5f * span.font_size * float(c);
        apart = span.font_size > 0 && span.font_size < span.width - estimate;
    }
    if (!apart) {
        output += text;
        return;
    }
    output.append(text, 0, dot);
    output += ' ';
    // The full stop is dropped, not kept beside the space: "12.34" becomes "12 34".
    output.append(text, dot + 1);
}

} // namespace pdf_kiln::text
