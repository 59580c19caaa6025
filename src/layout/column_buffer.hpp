// One band of a two-column page in the order a reader takes it: the whole left column, then the
// whole right column, and only then text that lies below the other column's bottom, such as a
// caption or a footnote that continues under one column.
#pragma once

#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// Moves the buffered spans of one band into `out` in reading order around the gutter at
// `gutter_x`; the buffer is left empty. A span centred exactly on the gutter reads as right.
void order_column_buffer(float gutter_x, std::vector<TextSpan>& buffer, std::vector<TextSpan>& out);

} // namespace pdf_kiln::layout
