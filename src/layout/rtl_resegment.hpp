// Right-to-left lines rebuilt from their characters. Some producers draw the vowel points of
// Hebrew and the harakat of Arabic as separate zero-width spans laid over the letters; read span
// by span, such a line comes out as letters and marks in two heaps. Each such line becomes one
// span: its characters placed by x, every mark right after the letter it sits on, word
// boundaries marked with U+F8FF for the right-to-left reordering to turn into spaces, and the
// whole read from right to left, in logical order like every other right-to-left span.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// The page's spans, top line first, with every line that holds right-to-left text, no Latin
// letter and a zero-width span inside another span of the line rebuilt as one span; nothing
// when no line needed it (the caller keeps its own list and order).
std::optional<std::vector<TextSpan>> resegment_spans_by_chars(std::span<const TextSpan> spans);

} // namespace pdf_kiln::layout
