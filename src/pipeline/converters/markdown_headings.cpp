/*
 * Decides whether a span's text is a heading and at which level, and works out how far list items
 * are indented. classify_heading takes the level from the structure tree first, then from the font
 * size against the body size, then from a section number; the last two must also pass the text
 * tests, which look at the text alone. For lists, the x positions of the page's markers are
 * gathered into levels, and write_list_prefix counts how many of those lie left of an item. No
 * state is kept between calls.
 */
#include "pipeline/converters/markdown_headings.hpp"

#include <algorithm>
#include <cmath>

#include "pipeline/converters/markdown_spans.hpp"
#include "text/char_classes.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::pipeline::converters {

namespace {

// An x must exceed a level by more than this many points to count as deeper. list_levels_at and
// write_list_prefix have to share it, or an item could be indented against the very level it was
// merged into.
constexpr float kListLevelStep = 3.0f;

// Lower case as the heading rules read it: ASCII a to z, or from U+00AA on.
bool is_lower_from_170(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 0xAA && text::is_lower_case(c));
}

// A letter that may begin the title after a section number.
bool is_title_start(char32_t c) {
    return text::is_ascii_letter(c) || (c >= 0xAA && text::is_letter(c));
}

// Tested from the largest ratio down, so the first match is the highest heading. A size of 18 over
// a body of 12 is 1.5 and gives level 2; a bold 13 over 12 is about 1.08 and gives level 4, while
// the same size in regular weight gives none.
std::optional<uint8_t> size_rung(float ratio, bool bold) {
    if (ratio >= 1.8f) return 1;
    if (ratio >= 1.4f) return 2;
    if (ratio >= 1.2f) return 3;
    if (bold && ratio >= 1.05f) return 4;
    return std::nullopt;
}

// "2.1 Methods" gives 2, "3.4.1 Scope" 3: a number with at least one inner point, followed by a
// title of 2 to 120 bytes that begins with a letter.
std::optional<uint8_t> section_number_level(std::string_view text) {
    const std::string_view s = text::trim_white_space_start(text);
    size_t i = 0, digits = 0, dots = 0;
    while (i < s.size()) {
        if (s[i] >= '0' && s[i] <= '9') {
            ++digits;
            ++i;
        } else if (s[i] == '.' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
            // A point counts only with a digit right behind it, so "2. Methods" ends its number
            // without an inner point and gets no level.
            ++dots;
            ++i;
        } else {
            break;
        }
    }
    if (digits == 0 || dots == 0) return std::nullopt;
    const std::string_view rest = text::trim_white_space_start(s.substr(i));
    if (rest.size() < 2 || rest.size() > 120) return std::nullopt;
    const auto first = text::first_char(rest);
    if (!first || !is_title_start(*first)) return std::nullopt;
    // One point means level 2; the cap holds numbers with more than five points at level 6, the
    // deepest Markdown has.
    return static_cast<uint8_t>(std::min<size_t>(dots + 1, 6));
}

bool is_rule_mark(char32_t c) {
    return c == '*' || c == '-' || c == '.' || c == '=' || c == '_' || c == 0x2014 || c == 0x00B7;
}

bool is_excluded_first(char32_t c) {
    return c == '$' || c == '%' || c == '+' || c == '-' || (c >= '0' && c <= '9') || c == 0xA3 ||
           c == 0xA5 || c == 0x20AC;
}

} // namespace

HeadingInfo classify_heading(const OrderedSpan& span, float body_size, bool detect_headings) {
    if (is_structure_heading(span)) {
        const uint8_t level = span.struct_role.level;
        return {true, static_cast<uint8_t>(std::clamp<int>(level, 1, 6))};
    }
    if (!detect_headings) return {};
    // Both ways to a heading need the text test; it is taken only when one of them is open:
    // a rung of the size ladder, or a section number (which, the text test refusing a leading
    // digit, can only start with a point).
    std::optional<uint8_t> rung;
    // A body size of 0 leaves no ratio to take, so only a leading point can still open the way to
    // a heading.
    if (body_size > 0.0f)
        rung = size_rung(span.span.font_size / body_size, is_bold_weight(span.span.font_weight));
    const std::string_view trimmed = text::trim_white_space(span.span.text);
    if (!rung && !trimmed.starts_with('.')) return {};
    if (rung ? !looks_like_numbered_heading_text(trimmed) : !looks_like_heading_text(trimmed))
        return {};
    if (rung) return {true, *rung};
    if (const auto level = section_number_level(span.span.text)) return {true, *level};
    return {};
}

bool looks_like_heading_text(std::string_view text) {
    const std::string_view s = text::trim_white_space(text);
    // One pass over the characters for the counts the rules need.
    size_t n = 0, letters = 0, words = 0;
    char32_t first = 0, first_letter = 0, prev = 0;
    int run = 0;
    bool rule_run = false, in_word = false;
    size_t pos = 0;
    while (pos < s.size()) {
        const char32_t c = text::next_char(s, pos);
        if (n == 0) first = c;
        ++n;
        const bool letter = text::is_letter(c);
        if (letter) {
            ++letters;
            if (first_letter == 0) first_letter = c;
        }
        const bool space = text::is_white_space(c);
        if (!space && !in_word) ++words;
        in_word = !space;
        run = c == prev ? run + 1 : 1;
        if (run >= 4 && is_rule_mark(c)) rule_run = true;
        prev = c;
    }
    if (n < 2 || n > 200) return false;
    if (s.size() == 2) {
        const std::string lower = text::to_lower_full(s);
        if (lower == "st" || lower == "nd" || lower == "rd" || lower == "th") return false;
    }
    if (words > 20) return false;
    // A point, a space and an ASCII letter read as the start of a second sentence: "Done. Next"
    // fails here, "Table 2. 5" does not.
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == '.' && s[i + 1] == ' ' && text::is_ascii_letter(char32_t(uint8_t(s[i + 2]))))
            return false;
    // Above 8 characters at least 30% must be letters, so 20 characters need 6; shorter texts need
    // 2 letters whatever their length.
    if (n > 8 ? letters * 10 < n * 3 : letters < 2) return false;
    if (is_excluded_first(first)) return false;
    if (rule_run) return false;
    if (s.ends_with('-')) return false;
    if (words <= 4) return true;
    if (first_letter != 0 && is_lower_from_170(first_letter)) return false;
    if (words > 8) {
        const std::vector<char32_t> initials = word_initials(s);
        // At least 40% of the initials must be capitals: of 10 initials, 4 are enough and 3 are
        // not. A text without cased initials is let through.
        if (!initials.empty() && count_uppercase(initials) * 5 < initials.size() * 2) return false;
    }
    return true;
}

bool is_section_number(std::string_view text) {
    const std::string_view s = text::trim_white_space(text);
    size_t i = 0;
    while (true) {
        size_t digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3) return false;
        if (i == s.size()) return true;
        if (s[i] != '.') return false;
        // The point is stepped over before the end is tested, which accepts "2."; otherwise the
        // loop asks for digits again, so "2..1" fails.
        if (++i == s.size()) return true;
    }
}

bool looks_like_numbered_heading_text(std::string_view text) {
    const std::string_view s = text::trim_white_space(text);
    if (looks_like_heading_text(s)) return true;
    const size_t space = s.find(' ');
    if (space == std::string_view::npos || !is_section_number(s.substr(0, space))) return false;
    return looks_like_heading_text(s.substr(space + 1));
}

std::vector<char32_t> word_initials(std::string_view text) {
    std::vector<char32_t> out;
    for (std::string_view word : text::split_white_space(text)) {
        const char32_t c = *text::first_char(word);
        if (text::is_ascii_letter(c) || text::is_upper_case(c) || text::is_lower_case(c))
            out.push_back(c);
    }
    return out;
}

size_t count_uppercase(std::span<const char32_t> chars) {
    return size_t(std::count_if(chars.begin(), chars.end(), [](char32_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && text::is_upper_case(c));
    }));
}

std::vector<float> list_levels(std::span<const OrderedSpan* const> spans) {
    std::vector<float> xs;
    for (const OrderedSpan* o : spans)
        if (is_list_marker_span(*o)) xs.push_back(o->span.x);
    return list_levels_at(std::move(xs));
}

std::vector<float> list_levels_at(std::vector<float> xs) {
    // Not-a-number sorts last.
    std::stable_sort(xs.begin(), xs.end(), [](float a, float b) {
        // The separate not-a-number cases keep the comparison a strict weak ordering, which
        // std::stable_sort requires.
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
    std::vector<float> levels;
    // Each x is measured against the first x of the current level, not against its neighbour: 72,
    // 74 and 76 give the levels 72 and 76.
    for (float x : xs)
        if (levels.empty() || x > levels.back() + kListLevelStep) levels.push_back(x);
    return levels;
}

void write_list_prefix(std::string& paragraph, std::span<const float> levels, float x) {
    if (paragraph.empty()) {
        // With levels 72 and 90, an item at 90 lies right of one level and gets two spaces, an
        // item at 72 none.
        const auto deeper = std::count_if(levels.begin(), levels.end(),
                                          [x](float level) { return x > level + kListLevelStep; });
        paragraph.append(size_t(deeper) * 2, ' ');
    }
    paragraph += "- ";
}

} // namespace pdf_kiln::pipeline::converters
