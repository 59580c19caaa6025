// The absolute x of every character of a horizontal span, matched against the page's
// character records, for outputs that place text character by character.
#pragma once

#include <span>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextChar;
using extractors::TextSpan;

// Fills `char_positions` of every span with rotation 0 from `chars` (the page's characters):
// matched characters take their record's origin x, unmatched ones are placed from the nearest
// match by the advances. A span of which fewer than 60 % of the characters match gets none.
// Spans at another rotation keep theirs.
void assign_char_positions(std::vector<TextSpan>& spans, std::span<const TextChar> chars);

} // namespace pdf_kiln::layout
