// The tint transform of a DeviceN or NChannel group colour space, evaluated once for a soft
// mask's backdrop colour. It reads the same dictionaries as the shading evaluator but under
// narrower rules of its own: 8-bit samples only, outputs clamped to Range, every corner of the
// sample grid visited, no function arrays. A malformed function gives no value, never an error.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "object.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::functions {

// `function` as it stands in the colour space: a reference is loaded (and its stream decrypted
// under its own identity), a dictionary or stream is used as it is. Nothing for anything that
// is not a function of type 0, 2, 3 or 4, or that fails one of its checks.
std::optional<std::vector<float>> evaluate_tint_function(const PdfDocument& doc,
                                                         const Object& function,
                                                         std::span<const float> inputs);

} // namespace pdf_kiln::functions
