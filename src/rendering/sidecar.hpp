// The spot-ink side output of a render: a process plane (C, M, Y, K bytes per pixel) and one
// tint plane per spot ink of the page, kept beside the RGB pixmap for press-oriented renders;
// and the ink information of a colour (its spot inks with their tints, the process CMYK it
// stands for) derived from its colour space and components.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "content/graphics_state.hpp"
#include "object.hpp"
#include "object_ref.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::rendering {

inline constexpr std::string_view kSidecarTarget = "pdf_kiln::rendering::sidecar";

using SpotInkTint = content::SpotTint;

struct Sidecar {
    std::vector<uint8_t> process_plane; // W × H × 4: C M Y K
    std::vector<std::string> inks;
    std::vector<uint8_t> ink_planes; // W × H × inks.size(), one plane after another
    uint32_t width = 0;
    uint32_t height = 0;

    // All planes zero (unprinted paper); nothing when the planes would not fit in memory.
    static std::optional<Sidecar> create(uint32_t width, uint32_t height,
                                         std::vector<std::string> inks);
    size_t pixels() const { return size_t(width) * height; }
    // The position of an ink in the list, if it is there.
    std::optional<size_t> ink_index(std::string_view name) const;
};

// The colour of a side right after its colour space was selected.
struct ColorState {
    content::InlineFloats<8> components;
    std::vector<SpotInkTint> spot_inks;
    std::optional<std::array<float, 4>> process_cmyk;
};

ColorState initial_color_state(std::string_view name, const Object* definition,
                               const PdfDocument& doc);
std::vector<SpotInkTint> spot_inks_of_color(const Object& definition,
                                            std::span<const float> components,
                                            const PdfDocument& doc);
std::optional<std::array<float, 4>> devicen_process_cmyk(const Object& definition,
                                                         std::span<const float> components,
                                                         const PdfDocument& doc);
std::set<std::string> devicen_process_names(const Array& definition, const Array& names,
                                            const PdfDocument& doc);

// Appends the spot-ink names of a colour space: Separation colorants, DeviceN colorants other
// than the process ones, and the inks of a Pattern's base. Names may repeat.
void collect_spot_inks(const Object& space, const PdfDocument& doc, std::vector<std::string>& inks,
                       std::set<ObjectRef>& seen, uint32_t depth);

// The set of Name elements of an array.
std::set<std::string> collect_name_set(const Array& array);

} // namespace pdf_kiln::rendering
