// Painting the interpreter's paths: the graphics state becomes the rasteriser's paint and stroke,
// and the four non-separable blend modes go through a scratch pixmap and
// `composite_nonseparable`. The scratch covers only the shape's pixels, never the whole page.
#pragma once

#include <string_view>

#include "content/graphics_state.hpp"
#include "rendering/raster.hpp"

namespace pdf_kiln::rendering {

using content::GraphicsState;

inline constexpr std::string_view kPathRasterizerTarget = "pdf_kiln::rendering::path_rasterizer";

// The paint of the fill side: `fill_rgb` and `fill_alpha` when all four lie in 0..1 (else
// opaque black), and the separable mode of `blend_mode` ("Normal" is source-over).
RasterPaint fill_paint(const GraphicsState& state, std::string_view blend_mode);
RasterPaint stroke_paint(const GraphicsState& state, std::string_view blend_mode);
// The stroke of the state: width and miter limit as they are, cap and join by code (unknown
// codes give butt and miter), the dash when `dash_array` is not empty and the rasteriser
// accepts it (else solid).
StrokeParams stroke_params(const GraphicsState& state);

struct PathRasterizer {
    static void fill_path(Pixmap& target, const Path& path, const Matrix& transform,
                          const GraphicsState& state, FillRule rule, const CoverageMask* clip);
    static void stroke_path(Pixmap& target, const Path& path, const Matrix& transform,
                            const GraphicsState& state, const CoverageMask* clip);
};

} // namespace pdf_kiln::rendering
