#include "layout/glyph_repairs.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

#include "layout/letters.hpp"
#include "layout/span_metrics.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::layout {

namespace {

std::u32string code_points(std::string_view text) {
    std::u32string out;
    util::for_each_code_point(text, [&](char32_t c) { out.push_back(c); });
    return out;
}

std::string to_utf8(std::u32string_view cps) {
    std::string out;
    for (const char32_t c : cps) util::append_utf8(out, c);
    return out;
}

bool is_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

bool has_math_font(const TextSpan& span) {
    const size_t plus = span.font_name.rfind('+');
    std::string base = plus == std::string::npos ? span.font_name : span.font_name.substr(plus + 1);
    for (char& c : base)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return (base.size() >= 2 && base.starts_with("cm")) || base.find("symbol") != std::string::npos;
}

// The combining mark a spacing accent stands for; 0 for any other character.
char32_t combining_mark_of(char32_t c) {
    switch (c) {
    case 0x00A8: return 0x0308;
    case 0x00AF: return 0x0304;
    case 0x00B4: return 0x0301;
    case 0x00B8: return 0x0327;
    case 0x02C6: return 0x0302;
    case 0x02C9: return 0x0304;
    case 0x02DA: return 0x030A;
    case 0x02DC: return 0x0303;
    case '^': return 0x0302;
    case '`': return 0x0300;
    case '~': return 0x0303;
    default: return 0;
    }
}

// The letter, the mark and what follows the letter, composed.
std::string with_mark(std::u32string_view text_from_letter, char32_t mark) {
    std::u32string joined;
    joined.reserve(text_from_letter.size() + 1);
    joined.push_back(text_from_letter[0]);
    joined.push_back(mark);
    joined.append(text_from_letter.substr(1));
    return compose_nfc(to_utf8(joined));
}

// TeX draws an accent as a glyph of its own in front of the letter, so inside a word the pair
// arrives as a spacing accent between two letters ("z¨ahlt"). Inside a span only the
// accents that never serve as punctuation are taken; ^ ` and ~ stay as they are there.
bool is_inner_accent(char32_t c) {
    return c >= 0x80 && combining_mark_of(c) != 0;
}

void compose_inner_accents(TextSpan& span) {
    // Every inner accent is written with a lead byte 0xC2 or 0xCB: a text without either has
    // none, and is not read character by character.
    if (std::none_of(span.text.begin(), span.text.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b == 0xC2 || b == 0xCB;
        }))
        return;
    std::u32string cps = code_points(span.text);
    if (std::none_of(cps.begin(), cps.end(), is_inner_accent)) return;
    std::u32string out;
    out.reserve(cps.size());
    bool changed = false;
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (i > 0 && i + 1 < cps.size() && is_inner_accent(c) &&
            (is_text_letter(cps[i - 1]) || cps[i - 1] == ' ') && is_text_letter(cps[i + 1])) {
            out.push_back(cps[i + 1]);
            out.push_back(combining_mark_of(c));
            ++i;
            changed = true;
            continue;
        }
        out.push_back(c);
    }
    if (changed) span.text = compose_nfc(to_utf8(out));
}

} // namespace

void repair_symbol_font_decimal_signs(std::vector<TextSpan>& spans) {
    for (TextSpan& span : spans) {
        if (span.text.find("\xC2\xAC") == std::string::npos || !has_math_font(span)) continue;
        const std::u32string cps = code_points(span.text);
        std::u32string out;
        out.reserve(cps.size());
        for (size_t i = 0; i < cps.size(); ++i) {
            const char32_t c = cps[i];
            if (c == 0xAC && i > 0 && is_digit(cps[i - 1]) && i + 1 < cps.size()) {
                if (is_digit(cps[i + 1])) {
                    out.push_back('.');
                    continue;
                }
                if (cps[i + 1] == ' ' && i + 2 < cps.size() && is_digit(cps[i + 2])) {
                    out.push_back('.');
                    ++i; // the space goes
                    continue;
                }
            }
            out.push_back(c);
        }
        span.text = to_utf8(out);
    }
}

void compose_spacing_accents(std::vector<TextSpan>& spans) {
    for (TextSpan& span : spans) {
        if (span.text.size() < 2) continue;
        size_t pos = 0;
        const char32_t first = util::next_code_point(span.text, pos);
        const char32_t mark = combining_mark_of(first);
        if (!mark || pos >= span.text.size()) continue;
        size_t second_end = pos;
        if (!is_text_letter(util::next_code_point(span.text, second_end))) continue;
        span.text = with_mark(code_points(std::string_view(span.text).substr(pos)), mark);
    }
    for (TextSpan& span : spans) compose_inner_accents(span);
    for (size_t i = 0; i + 1 < spans.size();) {
        TextSpan& a = spans[i];
        TextSpan& b = spans[i + 1];
        // The mark of a span that holds one spacing accent and nothing else.
        char32_t mark = 0;
        if (!a.text.empty()) {
            size_t end = 0;
            const char32_t c = util::next_code_point(a.text, end);
            if (end == a.text.size()) mark = combining_mark_of(c);
        }
        if (mark && !b.text.empty() &&
            std::fabs(a.y - b.y) < 0.6f * std::fmax(a.font_size, b.font_size) &&
            std::fabs(a.x - b.x) <= 1.5f) {
            size_t pos = 0;
            if (is_text_letter(util::next_code_point(b.text, pos))) {
                b.text = with_mark(code_points(b.text), mark);
                a.text.clear();
                i += 2;
                continue;
            }
        }
        ++i;
    }
    std::erase_if(spans, [](const TextSpan& s) { return s.text.empty(); });
}

// How far above its baseline, as a share of its size, a drop capital reaches: about its cap
// height, where the first line beside it stands.
constexpr float kDropCapitalReach = 0.8f;

void join_drop_capitals(std::vector<TextSpan>& spans) {
    const size_t n = spans.size();
    std::vector<float> body;
    for (const TextSpan& s : spans) {
        if (!(s.font_size > 0) || s.text.empty()) continue;
        size_t end = 0;
        util::next_code_point(s.text, end);
        if (end < s.text.size()) body.push_back(s.font_size); // more than one character
    }
    if (body.empty()) return;
    const float median = detail::upper_median(body);
    const auto may_drop = [&](const TextSpan& cap) {
        return cap.text.size() == 1 && cap.text[0] >= 'A' && cap.text[0] <= 'Z' &&
               cap.font_size > 0 && cap.font_size >= 1.5f * median;
    };
    // Most pages have no capital letter standing alone that large: nothing to join.
    if (std::none_of(spans.begin(), spans.end(), may_drop)) return;
    float largest = NAN;
    for (const TextSpan& s : spans) largest = std::fmax(largest, s.font_size);

    std::vector<size_t> by_x(n);
    std::iota(by_x.begin(), by_x.end(), size_t{0});
    std::stable_sort(by_x.begin(), by_x.end(), [&](size_t a, size_t b) {
        return detail::less_nan_last(spans[a].x, spans[b].x);
    });
    // Spans with an x that is not a number sit at the end and never fall in a range.
    const auto finite_end =
        std::find_if(by_x.begin(), by_x.end(), [&](size_t i) { return std::isnan(spans[i].x); });

    std::vector<std::optional<size_t>> receiver(n);
    for (size_t i = 0; i < n; ++i) {
        const TextSpan& cap = spans[i];
        if (!may_drop(cap)) continue;
        const float right = cap.x + cap.width;
        // The lines beside the letter start within half the largest size of its right edge;
        // how close the receiving word must be is checked once its line is known.
        const float lo = right - 0.5f * largest, hi = right + 0.5f * largest;
        auto first = std::lower_bound(by_x.begin(), finite_end, lo,
                                      [&](size_t k, float v) { return spans[k].x < v; });
        auto last = std::upper_bound(first, finite_end, hi,
                                     [&](float v, size_t k) { return v < spans[k].x; });
        std::vector<size_t> candidates(first, last);
        std::sort(candidates.begin(), candidates.end());
        // A letter dropped into two or more lines stands on the baseline of the last of them
        // and reaches up to the first, whose first word it begins: the highest line beside it
        // (the word nearest the letter on it) receives it, or none does.
        const float top = cap.y + kDropCapitalReach * cap.font_size;
        std::optional<size_t> line;
        float line_d = INFINITY;
        for (const size_t j : candidates) {
            const TextSpan& c = spans[j];
            if (j == i || !(c.font_size > 0) || c.text.empty()) continue;
            if (!(c.y >= cap.y - 0.5f * c.font_size &&
                  c.y <= std::fmax(top, cap.y + 0.5f * c.font_size)))
                continue;
            const float d = std::fabs(c.x - right);
            if (!line || c.y > spans[*line].y || (c.y == spans[*line].y && d < line_d)) {
                line = j;
                line_d = d;
            }
        }
        if (!line) continue;
        const TextSpan& c = spans[*line];
        size_t pos = 0;
        if (!is_text_letter(util::next_code_point(c.text, pos))) continue;
        // On a line above its baseline the letter may stand off its word by a tenth of its own
        // size, the distance layout programs leave beside a drop capital.
        const float d = c.x - right;
        const float reach = c.y > cap.y + 0.5f * c.font_size
                                ? std::fmax(0.12f * c.font_size, 0.1f * cap.font_size)
                                : 0.12f * c.font_size;
        if (d >= -0.5f * c.font_size && d <= reach) receiver[i] = *line;
    }

    // A letter that received one may itself be joined to a span further on, so the joins form
    // chains; each span's text is written once, when its whole chain is known, instead of
    // copying the growing text at every link.
    std::vector<bool> receiving(n, false), removed(n, false);
    std::vector<std::optional<size_t>> joined_from(n);
    for (size_t i = 0; i < n; ++i) {
        if (!receiver[i]) continue;
        const size_t p = *receiver[i];
        if (receiving[p] || removed[p] || removed[i]) continue;
        receiving[p] = true;
        removed[i] = true;
        joined_from[p] = i;
        TextSpan& target = spans[p];
        float x = std::fmin(target.x, spans[i].x);
        if (std::isnan(x)) x = spans[i].x;
        target.width = (target.x + target.width) - x;
        target.x = x;
    }
    std::vector<size_t> chain;
    for (size_t p = 0; p < n; ++p) {
        if (removed[p] || !joined_from[p]) continue;
        chain.clear();
        size_t length = spans[p].text.size();
        for (std::optional<size_t> k = joined_from[p]; k; k = joined_from[*k]) {
            chain.push_back(*k);
            length += spans[*k].text.size();
        }
        std::string text;
        text.reserve(length);
        for (auto k = chain.rbegin(); k != chain.rend(); ++k) text += spans[*k].text;
        text += spans[p].text;
        spans[p].text = std::move(text);
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i)
        if (!removed[i]) {
            if (kept != i) spans[kept] = std::move(spans[i]);
            ++kept;
        }
    spans.resize(kept);
}

} // namespace pdf_kiln::layout
