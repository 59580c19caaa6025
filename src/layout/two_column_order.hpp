// Two-column reading order around a known gutter: rows that cross the gutter (titles, wide
// captions, footers) stay in place and cut the page into bands; inside a band the left column
// is read before the right one, and text below the other column's bottom comes last.
#pragma once

#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

void reorder_two_column_spans(std::vector<TextSpan>& spans, float gutter);

// Appends one band (the buffer, which is emptied) to `out`: left column, right column, tail.
void order_column_buffer(float gutter, std::vector<TextSpan>& buffer, std::vector<TextSpan>& out);

} // namespace pdf_kiln::layout
