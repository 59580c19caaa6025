// Right-to-left lines rebuilt from their characters. Some producers draw the vowel points of
// Hebrew and the harakat of Arabic as separate zero-width spans laid over the letters; read span
// by span, such a line comes out as letters and marks in two heaps. Each such line becomes one
// span: its characters placed by x, every mark right after the letter it sits on, word
// boundaries marked with U+F8FF for the right-to-left reordering to turn into spaces, and the
// whole read from right to left, in logical order like every other right-to-left span.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

using extractors::TextChar;

// The page's own character records, fetched only when a line needs rebuilding.
using PageChars = std::function<std::span<const TextChar>()>;

// The page's spans, top line first, with every line that reads right to left (Hebrew and Arabic
// letters outnumbering the others) and has a zero-width span inside another span of the line
// rebuilt as one span; nothing when no line needed it (the caller keeps its own list and
// order). With `page_chars`, a rebuilt line takes its characters from the page's records where
// they are exactly the line's: their positions and advances are what was drawn, where the
// spans' are estimates, and word gaps are measured between the letters themselves.
std::optional<std::vector<TextSpan>> resegment_spans_by_chars(std::span<const TextSpan> spans,
                                                              const PageChars& page_chars = {});

} // namespace pdf_kiln::layout
