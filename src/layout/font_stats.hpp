// What the fonts of one page say about its body text: the size and the font that carry the
// most characters, the usual step between body-text baselines and the mean width of a body
// character. Weighted by characters, so a page of short labels does not outvote its prose.
#pragma once

#include <span>
#include <string>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

struct FontStats {
    std::string primary_font; // empty when no span has text and a usable size
    float body_size = 12.0f;  // a multiple of 0.25
    float line_height = 14.4f;
    float avg_char_width = 6.0f;

    // Never fails; a page without usable spans gives the defaults above.
    static FontStats from_spans(std::span<const TextSpan> spans);
    // The body size alone, as `from_spans` gives it, without the font and spacing figures.
    static float body_size_of(std::span<const TextSpan> spans);
};

} // namespace pdf_kiln::layout
