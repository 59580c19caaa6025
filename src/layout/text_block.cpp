/*
 * Converts between spans and characters in both directions. Going down, `span_to_chars` and
 * `append_span_chars` share one path: `for_each_span_char` supplies each character's pen position
 * and width, and `char_record` adds what the span's characters have in common. Going up,
 * `TextBlock::from_chars` takes over a run of records and derives the word's text, box, font,
 * style and mcid from them.
 */
#include "layout/text_block.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "util/utf8.hpp"

namespace pdf_kiln::layout {

namespace {

// With a negative `w` only the box is flipped: x 100 and w -6 give a box at 94 of width 6, while
// `origin_x` stays 100 and both `glyph_width` and `advance` stay -6.
TextChar char_record(const TextSpan& span, const SharedName& font, char32_t c, float x, float w) {
    TextChar ch;
    ch.font_name = font;
    ch.mcid = span.mcid;
    ch.bbox = normalised_box(x, span.y, w, span.height);
    ch.transform = content::Matrix::identity();
    ch.ch = c;
    ch.font_size = span.font_size;
    ch.fill_color = span.fill_color;
    ch.origin_x = x; // the pen position, never normalised
    ch.origin_y = span.y;
    ch.rotation = 0;
    ch.glyph_width = w;
    ch.advance = w;
    ch.ascent = span.ascent * span.font_size;
    ch.descent = span.descent * span.font_size;
    ch.font_weight = span.font_weight;
    ch.is_italic = span.is_italic;
    ch.is_monospace = span.is_monospace;
    return ch;
}

} // namespace

// Counts code points, not bytes: a two-byte "é" counts once. `for_each_span_char` compares this
// number with the sizes of `char_positions` and `char_widths` to choose its layout.
size_t detail::scalar_count(std::string_view text) {
    size_t n = 0;
    util::for_each_code_point(text, [&](char32_t) { ++n; });
    return n;
}

void append_span_chars(const TextSpan& span, std::vector<TextChar>& out) {
    const size_t n = detail::scalar_count(span.text);
    if (n == 0) return;
    // Growth stays geometric when many spans append to one vector.
    if (out.capacity() - out.size() < n) out.reserve(std::max(out.size() + n, 2 * out.capacity()));
    // Built once per call and handed to every record, not made from the string again for each
    // character.
    const SharedName font(span.font_name);
    for_each_span_char(span, [&](char32_t c, float x, float w) {
        out.push_back(char_record(span, font, c, x, w));
    });
}

std::vector<TextChar> span_to_chars(const TextSpan& span) {
    std::vector<TextChar> out;
    append_span_chars(span, out);
    return out;
}

TextBlock TextBlock::from_chars(std::vector<TextChar> chars) {
    // `front()` and the division by the size below both need at least one character.
    if (chars.empty()) throw std::logic_error("Cannot create TextBlock from empty chars");
    TextBlock b;
    b.text.reserve(chars.size());
    for (const TextChar& c : chars) util::append_utf8(b.text, char32_t(c.ch));

    const CharBox& first = chars.front().bbox;
    float x0 = first.x, y0 = first.y, x1 = first.x + first.width, y1 = first.y + first.height;
    for (size_t i = 1; i < chars.size(); ++i) {
        const CharBox& r = chars[i].bbox;
        // `fmin` and `fmax` pass over a NaN operand, so one bad coordinate does not spoil the
        // union.
        x0 = std::fmin(x0, r.x);
        y0 = std::fmin(y0, r.y);
        x1 = std::fmax(x1, r.x + r.width);
        y1 = std::fmax(y1, r.y + r.height);
    }
    b.bbox = {x0, y0, x1 - x0, y1 - y0};

    float sum = 0;
    for (const TextChar& c : chars) sum += c.font_size;
    b.font_size = sum / float(chars.size());

    // Ties go to the font that reached the top count first, so hashing never decides.
    const SharedName& first_name = chars.front().font_name;
    const bool one_name = std::all_of(chars.begin(), chars.end(), [&](const TextChar& c) {
        return c.font_name.shares_text_with(first_name);
    });
    if (one_name) {
        b.font_name = first_name.str();
    } else {
        // The keys and `best_name` point into `chars`, which must stay untouched until the name is
        // copied out.
        std::unordered_map<std::string_view, size_t> counts;
        size_t best = 0;
        const SharedName* best_name = &first_name;
        for (const TextChar& c : chars) {
            const size_t k = ++counts[c.font_name];
            // Strictly greater, so for fonts A B B A the winner is B, first to reach 2.
            if (k > best) {
                best = k;
                best_name = &c.font_name;
            }
        }
        b.font_name = best_name->str();
    }

    for (const TextChar& c : chars) {
        b.is_bold = b.is_bold || c.font_weight >= 600;
        b.is_italic = b.is_italic || c.is_italic;
    }

    b.mcid = chars.front().mcid;
    // Starts at the first character, so a missing mcid there ends the loop at once; 4, 4, 5 also
    // leaves none.
    for (const TextChar& c : chars)
        if (!b.mcid || c.mcid != b.mcid) {
            b.mcid.reset();
            break;
        }
    b.sequence = 0;
    // Moved last, since every step above reads `chars`.
    b.chars = std::move(chars);
    return b;
}

} // namespace pdf_kiln::layout
