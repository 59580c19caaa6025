// Letters drawn inside the extent of a longer span of their line: TeX sets the raised A of
// LaTeX and the lowered E of TeX in boxes of their own, drawn after (or before) the letters
// around them, so the page's text has "LTeX" as one span with "A" beside it, inside it. Read
// by position alone, such a letter lands after the whole span and breaks the word that ends
// there. Cutting the longer span where the letter stands puts it back between its neighbours.
#pragma once

#include <vector>

#include "converters/span_font_pieces.hpp"
#include "extractors/text_span.hpp"

namespace pdf_kiln::converters {

// Cuts each span that holds, within its extent and on its line, the centre of a span of one or
// two letters no larger than its own, at the character boundary nearest that centre when one
// lies within the letter's width of it; the two parts take the place of the span in `spans`,
// with the letter between them. The parts keep the fonts `pieces` gives the span's characters.
// Spans with colour changes, and letters whose place is not clear, are left as they are.
void set_inset_letters_in_place(std::vector<extractors::TextSpan>& spans, SpanFontPieces& pieces);

// Puts each span made of combining marks alone (a hamza below, a vowel sign the page draws apart
// from its word) into the one span of its line whose extent holds it, at the character boundary
// nearest its place, and drops it from `spans`. A mark drawn on its own is set at the edge of
// its letter, so the nearest boundary is the one after that letter in reading order, whichever
// way the line runs; a mark left where it was drawn would be read apart from its letter, on a
// line of its own or between two words. Marks whose place is not clear are left as they are.
void set_loose_marks_in_place(std::vector<extractors::TextSpan>& spans, SpanFontPieces& pieces);

} // namespace pdf_kiln::converters
