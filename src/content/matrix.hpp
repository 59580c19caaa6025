// A PDF transformation matrix [a b c d e f] in 32-bit floats, row-vector convention:
// (x y 1) × M, so x' = a·x + c·y + e and y' = b·x + d·y + f.
#pragma once

#include <array>

namespace pdf_kiln::content {

struct Matrix {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    static constexpr Matrix identity() { return {}; }
    static constexpr Matrix from(const std::array<float, 6>& v) {
        return {v[0], v[1], v[2], v[3], v[4], v[5]};
    }

    // this × other: applying the result is applying `this` first, then `other`. The CTM update
    // of cm is `m.multiply(ctm)`.
    constexpr Matrix multiply(const Matrix& o) const {
        return {a * o.a + b * o.c, a * o.b + b * o.d,       c * o.a + d * o.c,
                c * o.b + d * o.d, e * o.a + f * o.c + o.e, e * o.b + f * o.d + o.f};
    }

    constexpr std::array<float, 2> apply(float x, float y) const {
        return {a * x + c * y + e, b * x + d * y + f};
    }

    bool operator==(const Matrix&) const = default;
};

} // namespace pdf_kiln::content
