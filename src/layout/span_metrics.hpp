// Small measures the layout tests share: float orders and extremes that treat NaN sensibly,
// saturating float-to-integer keys, upper medians and character counts of span texts. Page
// geometry comes from files, so every helper here takes NaN and infinities without surprise.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::layout::detail {

// Ascending, a NaN after every number (a strict weak order).
inline bool less_nan_last(float a, float b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// Descending, a NaN after every number.
inline bool greater_nan_last(float a, float b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}

// Descending, a NaN before every number.
inline bool greater_nan_first(float a, float b) {
    if (std::isnan(b)) return false;
    if (std::isnan(a)) return true;
    return a > b;
}

// Running extremes that skip a NaN operand (fmin/fmax semantics).
inline float min_ignoring_nan(float a, float b) {
    return std::fmin(a, b);
}
inline float max_ignoring_nan(float a, float b) {
    return std::fmax(a, b);
}

// Rounded half away from zero, saturated to int32; NaN gives 0.
inline int32_t round_to_i32(float v) {
    // Below 2^23 in magnitude the fraction left by truncation is exact, and a half or more of
    // it moves the result one step away from zero: the library rounding, without its call.
    if (std::fabs(v) < 8388608.0f) {
        const int32_t t = static_cast<int32_t>(v);
        const float fraction = v - static_cast<float>(t);
        return t + int32_t(fraction >= 0.5f) - int32_t(fraction <= -0.5f);
    }
    if (std::isnan(v)) return 0;
    const float r = std::round(v);
    if (r >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

// Rounded half away from zero, saturated to uint32; NaN and negatives give 0.
inline uint32_t round_to_u32(float v) {
    if (!(v > 0)) return 0;
    const float r = std::round(v);
    if (r >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(r);
}

// ceil(v) as a count, saturated to uint64; NaN and negatives give 0.
inline uint64_t ceil_to_count(double v) {
    if (!(v > 0)) return 0;
    const double c = std::ceil(v);
    if (c >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(c);
}

// The element at index n / 2 of the values sorted ascending; the values are reordered.
template <class T> T upper_median(std::vector<T>& values) {
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid),
                     values.end());
    return values[mid];
}

using util::non_whitespace_count;

// True when the text holds something besides Unicode white space.
inline bool has_visible_text(std::string_view text) {
    return !util::trim_unicode(text).empty();
}

// The characters of the text without its white space at either end.
inline size_t trimmed_char_count(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : util::trim_unicode(text)) n += (c & 0xC0) != 0x80;
    return n;
}

inline bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// One to three ASCII digits directly followed by "." or ")": "1.", "12)", "305.".
inline bool starts_with_number_marker(std::string_view text) {
    size_t digits = 0;
    while (digits < text.size() && is_ascii_digit(text[digits])) ++digits;
    if (digits == 0 || digits > 3 || digits == text.size()) return false;
    return text[digits] == '.' || text[digits] == ')';
}

} // namespace pdf_kiln::layout::detail
