// Characters and words below the level of spans: a span cut into one positioned TextChar per
// Unicode scalar value (from its per-character positions, its advances, or evenly over its
// width, whichever the span carries), and a TextBlock, a word assembled back from a run of
// characters. Layout analysis and the right-to-left line rebuild work on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extractors/text_span.hpp"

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

// The three ways of cutting a span, each appending one record per character of the span's text
// to `out`. `n` is the span's character count; the caller guarantees the vector each one reads
// has exactly n entries.
void span_char_at_position(const TextSpan& span, size_t n, bool widths_match,
                           std::vector<TextChar>& out);
void span_char_at_advance(const TextSpan& span, float start_x, std::vector<TextChar>& out);
void span_char_at_uniform_width(const TextSpan& span, float width, std::vector<TextChar>& out);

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
