#include "text/span_spacing.hpp"

#include <algorithm>
#include <cmath>

#include "extractors/script_classes.hpp"
#include "fonts/scalar.hpp"

namespace pdf_kiln::text {

namespace {

bool in(char32_t c, char32_t lo, char32_t hi) {
    return c >= lo && c <= hi;
}

bool is_wide(char32_t c) {
    return in(c, 0x3000, 0x303F) || in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) ||
           in(c, 0x4E00, 0x9FFF) || in(c, 0xAC00, 0xD7AF) || in(c, 0xFF00, 0xFFEF) ||
           in(c, 0x20000, 0x2A6DF);
}

bool is_cjk_letter(char32_t c) {
    return in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
           in(c, 0xAC00, 0xD7AF) || in(c, 0xFF66, 0xFF9F) || in(c, 0x20000, 0x2A6DF);
}

bool is_hangul(char32_t c) {
    return in(c, 0xAC00, 0xD7AF);
}

// Hangul written as conjoining jamo (old Korean, whose syllables have no precomposed form): a
// syllable spelled so is spaced like a precomposed one.
bool is_conjoining_jamo(char32_t c) {
    return in(c, 0x1100, 0x11FF) || in(c, 0xA960, 0xA97F) || in(c, 0xD7B0, 0xD7FF);
}

bool is_closing_mark(char32_t c) {
    switch (c) {
    case '!':
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
    case ']':
    case '}':
    case 0x060C:
    case 0x061B:
    case 0x061F:
    case 0x0964:
    case 0x0965: return true;
    default: return false;
    }
}

bool is_closing_bracket(char32_t c) {
    return c == ')' || c == ']' || c == '}';
}

bool is_opening_bracket(char32_t c) {
    return c == '(' || c == '[' || c == '{';
}

bool is_ascii_digit(char32_t c) {
    return in(c, '0', '9');
}

// The smaller and larger of two sizes, a size that is not a number giving way to the other.
std::pair<float, float> size_range(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return {1.0f, 1.0f};
    if (std::isnan(a)) return {b, b};
    if (std::isnan(b)) return {a, a};
    return {std::min(a, b), std::max(a, b)};
}

size_t char_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Digits, one full stop that is not the last character, digits.
std::optional<size_t> joined_number_point(std::string_view t, bool point_may_lead) {
    const size_t p = t.find('.');
    if (p == std::string_view::npos || (p == 0 && !point_may_lead) || p + 1 == t.size())
        return std::nullopt;
    for (size_t i = 0; i < t.size(); ++i)
        if (i != p && !(t[i] >= '0' && t[i] <= '9')) return std::nullopt;
    return p;
}

} // namespace

bool needs_space_between(const TextSpan& prev, const TextSpan& next) {
    const auto [small, large] = size_range(prev.font_size, next.font_size);
    // The line assembly's same-line tolerance: below the pitch of lines at usual leading.
    const float tolerance = std::max(0.8f * std::max(small, 1.0f), 0.3f * std::max(large, 1.0f));
    if (std::fabs(prev.y - next.y) > tolerance) return false;

    const float s = std::max(large, 1.0f);
    const float gap = next.x - (prev.x + prev.width);
    const std::optional<char32_t> l = fonts::last_scalar(prev.text);
    const std::optional<char32_t> f = fonts::first_scalar(next.text);
    if (l && f) {
        // Chinese and Japanese run on without spaces; Korean separates its words with them,
        // so between two Hangul syllables the gap decides, as between Latin letters.
        const auto hangul = [](char32_t c) { return is_hangul(c) || is_conjoining_jamo(c); };
        const auto wide = [](char32_t c) { return is_wide(c) || is_conjoining_jamo(c); };
        const auto cjk_letter = [](char32_t c) {
            return is_cjk_letter(c) || is_conjoining_jamo(c);
        };
        const bool hangul_pair = hangul(*l) && hangul(*f);
        if (wide(*l) && wide(*f) && !hangul_pair) return false;
        const auto ls = extractors::indic_script(*l);
        if (ls != extractors::IndicScript::None && ls == extractors::indic_script(*f)) return false;
        if (extractors::is_emoji(*l) && extractors::is_alphabetic_char(*f)) return true;
        const bool lc = cjk_letter(*l), fc = cjk_letter(*f);
        // A Korean particle sticks to the Latin word or number before it ("LaTeX은"), and a
        // Latin word inside Korean text is spaced like any other word: the gap decides.
        const auto word_char = [](char32_t c) {
            return extractors::is_alphabetic_char(c) || is_ascii_digit(c);
        };
        const bool hangul_side = (hangul(*l) && word_char(*f)) || (word_char(*l) && hangul(*f));
        // After a closing bracket comes either a particle of the bracketed word, set close
        // ("(Bold)도"; a face change leaves a twelfth of the size at most), or the next word
        // after a word space, which stays above a tenth of the size even on a tight line.
        if (is_closing_bracket(*l) && hangul(*f)) return gap > 0.1f * s;
        if (lc != fc && !is_closing_mark(*f) && !is_opening_bracket(*l) && !hangul_side &&
            gap > -0.5f && gap < 5.0f * s)
            return true;
    }
    if (f && (*f == 0x0964 || *f == 0x0965)) return false;
    if (f && l && is_closing_mark(*f) &&
        extractors::indic_script(*l) != extractors::IndicScript::None)
        return false;
    return gap > 0.15f * s;
}

bool is_hangul_continuation(std::string_view output, std::string_view prev_text,
                            std::string_view next_text) {
    if (!output.empty() && output.back() == ' ') return false;
    const auto l = fonts::last_scalar(prev_text);
    const auto f = fonts::first_scalar(next_text);
    return l && f && is_hangul(*l) && is_hangul(*f);
}

std::optional<size_t> glued_word_boundary(const TextSpan& span) {
    const size_t w = span.char_widths.size();
    if (w == 0) return std::nullopt;
    std::string_view t = span.text;
    // Every character takes a byte at least, so a text of no more bytes than advances has no
    // character after its last advance.
    if (t.size() <= w) return std::nullopt;
    size_t pos = 0, count = 0;
    char32_t b = 0;
    while (pos < t.size() && count < w) {
        b = fonts::next_scalar(t, pos);
        ++count;
    }
    if (count < w || pos >= t.size()) return std::nullopt;
    size_t after = pos;
    const char32_t c = fonts::next_scalar(t, after);
    if (c >= 0x80 || b == ' ' || c == ' ') return std::nullopt;
    const bool letter_digit = extractors::is_alphabetic_char(b) && is_ascii_digit(c);
    const bool lower_upper = in(b, 'a', 'z') && in(c, 'A', 'Z');
    if (letter_digit || lower_upper) return pos;
    return std::nullopt;
}

std::optional<std::string> split_joined_number(const TextSpan& span, bool point_may_lead) {
    const std::string& t = span.text;
    const std::optional<size_t> p = joined_number_point(t, point_may_lead);
    if (!p) return std::nullopt;
    const size_t c = char_count(t);
    const size_t w = span.char_widths.size();
    bool split = false;
    if (w >= 1 && w < c) {
        // A character without an advance of its own: the point was put in by a merge.
        split = true;
    } else {
        float estimate = 0;
        if (w >= 1) {
            float sum = 0;
            for (float v : span.char_widths) sum += v;
            estimate = static_cast<float>(c) / static_cast<float>(w) * sum;
        } else {
            estimate = 0.5f * span.font_size * static_cast<float>(c);
        }
        split = span.font_size > 0 && span.font_size < span.width - estimate;
    }
    if (!split) return std::nullopt;
    std::string out(t, 0, *p);
    out.push_back(' ');
    out.append(t, *p + 1);
    return out;
}

void append_span_text(std::string& output, const TextSpan& span) {
    const std::string& t = span.text;
    if (!t.empty() && t.find_first_not_of("\r\n") == std::string::npos) {
        if (output.empty() || output.back() != '\n') output.push_back('\n');
        return;
    }
    if (joined_number_point(t, false)) {
        if (auto split = split_joined_number(span, false))
            output += *split;
        else
            output += t;
        return;
    }
    if (const auto n = glued_word_boundary(span)) {
        output.append(t, 0, *n);
        output.push_back(' ');
        output.append(t, *n);
    } else {
        output += t;
    }
}

} // namespace pdf_kiln::text
