// A colour-space definition and components to an sRGB triple, the calibrated families through
// CIE XYZ. Used where a group's backdrop colour is needed as sRGB; the painting path resolves
// colours by its own, device-oriented rules.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "object.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::rendering {

using Srgb = std::array<float, 3>;

// Nothing for Indexed, Pattern, Separation and DeviceN spaces, unknown families, missing
// parameters or too few components.
std::optional<Srgb> color_to_srgb(const Object& definition, const PdfDocument& doc,
                                  std::span<const float> components);
std::optional<Srgb> calgray_to_srgb(const Object& params, std::span<const float> c);
std::optional<Srgb> calrgb_to_srgb(const Object& params, std::span<const float> c);
std::optional<Srgb> lab_to_srgb(const Object& params, std::span<const float> c);
// `stream` already resolved; `original` is the entry it came from (its reference keys
// decryption).
std::optional<Srgb> icc_based_to_srgb(const Object& stream, const Object& original,
                                      const PdfDocument& doc, std::span<const float> c);
std::array<float, 3> read_white_point(const Dictionary& d);

} // namespace pdf_kiln::rendering
