#include "text/vertical_cjk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fonts/scalar.hpp"
#include "text/lead_bytes.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::text {

namespace {

using extractors::TextSpan;

// The neighbour vote compares every pair among the spans it looks at; this many keep it cheap.
constexpr size_t kVoteSpans = 250;

bool is_cjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF66 && c <= 0xFF9F);
}

// Ruby is set at about half the size of its base; text at seven tenths of the body size or less
// beside a column is a reading aid, not a column of its own.
constexpr float kRubySizeShare = 0.7f;

// Where a span stands across the page: its horizontal centre and half its breadth, and the top
// and bottom of the run of characters it draws. A vertical span starts at its top, on the
// centre line of its characters, and its width is its (downward) advance.
struct Placed {
    size_t index;
    float centre, half, top, bottom, size;
};

Placed place(const TextSpan& s, size_t index) {
    if (s.wmode == 1) {
        const float size = std::fabs(s.font_size);
        return {index, s.x, 0.5f * size, s.y, s.y - std::fabs(s.width), size};
    }
    return {index, s.x + 0.5f * s.width,  0.5f * std::fabs(s.width), s.y + std::fabs(s.height),
            s.y,   std::fabs(s.font_size)};
}

struct Column {
    std::vector<Placed> base, ruby;
    float right = -INFINITY, top = -INFINITY, bottom = INFINITY;
};

void add_to(Column& c, const Placed& p) {
    c.base.push_back(p);
    c.right = std::fmax(c.right, p.centre + p.half);
    c.top = std::fmax(c.top, p.top);
    c.bottom = std::fmin(c.bottom, p.bottom);
}

void top_down(std::vector<Placed>& v) {
    std::stable_sort(v.begin(), v.end(), [](const Placed& a, const Placed& b) {
        if (std::isnan(a.top)) return false;
        return std::isnan(b.top) || a.top > b.top;
    });
}

// The text of the page's columns, from the right, each from the top, `between` written between
// two columns; the spans `is_ruby` picks are written after the column they stand beside, each
// column's on a line of its own.
template <class IsRuby>
std::string read_columns(std::span<const TextSpan> spans, const std::vector<Placed>& placed,
                         float body, IsRuby&& is_ruby, std::string_view between) {
    // Columns: the characters of one column share a centre line, which a neighbouring column
    // stands a whole character or more away from; small offsets (punctuation, a span drawn a
    // little off) keep a column whole.
    std::vector<Placed> base, ruby;
    for (const Placed& p : placed) (is_ruby(spans[p.index], p) ? ruby : base).push_back(p);
    const auto right_to_left = [](const Placed& a, const Placed& b) { return a.centre > b.centre; };
    std::stable_sort(base.begin(), base.end(), right_to_left);
    std::vector<Column> columns;
    for (size_t k = 0; k < base.size(); ++k) {
        if (k == 0 || base[k - 1].centre - base[k].centre >
                          0.5f * std::fmax(body, std::fmax(base[k - 1].size, base[k].size)))
            columns.emplace_back();
        add_to(columns.back(), base[k]);
    }

    // Ruby goes with the column whose right side it stands against, over that column's height;
    // ruby beside no column is a column of its own.
    std::vector<Placed> lone;
    for (const Placed& r : ruby) {
        const float left = r.centre - r.half;
        // Columns run right to left: the first whose centre lies left of the ruby's.
        const auto it = std::partition_point(columns.begin(), columns.end(), [&](const Column& c) {
            return c.base.front().centre >= r.centre;
        });
        Column* home = nullptr;
        if (it != columns.end() && std::fabs(left - it->right) <= 0.5f * body &&
            r.bottom < it->top && r.top > it->bottom)
            home = &*it;
        if (home)
            home->ruby.push_back(r);
        else
            lone.push_back(r);
    }
    if (!lone.empty()) {
        std::stable_sort(lone.begin(), lone.end(), right_to_left);
        for (size_t k = 0; k < lone.size(); ++k) {
            if (k == 0 || lone[k - 1].centre - lone[k].centre > 0.5f * body) {
                columns.emplace_back();
            }
            add_to(columns.back(), lone[k]);
        }
        std::stable_sort(columns.begin(), columns.end(), [](const Column& a, const Column& b) {
            return a.base.front().centre > b.base.front().centre;
        });
    }

    std::string out;
    bool after_ruby = false;
    for (Column& c : columns) {
        top_down(c.base);
        if (&c != &columns.front()) out += after_ruby ? std::string_view("\n") : between;
        after_ruby = !c.ruby.empty();
        for (const Placed& p : c.base) out += util::trim_unicode(spans[p.index].text);
        if (c.ruby.empty()) continue;
        top_down(c.ruby);
        out.push_back('\n');
        // Pieces of one reading follow each other down the column; readings of different words
        // stand apart.
        for (size_t k = 0; k < c.ruby.size(); ++k) {
            const Placed& r = c.ruby[k];
            if (k && c.ruby[k - 1].bottom - r.top > 0.5f * r.size) out.push_back(' ');
            out += util::trim_unicode(spans[r.index].text);
        }
    }
    return out;
}

} // namespace

std::optional<std::string> assemble_vertical_writing_text(std::span<const TextSpan> spans) {
    const size_t vertical = size_t(
        std::count_if(spans.begin(), spans.end(), [](const TextSpan& s) { return s.wmode == 1; }));
    if (vertical == 0 || 2 * vertical < spans.size()) return std::nullopt;

    std::vector<Placed> placed;
    std::vector<float> sizes;
    for (size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& s = spans[i];
        if (util::trim_unicode(s.text).empty()) continue;
        const Placed p = place(s, i);
        if (!std::isfinite(p.centre) || !std::isfinite(p.top) || !std::isfinite(p.bottom)) continue;
        placed.push_back(p);
        // The body size is that of most characters, not of most spans: a column drawn in one
        // piece beside its readings in several is still the body.
        if (s.wmode == 1 && p.size > 0)
            util::for_each_code_point(s.text, [&](char32_t) { sizes.push_back(p.size); });
    }
    if (placed.empty() || sizes.empty()) return std::nullopt;
    std::sort(sizes.begin(), sizes.end());
    const float body = sizes[sizes.size() / 2];

    return read_columns(
        spans, placed, body,
        [&](const TextSpan& s, const Placed& p) {
            return s.wmode == 1 && p.size <= kRubySizeShare * body;
        },
        "\n");
}

std::optional<std::string> assemble_vertical_cjk_text(std::span<const TextSpan> spans) {
    // A page needs eight spans of these characters, all beyond U+0800; most pages have not
    // eight spans with a byte that could start one, and are settled without reading a character.
    size_t may_hold = 0;
    for (const TextSpan& s : spans)
        if (has_byte_from(s.text, 0xE0) && ++may_hold >= 8) break;
    if (may_hold < 8) return std::nullopt;

    std::vector<size_t> cjk_spans;
    size_t cjk_chars = 0, total = 0, single = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        const std::string& t = spans[i].text;
        size_t pos = 0, cjk_here = 0;
        while (pos < t.size()) {
            const char32_t c = fonts::next_scalar(t, pos);
            if (!util::is_unicode_whitespace(c)) ++total;
            if (is_cjk(c)) ++cjk_here;
        }
        if (cjk_here == 0) continue;
        cjk_spans.push_back(i);
        cjk_chars += cjk_here;
        const std::string_view trimmed = util::trim_unicode(t);
        size_t p = 0;
        if (!trimmed.empty()) {
            const char32_t c = fonts::next_scalar(trimmed, p);
            if (p == trimmed.size() && is_cjk(c)) ++single;
        }
    }
    if (cjk_spans.size() < 8) return std::nullopt;
    if (single * 2 < cjk_spans.size()) return std::nullopt;
    if (cjk_chars * 2 < total) return std::nullopt;

    std::vector<float> widths;
    for (size_t i : cjk_spans)
        if (spans[i].width > 0) widths.push_back(spans[i].width);
    if (widths.empty()) return std::nullopt;
    std::sort(widths.begin(), widths.end());
    const float t = std::max(0.5f * widths[widths.size() / 2], 1.0f);

    const size_t voters = std::min(cjk_spans.size(), kVoteSpans);
    size_t vertical = 0, horizontal = 0;
    for (size_t a = 0; a < voters; ++a) {
        const TextSpan& s = spans[cjk_spans[a]];
        std::optional<size_t> nearest;
        double best = 0;
        for (size_t b = 0; b < voters; ++b) {
            if (b == a) continue;
            const TextSpan& o = spans[cjk_spans[b]];
            const double dx = double(s.x) - double(o.x), dy = double(s.y) - double(o.y);
            const double d = dx * dx + dy * dy;
            if (!nearest || d < best) {
                nearest = b;
                best = d;
            }
        }
        if (!nearest) continue;
        const TextSpan& o = spans[cjk_spans[*nearest]];
        const float dx = std::fabs(s.x - o.x), dy = std::fabs(s.y - o.y);
        if (dx < dy)
            ++vertical;
        else if (dy < dx)
            ++horizontal;
    }
    if (!(vertical > 0 && vertical > 2 * horizontal)) return std::nullopt;

    // Columns from the right, each whole from the top, with nothing between them; single small
    // characters beside a column are its ruby and follow it on a line of their own.
    std::vector<Placed> placed;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (util::trim_unicode(spans[i].text).empty()) continue;
        const Placed p = place(spans[i], i);
        if (std::isfinite(p.centre) && std::isfinite(p.top) && std::isfinite(p.bottom))
            placed.push_back(p);
    }
    const float body = 2.0f * t;
    return read_columns(
        spans, placed, body,
        [&](const TextSpan& s, const Placed&) {
            const std::string_view trimmed = util::trim_unicode(s.text);
            size_t pos = 0;
            const char32_t c = fonts::next_scalar(trimmed, pos);
            return pos == trimmed.size() && is_cjk(c) && s.width > 0 &&
                   s.width <= kRubySizeShare * body;
        },
        "");
}

} // namespace pdf_kiln::text
