// Two short columns side by side on a page otherwise read row by row (a table of contents in
// two columns under a one-column abstract): rows read across would interleave their lines.
#pragma once

#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// Spans in row order. A band of rows that no span crosses at one x, with lines on both sides
// whose baselines drift steadily apart from row to row (two flows of text each set to its own
// pitch, not the cells of one table), is read left side first, then right side; every other
// span keeps its place.
void read_side_by_side_columns(std::vector<TextSpan>& spans);

} // namespace pdf_kiln::layout
