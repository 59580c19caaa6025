/*
 * On pages judged multi-column, joins the pieces of a text line that stand split around a lone
 * capital or a two-digit number at the middle of the page. merge_line_fragments takes the midline
 * from the visible text, sorts span indices top down, cuts them into lines by baseline and lines
 * into runs of one style, and merges a run that holds a torn junction. The input is only read: no
 * value means nothing was merged, otherwise the spans keep their order, with a merged span where
 * its first piece stood.
 */
#include "layout/line_fragments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "layout/multi_column.hpp"
#include "layout/span_metrics.hpp"
#include "util/libicuuc.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::layout {

namespace {

// fmax ignores a NaN size, and the floor of 1 keeps the tolerances scaled by it above zero.
float size_of(const TextSpan& a, const TextSpan& b) {
    return std::fmax(std::fmax(a.font_size, b.font_size), 1.0f);
}

// Negative when b starts before a ends.
float gap_of(const TextSpan& a, const TextSpan& b) {
    return b.x - (a.x + a.width);
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Any numeric type counts, so a superscript two or a fraction passes as well as a digit.
    return util::icu().u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) ||
           util::icu().u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The text after the last white-space character (empty when the text ends with one).
std::string_view last_word(std::string_view text) {
    size_t start = 0, pos = 0;
    while (pos < text.size()) {
        const char32_t c = util::next_code_point(text, pos);
        // pos already stands past the white space, so the word starts there.
        if (util::is_unicode_whitespace(c)) start = pos;
    }
    return text.substr(start);
}

// The text before the first white-space character (empty when the text starts with one).
std::string_view first_word(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t at = pos;
        if (util::is_unicode_whitespace(util::next_code_point(text, pos)))
            return text.substr(0, at);
    }
    return text;
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of the last character. The
// caller rules out empty text first.
char32_t last_char(std::string_view text) {
    size_t start = text.size();
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) --start;
    size_t pos = start;
    return util::next_code_point(text, pos);
}

char32_t first_char(std::string_view text) {
    size_t pos = 0;
    return util::next_code_point(text, pos);
}

bool finite_box(const TextSpan& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.width);
}

// A tight junction across the midline that a lone capital or a two-digit number explains.
bool is_torn_junction(const TextSpan& a, const TextSpan& b, float midline) {
    if (!(a.x < midline && midline < b.x + b.width)) return false;
    const float size = size_of(a, b), gap = gap_of(a, b);
    // At size 10 the gap may run from -5 to 1.5, narrower than a word space.
    if (!(-0.5f * size <= gap && gap <= 0.15f * size)) return false;
    const std::string_view left = last_word(a.text), right = first_word(b.text);
    if (!is_single_capital_or_two_digits(left) && !is_single_capital_or_two_digits(right))
        return false;
    // A space at the junction leaves an empty word here, and punctuation fails the test: both mean
    // the words were apart already.
    return !left.empty() && is_alphanumeric(last_char(left)) && !right.empty() &&
           is_alphanumeric(first_char(right));
}

// Compares style and horizontal distance but not baselines, so both spans must come from one line.
// The gap has no lower bound: overlapping spans continue the run.
bool continues_run(const TextSpan& a, const TextSpan& b) {
    return gap_of(a, b) <= 0.5f * size_of(a, b) && std::fabs(b.font_size - a.font_size) <= 0.1f &&
           a.font_weight == b.font_weight && a.is_italic == b.is_italic;
}

TextSpan merged_run(std::span<const TextSpan> spans, const std::vector<size_t>& run) {
    TextSpan out = spans[run.front()];
    float right = out.x + out.width;
    for (size_t k = 1; k < run.size(); ++k) {
        const TextSpan& s = spans[run[k]];
        // At size 12 a gap above 3 units becomes a space unless either side brings one. A torn
        // junction is at most 0.15 of the size wide, so "T" and "he" join as "The".
        const float limit = 0.25f * std::fmax(std::fmax(out.font_size, s.font_size), 1.0f);
        if (s.x - right > limit && !out.text.empty() && !out.text.ends_with(' ') &&
            (s.text.empty() || !s.text.starts_with(' ')))
            out.text.push_back(' ');
        out.text += s.text;
        // The furthest right edge so far, since a piece may end inside an earlier one.
        right = std::fmax(right, s.x + s.width);
        out.y = std::fmin(out.y, s.y);
    }
    out.width = std::fmax(right - out.x, 0.0f);
    out.char_widths.clear();
    out.char_positions.clear(); // described the first piece only
    return out;
}

} // namespace

bool is_single_capital_or_two_digits(std::string_view word) {
    std::vector<char32_t> cs;
    size_t pos = 0;
    while (pos < word.size() && cs.size() < 3) cs.push_back(util::next_code_point(word, pos));
    // Bytes left after three characters mean a longer word; exactly three fail the size checks
    // below.
    if (pos < word.size()) return false;
    if (cs.size() == 1) {
        const char32_t c = cs[0];
        if (c >= 'A' && c <= 'Z') return true;
        return c >= 0xC0 && util::icu().u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) &&
               util::icu().u_hasBinaryProperty(UChar32(c), UCHAR_UPPERCASE);
    }
    return cs.size() == 2 && cs[0] >= '0' && cs[0] <= '9' && cs[1] >= '0' && cs[1] <= '9';
}

std::optional<std::vector<TextSpan>> merge_line_fragments(std::span<const TextSpan> spans) {
    if (spans.size() < 2 || !is_multi_column_page(spans)) return std::nullopt;

    float x_min = std::numeric_limits<float>::infinity();
    float x_max = -std::numeric_limits<float>::infinity();
    for (const TextSpan& s : spans) {
        // Blank spans would stretch the extent and shift the midline.
        if (!finite_box(s) || !detail::has_visible_text(s.text)) continue;
        x_min = std::fmin(x_min, s.x);
        x_max = std::fmax(x_max, s.x + s.width);
    }
    // The bounds stay infinite when no visible span has a finite box.
    if (!std::isfinite(x_min) || !std::isfinite(x_max) || x_max - x_min < 100) return std::nullopt;
    const float midline = (x_min + x_max) / 2;

    std::vector<size_t> sorted;
    // NaN coordinates would break the ordering the sort relies on; spans left out here still reach
    // the output unchanged.
    for (size_t i = 0; i < spans.size(); ++i)
        if (finite_box(spans[i])) sorted.push_back(i);
    std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
        if (spans[a].y != spans[b].y) return spans[a].y > spans[b].y;
        return spans[a].x < spans[b].x;
    });

    std::unordered_map<size_t, TextSpan> merged;
    std::unordered_set<size_t> removed;
    for (size_t line = 0; line < sorted.size();) {
        const TextSpan& f = spans[sorted[line]];
        size_t line_end = line + 1;
        while (line_end < sorted.size()) {
            const TextSpan& e = spans[sorted[line_end]];
            // Measured from the line's first span, so a line cannot creep downwards: at size 10,
            // baselines 700 and 696 share a line, while 692 starts the next.
            if (!(std::fabs(e.y - f.y) <= 0.5f * size_of(f, e))) break;
            ++line_end;
        }
        for (size_t start = line; start < line_end;) {
            size_t end = start + 1;
            while (end < line_end && continues_run(spans[sorted[end - 1]], spans[sorted[end]]))
                ++end;
            if (end - start >= 2) {
                for (size_t k = start; k + 1 < end; ++k) {
                    if (!is_torn_junction(spans[sorted[k]], spans[sorted[k + 1]], midline))
                        continue;
                    const TextSpan& first = spans[sorted[start]];
                    const TextSpan& last = spans[sorted[end - 1]];
                    // Spans are sorted by baseline before x, so the run's outer spans need not
                    // straddle the midline even where a pair inside it does.
                    if (first.x < midline && midline < last.x + last.width) {
                        const std::vector<size_t> run(sorted.begin() + std::ptrdiff_t(start),
                                                      sorted.begin() + std::ptrdiff_t(end));
                        merged.emplace(run.front(), merged_run(spans, run));
                        removed.insert(run.begin() + 1, run.end());
                    }
                    // One torn junction settles the whole run, so the remaining pairs need no
                    // look.
                    break;
                }
            }
            start = end;
        }
        line = line_end;
    }
    if (merged.empty()) return std::nullopt;

    std::vector<TextSpan> out;
    out.reserve(spans.size() - removed.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        if (removed.contains(i)) continue;
        const auto it = merged.find(i);
        // Moving is fine, as each index is looked up once.
        out.push_back(it != merged.end() ? std::move(it->second) : spans[i]);
    }
    return out;
}

} // namespace pdf_kiln::layout
