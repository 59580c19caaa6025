// The 2-D rasteriser: paths in user space, their flattening, dashing and stroking, and the
// anti-aliased scanline coverage of AGG composited straight into our premultiplied pixmaps and
// coverage masks. The compositing (source-over and the separable blend modes, clip masks) is
// ours; AGG supplies coverage only.
//
// Every geometric size that reaches the rasteriser is bounded here: paths that are not finite
// after their transform, degenerate transforms and negative widths draw nothing; curves are
// flattened into a bounded number of segments; dashes that would cut a path into more pieces
// than the bound stroke solid.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "content/graphics_state.hpp"
#include "content/matrix.hpp"
#include "rendering/blend_modes.hpp"
#include "rendering/pixmap.hpp"

namespace pdf_kiln::rendering {

using content::CoverageMask;
using content::FillRule;
using content::Matrix;

struct PathPoint {
    float x = 0;
    float y = 0;
    bool operator==(const PathPoint&) const = default;
};

enum class PathVerb : uint8_t { Move, Line, Cubic, Close };

// A finished path: at least one segment, every point finite.
class Path {
public:
    std::span<const PathVerb> verbs() const { return verbs_; }
    std::span<const PathPoint> points() const { return points_; }
    // x0, y0, x1, y1 of the points (control points included).
    std::array<float, 4> bounds() const { return bounds_; }

private:
    friend class PathBuilder;
    std::vector<PathVerb> verbs_;
    std::vector<PathPoint> points_;
    std::array<float, 4> bounds_{};
};

// Builds a path segment by segment. A segment without a current point starts at the last move
// point (or the origin); a move after a move replaces it.
class PathBuilder {
public:
    void move_to(float x, float y);
    void line_to(float x, float y);
    void cubic_to(float x1, float y1, float x2, float y2, float x3, float y3);
    void close();
    // A closed rectangle with the corners (x, y), (x + w, y), (x + w, y + h), (x, y + h);
    // nothing when a value is not finite or a side is negative.
    void push_rect(float x, float y, float w, float h);

    bool empty() const { return verbs_.empty(); }
    std::optional<PathPoint> last_point() const;
    // The path, or nothing for an empty builder, a lone move or a point that is not finite. The
    // builder is empty afterwards.
    std::optional<Path> finish();

    // Where the path stands now, and the path as it stood at such a mark (what finish() would
    // have given then). Segments only ever append, so a mark stays a prefix; a move that
    // replaces a trailing move changes a point no segment uses.
    struct Mark {
        size_t verbs = 0, points = 0;
    };
    Mark mark() const { return {verbs_.size(), points_.size()}; }
    std::optional<Path> path_at(Mark m) const;

private:
    static std::optional<Path> finished(std::vector<PathVerb> verbs, std::vector<PathPoint> points);
    void inject_move();
    std::vector<PathVerb> verbs_;
    std::vector<PathPoint> points_;
    PathPoint last_move_{};
    bool move_pending_ = false;
};

enum class LineCap : uint8_t { Butt, Round, Square };
enum class LineJoin : uint8_t { Miter, Round, Bevel };

// A dash pattern accepted by the rasteriser: an even number (at least two) of non-negative
// lengths with a positive finite sum, and a finite phase reduced into the pattern.
struct StrokeDash {
    std::vector<float> array;
    float offset = 0;

    static std::optional<StrokeDash> make(std::vector<float> array, float phase);
};

struct StrokeParams {
    float width = 1;
    float miter_limit = 10;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    std::optional<StrokeDash> dash;
};

// What a shape is painted with: a straight-alpha colour and a separable blend mode. Anti-aliasing
// is always on; the flags are kept for the painters that read them.
struct RasterPaint {
    std::array<float, 4> color{0, 0, 0, 1};
    SeparableMode mode = SeparableMode::SourceOver;
    bool anti_alias = true;
    bool force_hq_pipeline = false;
};

// A pixel rectangle, half-open: x0 <= x < x1, y0 <= y < y1.
struct PixelRect {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t width() const { return x1 - x0; }
    uint32_t height() const { return y1 - y0; }
    bool operator==(const PixelRect&) const = default;
};

// The pixels of a canvas of `width` × `height` that the device box (x0, y0)–(x1, y1) touches,
// widened by `margin` on every side; empty when a value is not a number.
PixelRect pixel_box(double x0, double y0, double x1, double y1, double margin, uint32_t width,
                    uint32_t height);

// The anti-aliased coverage of one filled or stroked shape on a canvas of a given size, ready
// to be composited. Made once, painted or written into a mask afterwards.
class Coverage {
public:
    Coverage(uint32_t canvas_width, uint32_t canvas_height);
    ~Coverage();
    Coverage(Coverage&&) noexcept;
    Coverage& operator=(Coverage&&) noexcept;

    // The interior of `path` under `transform` with the fill rule. False (and no coverage) when
    // the transform or the transformed path is not finite.
    bool add_fill(const Path& path, FillRule rule, const Matrix& transform);
    // The outline of `path` stroked with `params` in user space, then transformed. A width of 0
    // strokes the thinnest line the device shows (one pixel); a negative width, a transform that
    // is not finite or that collapses the plane draws nothing.
    bool add_stroke(const Path& path, const StrokeParams& params, const Matrix& transform);

    // The pixels the shape touches, within the canvas; nothing for an empty shape.
    std::optional<PixelRect> bounds();

    // Composites `paint` over `target`, whose pixel (0, 0) is canvas pixel (`origin_x`,
    // `origin_y`); `clip` (canvas-sized) scales the coverage.
    void paint(Pixmap& target, const RasterPaint& paint, const CoverageMask* clip,
               uint32_t origin_x = 0, uint32_t origin_y = 0);
    // Writes the coverage into a canvas-sized mask (pixels outside the shape are left alone).
    void write_mask(CoverageMask& mask);
    // Writes the coverage within `area` into `out`, one byte per pixel of the area row by row
    // (pixels outside the shape are left alone).
    void write_mask(std::span<uint8_t> out, const PixelRect& area);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The usual one-call forms.
void fill_path(Pixmap& target, const Path& path, const RasterPaint& paint, FillRule rule,
               const Matrix& transform, const CoverageMask* clip);
void stroke_path(Pixmap& target, const Path& path, const RasterPaint& paint,
                 const StrokeParams& params, const Matrix& transform, const CoverageMask* clip);
// Fills `path` anti-aliased into `mask` (the mask's own size is the canvas).
void fill_path_mask(CoverageMask& mask, const Path& path, FillRule rule, const Matrix& transform);

// The bounds of the path's points after `transform`, when finite.
std::optional<std::array<float, 4>> transformed_bounds(const Path& path, const Matrix& transform);

// Largest factor by which `m` stretches a length, when finite.
double matrix_scale(const Matrix& m);

} // namespace pdf_kiln::rendering
