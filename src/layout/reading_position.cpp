#include "layout/reading_position.hpp"

#include <cmath>

#include "layout/span_metrics.hpp"

namespace pdf_kiln::layout {

int32_t row_key(float y) {
    return detail::round_to_i32(y / 3.0f);
}

bool reading_position_before(float ya, float xa, float yb, float xb) {
    if (std::isfinite(ya) && std::isfinite(yb)) {
        const int32_t ra = row_key(ya), rb = row_key(yb);
        if (ra != rb) return ra > rb;
        return detail::less_nan_last(xa, xb);
    }
    const bool nan_a = std::isnan(ya), nan_b = std::isnan(yb);
    if (nan_a != nan_b) return nan_a;
    if (!nan_a && ya != yb) return ya > yb;
    return detail::less_nan_last(xa, xb);
}

float same_line_tolerance(float size_a, float size_b) {
    // fmin/fmax drop a NaN operand; with both NaN the floor of 1 applies.
    const float small = std::fmin(size_a, size_b);
    const float large = std::fmax(size_a, size_b);
    return std::fmax(0.8f * std::fmax(small, 1.0f), 0.3f * std::fmax(large, 1.0f));
}

} // namespace pdf_kiln::layout
