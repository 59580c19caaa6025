// Words that end lines read earlier but come after the rest of the page: the regions a page of
// columns is cut into can cut the last words of a line off into a strip of their own. A page
// read in the order those regions give takes them back to the ends of their lines.
#pragma once

#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// Spans in the order earlier stages left them, where a line is a run of spans on one baseline
// read left to right. A later run that starts on the baseline of an earlier line, within a word
// space of its right end and with nothing between, is read straight after that line; every
// other span keeps its place.
void put_back_late_line_ends(std::vector<TextSpan>& spans);

} // namespace pdf_kiln::layout
