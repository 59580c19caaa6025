// Minima and maxima for boxes that start empty (NaN): a NaN never replaces a number, while a
// number replaces a NaN start.
#pragma once

#include <cmath>

namespace pdf_kiln::converters {

inline float nan_min(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}

inline float nan_max(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b > a ? b : a;
}

} // namespace pdf_kiln::converters
