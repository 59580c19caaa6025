// The transfer function of a soft mask: a function of one value in [0, 1] applied to every mask
// value. It is read once per mask into a table of the function's values, so that each pixel
// costs one lookup and one interpolation whatever the function's type.
#pragma once

#include <array>
#include <optional>

#include "object.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::functions {

class TransferFunction {
public:
    static constexpr size_t kEntries = 1024;

    // /Identity, or a function of any type read through the one function evaluator. Nothing
    // for an object that is not a function at all. A function that cannot be evaluated somewhere
    // leaves the values there unchanged.
    static std::optional<TransferFunction> parse(const PdfDocument& doc, const Object& object);

    // The value for v (clamped into [0, 1] first); always in [0, 1].
    float evaluate(float v) const;
    bool is_identity() const { return !table_; }

private:
    std::optional<std::array<float, kEntries>> table_;
};

} // namespace pdf_kiln::functions
