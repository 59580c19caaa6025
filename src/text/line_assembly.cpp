#include "text/line_assembly.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "extractors/script_classes.hpp"
#include "fonts/scalar.hpp"
#include "fonts/unicode_support.hpp"
#include "layout/rtl_lines.hpp"
#include "structure/table_text.hpp"
#include "text/bidi.hpp"
#include "text/char_classes.hpp"
#include "text/span_spacing.hpp"

namespace pdf_kiln::text {

namespace {

bool ends_with(const std::string& s, char c) {
    return !s.empty() && s.back() == c;
}

void push_unless_ends_with(std::string& out, char c) {
    if (!ends_with(out, c)) out.push_back(c);
}

bool is_alphanumeric(char32_t c) {
    return extractors::is_alphabetic_char(c) || fonts::is_number(c);
}

// The larger and smaller of two font sizes, a size that is not a number giving way.
std::pair<float, float> max_min(float a, float b) {
    if (std::isnan(a)) return {b, b};
    if (std::isnan(b)) return {a, a};
    return {std::max(a, b), std::min(a, b)};
}

int32_t round_i32(float v) {
    if (std::isnan(v)) return 0;
    const float r = std::round(v);
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(r);
}

size_t count_scalars(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// A letter or two in another font, raised or lowered a little and overlapping the word it
// touches, as the pieces of the TeX and LaTeX logos are: part of that word. Two words never
// overlap that far, and a superscript rises by a third of the size or more.
bool is_shifted_letter_piece(const TextSpan& prev, const TextSpan& cur, float gap, float dy,
                             float larger) {
    if (!(gap < -1.0f && gap >= -0.5f * larger && dy >= 1.0f && dy <= 0.3f * larger)) return false;
    if (count_scalars(prev.text) > 2 && count_scalars(cur.text) > 2) return false;
    const auto l = fonts::last_scalar(prev.text);
    const auto f = fonts::first_scalar(cur.text);
    return l && f && extractors::is_alphabetic_char(*l) && extractors::is_alphabetic_char(*f);
}

// A footnote number set small and raised at the start of a line, before the note's first
// word: a word of its own, not the first letters of the next one.
bool is_leading_note_marker(const TextSpan& marker, const TextSpan& cur) {
    const std::string_view t = marker.text;
    if (t.empty() || t.size() > 3 ||
        !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (!(marker.font_size < 0.8f * cur.font_size) ||
        !(marker.y - cur.y >= 0.12f * cur.font_size && marker.y - cur.y <= 0.75f * cur.font_size))
        return false;
    const auto f = fonts::first_scalar(cur.text);
    return f && extractors::is_alphabetic_char(*f);
}

// A closing bracket and the Korean word after it: a particle that belongs to the bracketed word
// is set close after it, often in the body face where the bracket was bold or Latin, so only a
// word-sized gap parts them, whatever the faces.
bool is_bracket_then_hangul(const TextSpan& prev, const TextSpan& cur) {
    const auto l = fonts::last_scalar(prev.text);
    const auto f = fonts::first_scalar(cur.text);
    return l && f && (*l == ')' || *l == ']' || *l == '}') && *f >= 0xAC00 && *f <= 0xD7A3;
}

// Whether `cur` opens with a full stop, comma, colon or closing bracket that ends the word `prev`
// ends with: the marks stand alone or before white space or a closing quote. A mark that a
// letter follows begins a word of its own (".iso", ":=").
bool closes_word(const TextSpan& prev, const TextSpan& cur) {
    const auto l = fonts::last_scalar(prev.text);
    if (!l || !is_alphanumeric(*l)) return false;
    std::string_view t = cur.text;
    size_t pos = 0;
    if (t.empty() || !is_word_closing_mark(fonts::next_scalar(t, pos))) return false;
    while (pos < t.size()) {
        const char32_t c = fonts::next_scalar(t, pos);
        if (is_white_space(c)) return true;
        if (!is_word_closing_mark(c) && c != '\'' && c != '"' && c != 0x2019 && c != 0x201D)
            return false;
    }
    return true;
}

struct PendingTable {
    const structure::ExtractedTable* table;
    float top;
};

void append_separator(std::string& out, const TextSpan& prev, const TextSpan& cur, float dy,
                      bool prev_starts_line) {
    const bool hangul = is_hangul_continuation(out, prev.text, cur.text);
    const auto [maxf, minf] = max_min(prev.font_size, cur.font_size);
    // Below one line pitch: lines set at the usual leading of 1.2 sizes are separate lines,
    // while raised and lowered pieces (up to half a size off) stay on theirs.
    const float line = std::max(0.8f * std::max(minf, 1.0f), 0.3f * std::max(maxf, 1.0f));

    if (dy > line) {
        const float n = std::round(dy / (1.2f * std::max(maxf, 10.0f)));
        if (hangul && n == 1.0f) return;
        out.append(n >= 3.0f ? 3 : n >= 2.0f ? 2 : 1, '\n');
        return;
    }
    const float gap = cur.x - (prev.x + prev.width);
    const float s = std::max(maxf, 6.0f);
    // A mark that ends a word, set close after it, is no word of its own, whatever face it is
    // drawn in: a roman full stop after an italic word takes no space.
    if (const float size = std::max(maxf, 1.0f);
        closes_word(prev, cur) && starts_at_last_glyph(prev, cur, 0.5f * size, 0.15f * size))
        return;
    const bool fonts_differ = prev.font_name != cur.font_name;
    if (gap < -1.0f) {
        const float back = cur.x - prev.x;
        if (gap < -20.0f * s) {
            if (!hangul) push_unless_ends_with(out, '\n');
        } else if (back < -3.0f * s) {
            push_unless_ends_with(out, '\n');
        } else if (gap < -3.0f * s && dy > 0.5f * s && back <= 0.5f * s) {
            if (!hangul) push_unless_ends_with(out, '\n');
        } else if (is_shifted_letter_piece(prev, cur, gap, dy, std::max(maxf, 1.0f))) {
            // joined: nothing between
        } else if (fonts_differ && cur.x + cur.width > prev.x + prev.width + 0.5f &&
                   !ends_with(out, '\n') && !ends_with(out, ' ')) {
            out.push_back(' ');
        } else if (back > 1.5f * s && !ends_with(out, '\n') && !ends_with(out, ' ') &&
                   !joins_without_space(prev, cur, gap)) {
            out.push_back(' ');
        }
        return;
    }
    if (dy > 2.0f && gap > 1.25f * std::max(maxf, 1.0f)) {
        push_unless_ends_with(out, '\n');
    } else if (prev_starts_line && gap < s && is_leading_note_marker(prev, cur)) {
        push_unless_ends_with(out, ' ');
    } else if (fonts_differ && gap > 0.5f && gap < 3.0f * s && !ends_with(out, '\n') &&
               !ends_with(out, ' ') && !is_bracket_then_hangul(prev, cur)) {
        out.push_back(' ');
    } else if (needs_space_between(prev, cur)) {
        out.push_back(' ');
    } else if (gap > 3.0f * std::max(maxf, 6.0f)) {
        out.push_back('\n');
    }
}

// The span as seen in a mirror at x = 0: a line read leftwards becomes one read rightwards.
TextSpan mirrored(const TextSpan& s) {
    TextSpan m = s;
    m.x = -(s.x + s.width);
    return m;
}

} // namespace

bool starts_at_last_glyph(const TextSpan& prev, const TextSpan& cur, float before, float after) {
    const auto within = [&](float gap) { return gap >= -before && gap <= after; };
    if (within(cur.x - (prev.x + prev.width))) return true;
    const size_t n = count_scalars(prev.text);
    if (n == 0 || prev.char_positions.size() != n || prev.char_widths.size() != n || prev.rtl_run ||
        has_rtl_char(prev.text))
        return false;
    const float last = prev.char_positions.back();
    // A last glyph outside the span was matched to another span's characters.
    const float reach = std::fmax(before, after);
    if (!(last >= prev.x - reach && last <= cur.x + reach)) return false;
    return within(cur.x - (last + prev.char_widths.back()));
}

bool joins_without_space(const TextSpan& prev, const TextSpan& cur, float gap) {
    const float larger = max_min(prev.font_size, cur.font_size).first;
    if (!(gap < 0 && gap > -std::max(larger, 1.0f))) return false;
    if (prev.font_name != cur.font_name || prev.font_weight != cur.font_weight ||
        prev.is_italic != cur.is_italic)
        return false;
    const auto l = fonts::last_scalar(prev.text);
    const auto f = fonts::first_scalar(cur.text);
    if (!l || !f || !is_alphanumeric(*l) || !is_alphanumeric(*f)) return false;
    if (extractors::is_lowercase_char(*l) && fonts::is_uppercase(*f)) return false;
    if (prev.char_widths.empty()) return false;
    // Three distinct widths answer; the first two seen are all that need remembering.
    std::array<int32_t, 2> seen{};
    size_t distinct = 0;
    for (float w : prev.char_widths) {
        const int32_t v = round_i32(w * 100.0f);
        if (std::find(seen.begin(), seen.begin() + std::ptrdiff_t(distinct), v) !=
            seen.begin() + std::ptrdiff_t(distinct))
            continue;
        if (distinct == 2) return true;
        seen[distinct++] = v;
    }
    return false;
}

std::string plain_text_separator(char last, const TextSpan& prev, const TextSpan& cur,
                                 bool prev_starts_line) {
    // The separator reads no more of the text written than its last character.
    std::string out;
    if (last != 0) out.push_back(last);
    append_separator(out, prev, cur, std::fabs(prev.y - cur.y), prev_starts_line);
    return out.substr(last != 0 ? 1 : 0);
}

void append_table_text(std::string& output, const structure::ExtractedTable& table) {
    if (!output.empty() && !ends_with(output, '\n')) output.push_back('\n');
    output.push_back('\n');
    output += structure::format_table_as_text(table);
    push_unless_ends_with(output, '\n');
}

std::string assemble_page_text(std::span<const TextSpan> spans,
                               std::span<const structure::ExtractedTable> tables,
                               std::span<const uint32_t> rtl_lines) {
    std::string out;
    out.reserve(spans.size() > SIZE_MAX / 20 ? spans.size() : spans.size() * 20);

    std::vector<PendingTable> pending;
    for (const auto& t : tables)
        if (t.bbox) pending.push_back({&t, t.bbox->y + t.bbox->height});
    std::stable_sort(pending.begin(), pending.end(),
                     [](const PendingTable& a, const PendingTable& b) {
                         // A top that is not a number never reaches a span: last.
                         if (std::isnan(a.top)) return false;
                         return std::isnan(b.top) || a.top > b.top;
                     });
    size_t next_table = 0; // pending[next_table..] are still to print, highest first

    const auto rtl_line_of = [&](size_t i) { return i < rtl_lines.size() ? rtl_lines[i] : 0; };
    // The span written last; it lives in `spans`, so it is pointed at rather than copied.
    const TextSpan* prev = nullptr;
    uint32_t prev_line = 0;        // the right-to-left line of `prev`, 0 for none
    bool prev_starts_line = false; // `prev` was written at the start of a line
    for (size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& cur = spans[i];
        const uint32_t cur_line = rtl_line_of(i);
        const float cur_top = cur.y + cur.height;
        bool printed = false;
        while (next_table < pending.size() && pending[next_table].top >= cur_top) {
            append_table_text(out, *pending[next_table++].table);
            printed = true;
        }
        if (printed) prev = nullptr;

        if (prev) {
            const float dy = std::fabs(prev->y - cur.y);
            if (dy < 2.0f && cur.x >= prev->x - 0.5f &&
                cur.x + cur.width <= prev->x + prev->width + 0.5f && cur.text == prev->text)
                continue;
            if (cur_line != 0 && cur_line == prev_line)
                append_separator(out, mirrored(*prev), mirrored(cur), dy, false);
            else
                append_separator(out, *prev, cur, dy, prev_starts_line);
        }
        prev_starts_line = out.empty() || out.back() == '\n';
        layout::append_span_text_rtl(out, cur, cur_line != 0, append_span_text);
        prev = &cur;
        prev_line = cur_line;
    }
    while (next_table < pending.size()) append_table_text(out, *pending[next_table++].table);
    return out;
}

} // namespace pdf_kiln::text
