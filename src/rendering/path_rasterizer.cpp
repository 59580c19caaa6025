/*
 * Draws filled and stroked paths onto a pixmap in the colours, line style and blend mode of a
 * graphics state. Each call turns the path into a Coverage the size of the target, then paints
 * that coverage through the optional clip. Separable blend modes are painted directly, while
 * non-separable ones take a detour through a scratch pixmap. The paint and stroke helpers are
 * shared with the code that builds stroke coverage masks, so a change to them alters those masks
 * too.
 */
#include "rendering/path_rasterizer.hpp"

#include <fmt/format.h>

#include "log.hpp"
#include "rendering/blend_nonsep.hpp"

namespace pdf_kiln::rendering {

namespace {

// NaN fails both comparisons, so it counts as out of range.
bool unit(float v) {
    return v >= 0.0f && v <= 1.0f;
}

// One component outside 0 to 1 replaces the whole colour, alpha included, with opaque black: (1.2,
// 0, 0) at alpha 0.5 becomes (0, 0, 0) at alpha 1.
RasterPaint make_paint(const std::array<float, 3>& rgb, float alpha, std::string_view mode) {
    RasterPaint p;
    if (unit(rgb[0]) && unit(rgb[1]) && unit(rgb[2]) && unit(alpha))
        p.color = {rgb[0], rgb[1], rgb[2], alpha};
    else
        p.color = {0, 0, 0, 1};
    p.mode = mode == "Normal" ? SeparableMode::SourceOver : separable_blend_mode(mode);
    p.anti_alias = true;
    p.force_hq_pipeline = false;
    return p;
}

std::string bounds_text(const std::optional<std::array<float, 4>>& b) {
    if (!b) return "none";
    return fmt::format("[{}, {}, {}, {}]", (*b)[0], (*b)[1], (*b)[2], (*b)[3]);
}

void log_paint(std::string_view what, const std::array<float, 3>& rgb, float alpha,
               const Path& path, const Matrix& transform) {
    // Returns early so that the bounds are not computed for every path when debug logging is off.
    if (!log::enabled(log::Level::Debug)) return;
    const auto b = path.bounds();
    log::debug(kPathRasterizerTarget,
               "PathRasterizer::{}: color=[{}, {}, {}] alpha={} bounds={} "
               "device bounds={}",
               what, rgb[0], rgb[1], rgb[2], alpha, bounds_text(b),
               bounds_text(transformed_bounds(path, transform)));
}

// The shape drawn through a scratch pixmap of its own bounds, then blended onto the target.
void paint_nonseparable(Pixmap& target, Coverage& cov, const RasterPaint& paint,
                        const CoverageMask* clip, NonSeparableMode mode) {
    const auto box = cov.bounds();
    if (!box) return;
    auto scratch = Pixmap::create(box->width(), box->height());
    // Without a scratch pixmap the shape is painted straight onto the target; `paint` has the
    // Normal mode here, so the blend is lost but the shape still shows.
    if (!scratch) {
        cov.paint(target, paint, clip);
        return;
    }
    // The box origin shifts the shape into the scratch. The clip is applied at this step, so the
    // compositing step takes none.
    cov.paint(*scratch, paint, clip, box->x0, box->y0);
    composite_nonseparable_region(target.data(), target.stride(), scratch->data(), box->x0, box->y0,
                                  box->width(), box->height(), mode);
}

void paint_shape(Pixmap& target, Coverage& cov, const GraphicsState& state, bool fill,
                 const CoverageMask* clip) {
    const auto& rgb = fill ? state.fill_rgb : state.stroke_rgb;
    const float alpha = fill ? state.fill_alpha : state.stroke_alpha;
    // Checked first because a RasterPaint carries only separable modes. The scratch is painted as
    // Normal, and the real mode acts once, when the scratch meets the target.
    if (const auto mode = nonseparable_blend_mode(state.blend_mode)) {
        paint_nonseparable(target, cov, make_paint(rgb, alpha, "Normal"), clip, *mode);
        return;
    }
    cov.paint(target, make_paint(rgb, alpha, state.blend_mode), clip);
}

} // namespace

RasterPaint fill_paint(const GraphicsState& state, std::string_view blend_mode) {
    return make_paint(state.fill_rgb, state.fill_alpha, blend_mode);
}

RasterPaint stroke_paint(const GraphicsState& state, std::string_view blend_mode) {
    return make_paint(state.stroke_rgb, state.stroke_alpha, blend_mode);
}

// Caps and joins other than 1 and 2 fall back to butt and miter, the PDF defaults. An empty dash
// array leaves the dash unset, giving a solid line.
StrokeParams stroke_params(const GraphicsState& state) {
    StrokeParams p;
    p.width = state.line_width;
    p.miter_limit = state.miter_limit;
    p.cap = state.line_cap == 1   ? LineCap::Round
            : state.line_cap == 2 ? LineCap::Square
                                  : LineCap::Butt;
    p.join = state.line_join == 1   ? LineJoin::Round
             : state.line_join == 2 ? LineJoin::Bevel
                                    : LineJoin::Miter;
    if (!state.dash_array.empty()) p.dash = StrokeDash::make(state.dash_array, state.dash_phase);
    return p;
}

void PathRasterizer::fill_path(Pixmap& target, const Path& path, const Matrix& transform,
                               const GraphicsState& state, FillRule rule,
                               const CoverageMask* clip) {
    log_paint("fill_path", state.fill_rgb, state.fill_alpha, path, transform);
    Coverage cov(target.width(), target.height());
    // No coverage means nothing to paint, so the target stays untouched.
    if (!cov.add_fill(path, rule, transform)) return;
    paint_shape(target, cov, state, true, clip);
}

void PathRasterizer::stroke_path(Pixmap& target, const Path& path, const Matrix& transform,
                                 const GraphicsState& state, const CoverageMask* clip) {
    log_paint("stroke_path", state.stroke_rgb, state.stroke_alpha, path, transform);
    Coverage cov(target.width(), target.height());
    if (!cov.add_stroke(path, stroke_params(state), transform)) return;
    paint_shape(target, cov, state, false, clip);
}

} // namespace pdf_kiln::rendering
