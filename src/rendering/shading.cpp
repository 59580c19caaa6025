/*
 * Paints shadings into a premultiplied RGBA pixmap. PageRenderer::paint_shading finds the named
 * shading and hands it to paint_shading_object, which chooses by type: axial and radial shadings
 * map each pixel back to a parameter s and look it up in a colour ramp, function-based ones are
 * cut into Gouraud triangles, and types 4 to 7 go to the mesh painter. Colours come from
 * ShadingColorSource, which runs the shading's function and then the colour space. Finished ramps
 * are kept in the renderer's ShadingRampCache, and the cost of evaluated functions is added to
 * renderer.shading_function_work.
 */
#include "rendering/shading.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "document/document.hpp"
#include "log.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/resolution/context.hpp"
#include "rendering/resolved_object.hpp"

namespace pdf_kiln::rendering {

namespace {

using Rgba = std::array<float, 4>;

// Axial and radial shadings look their colour up in a table over the parametric domain,
// interpolated linearly between entries: a function is evaluated this many times per shading,
// however large the shading is on the page.
constexpr size_t kRampEntries = 1024;
// Function-based shadings are sampled on at most this many cells per side.
constexpr uint32_t kMaxFunctionGrid = 128;

// A missing or non-numeric entry reads as 0, so callers check the array's size and leave the type
// of its entries to this.
float number_at(const Array& a, size_t i) {
    return i < a.size() ? static_cast<float>(a[i].as_number().value_or(0.0)) : 0.0f;
}

// Inverts by the determinant, in double to limit cancellation, and gives false when the matrix is
// close to singular. Scale 2 with translation 10 has det 4 and inverts to scale 0.5 with
// translation -(10 * 0.5) = -5. `out` may already be written when the last check fails, so use it
// only after true.
bool inverse(const Matrix& m, Matrix& out) {
    const double det = double(m.a) * m.d - double(m.b) * m.c;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    const double ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
    out = Matrix{float(ia),
                 float(ib),
                 float(ic),
                 float(id),
                 float(-(m.e * ia + m.f * ic)),
                 float(-(m.e * ib + m.f * id))};
    return std::isfinite(out.e) && std::isfinite(out.f);
}

// Every byte divided by 255, as the division gives it: a table look-up instead of a division
// per channel of every shaded pixel.
constexpr std::array<float, 256> kByteUnits = [] {
    std::array<float, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = float(i) / 255.0f;
    return t;
}();

// std::round(v) limited to 0..255, without a library call per channel: halves round away from
// zero, and the fraction v - trunc(v) is exact below 2^23.
inline uint8_t rounded_byte(float v) {
    // Written as a negation so that NaN, which fails every comparison, gives 0 as well.
    if (!(v > 0)) return 0;
    // Returning here also keeps huge and infinite values away from the int conversion below, which
    // is undefined for them.
    if (v >= 254.5f) return 255;
    const int i = int(v);
    return static_cast<uint8_t>(v - float(i) >= 0.5f ? i + 1 : i);
}

// Composites one straight colour at coverage `a` over a premultiplied pixel.
inline void blend_pixel(uint8_t* px, float r, float g, float b, float a) {
    // The stored channel already contains its alpha, so it is only scaled by 1 - a, while the
    // straight colour is multiplied by a. Black at a = 0.5 over opaque white gives 255 * (1 * 0.5
    // + 0) = 127.5, stored as 128.
    auto one = [&](uint8_t dst, float c) {
        return rounded_byte(255.0f * (kByteUnits[dst] * (1 - a) + c * a));
    };
    px[0] = one(px[0], r);
    px[1] = one(px[1], g);
    px[2] = one(px[2], b);
    // Alpha follows the same formula with a colour of 1, which gives a + dst * (1 - a) and keeps
    // the pixel premultiplied.
    px[3] = one(px[3], 1.0f);
}

// The colours along the parametric domain [t0, t1] of an axial or radial shading.
ShadingRamp build_ramp(ShadingColorSource& colors, float t0, float t1) {
    ShadingRamp entries(kRampEntries);
    for (size_t i = 0; i < kRampEntries; ++i) {
        // Dividing by the count less one puts the first entry at t0 and the last at t1. A domain
        // with t1 below t0 works too and simply runs backwards.
        const float s = float(i) / float(kRampEntries - 1);
        const float t[1] = {t0 + s * (t1 - t0)};
        Rgba c = colors.color_of(t);
        // std::clamp passes NaN through, so it is replaced first; the ramp then holds nothing
        // outside 0 to 1.
        for (float& v : c) v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
        entries[i] = c;
    }
    return entries;
}

// Reads colours between the entries of a finished ramp. The table must have kRampEntries entries,
// which build_ramp provides, because `at` does not check its size.
class ColorRamp {
public:
    explicit ColorRamp(std::shared_ptr<const ShadingRamp> entries) : entries_(std::move(entries)) {}
    // s in [0, 1].
    Rgba at(float s) const {
        // s must not be NaN, which would survive the clamp and has no defined conversion to an
        // index; the axial and radial callbacks drop non-finite values beforehand.
        const float p = std::clamp(s, 0.0f, 1.0f) * float(kRampEntries - 1);
        // The cap leaves room for entry i + 1. At s = 1, p is 1023, i becomes 1022 and f is 1,
        // which gives exactly the last entry; at s = 0.5, p is 511.5 and entries 511 and 512 are
        // mixed evenly.
        const size_t i = std::min(size_t(p), kRampEntries - 2);
        const float f = p - float(i);
        const Rgba& a = (*entries_)[i];
        const Rgba& b = (*entries_)[i + 1];
        return {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2]),
                a[3] + f * (b[3] - a[3])};
    }

private:
    // Shared with the cache, so the table stays alive while painting even if the cache drops its
    // own entry.
    std::shared_ptr<const ShadingRamp> entries_;
};

// Gives the ramp of a shading over [t0, t1]: the render's, or built and kept for the render.
using RampSource = std::function<ColorRamp(float t0, float t1)>;

// A flag that is missing or not a boolean counts as false, and an array with one entry sets the
// start flag alone.
void read_extend(const Dictionary& dict, bool& e0, bool& e1) {
    e0 = e1 = false;
    if (const Array* ext = dict.get_array("Extend")) {
        if (!ext->empty()) e0 = (*ext)[0].as_bool().value_or(false);
        if (ext->size() > 1) e1 = (*ext)[1].as_bool().value_or(false);
    }
}

void read_domain(const Dictionary& dict, float& t0, float& t1) {
    t0 = 0;
    t1 = 1;
    // Both ends must be numbers; otherwise the pair stays at 0 to 1, instead of mixing a given end
    // with a default one.
    if (const Array* d = dict.get_array("Domain");
        d && d->size() >= 2 && (*d)[0].as_number() && (*d)[1].as_number()) {
        t0 = number_at(*d, 0);
        t1 = number_at(*d, 1);
    }
}

// Runs `shade(x, y)` (shading-space point of a pixel centre; gives s in [0, 1] or nothing) over
// every pixel that the clip lets through (within `area` when given: a shading clipped to a
// small box would otherwise cost the whole page) and composites the ramp's colour there.
template <class Shade>
void shade_pixels(Pixmap& target, const CoverageMask* clip, const PixelRect* area,
                  const Matrix& to_shading, const ColorRamp& ramp, Shade&& shade) {
    const uint32_t w = target.width(), h = target.height();
    // The mask is indexed with the target's width, so it takes part only when its dimensions and
    // its storage match the target; otherwise the pixels count as fully covered.
    const bool clip_ok =
        clip && clip->width == w && clip->height == h && clip->coverage.size() == size_t(w) * h;
    // The end coordinates of `area` are exclusive and are limited to the target. An area that
    // starts beyond the limit leaves the loops without a pass.
    const uint32_t x_end = area ? std::min(area->x1, w) : w;
    const uint32_t y_end = area ? std::min(area->y1, h) : h;
    for (uint32_t y = area ? area->y0 : 0; y < y_end; ++y) {
        uint8_t* row = target.row(y);
        const uint8_t* crow = clip_ok ? clip->coverage.data() + size_t(y) * w : nullptr;
        const float cy = float(y) + 0.5f;
        for (uint32_t x = area ? area->x0 : 0; x < x_end; ++x) {
            float cover = 1;
            if (crow) {
                // Skipped before the point is mapped and shaded, so clipped-out pixels cost no
                // more than this test.
                if (crow[x] == 0) continue;
                cover = crow[x] / 255.0f;
            }
            const float cx = float(x) + 0.5f;
            const auto p = to_shading.apply(cx, cy);
            const auto s = shade(p[0], p[1]);
            if (!s) continue;
            const Rgba c = ramp.at(*s);
            const float a = c[3] * cover;
            if (a <= 0) continue;
            blend_pixel(row + size_t(x) * 4, c[0], c[1], c[2], std::min(a, 1.0f));
        }
    }
}

// Projects each point on the axis: s is the dot product of its offset from the start with the axis
// vector, divided by the squared length. For an axis from (0,0) to (100,0), the point (25,40)
// gives 2500 / 10000 = 0.25, whatever its distance from the axis.
void paint_axial(Pixmap& target, const Dictionary& dict, const RampSource& ramps, const Matrix& ctm,
                 const CoverageMask* clip, const PixelRect* area) {
    const Array* coords = dict.get_array("Coords");
    if (!coords || coords->size() < 4) return;
    const float x0 = number_at(*coords, 0), y0 = number_at(*coords, 1);
    const float x1 = number_at(*coords, 2), y1 = number_at(*coords, 3);
    const double dx = double(x1) - x0, dy = double(y1) - y0;
    const double len2 = dx * dx + dy * dy;
    // Coinciding end points define no direction, and len2 is the divisor of the projection below.
    if (!std::isfinite(len2) || len2 <= 0) return;
    Matrix to_shading;
    if (!inverse(ctm, to_shading)) return;
    bool e0, e1;
    read_extend(dict, e0, e1);
    float t0, t1;
    read_domain(dict, t0, t1);
    // Requested after the geometry checks, so a shading that cannot be painted causes no function
    // evaluation.
    const ColorRamp ramp = ramps(t0, t1);
    shade_pixels(target, clip, area, to_shading, ramp,
                 [&](float x, float y) -> std::optional<float> {
                     double s = ((x - x0) * dx + (y - y0) * dy) / len2;
                     if (!std::isfinite(s)) return std::nullopt;
                     // Beyond an end, the pixel takes the colour of that end if its extend flag is
                     // set and is left untouched otherwise.
                     if (s < 0) {
                         if (!e0) return std::nullopt;
                         s = 0;
                     } else if (s > 1) {
                         if (!e1) return std::nullopt;
                         s = 1;
                     }
                     return float(s);
                 });
    log::debug(kPageRendererTarget, "Rendered axial shading from ({:.1},{:.1}) to ({:.1},{:.1})",
               x0, y0, x1, y1);
}

// The circle of parameter s has centre p0 + s * (p1 - p0) and radius r0 + s * dr. Requiring a
// point to lie on it gives a * s² - 2 * b * s + c = 0, solved per pixel. With both centres at the
// origin, r0 = 0 and r1 = 10, the point (3,4) has a = -100, b = 0 and c = 25, so s is 0.5 or -0.5;
// the latter has radius -5 and is refused, leaving 0.5.
void paint_radial(Pixmap& target, const Dictionary& dict, const RampSource& ramps,
                  const Matrix& ctm, const CoverageMask* clip, const PixelRect* area) {
    const Array* coords = dict.get_array("Coords");
    if (!coords || coords->size() < 6) return;
    const double x0 = number_at(*coords, 0), y0 = number_at(*coords, 1), r0 = number_at(*coords, 2);
    const double x1 = number_at(*coords, 3), y1 = number_at(*coords, 4), r1 = number_at(*coords, 5);
    if (r0 < 0 || r1 < 0) return;
    Matrix to_shading;
    if (!inverse(ctm, to_shading)) return;
    bool e0, e1;
    read_extend(dict, e0, e1);
    float t0, t1;
    read_domain(dict, t0, t1);
    const ColorRamp ramp = ramps(t0, t1);
    const double cdx = x1 - x0, cdy = y1 - y0, dr = r1 - r0;
    const double a = cdx * cdx + cdy * cdy - dr * dr;
    // The point lies on the circle of parameter s: of the (up to two) solutions the larger s
    // whose radius is not negative and which the extension flags allow wins.
    auto accept = [&](double s) -> std::optional<float> {
        // The radius is tested with s as solved, before it is limited to an end, so an extended
        // cone stops at its tip. With r0 = 5 and r1 = 10 the radius reaches 0 at s = -1, and
        // smaller values are refused.
        if (!std::isfinite(s) || r0 + s * dr < 0) return std::nullopt;
        if (s < 0) {
            if (!e0) return std::nullopt;
            return 0.0f;
        }
        if (s > 1) {
            if (!e1) return std::nullopt;
            return 1.0f;
        }
        return float(s);
    };
    shade_pixels(target, clip, area, to_shading, ramp,
                 [&](float px, float py) -> std::optional<float> {
                     const double qx = px - x0, qy = py - y0;
                     const double b = qx * cdx + qy * cdy + r0 * dr;
                     const double c = qx * qx + qy * qy - r0 * r0;
                     // When the radius changes by as much as the centres are apart, the quadratic
                     // term vanishes and s = c / (2 * b) remains; with b near zero too, there is
                     // no parameter to solve for.
                     if (std::fabs(a) < 1e-9) {
                         if (std::fabs(b) < 1e-12) return std::nullopt;
                         return accept(c / (2 * b));
                     }
                     const double disc = b * b - a * c;
                     // No circle of the family passes through this point.
                     if (disc < 0) return std::nullopt;
                     const double root = std::sqrt(disc);
                     // A negative `a` reverses the order of the two quotients, so they are sorted
                     // by value rather than by the sign of the root.
                     const double s_hi = std::max((b + root) / a, (b - root) / a);
                     const double s_lo = std::min((b + root) / a, (b - root) / a);
                     if (auto s = accept(s_hi)) return s;
                     return accept(s_lo);
                 });
    log::debug(kPageRendererTarget,
               "Rendered radial shading from ({:.1},{:.1}) r={:.1} to "
               "({:.1},{:.1}) r={:.1}",
               x0, y0, r0, x1, y1, r1);
}

// Evaluates the function on a lattice over its domain, maps the lattice points to the target and
// fills each cell with two triangles that interpolate the colours. It needs no inverse matrix,
// unlike the axial and radial painters.
void paint_function_based(Pixmap& target, const Dictionary& dict, ShadingColorSource& colors,
                          const Matrix& ctm, const CoverageMask* clip) {
    float x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    if (const Array* d = dict.get_array("Domain"); d && d->size() >= 4) {
        x0 = number_at(*d, 0);
        x1 = number_at(*d, 1);
        y0 = number_at(*d, 2);
        y1 = number_at(*d, 3);
    }
    Matrix m;
    if (const Array* a = dict.get_array("Matrix"); a && a->size() >= 6)
        m = Matrix{number_at(*a, 0), number_at(*a, 1), number_at(*a, 2),
                   number_at(*a, 3), number_at(*a, 4), number_at(*a, 5)};
    const Matrix to_device = m.multiply(ctm);
    const std::array<std::array<float, 2>, 4> corners = {
        to_device.apply(x0, y0), to_device.apply(x1, y0), to_device.apply(x1, y1),
        to_device.apply(x0, y1)};
    // The longest distance between two mapped corners, diagonals included, sets the cell count, so
    // cells are about a pixel wide until the limit. A domain that maps to 60 by 80 pixels has a
    // diagonal of 100 and gets n = 100; a larger one stops at 128.
    float largest = 0;
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j)
            largest = std::max(
                largest, std::hypot(corners[i][0] - corners[j][0], corners[i][1] - corners[j][1]));
    const float ceiled = std::ceil(largest);
    // NaN and values out of range are sorted out before the conversion to an integer, which is
    // undefined for them.
    uint32_t n = std::isnan(ceiled) || ceiled < 0   ? 0
                 : ceiled > float(kMaxFunctionGrid) ? kMaxFunctionGrid
                                                    : uint32_t(ceiled);
    // Even a tiny or degenerate domain gets two cells per side.
    n = std::clamp(n, 2u, kMaxFunctionGrid);
    // n cells have n + 1 points per side, so at most 129 * 129 = 16641 colours are evaluated. i
    // runs along x and selects the block of n + 1 entries, j runs along y within it.
    std::vector<ShadedVertex> grid(size_t(n + 1) * (n + 1));
    for (uint32_t i = 0; i <= n; ++i) {
        for (uint32_t j = 0; j <= n; ++j) {
            const float x = x0 + (float(i) / float(n)) * (x1 - x0);
            const float y = y0 + (float(j) / float(n)) * (y1 - y0);
            const float in[2] = {x, y};
            const Rgba c = colors.color_of(in);
            const auto p = to_device.apply(x, y);
            grid[size_t(i) * (n + 1) + j] = {p[0], p[1], c[0], c[1], c[2], c[3]};
        }
    }
    auto at = [&](uint32_t i, uint32_t j) -> const ShadedVertex& {
        return grid[size_t(i) * (n + 1) + j];
    };
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) {
            // Both triangles use the diagonal from (i, j) to (i + 1, j + 1), so together they fill
            // the cell.
            fill_gouraud_triangle(target, clip, at(i, j), at(i + 1, j), at(i + 1, j + 1));
            fill_gouraud_triangle(target, clip, at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
}

} // namespace

// The cost is taken from the function_ member, as the parameter has been moved from; function_
// must therefore be declared before function_cost_.
ShadingColorSource::ShadingColorSource(PageRenderer& renderer, const PdfDocument& doc,
                                       std::optional<Object> color_space,
                                       std::optional<functions::PdfFunction> function, float alpha)
    : renderer_(renderer), doc_(doc), space_(std::move(color_space)),
      function_(std::move(function)), alpha_(alpha),
      function_cost_(function_ ? function_->cost() : 0) {
    // resolve_paint_color takes its alpha from a graphics state, so the shading's alpha is passed
    // on through this one, under ColorSide::Fill.
    state_.fill_alpha = alpha_;
}

// A space given by name is looked up in the renderer's colour spaces and passed with its entry, or
// with null if it has none; other spaces are their own definition and go with an empty name. Gives
// nothing when there is no space or the resolution fails.
std::optional<std::array<float, 4>>
ShadingColorSource::shading_color(std::span<const float> components) {
    if (!space_) return std::nullopt;
    const auto& spaces = renderer_.color_spaces();
    std::string name;
    const Object* definition = &*space_;
    if (const std::string* n = space_->as_name()) {
        name = *n;
        const auto it = spaces.find(name);
        definition = it == spaces.end() ? nullptr : &it->second;
    }
    const ColorValue value = color_from_space_name(name, components, definition);
    return resolve_paint_color(renderer_, doc_, spaces, value, state_, ColorSide::Fill);
}

// Runs the function, if there is one, and resolves its results as colour components. When
// evaluation fails, the inputs themselves serve as components, and a colour that cannot be
// resolved becomes opaque black. The results sit in scratch_, which the next call overwrites.
std::array<float, 4> ShadingColorSource::color_of(std::span<const float> components) {
    std::span<const float> c = components;
    if (function_) {
        // Counted before the evaluation, so failed ones are included, and held at UINT64_MAX
        // instead of wrapping round to a small total.
        function_work_ = function_work_ > UINT64_MAX - function_cost_
                             ? UINT64_MAX
                             : function_work_ + function_cost_;
        if (function_->evaluate_into(components, scratch_)) c = scratch_;
    }
    return shading_color(c).value_or(std::array<float, 4>{0, 0, 0, 1});
}

// Tests the pixel centres in the triangle's bounding box by their barycentric weights, which also
// mix the corner colours. For corners (0,0), (4,0) and (0,4), pixel (1,0) has its centre at
// (1.5,0.5) and the weights 0.5, 0.375 and 0.125.
void fill_gouraud_triangle(Pixmap& target, const CoverageMask* clip, const ShadedVertex& t0,
                           const ShadedVertex& t1, const ShadedVertex& t2) {
    const uint32_t w = target.width(), h = target.height();
    auto fmin3 = [](float a, float b, float c) { return std::fmin(a, std::fmin(b, c)); };
    auto fmax3 = [](float a, float b, float c) { return std::fmax(a, std::fmax(b, c)); };
    // Limits the bound to the target before converting it, since a negative, huge or NaN float has
    // no defined unsigned value.
    auto to_index = [](float v, uint32_t limit) -> uint32_t {
        if (std::isnan(v) || v <= 0) return 0;
        return v >= float(limit) ? limit : uint32_t(v);
    };
    const uint32_t px0 = to_index(std::floor(fmin3(t0.x, t1.x, t2.x)), w);
    const uint32_t px1 = to_index(std::ceil(fmax3(t0.x, t1.x, t2.x)), w);
    const uint32_t py0 = to_index(std::floor(fmin3(t0.y, t1.y, t2.y)), h);
    const uint32_t py1 = to_index(std::ceil(fmax3(t0.y, t1.y, t2.y)), h);
    if (px0 >= px1 || py0 >= py1) return;
    const double x0 = t0.x, y0 = t0.y, x1 = t1.x, y1 = t1.y, x2 = t2.x, y2 = t2.y;
    // Twice the signed area. Dividing by it cancels the sign, so either winding is painted; the
    // negated test drops slivers and NaN coordinates alike.
    const double det = (x0 - x2) * (y1 - y2) + (x2 - x1) * (y0 - y2);
    if (!(std::fabs(det) >= 1e-9)) return;
    const bool clip_ok =
        clip && clip->width == w && clip->height == h && clip->coverage.size() == size_t(w) * h;
    for (uint32_t py = py0; py < py1; ++py) {
        const double sy = py + 0.5;
        uint8_t* row = target.row(py);
        for (uint32_t px = px0; px < px1; ++px) {
            const double sx = px + 0.5;
            const double l0 = ((y1 - y2) * (sx - x2) + (x2 - x1) * (sy - y2)) / det;
            const double l1 = ((y2 - y0) * (sx - x2) + (x0 - x2) * (sy - y2)) / det;
            const double l2 = 1 - l0 - l1;
            // The small tolerance keeps rounding from losing centres that lie on an edge, which
            // would show as gaps between neighbouring triangles.
            if (l0 < -1e-4 || l1 < -1e-4 || l2 < -1e-4) continue;
            float alpha = float(l0 * t0.a + l1 * t1.a + l2 * t2.a);
            if (!(alpha > 0)) continue;
            if (clip_ok) {
                alpha *= clip->coverage[size_t(py) * w + px] / 255.0f;
                if (!(alpha > 0)) continue;
            }
            // Weights slightly below zero can carry a channel outside the range of the corner
            // colours, so it is limited again here.
            auto channel = [&](float a, float b, float c) {
                const float v = float(l0 * a + l1 * b + l2 * c);
                return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
            };
            blend_pixel(row + size_t(px) * 4, channel(t0.r, t1.r, t2.r), channel(t0.g, t1.g, t2.g),
                        channel(t0.b, t1.b, t2.b), std::min(alpha, 1.0f));
        }
    }
}

// `original` is the entry that the shading was loaded from and may be null. Its reference
// identifies the shading in the ramp cache, and the mesh painter receives it too.
void paint_shading_object(PageRenderer& renderer, Pixmap& target, const Object& shading,
                          const Matrix& ctm, const content::GraphicsState& state,
                          const PdfDocument& doc, const CoverageMask* clip, const Object* original,
                          const PixelRect* area) {
    const Dictionary* dict = shading.as_dict();
    if (!dict) return;
    // A missing type reads as 0 and is turned away with the unsupported ones.
    const int64_t type = dict->get_integer("ShadingType").value_or(0);
    if (type < 1 || type > 7) {
        log::debug(kPageRendererTarget, "Unsupported shading type {}", type);
        return;
    }
    // Deferred so that a ramp found in the cache costs neither loading the colour space nor
    // reading the function.
    auto make_colors = [&] {
        std::optional<Object> space;
        if (const Object* cs = dict->get("ColorSpace")) space = resolve_object_owned(doc, *cs);
        std::optional<functions::PdfFunction> function;
        if (const Object* f = dict->get("Function"))
            function = functions::PdfFunction::read(doc, *f);
        return ShadingColorSource(renderer, doc, std::move(space), std::move(function),
                                  state.fill_alpha);
    };
    if (type == 2 || type == 3) {
        const RampSource ramps = [&](float t0, float t1) {
            ShadingRampCache::Key key;
            // A referenced shading is known by its reference; a direct one needs a copy of the
            // whole object for comparison. t0 and t1 are left out of the key because they are read
            // from that same shading.
            key.ref = original ? original->as_reference() : std::nullopt;
            if (!key.ref) key.shading = shading;
            // Colours resolve through the renderer's tables and the ramp stores alpha, so a change
            // of either must miss the cache.
            key.tables = renderer.tables_generation();
            key.alpha = state.fill_alpha;
            if (auto kept = renderer.shading_ramps.find(key)) return ColorRamp(std::move(kept));
            ShadingColorSource colors = make_colors();
            auto built = std::make_shared<const ShadingRamp>(build_ramp(colors, t0, t1));
            // Added only where a ramp is built; one taken from the cache has evaluated nothing.
            renderer.shading_function_work += colors.function_work();
            renderer.shading_ramps.insert(std::move(key), built);
            return ColorRamp(std::move(built));
        };
        if (type == 2)
            paint_axial(target, *dict, ramps, ctm, clip, area);
        else
            paint_radial(target, *dict, ramps, ctm, clip, area);
        return;
    }
    ShadingColorSource colors = make_colors();
    if (type == 1)
        paint_function_based(target, *dict, colors, ctm, clip);
    else
        paint_mesh_shading(shading, *dict, type, original, doc, colors, target, ctm, clip);
    renderer.shading_function_work += colors.function_work();
}

// Alpha is compared by its bits, so a NaN matches itself and a key can always be found again. The
// cheap fields come first, and the whole object is compared only when neither key has a reference.
bool ShadingRampCache::Key::operator==(const Key& other) const {
    if (tables != other.tables ||
        std::bit_cast<uint32_t>(alpha) != std::bit_cast<uint32_t>(other.alpha) || ref != other.ref)
        return false;
    return ref || shading == other.shading;
}

std::shared_ptr<const ShadingRamp> ShadingRampCache::find(const Key& key) const {
    for (const auto& [k, ramp] : ramps_)
        if (k == key) return ramp;
    return nullptr;
}

// Drops the entry at the front, the one inserted longest ago, as `find` does not reorder on use.
// Duplicates are not looked for, so callers try `find` first.
void ShadingRampCache::insert(Key key, std::shared_ptr<const ShadingRamp> ramp) {
    if (ramps_.size() >= kMaxShadingRamps) ramps_.erase(ramps_.begin());
    ramps_.emplace_back(std::move(key), std::move(ramp));
}

// A shading that is absent from the resources is logged and reported as success, so painting can
// go on; only a reference that fails to load returns an error.
Status PageRenderer::paint_shading(Pixmap& target, std::string_view name, const Matrix& ctm,
                                   const content::GraphicsState& state, const Object& resources,
                                   const PdfDocument& doc, const CoverageMask* clip,
                                   const PixelRect* area) {
    auto not_found = [&]() -> Status {
        log::debug(kPageRendererTarget, "Shading '{}' not found in resources", name);
        return {};
    };
    const Dictionary* res = resources.as_dict();
    if (!res || res->empty()) return not_found();
    const Object* entry = res->get("Shading");
    if (!entry) return not_found();
    Object shadings = *entry;
    if (auto r = entry->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        shadings = std::move(*loaded);
    }
    const Dictionary* table = shadings.as_dict();
    if (!table || table->empty()) return not_found();
    const Object* named = table->get(name);
    if (!named) return not_found();
    Object shading = *named;
    if (auto r = named->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        shading = std::move(*loaded);
    }
    if (!shading.as_dict()) return not_found();
    // `named` is passed unresolved to keep its reference. It points into `shadings`, which must
    // therefore stay alive and unchanged until this call returns.
    paint_shading_object(*this, target, shading, ctm, state, doc, clip, named, area);
    return {};
}

} // namespace pdf_kiln::rendering
