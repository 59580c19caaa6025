// The row-aware reading position shared by every stage that sorts spans by where they sit on
// the page: rows three units high read from the top of the page down, each row left to right;
// and the tolerance within which two spans count as one line.
#pragma once

#include <cstdint>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// y / 3 rounded half away from zero, saturated to the int32 range; 0 for NaN.
int32_t row_key(float y);

// The row-aware order on explicit coordinates: true when (ya, xa) reads before (yb, xb). With
// both y finite the greater row key comes first and equal keys go left to right (a NaN x
// last). Otherwise the y values themselves decide, greater first, a NaN y before every number,
// equal values again by x. A strict weak order, so it serves stable sorts.
bool reading_position_before(float ya, float xa, float yb, float xb);

// The row-aware order of two spans by their y and x.
inline bool compare_reading_position(const TextSpan& a, const TextSpan& b) {
    return reading_position_before(a.y, a.x, b.y, b.x);
}

// Sorts the spans stably by `compare_reading_position`, moving each span once (through their
// indices) and not at all when they are in that order already.
void sort_by_reading_position(std::vector<TextSpan>& spans);

// How far apart two baselines may be for spans of these sizes to share a line:
// max(0.8 × max(small, 1), 0.3 × max(large, 1)), below the 1.2-size pitch of lines at usual
// leading; a NaN size is ignored.
float same_line_tolerance(float size_a, float size_b);

inline bool on_same_line(const TextSpan& a, const TextSpan& b) {
    const float dy = a.y - b.y;
    return (dy < 0 ? -dy : dy) <= same_line_tolerance(a.font_size, b.font_size);
}

// Large text set diagonally across the page (a watermark such as "draft": three times the
// median height or more, turned at least 10 degrees off both axes), removed from `spans` in
// their order. Its box, measured along its slanted baseline, would lie across the columns and
// lines as no text of the page does, so the stages that order by position read it after the
// page.
std::vector<TextSpan> take_out_diagonal_watermarks(std::vector<TextSpan>& spans);

} // namespace pdf_kiln::layout
