// Characters and words below the level of spans: a span cut into one positioned TextChar per
// Unicode scalar value (from its per-character positions, its advances, or evenly over its
// width, whichever the span carries), and a TextBlock, a word assembled back from a run of
// characters. Layout analysis and the right-to-left line rebuild work on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractors/text_span.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::layout {

using extractors::CharBox;
using extractors::SharedName;
using extractors::TextChar;
using extractors::TextSpan;

// The characters of a span in text order, each with its own box. Uses `char_positions` when it
// has one entry per character (widths from `char_widths` when that matches too, else from the
// next position), else `char_widths` laid out from the span's x, else equal shares of its width.
std::vector<TextChar> span_to_chars(const TextSpan& span);
// The same characters appended to `out`.
void append_span_chars(const TextSpan& span, std::vector<TextChar>& out);

// The pen position and width of every character of the span, in text order, as
// fn(char32_t c, float x, float width) before the box is normalised: from `char_positions`
// when it has one entry per character (widths from `char_widths` when that matches too, else
// from the next position), else `char_widths` laid out from the span's x, else equal shares of
// its width. `append_span_chars` makes its records from these; readers that need no whole
// records take them directly.
template <class Fn> void for_each_span_char(const TextSpan& span, Fn&& fn);

// A box with a negative extent turned into the same area with a positive one: the box every
// character record of a span gets.
inline CharBox normalised_box(float x, float y, float w, float h) {
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    return {x, y, w, h};
}

namespace detail {
// max(d, 0) with a NaN difference giving 0.
inline float clamp_width(float d) {
    return d > 0 ? d : 0.0f;
}
size_t scalar_count(std::string_view text);
} // namespace detail

template <class Fn> void for_each_span_char(const TextSpan& span, Fn&& fn) {
    const std::string_view text = span.text;
    const size_t n = detail::scalar_count(text);
    if (n == 0) return;
    size_t pos = 0;
    if (span.char_positions.size() == n) {
        const bool widths_match = span.char_widths.size() == n;
        for (size_t i = 0; i < n && pos < text.size(); ++i) {
            const char32_t c = util::next_code_point(text, pos);
            const float x = span.char_positions[i];
            float w;
            if (widths_match)
                w = span.char_widths[i];
            else if (i + 1 < n)
                w = detail::clamp_width(span.char_positions[i + 1] - x);
            else
                w = detail::clamp_width(span.x + span.width - x);
            fn(c, x, w);
        }
    } else if (span.char_widths.size() == n) {
        float pen = span.x;
        for (size_t i = 0; i < n && pos < text.size(); ++i) {
            const char32_t c = util::next_code_point(text, pos);
            const float w = span.char_widths[i];
            fn(c, pen, w);
            pen += w;
        }
    } else {
        const float width = span.width / float(n);
        for (size_t i = 0; pos < text.size(); ++i) {
            const char32_t c = util::next_code_point(text, pos);
            fn(c, span.x + float(i) * width, width);
        }
    }
}

// A word built from characters.
struct TextBlock {
    std::vector<TextChar> chars;
    std::string text;             // the characters' scalar values, UTF-8
    std::string font_name;        // the most frequent font among the characters
    std::optional<uint32_t> mcid; // only when every character carries the same one
    CharBox bbox;                 // union of the character boxes
    uint64_t sequence = 0;        // the span the block came from, when the caller sets it
    float font_size = 0;          // mean of the characters' sizes
    bool is_bold = false;         // some character of weight 600 or more
    bool is_italic = false;

    // `chars` must not be empty: an empty run is a caller's bug and throws std::logic_error.
    static TextBlock from_chars(std::vector<TextChar> chars);
};

} // namespace pdf_kiln::layout
