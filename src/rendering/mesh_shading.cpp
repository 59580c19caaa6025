// Mesh shadings: the packed bit streams of triangle and patch meshes decoded into shading-space
// geometry, then drawn as Gouraud-shaded triangles. Decoding stops quietly at the first
// incomplete item; what came before is drawn.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "document/document.hpp"
#include "log.hpp"
#include "rendering/resolved_object.hpp"
#include "rendering/shading.hpp"

namespace pdf_kiln::rendering {

namespace {

// A forward-only bit cursor over borrowed bytes, which must outlive it. Fields may start and end
// in the middle of a byte, and `pos_` counts bits from the start of the data.
class MeshBitReader {
public:
    explicit MeshBitReader(std::span<const uint8_t> data) : data_(data) {}

    uint64_t bits_left() const {
        const uint64_t total = uint64_t(data_.size()) * 8;
        // Gives 0 at or past the end, so the unsigned subtraction cannot wrap to a huge count.
        return pos_ >= total ? 0 : total - pos_;
    }
    // `w` (at most 32) bits, first read most significant; the caller checks bits_left.
    uint32_t read(uint32_t w) {
        uint64_t v = 0;
        // Each round takes what is left of the current byte or of the request, whichever is
        // smaller. Reading 4 bits at position 6 of the bytes 0x03 0x80 takes 2 bits (3) from the
        // first, then 2 bits (2) from the second, giving 3 * 4 + 2 = 14.
        for (uint32_t left = w; left > 0;) {
            const uint8_t byte = data_[pos_ / 8];
            const uint32_t offset = uint32_t(pos_ % 8);
            const uint32_t take = std::min(left, 8 - offset);
            v = (v << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
            left -= take;
            pos_ += take;
        }
        return uint32_t(v);
    }

private:
    std::span<const uint8_t> data_;
    uint64_t pos_ = 0;
};

// Maps 0 to the start of the range and the largest `width`-bit value to its end. With 8 bits and
// the range -100 to 100, 51 becomes -100 + 200 * 51 / 255 = -60. `width` must be at least 1, or
// the division is 0 by 0; `paint_mesh_shading` checks this before decoding.
float scale_bits(uint32_t bits, uint32_t width, std::pair<float, float> range) {
    const float max = width == 32 ? 4294967295.0f : float((uint64_t(1) << width) - 1);
    return range.first + (range.second - range.first) * float(bits) / max;
}

// Decode pair 0 scales x and pair 1 scales y, so `p.decode` must hold at least two pairs. After a
// failure the cursor may already be past x, which is harmless because the decoders stop there.
std::optional<std::array<float, 2>> read_mesh_point(MeshBitReader& r, const MeshParams& p) {
    const uint32_t b = p.bits_per_coordinate;
    if (b > 32 || r.bits_left() < b) return std::nullopt;
    const uint32_t xb = r.read(b);
    if (r.bits_left() < b) return std::nullopt;
    const uint32_t yb = r.read(b);
    return std::array<float, 2>{scale_bits(xb, b, p.decode[0]), scale_bits(yb, b, p.decode[1])};
}

// Reads one value for each decode pair after the two coordinate pairs, so the length of the Decode
// array, not a separate count, sets how many components a vertex has.
std::optional<std::vector<float>> read_mesh_components(MeshBitReader& r, const MeshParams& p) {
    const uint32_t b = p.bits_per_component;
    if (b > 32) return std::nullopt;
    std::vector<float> out;
    // The subtraction is unsigned and needs at least two pairs; the painter insists on three.
    out.reserve(p.decode.size() - 2);
    for (size_t i = 2; i < p.decode.size(); ++i) {
        if (r.bits_left() < b) return std::nullopt;
        out.push_back(scale_bits(r.read(b), b, p.decode[i]));
    }
    return out;
}

std::optional<MeshVertex> read_mesh_vertex(MeshBitReader& r, const MeshParams& p) {
    auto pt = read_mesh_point(r, p);
    if (!pt) return std::nullopt;
    auto comps = read_mesh_components(r, p);
    if (!comps) return std::nullopt;
    return MeshVertex{std::move(*comps), (*pt)[0], (*pt)[1]};
}

// A zero-width flag reads as 0, so every item then starts afresh. The caller must already have
// checked that `f` bits are left.
uint32_t read_flag(MeshBitReader& r, uint32_t f) {
    return f == 0 ? 0 : r.read(f);
}

// The pixels one mesh may visit: triangles are counted by their bounding box within the target.
// The item caps alone would let millions of page-sized triangles each cover the whole page.
class PixelBudget {
public:
    // The allowance grows with the target's area, and the extra million pixels keep tiny targets
    // from running out at once.
    explicit PixelBudget(const Pixmap& target)
        : w_(target.width()), h_(target.height()),
          left_(kMeshPixelsPerTargetPixel * double(w_) * double(h_) + 1e6) {}

    // One triangle or patch, drawn or not; false once the budget is spent.
    bool spend_item() { return take(kMeshItemPixels); }
    // The pixels a triangle can visit; false once the budget is spent (it is then not drawn).
    bool spend(const ShadedVertex& a, const ShadedVertex& b, const ShadedVertex& c) {
        // Length of the interval in whole pixels after clamping to the target: with a limit of
        // 100, -5.5 to 20.2 becomes 0 to 21 and costs 21. NaN passes through the clamp and then
        // counts as 0, as does an interval wholly outside.
        auto span = [](float lo, float hi, uint32_t limit) {
            const double l = std::clamp(double(std::floor(lo)), 0.0, double(limit));
            const double r = std::clamp(double(std::ceil(hi)), 0.0, double(limit));
            return std::isnan(l) || std::isnan(r) || r <= l ? 0.0 : r - l;
        };
        const double area =
            span(std::fmin(a.x, std::fmin(b.x, c.x)), std::fmax(a.x, std::fmax(b.x, c.x)), w_) *
            span(std::fmin(a.y, std::fmin(b.y, c.y)), std::fmax(a.y, std::fmax(b.y, c.y)), h_);
        return take(area);
    }
    bool spent() const { return spent_; }

private:
    bool take(double area) {
        if (spent_) return false;
        // The first request that does not fit ends the budget for good: with 500 left, a request
        // for 600 fails, and so does a later one for 100. This is also why the message is logged
        // only once per mesh.
        if (area > left_) {
            if (!spent_) log::debug(kMeshShadingTarget, "Mesh shading stopped: pixel budget spent");
            spent_ = true;
            left_ = 0;
            return false;
        }
        left_ -= area;
        return true;
    }

    uint32_t w_, h_;
    double left_;
    bool spent_ = false;
};

// The colours of mesh vertices. Through the shading's colour source while the function work
// the mesh can need stays within `kMeshFunctionBudget`; past that, from a table of the function
// sampled over the parameter's decode range (interpolated linearly), as large as the budget
// allows. A function too costly for even a two-entry table leaves the mesh undrawn.
class MeshColors {
public:
    MeshColors(ShadingColorSource& colors, const MeshParams& p, uint64_t data_bits)
        : colors_(colors) {
        // Without a function there is no table and no limit; components go straight to the colour
        // source.
        if (!colors.has_function()) return;
        const uint64_t cost = std::max<uint64_t>(1, colors.function_cost());
        // Each vertex is coloured once per triangle it belongs to: up to six in a lattice.
        const uint64_t per_vertex = std::max<uint64_t>(
            1, 2 * uint64_t(p.bits_per_coordinate) +
                   uint64_t(p.decode.size() - 2) * p.bits_per_component);
        // An estimate from the stream's size, ignoring flag bits. With 16-bit coordinates and one
        // 8-bit component a vertex takes 40 bits, so 4000 bits give 100 vertices and 600
        // evaluations.
        const uint64_t vertices = data_bits / per_vertex;
        // Saturates instead of wrapping, since a wrapped count could look small enough to pass the
        // test below.
        const uint64_t evaluations = vertices > UINT64_MAX / 6 ? UINT64_MAX : vertices * 6;
        // Dividing the budget by the cost, not multiplying the evaluations by it, keeps the
        // comparison free of overflow.
        if (evaluations <= kMeshFunctionBudget / cost) {
            budget_ = kMeshFunctionBudget;
            return;
        }
        const uint64_t entries = std::min<uint64_t>(kMeshColorTableEntries,
                                                    kMeshFunctionBudget / cost);
        if (entries < 2 || p.decode.size() != 3) {
            // The table covers one parameter; several inputs are evaluated while the budget lasts.
            budget_ = kMeshFunctionBudget;
            if (entries < 2) {
                log::warn(kMeshShadingTarget,
                          "Mesh shading function costs {} steps per evaluation, past the budget "
                          "of {}; the shading is not drawn",
                          cost, kMeshFunctionBudget);
                usable_ = false;
            }
            return;
        }
        log::debug(kMeshShadingTarget, "Mesh shading colours sampled into {} entries", entries);
        std::tie(lo_, hi_) = p.decode[2];
        table_.resize(size_t(entries));
        for (size_t i = 0; i < table_.size(); ++i) {
            // The first entry falls on `lo_` and the last exactly on `hi_`. The divisor is at
            // least 1 because fewer than two entries were turned away above.
            const float s = float(i) / float(table_.size() - 1);
            const float t[1] = {lo_ + s * (hi_ - lo_)};
            table_[i] = colors.color_of(t);
        }
    }

    bool usable() const { return usable_; }

    // Always returns a colour, even once the budget is gone, so callers must look at `usable()`
    // before they draw with it.
    std::array<float, 4> operator()(std::span<const float> components) {
        if (table_.empty()) {
            // The work is compared before the evaluation, so the last one allowed may carry the
            // total somewhat past the budget.
            if (colors_.has_function() && colors_.function_work() >= budget_) {
                if (usable_)
                    log::warn(kMeshShadingTarget,
                              "Mesh shading function work passed {}; the rest of the mesh is not "
                              "drawn",
                              budget_);
                usable_ = false;
            }
            return colors_.color_of(components);
        }
        // A missing or NaN parameter takes the start of the range; NaN would otherwise reach the
        // conversion to an index, which is undefined for it.
        const float t = components.empty() || std::isnan(components[0]) ? lo_ : components[0];
        // A range of zero width would divide by zero. A reversed range needs no special case, as
        // both differences change sign.
        const float s = hi_ == lo_ ? 0.0f : std::clamp((t - lo_) / (hi_ - lo_), 0.0f, 1.0f);
        const float pos = s * float(table_.size() - 1);
        // Stops at the last pair so that `i + 1` stays inside the table. With 5 entries and s = 1,
        // pos is 4, i is 3 and f is 1, which gives exactly the last entry.
        const size_t i = std::min(size_t(pos), table_.size() - 2);
        const float f = pos - float(i);
        const auto& a = table_[i];
        const auto& b = table_[i + 1];
        return {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2]),
                a[3] + f * (b[3] - a[3])};
    }

private:
    ShadingColorSource& colors_;
    std::vector<std::array<float, 4>> table_;
    float lo_ = 0, hi_ = 1;
    // Stays unlimited unless the constructor sees a function that will be evaluated directly.
    uint64_t budget_ = UINT64_MAX;
    // Once false it stays false, and the painter stops decoding.
    bool usable_ = true;
};

// Maps a vertex from shading space to target pixels and colours it. A vertex shared by several
// triangles is coloured again for each, which is why the estimate in `MeshColors` multiplies by
// six.
ShadedVertex shaded(const MeshVertex& v, const Matrix& ctm, MeshColors& colors) {
    const auto p = ctm.apply(v.x, v.y);
    const auto c = colors(v.components);
    return {p[0], p[1], c[0], c[1], c[2], c[3]};
}

// The four cubic weights add up to 1 for any `t`: at 0.5 they are 1/8, 3/8, 3/8 and 1/8.
float bernstein(int i, float t) {
    const float s = 1 - t;
    switch (i) {
    case 0: return s * s * s;
    case 1: return 3 * t * s * s;
    case 2: return 3 * t * t * s;
    default: return t * t * t;
    }
}

// p(i, j) of a patch: the control point weighted by Bernstein i in u and j in v.
std::array<float, 2> control(const MeshPatch& patch, int i, int j) {
    // Index of each p(i, j) in the stream order of the points.
    static constexpr int kIndex[4][4] = {
        {0, 1, 2, 3}, {11, 12, 13, 4}, {10, 15, 14, 5}, {9, 8, 7, 6}};
    // Points 0 to 11 run round the edge, with the corners (0,0), (0,3), (3,3) and (3,0) at 0, 3, 6
    // and 9. Points 12 to 15 are the inner (1,1), (1,2), (2,2) and (2,1), which only tensor
    // patches read from the stream.
    return patch.points[size_t(kIndex[i][j])];
}

// A tensor patch is the weighted sum of all 16 control points. Otherwise the surface is blended
// from the four boundary curves alone, and the inner points are not touched.
std::array<float, 2> surface_point(const MeshPatch& patch, bool tensor, float u, float v) {
    float x = 0, y = 0;
    if (tensor) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const float w = bernstein(i, u) * bernstein(j, v);
                const auto p = control(patch, i, j);
                x += p[0] * w;
                y += p[1] * w;
            }
        return {x, y};
    }
    auto curve = [&](bool along_u, int fixed, float t) {
        std::array<float, 2> out{0, 0};
        for (int k = 0; k < 4; ++k) {
            const auto p = along_u ? control(patch, k, fixed) : control(patch, fixed, k);
            const float w = bernstein(k, t);
            out[0] += p[0] * w;
            out[1] += p[1] * w;
        }
        return out;
    };
    // `c1` and `c2` are the edges at v = 0 and v = 3/3, followed along u; `d1` and `d2` are the
    // edges at u = 0 and u = 1, followed along v.
    const auto c1 = curve(true, 0, u), c2 = curve(true, 3, u);
    const auto d1 = curve(false, 0, v), d2 = curve(false, 3, v);
    const auto p00 = control(patch, 0, 0), p03 = control(patch, 0, 3);
    const auto p30 = control(patch, 3, 0), p33 = control(patch, 3, 3);
    for (int k = 0; k < 2; ++k) {
        // Both pairs of opposite edges already contain the corners, so one bilinear blend of them
        // is taken off. At u = v = 0 the curves add up to 2 * p00, and removing p00 leaves the
        // corner itself.
        const float corner = (1 - u) * (1 - v) * p00[k] + (1 - u) * v * p03[k] +
                             u * (1 - v) * p30[k] + u * v * p33[k];
        const float s = (1 - v) * c1[k] + v * c2[k] + (1 - u) * d1[k] + u * d2[k] - corner;
        (k == 0 ? x : y) = s;
    }
    return {x, y};
}

// Turns one patch into a grid of up to 10 by 10 cells, each drawn as two triangles. The item
// charge comes first, so patches that land outside the target also use up budget.
void draw_patch(Pixmap& target, const MeshPatch& patch, bool tensor, const Matrix& ctm,
                const CoverageMask* clip, MeshColors& colors, PixelBudget& budget) {
    if (!budget.spend_item()) return;
    std::array<std::array<float, 4>, 4> c;
    for (size_t k = 0; k < 4; ++k) c[k] = colors(patch.colors[k]);
    std::array<std::array<float, 2>, 4> dev;
    for (size_t k = 0; k < 4; ++k) {
        // Every third boundary point is a corner: 0, 3, 6 and 9, in the same order as the four
        // colours.
        const auto& p = patch.points[k * 3];
        dev[k] = ctm.apply(p[0], p[1]);
    }
    float minx = dev[0][0], maxx = minx, miny = dev[0][1], maxy = miny;
    bool has_nan = false;
    for (const auto& d : dev) {
        if (std::isnan(d[0]) || std::isnan(d[1])) has_nan = true;
        minx = std::fmin(minx, d[0]);
        maxx = std::fmax(maxx, d[0]);
        miny = std::fmin(miny, d[1]);
        maxy = std::fmax(maxy, d[1]);
    }
    // `fmin` and `fmax` pass over NaN, so the box says nothing about a corner that has one; such a
    // patch is not skipped here.
    if (!has_nan &&
        (maxx < 0 || maxy < 0 || minx > float(target.width()) || miny > float(target.height())))
        return;
    float largest = 0;
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j)
            largest = std::fmax(largest, std::hypot(dev[i][0] - dev[j][0], dev[i][1] - dev[j][1]));
    // One step for every 16 pixels of the longest distance between two corners, diagonals
    // included: 100 pixels give 6.25, rounded up to 7.
    const float steps = std::ceil(0.0625f * largest);
    // Keeps n between 1 and 10. NaN is caught before the cast, whose result would be undefined.
    const uint32_t n = std::isnan(steps) || steps < 1 ? 1 : steps > 10 ? 10 : uint32_t(steps);
    auto vertex = [&](uint32_t i, uint32_t j) {
        const float u = float(i) / float(n), v = float(j) / float(n);
        const auto s = surface_point(patch, tensor, u, v);
        const auto p = ctm.apply(s[0], s[1]);
        ShadedVertex out{p[0], p[1]};
        float* ch[4] = {&out.r, &out.g, &out.b, &out.a};
        // Blends finished colours, not function parameters. The weights put colour 0 at (0,0), 1
        // at (0,1), 2 at (1,1) and 3 at (1,0), matching corner points 0, 3, 6 and 9.
        for (size_t k = 0; k < 4; ++k)
            *ch[k] = c[0][k] * (1 - u) * (1 - v) + c[1][k] * (1 - u) * v + c[2][k] * u * v +
                     c[3][k] * u * (1 - v);
        return out;
    };
    // n cells need n + 1 points a side, at most 121 in all. Neighbouring cells read the same
    // stored vertices, so their shared edges have identical ends.
    std::vector<ShadedVertex> grid(size_t(n + 1) * (n + 1));
    for (uint32_t i = 0; i <= n; ++i)
        for (uint32_t j = 0; j <= n; ++j) grid[size_t(i) * (n + 1) + j] = vertex(i, j);
    auto at = [&](uint32_t i, uint32_t j) -> const ShadedVertex& {
        return grid[size_t(i) * (n + 1) + j];
    };
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) {
            // Both triangles of a cell use the diagonal from (i, j) to (i + 1, j + 1), so they
            // meet along it. Each is charged separately, and one that no longer fits is skipped.
            if (budget.spend(at(i, j), at(i + 1, j), at(i + 1, j + 1)))
                fill_gouraud_triangle(target, clip, at(i, j), at(i + 1, j), at(i + 1, j + 1));
            if (budget.spend(at(i, j), at(i + 1, j + 1), at(i, j + 1)))
                fill_gouraud_triangle(target, clip, at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
}

} // namespace

// A trailing odd number is dropped and a non-numeric entry reads as 0: five numbers give two
// pairs. Anything but an array gives an empty list, which the painter rejects.
std::vector<std::pair<float, float>> read_decode_pairs(const Object& array) {
    std::vector<std::pair<float, float>> out;
    if (const Array* a = array.as_array())
        for (size_t i = 0; i + 1 < a->size(); i += 2)
            out.emplace_back(float((*a)[i].as_number().value_or(0.0)),
                             float((*a)[i + 1].as_number().value_or(0.0)));
    return out;
}

namespace {

// The decoders hand each item to `sink` as soon as it is complete, keeping only what the edge
// flags can refer to, so that a mesh is drawn without holding all its items at once.
template <class Sink>
void for_each_free_form_triangle(std::span<const uint8_t> data, const MeshParams& p, Sink&& sink) {
    MeshBitReader r(data);
    const uint32_t f = p.bits_per_flag;
    if (r.bits_left() < f) return;
    // The last finished triangle is all that a later flag can refer to.
    std::optional<MeshTriangle> prev;
    for (size_t made = 0; made < kMaxMeshTriangles; ++made) {
        const uint32_t flag = read_flag(r, f);
        auto v = read_mesh_vertex(r, p);
        if (!v) break;
        MeshTriangle t;
        if (flag == 0) {
            std::optional<MeshVertex> more[2];
            for (auto& m : more) {
                // The second and third vertices of a new triangle carry flags too; these are read
                // only to move past them and their values are ignored.
                if (f >= 1 && r.bits_left() >= f) r.read(f);
                m = read_mesh_vertex(r, p);
                if (!m) break;
            }
            if (!more[0] || !more[1]) break;
            t = {std::move(*v), std::move(*more[0]), std::move(*more[1])};
        } else if ((flag == 1 || flag == 2) && prev) {
            // The new vertex joins an edge of the previous triangle. After A, B, C, a vertex D
            // gives B, C, D with flag 1 and A, C, D with flag 2.
            t = {flag == 1 ? (*prev)[1] : (*prev)[0], (*prev)[2], std::move(*v)};
        } else {
            // An unknown flag, or an edge flag with no triangle before it, ends the mesh, as the
            // layout of what follows is no longer known.
            break;
        }
        if (!sink(t)) return;
        // Moved only after the sink has seen the triangle, since the move empties its component
        // vectors.
        prev = std::move(t);
        if (r.bits_left() < f) break;
    }
}

// Lattice data has no flags: vertices come in rows of `vertices_per_row`, and each neighbouring
// pair of rows yields 2 * (m - 1) triangles, so 4 for rows of three. A row cut short by the end of
// the data is dropped whole.
template <class Sink>
void for_each_lattice_triangle(std::span<const uint8_t> data, const MeshParams& p, Sink&& sink) {
    const uint64_t m = p.vertices_per_row;
    // One column spans no triangle, and with a row length of 0 the loop below would read nothing
    // and never end.
    if (m < 2) return;
    size_t made = 0;
    MeshBitReader r(data);
    // A row longer than the data could hold is never reserved for.
    const uint64_t per_vertex =
        2 * uint64_t(p.bits_per_coordinate) + (p.decode.size() - 2) * p.bits_per_component;
    const uint64_t fit = per_vertex == 0 ? 0 : r.bits_left() / per_vertex;
    std::vector<MeshVertex> prev, row;
    row.reserve(size_t(std::min(m, fit)));
    bool have_prev = false;
    for (;;) {
        row.clear();
        for (uint64_t i = 0; i < m; ++i) {
            auto v = read_mesh_vertex(r, p);
            if (!v) return;
            row.push_back(std::move(*v));
        }
        if (have_prev) {
            for (uint64_t i = 1; i < m; ++i) {
                // Triangles are made in pairs, so room for two is needed before either is handed
                // over.
                if (made > kMaxMeshTriangles - 2) return;
                // The cell between columns i - 1 and i is split along the diagonal from `prev[i]`
                // to `row[i - 1]`, which both triangles share.
                if (!sink(MeshTriangle{prev[i - 1], prev[i], row[i - 1]})) return;
                if (!sink(MeshTriangle{prev[i], row[i], row[i - 1]})) return;
                made += 2;
            }
        }
        // The finished row becomes the upper one, and the older vector is cleared and refilled, so
        // only two rows are ever held.
        std::swap(prev, row);
        have_prev = true;
    }
}

// A patch with flag 0 carries 12 points (16 for tensor) and 4 colours. Flags 1 to 3 borrow one
// edge from the patch before, leaving 8 points (12 for tensor) and 2 colours to read.
template <class Sink>
void for_each_patch(std::span<const uint8_t> data, const MeshParams& p, bool tensor, Sink&& sink) {
    MeshBitReader r(data);
    const uint32_t f = p.bits_per_flag;
    if (r.bits_left() < f) return;
    std::optional<MeshPatch> previous;
    for (size_t made = 0; made < kMaxMeshPatches; ++made) {
        const uint32_t flag = read_flag(r, f);
        MeshPatch patch;
        size_t first_point = 0, first_color = 0;
        if (flag >= 1 && flag <= 3) {
            if (!previous) break;
            const MeshPatch& prev = *previous;
            static constexpr size_t kPoints[3][4] = {{3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
            static constexpr size_t kColors[3][2] = {{1, 2}, {2, 3}, {3, 0}};
            // The shared edge becomes points 0 to 3 of the new patch, with colours 0 and 1 at its
            // ends. Flag 1 takes old points 3 to 6 and colours 1 and 2; flag 3 wraps round to
            // point 0 and colour 0.
            for (size_t k = 0; k < 4; ++k) patch.points[k] = prev.points[kPoints[flag - 1][k]];
            for (size_t k = 0; k < 2; ++k) patch.colors[k] = prev.colors[kColors[flag - 1][k]];
            first_point = 4;
            first_color = 2;
        } else if (flag != 0) {
            break;
        }
        bool complete = true;
        for (size_t k = first_point; k < 12 && complete; ++k) {
            auto pt = read_mesh_point(r, p);
            if (!pt)
                complete = false;
            else
                patch.points[k] = *pt;
        }
        // Inner points are never borrowed, so a tensor patch reads all four whatever its flag.
        for (size_t k = 12; tensor && k < 16 && complete; ++k) {
            auto pt = read_mesh_point(r, p);
            if (!pt)
                complete = false;
            else
                patch.points[k] = *pt;
        }
        // Colours follow all the points of the patch in the stream, so this loop cannot be moved
        // ahead of the point loops.
        for (size_t k = first_color; k < 4 && complete; ++k) {
            auto c = read_mesh_components(r, p);
            if (!c)
                complete = false;
            else
                patch.colors[k] = std::move(*c);
        }
        if (!complete) break;
        if (!sink(patch)) return;
        // Kept whole because the next patch may borrow any of three edges; the sink must be done
        // with it before the move.
        previous = std::move(patch);
        if (r.bits_left() < f) break;
    }
}

} // namespace

// Collects the triangles in a list with a sink that never stops, so only the data and the
// decoder's own cap limit its length. The painter draws from the decoder directly and builds no
// such list.
std::vector<MeshTriangle> decode_free_form_mesh(std::span<const uint8_t> data,
                                                const MeshParams& p) {
    std::vector<MeshTriangle> out;
    for_each_free_form_triangle(data, p, [&](const MeshTriangle& t) {
        out.push_back(t);
        return true;
    });
    return out;
}

std::vector<MeshTriangle> decode_lattice_mesh(std::span<const uint8_t> data, const MeshParams& p) {
    std::vector<MeshTriangle> out;
    for_each_lattice_triangle(data, p, [&](const MeshTriangle& t) {
        out.push_back(t);
        return true;
    });
    return out;
}

std::vector<MeshPatch> decode_patch_mesh(std::span<const uint8_t> data, const MeshParams& p,
                                         bool tensor) {
    std::vector<MeshPatch> out;
    for_each_patch(data, p, tensor, [&](const MeshPatch& patch) {
        out.push_back(patch);
        return true;
    });
    return out;
}

// Checks the type and stream parameters, then streams each decoded item straight into drawing
// under two limits, one on pixels and one on colour function work. Failures are logged and leave
// the target as it is; running out of a limit midway keeps what was already drawn.
void paint_mesh_shading(const Object& shading, const Dictionary& dict, int64_t type,
                        const Object* original, const PdfDocument& doc, ShadingColorSource& colors,
                        Pixmap& target, const Matrix& ctm, const CoverageMask* clip) {
    if (type < 4 || type > 7) {
        log::debug(kMeshShadingTarget, "Unsupported shading type {} in mesh renderer", type);
        return;
    }
    Result<Bytes> data = original ? decode_owned_stream(doc, *original, shading)
                                  : shading.decode_stream_data({}, 0, 0);
    if (!data) {
        log::debug(kMeshShadingTarget, "Mesh shading type {}: stream decode failed: {}", type,
                   data.error().message());
        return;
    }
    MeshParams p;
    const auto coord = dict.get_integer("BitsPerCoordinate");
    const auto comp = dict.get_integer("BitsPerComponent");
    const auto flag = dict.get_integer("BitsPerFlag");
    const Object* decode = dict.get("Decode");
    if (decode) p.decode = read_decode_pairs(*decode);
    // A missing entry becomes 0 and a negative one such as -1 becomes 4294967295; both fall
    // outside the range test below.
    p.bits_per_coordinate = coord ? uint32_t(uint64_t(*coord)) : 0;
    p.bits_per_component = comp ? uint32_t(uint64_t(*comp)) : 0;
    p.bits_per_flag = flag ? uint32_t(uint64_t(*flag)) : 8;
    // A negative row length becomes 0, for which the lattice decoder draws nothing.
    if (const auto v = dict.get_integer("VerticesPerRow")) p.vertices_per_row = *v < 0 ? 0 : *v;
    // Three decode pairs are the least that work: x, y and one component. The readers index the
    // first two and subtract 2 from the count without checking. A flag width of 0 is allowed.
    if (!coord || !comp || p.bits_per_coordinate < 1 || p.bits_per_coordinate > 32 ||
        p.bits_per_component < 1 || p.bits_per_component > 32 || p.bits_per_flag > 32 || !decode ||
        !decode->as_array() || p.decode.size() < 3) {
        log::debug(kMeshShadingTarget, "Mesh shading type {}: missing/invalid stream params", type);
        return;
    }
    const std::span<const uint8_t> bytes(*data);
    PixelBudget budget(target);
    MeshColors mesh_colors(colors, p, uint64_t(bytes.size()) * 8);
    if (!mesh_colors.usable()) return;
    // Each sink says whether to go on: decoding stops with the first budget that runs out.
    auto draw_triangle = [&](const MeshTriangle& t) {
        // The flat charge per item bounds the number of triangles even when each lies off the
        // target and would cost no pixels.
        if (!budget.spend_item()) return false;
        const ShadedVertex a = shaded(t[0], ctm, mesh_colors), b = shaded(t[1], ctm, mesh_colors),
                           c = shaded(t[2], ctm, mesh_colors);
        // Checked after all three colours, because the function budget may run out on any of them.
        if (!mesh_colors.usable()) return false;
        if (budget.spend(a, b, c)) fill_gouraud_triangle(target, clip, a, b, c);
        return !budget.spent();
    };
    switch (type) {
    case 4: for_each_free_form_triangle(bytes, p, draw_triangle); break;
    case 5: for_each_lattice_triangle(bytes, p, draw_triangle); break;
    default:
        for_each_patch(bytes, p, type == 7, [&](const MeshPatch& patch) {
            draw_patch(target, patch, type == 7, ctm, clip, mesh_colors, budget);
            // `draw_patch` reports nothing itself, so both limits are read after each patch.
            return mesh_colors.usable() && !budget.spent();
        });
        break;
    }
}

} // namespace pdf_kiln::rendering
