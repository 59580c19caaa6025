// The row-aware order groups spans by rows three units high, so one visual line can fall into
// two rows and two close lines (a line and its superscripts, two lines of small type) into
// one, their spans interleaved. This pass re-sorts each run of same-line spans: left to right
// for one line, top row first for stacked rows; runs spread over separate columns stay put.
#pragma once

#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

void repair_interleaved_lines(std::vector<TextSpan>& spans);

} // namespace pdf_kiln::layout
