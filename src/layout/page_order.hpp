// Reading order of a page's laid-out spans. A page written mostly in vertical mode reads in
// columns from right to left, each column top to bottom. Any other page goes to the first of
// these that applies: the sidebar reorder of journal pages, XY-cut for pages in several
// columns, or rows from the top with side-column spans snapped to the main column's lines.
// Text drawn at an angle is then moved to the end, grouped by angle and read in its own frame.
#pragma once

#include <cstdint>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

std::vector<TextSpan> order_page_spans(std::vector<TextSpan> spans);

// Spans with a rotation other than 0 after the others: in groups of angles within half a degree
// of the group's first, groups in order of appearance, each in the row-aware order of its
// coordinates turned back by its angle.
std::vector<TextSpan> order_rotated_spans(std::vector<TextSpan> spans);

} // namespace pdf_kiln::layout
