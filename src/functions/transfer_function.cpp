/*
 * Samples a function once, at 1024 evenly spaced points, while parsing; evaluation then only
 * interpolates between two neighbouring entries, and an absent table stands for the identity.
 */
#include "functions/transfer_function.hpp"

#include <algorithm>
#include <cmath>

#include "functions/pdf_function.hpp"

namespace pdf_kiln::functions {

namespace {

float clamp01(float v) {
    // NaN has to be caught first, because std::clamp would pass it through.
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

} // namespace

std::optional<TransferFunction> TransferFunction::parse(const PdfDocument& doc,
                                                        const Object& object) {
    if (object.is_name("Identity")) return TransferFunction{};
    auto function = PdfFunction::read(doc, object);
    if (!function) return std::nullopt;
    TransferFunction out;
    if (function->type() < 0 && !object.as_array()) return out;
    std::array<float, kEntries> table{};
    std::vector<float> value;
    for (size_t i = 0; i < kEntries; ++i) {
        const float v = float(i) / float(kEntries - 1);
        const float in[1] = {v};
        table[i] = function->evaluate_into(in, value) && !value.empty() ? clamp01(value[0]) : v;
    }
    out.table_ = table;
    return out;
}

float TransferFunction::evaluate(float v) const {
    const float x = clamp01(v);
    if (!table_) return x;
    const float p = x * float(kEntries - 1);
    // The index stops at 1022 so that i + 1 stays inside the table: v = 1 gives p = 1023, i = 1022
    // and f = 1, which yields the last entry.
    const size_t i = std::min(size_t(p), kEntries - 2);
    const float f = p - float(i);
    return clamp01((*table_)[i] + f * ((*table_)[i + 1] - (*table_)[i]));
}

} // namespace pdf_kiln::functions
