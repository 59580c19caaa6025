// The top-to-bottom, left-to-right comparison that the geometric orderings share, written so
// that coordinates which are not numbers still give a strict weak order (a NaN y reads first,
// a NaN x last), which the standard sorts need to stay well defined.
#pragma once

#include <cmath>

#include "extractors/text_span.hpp"

namespace pdf_kiln::pipeline {

// Greater y first; NaN before every number; equal values (NaN with NaN) tie.
inline bool y_reads_before(float a, float b) {
    const bool an = std::isnan(a), bn = std::isnan(b);
    if (an || bn) return an && !bn;
    return a > b;
}

// Smaller x first; NaN after every number.
inline bool x_reads_before(float a, float b) {
    const bool an = std::isnan(a), bn = std::isnan(b);
    if (an || bn) return bn && !an;
    return a < b;
}

// Rows by exact y, top of the page first, then left to right. No tolerance: baselines that
// differ by any amount are different rows.
inline bool reads_before(const extractors::TextSpan& a, const extractors::TextSpan& b) {
    if (y_reads_before(a.y, b.y)) return true;
    if (y_reads_before(b.y, a.y)) return false;
    return x_reads_before(a.x, b.x);
}

} // namespace pdf_kiln::pipeline
