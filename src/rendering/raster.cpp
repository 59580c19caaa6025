/*
 * Turns vector paths into antialiased pixels through AGG. PathBuilder collects verbs and points
 * and releases them as a Path whose points are all finite. Coverage flattens such a path to
 * polylines, cuts dashes and outlines strokes where needed, and feeds the polygons to one
 * rasteriser clipped to the canvas; paint or write_mask then sweeps it and stores the result.
 * Adding must come before sweeping: shapes added together accumulate, while AGG starts afresh when
 * a polygon follows a sweep. The free functions at the end run one shape through that sequence.
 */
#include "rendering/raster.hpp"

#include <agg_basics.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rasterizer_sl_clip.h>
#include <agg_scanline_u.h>
#include <agg_vcgen_stroke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace pdf_kiln::rendering {

namespace {

using Rasterizer = agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl>;

// Flatness of curves in device pixels, and the most segments one curve becomes: enough for a
// curve a few million pixels across, and a bound on the work a hostile curve can cause.
constexpr double kTolerance = 0.25;
constexpr int kMaxCurveSegments = 1024;
// The most dash pieces one stroke may be cut into; finer dashes stroke solid.
constexpr double kMaxDashPieces = 200000;
// Stroke width times device scale beyond which round joins and caps are approximated more
// coarsely, so that an enormous width cannot turn each join into millions of points.
constexpr double kMaxArcScale = 1e4;

struct Point {
    double x = 0, y = 0;
};

// The closing edge is implied by the closed flag and not stored as a point, so code that measures
// or walks the line has to add it.
struct Polyline {
    std::vector<Point> pts;
    bool closed = false;
};

bool finite(double v) {
    return std::isfinite(v);
}

Point map(const Matrix& m, double x, double y) {
    return {double(m.a) * x + double(m.c) * y + double(m.e),
            double(m.b) * x + double(m.d) * y + double(m.f)};
}

bool matrix_finite(const Matrix& m) {
    return finite(m.a) && finite(m.b) && finite(m.c) && finite(m.d) && finite(m.e) && finite(m.f);
}

double determinant(const Matrix& m) {
    return double(m.a) * m.d - double(m.b) * m.c;
}

struct Box {
    double x0, y0, x1, y1;
    bool intersects(double ax0, double ay0, double ax1, double ay1) const {
        return ax1 >= x0 && ax0 <= x1 && ay1 >= y0 && ay0 <= y1;
    }
};

// Where curves are flattened and which of them can be drawn as a chord: a curve whose control
// points all lie outside `cull` (in device space) affects no visible pixel in its own shape,
// and a straight line keeps its contribution to the winding numbers of the visible pixels.
struct FlattenSetup {
    const Matrix* to_output = nullptr; // user space to flattening space; null: user space
    const Matrix* to_device = nullptr;
    double tolerance = kTolerance; // in flattening space
    Box cull{};
};

Point to_output(const FlattenSetup& s, const PathPoint& p) {
    return s.to_output ? map(*s.to_output, p.x, p.y) : Point{p.x, p.y};
}

// Appends the curve without its start point, which must already be the last point of out. The
// curve is cut at equal steps of t, their number depending on how strongly it bends.
void flatten_cubic(const FlattenSetup& s, const PathPoint& u0, const PathPoint& u1,
                   const PathPoint& u2, const PathPoint& u3, Polyline& out) {
    const Point d0 = map(*s.to_device, u0.x, u0.y), d1 = map(*s.to_device, u1.x, u1.y);
    const Point d2 = map(*s.to_device, u2.x, u2.y), d3 = map(*s.to_device, u3.x, u3.y);
    const double bx0 = std::min({d0.x, d1.x, d2.x, d3.x}), bx1 = std::max({d0.x, d1.x, d2.x, d3.x});
    const double by0 = std::min({d0.y, d1.y, d2.y, d3.y}), by1 = std::max({d0.y, d1.y, d2.y, d3.y});
    const Point p3 = to_output(s, u3);
    if (!s.cull.intersects(bx0, by0, bx1, by1)) {
        out.pts.push_back(p3);
        return;
    }
    const Point p0 = to_output(s, u0), p1 = to_output(s, u1), p2 = to_output(s, u2);
    const double ddx =
        std::max(std::fabs(p0.x - 2 * p1.x + p2.x), std::fabs(p1.x - 2 * p2.x + p3.x));
    const double ddy =
        std::max(std::fabs(p0.y - 2 * p1.y + p2.y), std::fabs(p1.y - 2 * p2.y + p3.y));
    const double dd = std::sqrt(ddx * ddx + ddy * ddy);
    // With n equal steps a chord strays from the curve by at most 0.75 * dd / n^2, which is solved
    // here for n. A bend of dd = 12 at tolerance 0.25 gives sqrt(36) = 6 segments.
    double nf = std::ceil(std::sqrt(0.75 * dd / s.tolerance));
    if (!(nf >= 1)) nf = 1;
    const int n = static_cast<int>(std::min<double>(nf, kMaxCurveSegments));
    for (int i = 1; i < n; ++i) {
        const double t = double(i) / n, mt = 1 - t;
        const double a = mt * mt * mt, b = 3 * mt * mt * t, c = 3 * mt * t * t, d = t * t * t;
        out.pts.push_back(
            {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
    out.pts.push_back(p3);
}

// The subpaths of `path` as polylines in the flattening space. A subpath of a lone move is
// kept as one point (a stroke may still draw a cap there).
std::vector<Polyline> flatten(const Path& path, const FlattenSetup& s) {
    std::vector<Polyline> out;
    const auto verbs = path.verbs();
    const auto pts = path.points();
    size_t pi = 0;
    PathPoint last{};
    for (const PathVerb v : verbs) {
        switch (v) {
        case PathVerb::Move:
            out.emplace_back();
            last = pts[pi++];
            out.back().pts.push_back(to_output(s, last));
            break;
        case PathVerb::Line:
            if (out.empty()) out.emplace_back();
            last = pts[pi++];
            out.back().pts.push_back(to_output(s, last));
            break;
        case PathVerb::Cubic:
            if (out.empty()) out.emplace_back();
            flatten_cubic(s, last, pts[pi], pts[pi + 1], pts[pi + 2], out.back());
            last = pts[pi + 2];
            pi += 3;
            break;
        case PathVerb::Close:
            // Only sets the flag. PathBuilder puts a Move before anything drawn after a Close, so
            // no more points join this polyline.
            if (!out.empty()) out.back().closed = true;
            break;
        }
    }
    return out;
}

bool all_finite(const std::vector<Polyline>& lines) {
    for (const auto& l : lines)
        for (const auto& p : l.pts)
            if (!finite(p.x) || !finite(p.y)) return false;
    return true;
}

double segment_length(const Point& a, const Point& b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

double polyline_length(const Polyline& l) {
    double len = 0;
    for (size_t i = 1; i < l.pts.size(); ++i) len += segment_length(l.pts[i - 1], l.pts[i]);
    if (l.closed && l.pts.size() > 1) len += segment_length(l.pts.back(), l.pts.front());
    return len;
}

// Cuts the polylines into the "on" pieces of the dash; every subpath restarts the pattern at
// the phase. Pieces of zero length stay as single points, where round and square caps draw.
std::vector<Polyline> apply_dash(const std::vector<Polyline>& lines, const StrokeDash& dash) {
    std::vector<Polyline> out;
    const auto& arr = dash.array;
    const size_t n = arr.size();
    for (const Polyline& line : lines) {
        if (line.pts.empty()) continue;
        // Find the dash entry the phase falls into; the phase is already below the sum.
        size_t idx = 0;
        double off = dash.offset;
        // An entry that the phase uses up exactly is passed over: [3 2] with offset 3 starts in
        // the gap with 2 left. A zero entry reached with nothing left of the phase is kept, so its
        // dot is still drawn.
        for (size_t guard = 0; off > arr[idx] || (off == arr[idx] && arr[idx] > 0); ++guard) {
            if (guard >= 2 * n) {
                idx = 0;
                off = 0;
                break;
            }
            off -= arr[idx];
            idx = (idx + 1) % n;
        }
        double remaining = arr[idx] - off;
        // Even entries are dashes, odd ones gaps. StrokeDash::make insists on an even count, so
        // flipping the flag at each step stays right when the index wraps.
        bool on = idx % 2 == 0;
        Polyline current;
        if (on) current.pts.push_back(line.pts.front());
        // Walks one edge and carries the pattern's state on to the next, so a dash that turns a
        // corner stays one polyline and gets a join there. On an edge of length 10, [3 2] from
        // offset 0 yields the pieces 0 to 3 and 5 to 8; the last gap ends exactly at b, so the
        // next edge begins with a dash.
        auto walk = [&](const Point& a, const Point& b) {
            const double len = segment_length(a, b);
            double pos = 0;
            while (len - pos > remaining) {
                pos += remaining;
                const double t = len > 0 ? pos / len : 0;
                const Point p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
                if (on) {
                    current.pts.push_back(p);
                    out.push_back(std::move(current));
                    current = Polyline{};
                } else {
                    // If this dash has length 0, the next turn adds the same point again, and
                    // is_single_point recognises the piece as a dot.
                    current.pts.assign(1, p);
                }
                idx = (idx + 1) % n;
                remaining = arr[idx];
                on = !on;
            }
            remaining -= len - pos;
            if (on) current.pts.push_back(b);
        };
        for (size_t i = 1; i < line.pts.size(); ++i) walk(line.pts[i - 1], line.pts[i]);
        if (line.closed && line.pts.size() > 1) walk(line.pts.back(), line.pts.front());
        if (on && !current.pts.empty()) out.push_back(std::move(current));
    }
    return out;
}

// True also for a polyline of one point. AGG's stroker yields no outline for coincident vertices,
// so add_outline sends such lines to add_cap_dot.
bool is_single_point(const Polyline& l) {
    for (const auto& p : l.pts)
        if (std::fabs(p.x - l.pts[0].x) > 1e-9 || std::fabs(p.y - l.pts[0].y) > 1e-9) return false;
    return true;
}

agg::line_cap_e agg_cap(LineCap c) {
    switch (c) {
    case LineCap::Round: return agg::round_cap;
    case LineCap::Square: return agg::square_cap;
    case LineCap::Butt: break;
    }
    return agg::butt_cap;
}

agg::line_join_e agg_join(LineJoin j) {
    switch (j) {
    case LineJoin::Round: return agg::round_join;
    case LineJoin::Bevel: return agg::bevel_join;
    case LineJoin::Miter: break;
    }
    return agg::miter_join_revert; // beyond the miter limit a bevel, as PDF draws it
}

// Rounded division by 255 for products of two bytes, without a divide. 255 * 128 = 32640 becomes
// 32768, then (32768 + 128) >> 8 = 128.
inline uint32_t div255(uint32_t v) {
    v += 128;
    return (v + (v >> 8)) >> 8;
}

} // namespace

// ---- Path building ---------------------------------------------------------------------------

void PathBuilder::inject_move() {
    // A drawing verb needs a current subpath; after a close the new one starts where the closed
    // one began.
    if (verbs_.empty() || verbs_.back() == PathVerb::Close) {
        verbs_.push_back(PathVerb::Move);
        points_.push_back(last_move_);
    }
}

void PathBuilder::move_to(float x, float y) {
    if (!verbs_.empty() && verbs_.back() == PathVerb::Move) {
        points_.back() = {x, y};
    } else {
        verbs_.push_back(PathVerb::Move);
        points_.push_back({x, y});
    }
    last_move_ = {x, y};
}

void PathBuilder::line_to(float x, float y) {
    inject_move();
    verbs_.push_back(PathVerb::Line);
    points_.push_back({x, y});
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x3, float y3) {
    inject_move();
    verbs_.push_back(PathVerb::Cubic);
    points_.push_back({x1, y1});
    points_.push_back({x2, y2});
    points_.push_back({x3, y3});
}

void PathBuilder::close() {
    if (!verbs_.empty() && verbs_.back() != PathVerb::Close) verbs_.push_back(PathVerb::Close);
}

void PathBuilder::push_rect(float x, float y, float w, float h) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return;
    // Finite floats can still overflow when added, as 3e38 + 3e38 does, so the far corner is
    // checked before any verb is written. Zero width or height is accepted.
    if (w < 0 || h < 0 || !std::isfinite(x + w) || !std::isfinite(y + h)) return;
    move_to(x, y);
    line_to(x + w, y);
    line_to(x + w, y + h);
    line_to(x, y + h);
    close();
}

std::optional<PathPoint> PathBuilder::last_point() const {
    if (verbs_.empty()) return std::nullopt;
    if (verbs_.back() == PathVerb::Close) return last_move_;
    return points_.back();
}

std::optional<Path> PathBuilder::finish() {
    std::vector<PathVerb> verbs = std::move(verbs_);
    std::vector<PathPoint> points = std::move(points_);
    verbs_.clear();
    points_.clear();
    last_move_ = {};
    return finished(std::move(verbs), std::move(points));
}

// Copies the verbs and points up to an earlier mark and leaves the builder unchanged. A mark
// beyond the present end gives nothing.
std::optional<Path> PathBuilder::path_at(Mark m) const {
    if (m.verbs > verbs_.size() || m.points > points_.size()) return std::nullopt;
    return finished({verbs_.begin(), verbs_.begin() + ptrdiff_t(m.verbs)},
                         {points_.begin(), points_.begin() + ptrdiff_t(m.points)});
}

// Shared last step of finish and path_at. A single verb draws nothing and is refused, and one
// non-finite point refuses the whole path. The bounds enclose control points too, so they can be
// larger than the curve.
std::optional<Path> PathBuilder::finished(std::vector<PathVerb> verbs,
                                          std::vector<PathPoint> points) {
    if (verbs.size() <= 1) return std::nullopt;
    Path p;
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const auto& pt : points) {
        if (!std::isfinite(pt.x) || !std::isfinite(pt.y)) return std::nullopt;
        x0 = std::min(x0, pt.x);
        y0 = std::min(y0, pt.y);
        x1 = std::max(x1, pt.x);
        y1 = std::max(y1, pt.y);
    }
    p.verbs_ = std::move(verbs);
    p.points_ = std::move(points);
    p.bounds_ = {x0, y0, x1, y1};
    return p;
}

// Admits only patterns that apply_dash can walk and brings the phase into 0 up to the sum. For [3
// 2] a phase of -1 becomes 4, the middle of the gap.
std::optional<StrokeDash> StrokeDash::make(std::vector<float> array, float phase) {
    if (array.size() < 2 || array.size() % 2 != 0) return std::nullopt;
    double sum = 0;
    for (float v : array) {
        if (!(v >= 0)) return std::nullopt;
        sum += v;
    }
    if (!(sum > 0) || !std::isfinite(sum) || !std::isfinite(phase)) return std::nullopt;
    double off = std::fmod(double(phase), sum);
    if (off < 0) off += sum;
    // Adding the sum to a tiny negative remainder can round to the sum itself: -1e-20 + 5 is 5.
    if (off >= sum) off = 0;
    return StrokeDash{std::move(array), static_cast<float>(off)};
}

// The largest factor by which the matrix stretches a length, its greater singular value. Here t is
// the sum of both squared values and det their product up to sign. Scaling by 3 and 2 gives t =
// 13, disc = 169 - 144 = 25 and sqrt((13 + 5) / 2) = 3.
double matrix_scale(const Matrix& m) {
    const double t = double(m.a) * m.a + double(m.b) * m.b + double(m.c) * m.c + double(m.d) * m.d;
    const double det = determinant(m);
    const double disc = std::max(0.0, t * t - 4 * det * det);
    return std::sqrt((t + std::sqrt(disc)) / 2);
}

std::optional<std::array<float, 4>> transformed_bounds(const Path& path, const Matrix& m) {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const auto& p : path.points()) {
        const Point d = map(m, p.x, p.y);
        x0 = std::min(x0, d.x);
        y0 = std::min(y0, d.y);
        x1 = std::max(x1, d.x);
        y1 = std::max(y1, d.y);
    }
    if (!finite(x0) || !finite(y0) || !finite(x1) || !finite(y1)) return std::nullopt;
    return std::array<float, 4>{float(x0), float(y0), float(x1), float(y1)};
}

// ---- Coverage -----------------------------------------------------------------------------------

struct Coverage::Impl {
    uint32_t width;
    uint32_t height;
    Rasterizer ras;
    bool has_shape = false;

    Box canvas_box(double margin) const {
        return {-margin, -margin, double(width) + margin, double(height) + margin};
    }

    // Closes every polygon, marked closed or not, since a fill treats open subpaths as closed. A
    // lone point encloses no area and is skipped.
    void add_polygons(const std::vector<Polyline>& lines) {
        for (const auto& l : lines) {
            if (l.pts.size() < 2) continue;
            ras.move_to_d(l.pts[0].x, l.pts[0].y);
            for (size_t i = 1; i < l.pts.size(); ++i) ras.line_to_d(l.pts[i].x, l.pts[i].y);
            ras.close_polygon();
            has_shape = true;
        }
    }

    // Strokes polylines given in stroke space; `out` maps stroke space to device space.
    void add_outline(const std::vector<Polyline>& lines, const StrokeParams& p, double width,
                     double approx_scale, const Matrix* out) {
        // The stroker works in stroke space and its vertices are mapped only in emit, so under an
        // uneven transform the pen is stretched with the drawing.
        agg::vcgen_stroke gen;
        gen.width(width);
        gen.line_cap(agg_cap(p.cap));
        gen.line_join(agg_join(p.join));
        // A miter is never shorter than the line is wide, so limits below 1 are raised; in this
        // argument order NaN becomes 1 too.
        gen.miter_limit(std::max(1.0, double(p.miter_limit)));
        gen.approximation_scale(approx_scale);
        auto emit = [&](double x, double y, bool move) {
            const Point d = out ? map(*out, x, y) : Point{x, y};
            if (move)
                ras.move_to_d(d.x, d.y);
            else
                ras.line_to_d(d.x, d.y);
        };
        for (const auto& l : lines) {
            if (l.pts.empty()) continue;
            if (is_single_point(l)) {
                add_cap_dot(l.pts[0], p.cap, width, approx_scale, emit);
                continue;
            }
            gen.remove_all();
            gen.add_vertex(l.pts[0].x, l.pts[0].y, agg::path_cmd_move_to);
            for (size_t i = 1; i < l.pts.size(); ++i)
                gen.add_vertex(l.pts[i].x, l.pts[i].y, agg::path_cmd_line_to);
            if (l.closed)
                gen.add_vertex(0, 0,
                               unsigned(agg::path_cmd_end_poly) | unsigned(agg::path_flags_close));
            gen.rewind(0);
            double x = 0, y = 0;
            unsigned cmd;
            while (!agg::is_stop(cmd = gen.vertex(&x, &y))) {
                if (agg::is_move_to(cmd)) {
                    emit(x, y, true);
                    has_shape = true;
                } else if (agg::is_vertex(cmd)) {
                    emit(x, y, false);
                } else if (agg::is_end_poly(cmd)) {
                    ras.close_polygon();
                }
            }
        }
    }

    // A zero-length piece: a disc for round caps, a square for square caps, nothing for butt.
    template <class Emit>
    void add_cap_dot(const Point& c, LineCap cap, double width, double approx_scale, Emit& emit) {
        const double r = width / 2;
        if (!(r > 0) || cap == LineCap::Butt) return;
        if (cap == LineCap::Square) {
            emit(c.x - r, c.y - r, true);
            emit(c.x + r, c.y - r, false);
            emit(c.x + r, c.y + r, false);
            emit(c.x - r, c.y + r, false);
        } else {
            const double dev_r = r * approx_scale;
            // More sides for larger dots: a device radius of 10 gives 28. add_stroke limits the
            // scale so that the radius stays near 5000 at most, which fits the conversion to int.
            const int n = std::clamp(static_cast<int>(std::ceil(dev_r * 2 + 8)), 8, 256);
            for (int i = 0; i < n; ++i) {
                const double a = 2 * std::numbers::pi * i / n;
                emit(c.x + r * std::cos(a), c.y + r * std::sin(a), i == 0);
            }
        }
        ras.close_polygon();
        has_shape = true;
    }
};

Coverage::Coverage(uint32_t w, uint32_t h) : impl_(std::make_unique<Impl>()) {
    impl_->width = w;
    impl_->height = h;
    impl_->ras.clip_box(0, 0, w, h);
    impl_->ras.gamma(agg::gamma_none());
}
// The destructor and moves are defined here because unique_ptr needs the complete Impl. A
// moved-from Coverage has no Impl and must not be used before it is assigned to.
Coverage::~Coverage() = default;
Coverage::Coverage(Coverage&&) noexcept = default;
Coverage& Coverage::operator=(Coverage&&) noexcept = default;

// All refusals come before the rasteriser is touched, so a failed call leaves shapes added earlier
// as they were. Flattening goes straight to device space, where the tolerance means a quarter of a
// pixel.
bool Coverage::add_fill(const Path& path, FillRule rule, const Matrix& transform) {
    if (!matrix_finite(transform)) return false;
    FlattenSetup s;
    s.to_output = &transform;
    s.to_device = &transform;
    s.tolerance = kTolerance;
    s.cull = impl_->canvas_box(1);
    const auto lines = flatten(path, s);
    if (!all_finite(lines)) return false;
    impl_->ras.filling_rule(rule == FillRule::EvenOdd ? agg::fill_even_odd : agg::fill_non_zero);
    impl_->add_polygons(lines);
    return impl_->has_shape;
}

// Runs in a fixed order: flatten, dash, outline. Dashes are cut in user space for hairlines too,
// so their lengths follow the transform.
bool Coverage::add_stroke(const Path& path, const StrokeParams& params, const Matrix& transform) {
    if (!matrix_finite(transform) || !(params.width >= 0) || !std::isfinite(params.width))
        return false;
    const double det = determinant(transform);
    if (det == 0 || !finite(det)) return false;
    const double scale = matrix_scale(transform);
    if (!(scale > 0) || !finite(scale)) return false;
    const bool hairline = params.width == 0;

    // Hairlines are stroked one pixel wide in device space, other lines in user space (the pen
    // follows the transform) with arcs and curves as fine as the device needs.
    FlattenSetup s;
    s.to_device = &transform;
    const double dev_half = hairline ? 1.0 : double(params.width) * scale / 2;
    // A miter tip can reach half the width times the miter limit beyond its vertex, so curves off
    // the canvas still matter that far out. Width 4 at scale 2 with limit 10 gives 4 * 10 + 2 = 42
    // pixels.
    const double margin = dev_half * std::max(1.0, double(params.miter_limit)) + 2;
    s.cull = impl_->canvas_box(std::isfinite(margin) ? margin : 1e300);
    s.to_output = nullptr;
    // The scale is the largest stretch, so a quarter pixel divided by it holds in each direction:
    // at scale 5 it is 0.05 user units.
    s.tolerance = kTolerance / scale;
    std::vector<Polyline> lines = flatten(path, s);
    if (!all_finite(lines)) return false;

    if (params.dash) {
        const double sum = [&] {
            double t = 0;
            for (float v : params.dash->array) t += v;
            return t;
        }();
        double total = 0;
        for (const auto& l : lines) total += polyline_length(l);
        // Estimated before any cutting, with gaps counted too and one extra round for each
        // subpath. A single line of length 1000 with [3 2] gives (200 + 1) * 2 = 402.
        const double pieces =
            (total / sum + double(lines.size())) * double(params.dash->array.size());
        if (finite(pieces) && pieces <= kMaxDashPieces) lines = apply_dash(lines, *params.dash);
    }

    // Outlines overlap themselves at joins and crossings; even-odd would leave holes there.
    impl_->ras.filling_rule(agg::fill_non_zero);
    if (hairline) {
        for (auto& l : lines)
            for (auto& p : l.pts) p = map(transform, p.x, p.y);
        if (!all_finite(lines)) return false;
        impl_->add_outline(lines, params, 1.0, 1.0, nullptr);
    } else {
        double approx = scale;
        // Width 500 at scale 100 makes 50000, so the scale for arcs drops to 10000 / 500 = 20. The
        // outline keeps its width; only its arcs get fewer points.
        if (double(params.width) * approx > kMaxArcScale) approx = kMaxArcScale / params.width;
        impl_->add_outline(lines, params, params.width, approx, &transform);
    }
    return impl_->has_shape;
}

PixelRect pixel_box(double x0, double y0, double x1, double y1, double margin, uint32_t width,
                    uint32_t height) {
    // The clamp lets NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1) || std::isnan(margin))
        return {};
    auto clamp_to = [](double v, uint32_t hi) { return uint32_t(std::clamp(v, 0.0, double(hi))); };
    PixelRect r;
    // Rounds outward so that partly touched pixels are included: 10.2 to 12.5 with margin 1
    // becomes 9 to 14 on a wide enough canvas.
    r.x0 = clamp_to(std::floor(x0 - margin), width);
    r.y0 = clamp_to(std::floor(y0 - margin), height);
    r.x1 = std::max(r.x0, clamp_to(std::ceil(x1 + margin), width));
    r.y1 = std::max(r.y0, clamp_to(std::ceil(y1 + margin), height));
    return r;
}

std::optional<PixelRect> Coverage::bounds() {
    // rewind_scanlines sorts the collected cells and returns false when there are none; the
    // extents below are read after it has succeeded.
    if (!impl_->has_shape || !impl_->ras.rewind_scanlines()) return std::nullopt;
    const int x0 = std::max(0, impl_->ras.min_x()), y0 = std::max(0, impl_->ras.min_y());
    // AGG's maximum is the last covered pixel while PixelRect ends one past it; the sum is 64-bit
    // so that it cannot overflow.
    const int x1 = std::min<int64_t>(int64_t(impl_->ras.max_x()) + 1, impl_->width);
    const int y1 = std::min<int64_t>(int64_t(impl_->ras.max_y()) + 1, impl_->height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return PixelRect{uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1)};
}

namespace {

struct PremulPaint {
    uint32_t r, g, b, a; // premultiplied bytes
};

// Source-over of one pixel with coverage `c` (0..255).
inline void over(uint8_t* d, const PremulPaint& p, uint32_t c) {
    if (c == 255 && p.a == 255) {
        d[0] = uint8_t(p.r);
        d[1] = uint8_t(p.g);
        d[2] = uint8_t(p.b);
        d[3] = 255;
        return;
    }
    const uint32_t sr = div255(p.r * c), sg = div255(p.g * c), sb = div255(p.b * c);
    const uint32_t sa = div255(p.a * c);
    const uint32_t inv = 255 - sa;
    // Opaque paint with red 200 at coverage 128 over opaque black: sr = 100, sa = 128, inv = 127,
    // so red becomes 100 and alpha 128 + 127 = 255.
    d[0] = uint8_t(sr + div255(d[0] * inv));
    d[1] = uint8_t(sg + div255(d[1] * inv));
    d[2] = uint8_t(sb + div255(d[2] * inv));
    d[3] = uint8_t(sa + div255(d[3] * inv));
}

// A separable blend of one pixel: the straight source colour with alpha `as` (coverage applied)
// over the premultiplied backdrop.
inline void blend_pixel(uint8_t* d, SeparableMode mode, const std::array<float, 3>& cs, float as) {
    const float ab = d[3] / 255.0f;
    const float ar = as + ab - as * ab;
    for (int i = 0; i < 3; ++i) {
        const float db = d[i] / 255.0f;
        // The blend function wants straight colour, so the backdrop is divided by its alpha; a
        // clear backdrop has no colour and counts as 0.
        const float cb = ab > 0 ? std::min(1.0f, db / ab) : 0.0f;
        const float mixed = blend_channel(mode, cb, cs[size_t(i)]);
        // Three parts: backdrop outside the source, source outside the backdrop, and the blended
        // colour where both overlap. On an opaque backdrop the middle part vanishes.
        const float v = (1 - as) * db + (1 - ab) * as * cs[size_t(i)] + as * ab * mixed;
        d[i] = unit_to_byte(std::min(v, ar));
    }
    d[3] = unit_to_byte(ar);
}

} // namespace

// The origin names the canvas pixel that lands on the target's (0, 0), so a small target can
// receive a window of a larger canvas. The clip is read in canvas coordinates and has to have the
// canvas size.
void Coverage::paint(Pixmap& target, const RasterPaint& paint, const CoverageMask* clip,
                     uint32_t origin_x, uint32_t origin_y) {
    if (!impl_->has_shape || !impl_->ras.rewind_scanlines()) return;
    if (clip && (clip->width != impl_->width || clip->height != impl_->height)) clip = nullptr;
    const float a = paint.color[3];
    const PremulPaint pm{unit_to_byte(paint.color[0] * a), unit_to_byte(paint.color[1] * a),
                         unit_to_byte(paint.color[2] * a), unit_to_byte(a)};
    const std::array<float, 3> cs{paint.color[0], paint.color[1], paint.color[2]};
    const bool normal = paint.mode == SeparableMode::SourceOver;
    if (pm.a == 0) return;

    agg::scanline_u8 sl;
    sl.reset(impl_->ras.min_x(), impl_->ras.max_x());
    while (impl_->ras.sweep_scanline(sl)) {
        const int y = sl.y();
        if (y < int64_t(origin_y) || y - int64_t(origin_y) >= target.height()) continue;
        uint8_t* row = target.row(uint32_t(y - int64_t(origin_y)));
        const uint8_t* clip_row = clip ? clip->coverage.data() + size_t(y) * clip->width : nullptr;
        auto span = sl.begin();
        for (unsigned n = sl.num_spans(); n > 0; --n, ++span) {
            const int x0 = span->x;
            for (int i = 0; i < span->len; ++i) {
                const int x = x0 + i;
                if (x < int64_t(origin_x) || x - int64_t(origin_x) >= target.width()) continue;
                uint32_t c = span->covers[i];
                if (clip_row) c = div255(c * clip_row[x]);
                if (c == 0) continue;
                uint8_t* d = row + size_t(x - int64_t(origin_x)) * 4;
                // The over function takes premultiplied bytes and applies coverage itself;
                // blend_pixel takes the straight colour and expects coverage already in the alpha.
                if (normal)
                    over(d, pm, c);
                else
                    blend_pixel(d, paint.mode, cs, a * (c / 255.0f));
            }
        }
    }
}

// Overwrites mask bytes inside the shape's spans and leaves the others alone, so the mask should
// be zeroed beforehand if it is to hold this shape only.
void Coverage::write_mask(CoverageMask& mask) {
    if (!impl_->has_shape || !impl_->ras.rewind_scanlines()) return;
    if (mask.width != impl_->width || mask.height != impl_->height) return;
    agg::scanline_u8 sl;
    sl.reset(impl_->ras.min_x(), impl_->ras.max_x());
    while (impl_->ras.sweep_scanline(sl)) {
        const int y = sl.y();
        if (y < 0 || uint32_t(y) >= mask.height) continue;
        uint8_t* row = mask.coverage.data() + size_t(y) * mask.width;
        auto span = sl.begin();
        for (unsigned n = sl.num_spans(); n > 0; --n, ++span)
            for (int i = 0; i < span->len; ++i) {
                const int x = span->x + i;
                if (x >= 0 && uint32_t(x) < mask.width) row[x] = span->covers[i];
            }
    }
}

// Writes the same bytes for a window of the canvas, with rows packed at the window's width. A
// buffer of another size than the window is left untouched.
void Coverage::write_mask(std::span<uint8_t> out, const PixelRect& area) {
    if (out.size() != size_t(area.width()) * area.height() || area.x1 < area.x0) return;
    if (!impl_->has_shape || !impl_->ras.rewind_scanlines()) return;
    agg::scanline_u8 sl;
    sl.reset(impl_->ras.min_x(), impl_->ras.max_x());
    while (impl_->ras.sweep_scanline(sl)) {
        const int y = sl.y();
        if (y < int64_t(area.y0) || y >= int64_t(area.y1)) continue;
        uint8_t* row = out.data() + size_t(y - int64_t(area.y0)) * area.width();
        auto span = sl.begin();
        for (unsigned n = sl.num_spans(); n > 0; --n, ++span)
            for (int i = 0; i < span->len; ++i) {
                const int x = span->x + i;
                if (x >= int64_t(area.x0) && x < int64_t(area.x1))
                    row[size_t(x - int64_t(area.x0))] = span->covers[i];
            }
    }
}

void fill_path(Pixmap& target, const Path& path, const RasterPaint& paint, FillRule rule,
               const Matrix& transform, const CoverageMask* clip) {
    Coverage cov(target.width(), target.height());
    if (cov.add_fill(path, rule, transform)) cov.paint(target, paint, clip);
}

void stroke_path(Pixmap& target, const Path& path, const RasterPaint& paint,
                 const StrokeParams& params, const Matrix& transform, const CoverageMask* clip) {
    Coverage cov(target.width(), target.height());
    if (cov.add_stroke(path, params, transform)) cov.paint(target, paint, clip);
}

// No paint is involved: raw coverage replaces the mask bytes, and a refused path leaves the mask
// as it was.
void fill_path_mask(CoverageMask& mask, const Path& path, FillRule rule, const Matrix& transform) {
    Coverage cov(mask.width, mask.height);
    if (cov.add_fill(path, rule, transform)) cov.write_mask(mask);
}

} // namespace pdf_kiln::rendering
