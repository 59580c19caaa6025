// The colours of a span joined from pieces drawn in several colours. Spans are joined into
// words and lines for their text; the colour changes noted at the joins let the office
// converters give each piece its own colour without the joins changing any text.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::extractors {

// Notes that the text of `piece` now stands in `span.text` from byte `at` (the text before it
// unchanged). A piece of white space only takes the colour around it.
void note_joined_colors(TextSpan& span, size_t at, const TextSpan& piece);

// Cuts the span's text to its first `size` bytes, keeping the colour changes before the cut.
void cut_span_text(TextSpan& span, size_t size);

// One part of a text in one colour: bytes [begin, end).
struct ColorPart {
    size_t begin = 0;
    size_t end = 0;
    std::array<float, 3> rgb{0, 0, 0};
};

// The parts of `text` by colour, where `text` is the span's text or a form of it that differs
// only after its last colour change. A single part in fill_color when the span has no changes
// or they no longer fit the text (it was rewritten, or turned to logical order).
std::vector<ColorPart> color_parts(const TextSpan& span, std::string_view text);

} // namespace pdf_kiln::extractors
