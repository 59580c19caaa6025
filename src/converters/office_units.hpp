// Page points to the integer units of office files (EMU, twips, half-points): every conversion
// truncates toward zero and saturates at the bounds of the target type, NaN giving 0, so a
// hostile coordinate can never wrap into a valid-looking position.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace pdf_kiln::converters {

inline constexpr double kEmuPerPoint = 12'700.0;

inline uint64_t to_u64(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

inline int64_t to_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

inline int32_t to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

inline uint32_t to_u32(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

} // namespace pdf_kiln::converters
