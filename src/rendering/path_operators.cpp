// Path construction and painting, clipping, and the graphics-state operators of the renderer.
#include <cmath>

#include "log.hpp"
#include "rendering/operator_run.hpp"
#include "rendering/path_rasterizer.hpp"

namespace pdf_kiln::rendering {

// A stored pattern alone is not enough: the current fill colour space must also be a pattern
// space, so a pattern left over from before a colour space change is ignored. A name absent from
// the renderer's table goes to is_pattern_space with a null definition, leaving only the name to
// decide.
bool uses_fill_pattern(const OperatorRun& run, const content::GraphicsState& s) {
    if (!s.fill_pattern) return false;
    const auto& spaces = run.renderer.color_spaces();
    const auto it = spaces.find(s.fill_color_space);
    return is_pattern_space(s.fill_color_space, it == spaces.end() ? nullptr : &it->second);
}

namespace {

using content::GraphicsState;
using content::Operator;
using K = content::OperatorKind;

std::string matrix_text(const Matrix& m) {
    return fmt::format("[{}, {}, {}, {}, {}, {}]", m.a, m.b, m.c, m.d, m.e, m.f);
}

// Each name is parsed at most once per run.ext_gstates cache. A missing dictionary, a missing
// entry or one that fails to parse is cached too, as default ExtGStateParams, so repeated gs
// operators with a bad name do not parse again.
void set_ext_gstate(OperatorRun& run, const std::string& name) {
    auto it = run.ext_gstates.find(name);
    if (it == run.ext_gstates.end()) {
        ExtGStateParams params;
        if (run.ext_gstate_dict)
            if (const Object* entry = run.ext_gstate_dict->as_dict()->get(name))
                if (auto parsed = parse_ext_gstate(*entry, run.doc)) params = std::move(*parsed);
        it = run.ext_gstates.emplace(name, std::move(params)).first;
    }
    apply_ext_gstate(it->second, run.state());
}

// The pending clip narrows the clip under the CTM in force at the painting operator.
void apply_pending_clip(OperatorRun& run) {
    if (!run.pending_clip) return;
    const content::PendingClip<Path> clip = std::move(*run.pending_clip);
    // Emptied before the clip is used, so one W narrows the clip once and the next painting
    // operator does not apply it again.
    run.pending_clip.reset();
    run.clips.clip_path(clip.path, clip.rule, content::clip_transform(run.gs_stack, run.base));
}

// Compares RGBA with a tolerance of 1e-6 per component, so float rounding in colour resolution
// does not make paint_single copy the whole graphics state.
bool differs(const std::array<float, 4>& resolved, const std::array<float, 3>& rgb, float alpha) {
    return std::fabs(resolved[0] - rgb[0]) > 1e-6f || std::fabs(resolved[1] - rgb[1]) > 1e-6f ||
           std::fabs(resolved[2] - rgb[2]) > 1e-6f || std::fabs(resolved[3] - alpha) > 1e-6f;
}

// Fills with a pattern colour go to the pattern painter; false leaves the fill to the colour.
Result<bool> fill_with_pattern(OperatorRun& run, const Path& path, FillRule rule,
                               const GraphicsState& state) {
    return run.renderer.fill_with_pattern(run.target, path, run.base, run.device_transform(), rule,
                                          run.clip(), state, run.doc, run.resources);
}

bool uses_pattern(OperatorRun& run, const GraphicsState& s) {
    return uses_fill_pattern(run, s);
}

// Every pixel that a fill or stroke of `path` can touch: the transformed points with room for
// anti-aliasing and, for strokes, the pen (square caps reach half the width times √2 past an
// end, miters up to half the width times the limit). Nothing when it cannot be bounded.
std::optional<PixelRect> path_paint_area(const OperatorRun& run, const Path& path,
                                         const Matrix& device, const GraphicsState& state,
                                         PaintSide side) {
    const auto b = transformed_bounds(path, device);
    if (!b) return std::nullopt;
    // Two device pixels on every side leave room for anti-aliased edges, for fills as well as
    // strokes.
    double margin = 2;
    if (side == PaintSide::Stroke) {
        const double scale = matrix_scale(device);
        // Half the pen width in device pixels. A zero width is given a half width of 1 pixel here,
        // since scaling it would leave the stroke no room.
        const double half = state.line_width == 0 ? 1.0 : std::fabs(state.line_width) * scale / 2;
        // The factor 2 covers the √2 reach of square caps even when the miter limit is small. With
        // width 4, scale 2 and miter limit 10, half is 4 and the margin becomes 2 + 4 * 10 = 42
        // pixels.
        margin += half * std::max(2.0, double(state.miter_limit));
    }
    if (!std::isfinite(margin)) return std::nullopt;
    const PixelRect whole = whole_target(run);
    // Clamping comes before the cast because converting a negative or too large double to uint32_t
    // is undefined in C++.
    auto clamp_to = [](double v, uint32_t hi) { return uint32_t(std::clamp(v, 0.0, double(hi))); };
    PixelRect a;
    a.x0 = clamp_to(std::floor((*b)[0] - margin), whole.x1);
    a.y0 = clamp_to(std::floor((*b)[1] - margin), whole.y1);
    // The far edges round up and never fall below the near ones. A path spanning x from -50 to -20
    // gives x0 = 0 and x1 = 0, an empty area rather than an inverted one.
    a.x1 = std::max(a.x0, clamp_to(std::ceil((*b)[2] + margin), whole.x1));
    a.y1 = std::max(a.y0, clamp_to(std::ceil((*b)[3] + margin), whole.y1));
    return a;
}

// Coverage masks are made on the side output's canvas; one that is not the target's (none
// today) gets an empty mask, which the compositing steps take as unusable.
bool side_output_fits(const OperatorRun& run) {
    const auto& sc = run.renderer.sidecar;
    return sc && sc->width == run.target.width() && sc->height == run.target.height();
}

// The area a fill covers within the clip, one byte per pixel of `area`.
std::optional<std::vector<uint8_t>> fill_coverage_mask(OperatorRun& run, const Path& path,
                                                       const Matrix& device, FillRule rule,
                                                       const content::CoverageMask* clip,
                                                       const PixelRect& area) {
    const auto& sc = run.renderer.sidecar;
    // Two kinds of "no mask" are kept apart: nullopt when there is no side output or its size is
    // not allowed, and an empty vector when the canvas does not match the target.
    if (!sc || !pixmap_size_allowed(sc->width, sc->height)) return std::nullopt;
    if (!side_output_fits(run)) return std::vector<uint8_t>{};
    std::vector<uint8_t> out(size_t(area.width()) * area.height(), 0);
    Coverage cov(sc->width, sc->height);
    // When add_fill reports no shape, the mask stays all zero, which means nothing is covered.
    if (cov.add_fill(path, rule, device)) cov.write_mask(out, area);
    // A clip mask of another size cannot be indexed with these coordinates, so it is left out and
    // the mask holds the unclipped coverage.
    if (clip && clip->width == sc->width && clip->height == sc->height)
        for (uint32_t y = area.y0; y < area.y1; ++y) {
            uint8_t* row = out.data() + size_t(y - area.y0) * area.width();
            // The clip is stored for the full canvas while `out` holds only `area`, hence the
            // different offsets. With area.x0 = 10, area.y0 = 20 and width 4, row y = 21 starts at
            // byte 4 of `out` but at 21 * clip->width + 10 in the clip.
            const uint8_t* clip_row = clip->coverage.data() + size_t(y) * clip->width + area.x0;
            for (uint32_t x = 0; x < area.width(); ++x) row[x] = std::min(row[x], clip_row[x]);
        }
    return out;
}

// The area a stroke covers: the stroke drawn in opaque black on an empty pixmap of `area`,
// its alpha.
std::optional<std::vector<uint8_t>> stroke_coverage_mask(OperatorRun& run, const Path& path,
                                                         const Matrix& device,
                                                         const GraphicsState& state,
                                                         const content::CoverageMask* clip,
                                                         const PixelRect& area) {
    const auto& sc = run.renderer.sidecar;
    if (!sc) return std::nullopt;
    if (!side_output_fits(run)) return std::vector<uint8_t>{};
    std::vector<uint8_t> out(size_t(area.width()) * area.height(), 0);
    auto scratch = Pixmap::create(area.width(), area.height());
    if (!scratch) return out; // an empty area: nothing is covered
    // The copy keeps the width, caps, joins and dash, so the mask has the geometry of the real
    // stroke. Colour, alpha, blend mode and soft mask are neutralised so that the scratch alpha is
    // the coverage alone.
    GraphicsState black = state;
    black.stroke_rgb = {0, 0, 0};
    black.stroke_alpha = 1;
    black.blend_mode = "Normal";
    black.soft_mask.reset();
    Coverage cov(sc->width, sc->height);
    // Coverage is built in full canvas coordinates; the area's origin passed to paint shifts it
    // onto the smaller scratch pixmap. The clip is applied here, so no second pass over the mask
    // is needed as for fills.
    if (cov.add_stroke(path, stroke_params(black), device))
        cov.paint(*scratch, stroke_paint(black, "Normal"), clip, area.x0, area.y0);
    const auto data = scratch->data();
    // Pixels are four bytes with alpha last, so pixel i has its alpha at i * 4 + 3.
    for (size_t i = 0; i < out.size(); ++i) out[i] = data[i * 4 + 3];
    return out;
}

// Paints one side between a snapshot and its finishing step; the snapshot must come first because
// it needs the target as it was before the paint. `snapshot_state` carries the stored colours and
// goes to the begin and finish steps, while `paint_state` carries the resolved colours and is used
// only for drawing. Swapping them would mix up the two sets of colours.
Status paint_side(OperatorRun& run, const Path& path, const Matrix& device,
                  const GraphicsState& snapshot_state, const GraphicsState& paint_state,
                  const content::CoverageMask* clip, PaintSide side, FillRule rule, bool single) {
    // An area that cannot be bounded falls back to the whole target, which costs time but misses
    // no pixel.
    const PixelRect area =
        run.renderer.whole_page_compositing
            ? whole_target(run)
            : path_paint_area(run, path, device, snapshot_state, side).value_or(whole_target(run));
    // Captures locals by reference, so this callback must not be kept past the end of paint_side.
    // The mask is built only if the callback is called.
    const CoverageFn coverage = [&]() -> std::optional<std::vector<uint8_t>> {
        if (side == PaintSide::Fill) return fill_coverage_mask(run, path, device, rule, clip, area);
        return stroke_coverage_mask(run, path, device, snapshot_state, clip, area);
    };
    PaintSnapshots snaps = single ? begin_path_paint(run, snapshot_state, side, coverage, area)
                                  : begin_paint(run, snapshot_state, side, coverage, area);
    if (side == PaintSide::Fill)
        PathRasterizer::fill_path(run.target, path, device, paint_state, rule, clip);
    else
        PathRasterizer::stroke_path(run.target, path, device, paint_state, clip);
    return finish_paint(run, snaps, snapshot_state, side);
}

// f, F, S and s: one side, its colour resolved again against the stored one.
Status paint_single(OperatorRun& run, const Path& path, const GraphicsState& state,
                    const content::CoverageMask* clip, PaintSide side, FillRule rule) {
    const bool fill = side == PaintSide::Fill;
    // Filled in only when the resolved colour really differs; otherwise painting uses the stored
    // state without a copy.
    std::optional<GraphicsState> resolved_state;
    if (auto c = resolve_side_color(run, state, side)) {
        if (differs(*c, fill ? state.fill_rgb : state.stroke_rgb,
                    fill ? state.fill_alpha : state.stroke_alpha)) {
            resolved_state = state;
            (fill ? resolved_state->fill_rgb : resolved_state->stroke_rgb) = {(*c)[0], (*c)[1],
                                                                              (*c)[2]};
            (fill ? resolved_state->fill_alpha : resolved_state->stroke_alpha) = (*c)[3];
        }
    }
    const GraphicsState& paint_state = resolved_state ? *resolved_state : state;
    const Matrix device = run.device_transform();
    if (fill && uses_pattern(run, state)) {
        auto handled = fill_with_pattern(run, path, rule, paint_state);
        if (!handled) return fail(handled.error());
        // A pattern fill that was handled ends here, without the snapshot steps of paint_side. A
        // false result goes on to the plain colour fill below.
        if (*handled) return {};
    }
    return paint_side(run, path, device, state, paint_state, clip, side, rule, true);
}

// f*, B, B*, b and b*: the fill part, then the stroke part.
Status paint_combined(OperatorRun& run, const Path& path, const GraphicsState& state,
                      const content::CoverageMask* clip, bool fill, bool stroke, FillRule rule) {
    // Both sides are resolved together, before anything is painted, so fill and stroke share one
    // paint state.
    const auto resolved = state_with_resolved_colors(run, state, fill, stroke);
    const GraphicsState& paint_state = resolved ? *resolved : state;
    const Matrix device = run.device_transform();
    if (fill) {
        bool handled = false;
        if (uses_pattern(run, state)) {
            auto h = fill_with_pattern(run, path, rule, paint_state);
            if (!h) return fail(h.error());
            // A handled pattern replaces only the fill; the stroke still follows. A failed fill,
            // by pattern or colour, returns before the stroke is drawn.
            handled = *h;
        }
        if (!handled)
            if (auto ok =
                    paint_side(run, path, device, state, paint_state, clip, PaintSide::Fill, rule,
                               false);
                !ok)
                return ok;
    }
    if (stroke)
        return paint_side(run, path, device, state, paint_state, clip, PaintSide::Stroke, rule,
                          false);
    return {};
}

// What a painting operator asks for. `single` chooses between paint_single and paint_combined, and
// `close` closes the last subpath before painting.
struct PaintOp {
    bool close = false;
    bool fill = false;
    bool stroke = false;
    FillRule rule = FillRule::NonZero;
    bool single = false; // f, F, S, s
};

PaintOp paint_op_of(const Operator& op) {
    switch (op.kind) {
    case K::Fill: return {false, true, false, FillRule::NonZero, true};
    // f* paints one side yet is not `single`: it goes through paint_combined with the stroke
    // turned off.
    case K::FillEvenOdd: return {false, true, false, FillRule::EvenOdd, false};
    case K::Stroke: return {false, false, true, FillRule::NonZero, true};
    case K::FillStroke: return {false, true, true, FillRule::NonZero, false};
    case K::FillStrokeEvenOdd: return {false, true, true, FillRule::EvenOdd, false};
    case K::CloseFillStroke: return {true, true, true, FillRule::NonZero, false};
    case K::CloseFillStrokeEvenOdd: return {true, true, true, FillRule::EvenOdd, false};
    // Every kind without a case above lands here, because run_path_operator passes on whatever it
    // does not handle itself. A new path operator therefore needs its own case there or here, or
    // it will be closed and stroked.
    default: return {true, false, true, FillRule::NonZero, true}; // s
    }
}

// The clip the last W marked, taken from the path before the painting operator ends it.
void take_clip_mark(OperatorRun& run) {
    if (!run.clip_mark) return;
    const OperatorRun::ClipMark mark = *run.clip_mark;
    run.clip_mark.reset();
    // The mark is a position in the builder, so segments added after W do not join the clip. This
    // has to run before close() or finish() alters the path.
    if (auto p = run.path.path_at(mark.at))
        run.pending_clip = content::PendingClip<Path>{std::move(*p), mark.rule};
}

// Order matters: the clip mark is read while the path is still being built, the path is painted
// under the old clip, and only then does the new clip take effect. So in "W f" the fill itself is
// not cut by the clip it sets, as PDF requires.
Status paint_path(OperatorRun& run, const PaintOp& p) {
    take_clip_mark(run);
    // Hidden content draws nothing, but its path must still end or the next visible path would
    // carry on from it.
    if (run.hidden_depth > 0) {
        (void)run.path.finish();
        return {};
    }
    const content::CoverageMask* clip = run.clip();
    if (p.close) run.path.close();
    auto path = run.path.finish();
    if (path) {
        // A copy, so the values used for both sides stay fixed whatever happens to the state stack
        // during painting.
        const GraphicsState state = run.gs_stack.top();
        Status painted;
        if (p.single)
            painted = paint_single(run, *path, state, clip,
                                   p.fill ? PaintSide::Fill : PaintSide::Stroke, p.rule);
        else
            painted = paint_combined(run, *path, state, clip, p.fill, p.stroke, p.rule);
        if (!painted) return painted;
    }
    // Also reached when finish() gave no path, so a marked clip is applied even if there was
    // nothing to paint.
    apply_pending_clip(run);
    return {};
}

// The n operator: ends the path without painting, which makes it the usual partner of W. In hidden
// content the pending clip is dropped instead of narrowing the clip of later visible content.
void end_path(OperatorRun& run) {
    take_clip_mark(run);
    if (run.hidden_depth > 0)
        run.pending_clip.reset();
    else
        apply_pending_clip(run);
    (void)run.path.finish();
}

// Only records the rule and the current position; the clip waits for the next painting operator or
// n. A second W before then replaces the first mark, and W on an empty path or in hidden content
// does nothing.
void set_clip(OperatorRun& run, FillRule rule) {
    if (run.hidden_depth > 0) return;
    if (run.path.empty()) return;
    run.clip_mark = OperatorRun::ClipMark{rule, run.path.mark()};
}

// Turns negative sizes into the same rectangle with positive ones, since PDF allows either: x = 10
// with w = -4 becomes x = 6 with w = 4.
void add_rect(PathBuilder& path, float x, float y, float w, float h) {
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    path.push_rect(x, y, w, h);
}

} // namespace

void run_graphics_state_operator(OperatorRun& run, const Operator& op) {
    GraphicsState& s = run.state();
    switch (op.kind) {
    case K::SaveState:
        // The clip masks pair with the saved states: a q past the depth bound saves neither.
        if (run.gs_stack.save()) run.clips.push();
        log::debug(kPageRendererTarget, "q (SaveState), depth={}, clip_stack depth={}",
                   run.gs_stack.depth(), run.clips.depth());
        break;
    case K::RestoreState:
        // A Q without a matching q restores nothing, so the clip stack must not be popped either
        // or the two would fall out of step.
        if (run.gs_stack.restore()) run.clips.pop();
        log::debug(kPageRendererTarget, "Q (RestoreState), depth={}, clip_stack depth={}",
                   run.gs_stack.depth(), run.clips.depth());
        break;
    case K::ConcatMatrix: {
        const Matrix m = Matrix::from(op.nums().v);
        // The new matrix goes first, as PDF defines cm. With a CTM that scales by 2, a cm that
        // moves by 10 units shifts later drawing by 20; the reverse order would shift it by 10.
        s.ctm = m.multiply(s.ctm);
        log::debug(kPageRendererTarget, "cm: {}, CTM now: {}", matrix_text(m), matrix_text(s.ctm));
        break;
    }
    case K::SetLineWidth: s.line_width = op.num(0); break;
    // Cap and join are stored as given. stroke_params maps values it does not know to butt caps
    // and miter joins when the stroke is drawn.
    case K::SetLineCap: s.line_cap = op.byte(); break;
    case K::SetLineJoin: s.line_join = op.byte(); break;
    case K::SetMiterLimit: s.miter_limit = op.num(0); break;
    case K::SetDash:
        s.dash_array = op.dash().array;
        s.dash_phase = op.dash().phase;
        break;
    case K::SetRenderingIntent: s.rendering_intent = op.name(); break;
    case K::SetExtGState: set_ext_gstate(run, op.name()); break;
    default: break; // i
    }
}

// Points are stored in user space, without the CTM. The transform is read at the painting
// operator, so it applies to the whole path at once.
Status run_path_operator(OperatorRun& run, const Operator& op) {
    PathBuilder& path = run.path;
    switch (op.kind) {
    case K::MoveTo: path.move_to(op.num(0), op.num(1)); break;
    case K::LineTo: path.line_to(op.num(0), op.num(1)); break;
    case K::CurveTo:
        path.cubic_to(op.num(0), op.num(1), op.num(2), op.num(3), op.num(4), op.num(5));
        break;
    case K::CurveToV:
        // v uses the current point as its first control point. From (0, 0), "1 2 5 6 v" has
        // controls (0, 0) and (1, 2) and ends at (5, 6). Without a current point there is no curve
        // to build and the operator is skipped.
        if (auto last = path.last_point())
            path.cubic_to(last->x, last->y, op.num(0), op.num(1), op.num(2), op.num(3));
        break;
    case K::CurveToY:
        // y uses the end point as its second control point as well: "1 2 5 6 y" has controls (1,
        // 2) and (5, 6) and ends at (5, 6).
        path.cubic_to(op.num(0), op.num(1), op.num(2), op.num(3), op.num(2), op.num(3));
        break;
    case K::ClosePath: path.close(); break;
    case K::Rectangle: add_rect(path, op.num(0), op.num(1), op.num(2), op.num(3)); break;
    case K::EndPath: end_path(run); break;
    case K::ClipNonZero: set_clip(run, FillRule::NonZero); break;
    case K::ClipEvenOdd: set_clip(run, FillRule::EvenOdd); break;
    default: return paint_path(run, paint_op_of(op));
    }
    return {};
}

} // namespace pdf_kiln::rendering
