// The entry through which every painted colour is resolved: the context of one resolution
// (defaults, output intent, intent, the renderer's caches) gathered from the renderer and the
// graphics state, and the resolved colour reduced to straight RGBA.
#pragma once

#include <array>
#include <optional>

#include "content/graphics_state.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/resolution/color.hpp"

namespace pdf_kiln::rendering {

// 0 fill, 1 stroke.
enum class ColorSide : uint8_t { Fill = 0, Stroke = 1 };

// The context for a state's rendering intent over a colour-space map.
ResolutionContext make_resolution_context(PageRenderer& renderer, const PdfDocument& doc,
                                          const ColorSpaceMap& color_spaces,
                                          const content::GraphicsState& state);

// Straight RGBA, or nothing when resolution failed (a failing calculator tint transform).
std::optional<std::array<float, 4>> resolve_paint_color(PageRenderer& renderer,
                                                        const PdfDocument& doc,
                                                        const ColorSpaceMap& color_spaces,
                                                        const ColorValue& value,
                                                        const content::GraphicsState& state,
                                                        ColorSide side);

} // namespace pdf_kiln::rendering
