// Pattern fills: a tiling pattern's cell rendered once into a tile and repeated over the filled
// area (or, where repeating is impossible or not worth it, the cell's average colour), and a
// shading pattern painted through the filled area.
#include <algorithm>
#include <cmath>
#include <functional>

#include "content/parser.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/resolution/context.hpp"
#include "rendering/resolved_object.hpp"
#include "rendering/shading.hpp"

namespace pdf_kiln::rendering {

namespace {

// Paints a fill with the pattern named in the graphics state. The two entry points, one for a path
// and one for ready-made coverage, wrap the painted area in a PatternArea and hand it to
// paint_pattern, which finds the pattern in the resources and branches on its type. A tiling cell
// is run through the interpreter into a small premultiplied tile, which is either stamped at each
// step through the area's mask or reduced to one average colour. While the cell runs, the
// renderer's resource tables, sidecar and nesting depth are changed, and they must be put back
// before the outer content goes on.
constexpr float kEpsilon = 1.1920929e-7f;

// Does not check the index, so callers test the array's size first. A value that is not a number
// reads as 0.
float number_at(const Array& a, size_t i) {
    return static_cast<float>(a[i].as_number().value_or(0.0));
}

// Always holds a value, which is why paint_pattern dereferences the result unchecked: a missing,
// short or partly non-numeric array gives the default matrix, and elements after the sixth are
// ignored.
std::optional<Matrix> read_matrix(const Dictionary& dict) {
    const Array* a = dict.get_array("Matrix");
    if (!a || a->size() < 6) return Matrix{};
    for (size_t i = 0; i < 6; ++i)
        if (!(*a)[i].as_number()) return Matrix{};
    return Matrix{number_at(*a, 0), number_at(*a, 1), number_at(*a, 2),
                  number_at(*a, 3), number_at(*a, 4), number_at(*a, 5)};
}

// Converting NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and the
// rest is clamped first: 3e9 gives 2147483647.
int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int32_t>(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

// The filled area within the clip, one byte per pixel.
std::optional<CoverageMask> fill_mask(const Pixmap& target, const Path& path, FillRule rule,
                                      const Matrix& device, const CoverageMask* clip) {
    // Tested before the mask is allocated. An empty result makes a shading pattern return false
    // and a tiling pattern fall back to its average colour.
    if (!pixmap_size_allowed(target.width(), target.height())) return std::nullopt;
    CoverageMask mask = CoverageMask::zero(target.width(), target.height());
    fill_path_mask(mask, path, rule, device);
    // The size comparison keeps the index inside both buffers. The smaller value wins, so coverage
    // 200 under a clip of 128 becomes 128.
    if (clip && clip->coverage.size() == mask.coverage.size())
        for (size_t i = 0; i < mask.coverage.size(); ++i)
            mask.coverage[i] = std::min(mask.coverage[i], clip->coverage[i]);
    return mask;
}

// Draws `tile` with its pixel (0, 0) at device (ox, oy), sampling the nearest tile pixel,
// through `mask`, at `opacity`, source-over.
void stamp(Pixmap& target, const Pixmap& tile, float ox, float oy, const CoverageMask& mask,
           float opacity) {
    // Adding dx to a target column gives the tile column under that pixel's centre. With ox =
    // 10.3, dx is floor(-9.8) = -10, so target column 10 reads tile column 0; with ox = 10.6 it is
    // column 11 that does.
    const int64_t dx = int64_t(std::floor(0.5f - ox)), dy = int64_t(std::floor(0.5f - oy));
    const int64_t w = target.width(), h = target.height();
    // Limits the loops to pixels that lie in both the target and the tile, so the row accesses
    // below need no checks. With dx = -10 and a tile 8 wide, x runs from 10 up to but not
    // including 18. A tile wholly outside gives an empty range.
    const int64_t x0 = std::max<int64_t>(0, -dx), x1 = std::min<int64_t>(w, tile.width() - dx);
    const int64_t y0 = std::max<int64_t>(0, -dy), y1 = std::min<int64_t>(h, tile.height() - dy);
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* out = target.row(uint32_t(y));
        const uint8_t* in = tile.row(uint32_t(y + dy));
        // The mask is indexed with the target's width, so it must have the target's dimensions.
        const uint8_t* m = mask.coverage.data() + size_t(y) * size_t(w);
        for (int64_t x = x0; x < x1; ++x) {
            if (m[x] == 0) continue;
            const uint8_t* s = in + size_t(x + dx) * 4;
            if (s[3] == 0) continue;
            // Tile pixels are premultiplied, so one factor scales colour and alpha alike. An
            // opaque red pixel at opacity 0.5 under full coverage gives k = 0.5 and inv = 0.5;
            // over opaque white, red stays 255 and green becomes 128.
            const float k = opacity * m[x] / 255.0f;
            const float inv = 1 - s[3] / 255.0f * k;
            uint8_t* d = out + size_t(x) * 4;
            for (int c = 0; c < 4; ++c)
                d[c] = uint8_t(std::clamp(std::round(s[c] * k + d[c] * inv), 0.0f, 255.0f));
        }
    }
}

} // namespace

// Falls back to the state's fill_rgb when the current space is not an array with a base space, or
// when the colour cannot be resolved. Any alpha that comes with the resolved colour is dropped,
// since opacity is applied separately when the tile is painted.
std::array<float, 3> PageRenderer::uncoloured_pattern_rgb(const content::GraphicsState& state,
                                                          const PdfDocument& doc) {
    // An uncoloured pattern is painted in the colour of the components in the Pattern space's
    // base space, [/Pattern base].
    const auto it = color_spaces_.find(state.fill_color_space);
    const Array* arr = it == color_spaces_.end() ? nullptr : it->second.as_array();
    if (!arr || arr->size() < 2) return state.fill_rgb;
    const Object base = load_or_keep(doc, (*arr)[1]);
    std::string name;
    const Object* definition = &base;
    // A base space given by name is looked up in the loaded colour spaces; without an entry there,
    // the definition is null and the name alone has to identify the space. A base space written
    // out in place keeps an empty name and serves as its own definition.
    if (const std::string* n = base.as_name()) {
        name = *n;
        const auto b = color_spaces_.find(name);
        definition = b == color_spaces_.end() ? nullptr : &b->second;
    }
    const auto& comps = state.fill_components;
    const ColorValue value =
        color_from_space_name(name, std::span<const float>(comps.data(), comps.size()), definition);
    const auto rgba = resolve_paint_color(*this, doc, color_spaces_, value, state, ColorSide::Fill);
    if (!rgba) return state.fill_rgb;
    return {(*rgba)[0], (*rgba)[1], (*rgba)[2]};
}

Status PageRenderer::execute_nested(Pixmap& target, const Matrix& base,
                                    const std::vector<content::Operator>& operators,
                                    const PdfDocument& doc, const Object& resources) {
    // The tables are saved before the cell's resources are loaded and restored before the status
    // is returned, so a failed run also leaves the outer content with its own fonts and colour
    // spaces.
    ResourceTables saved = resource_tables();
    (void)load_resources(doc, resources);
    auto ok = execute_operators(target, base, operators, doc, resources);
    set_resource_tables(std::move(saved));
    return ok;
}

// What a pattern paints through: the painted area within the clip (made only when the pattern
// needs it), the device box that holds it, and a fill of that area in one colour.
struct PatternArea {
    // Empty when the mask cannot be made.
    std::function<std::optional<CoverageMask>()> mask;
    // In device pixels. Without a box a tiling pattern paints nothing, while a shading is painted
    // without a limiting box.
    std::optional<std::array<float, 4>> bounds;
    std::function<void(const RasterPaint&)> fill_colour;
};

Result<bool> PageRenderer::fill_with_pattern(Pixmap& target, const Path& path, const Matrix& base,
                                             const Matrix& device, FillRule rule,
                                             const CoverageMask* clip,
                                             const content::GraphicsState& state,
                                             const PdfDocument& doc, const Object& resources) {
    // The lambdas capture the arguments by reference, so the area is valid only during this call.
    // The path is placed by `device`, while the pattern itself is placed by `base`.
    const PatternArea area{
        [&] { return fill_mask(target, path, rule, device, clip); },
        transformed_bounds(path, device),
        [&](const RasterPaint& paint) { fill_path(target, path, paint, rule, device, clip); }};
    return paint_pattern(target, area, base, state, doc, resources);
}

Result<bool> PageRenderer::fill_coverage_with_pattern(Pixmap& target, const CoverageMask& coverage,
                                                      const Matrix& base,
                                                      const content::GraphicsState& state,
                                                      const PdfDocument& doc,
                                                      const Object& resources) {
    // The coverage is later indexed by target pixel, so any difference in size is refused before
    // anything is drawn.
    if (coverage.width != target.width() || coverage.height != target.height() ||
        coverage.coverage.size() != size_t(target.width()) * target.height())
        return false;
    // The box of the covered pixels; nothing covered paints nothing.
    uint32_t x0 = target.width(), y0 = target.height(), x1 = 0, y1 = 0;
    // The box starts inverted so that the first covered pixel sets every side. The right and
    // bottom sides are exclusive: a single covered pixel at (3, 5) gives 3, 5, 4, 6.
    for (uint32_t y = 0; y < coverage.height; ++y) {
        const uint8_t* row = coverage.coverage.data() + size_t(y) * coverage.width;
        for (uint32_t x = 0; x < coverage.width; ++x)
            if (row[x]) {
                x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
            }
    }
    // With a pattern set, an empty area counts as handled; without one the answer is false, as in
    // paint_pattern.
    if (x0 >= x1 || y0 >= y1) return state.fill_pattern.has_value();
    const std::array<float, 4> box{float(x0), float(y0), float(x1), float(y1)};
    const PatternArea area{[&]() -> std::optional<CoverageMask> { return coverage; }, box,
                           [&](const RasterPaint& paint) {
                               // Fills the whole box with the coverage as its clip, which gives
                               // the colour the shape of the coverage. The box is already in
                               // device pixels, hence the default matrix.
                               PathBuilder b;
                               b.push_rect(box[0], box[1], box[2] - box[0], box[3] - box[1]);
                               if (auto rect = b.finish())
                                   fill_path(target, *rect, paint, FillRule::NonZero, Matrix{},
                                             &coverage);
                           }};
    return paint_pattern(target, area, base, state, doc, resources);
}

// True means the pattern was handled, even if nothing was visible; false means it could not be
// used and the target is untouched; an error means that an object failed to load or a stream
// failed to decode.
Result<bool> PageRenderer::paint_pattern(Pixmap& target, const PatternArea& area,
                                         const Matrix& base, const content::GraphicsState& state,
                                         const PdfDocument& doc, const Object& resources) {
    if (!state.fill_pattern) return false;
    const Dictionary* res = resources.as_dict();
    if (!res || res->empty()) return false;
    const Object* entry = res->get("Pattern");
    if (!entry) return false;
    // `table` and `named` point into this local copy, so it has to stay alive and unchanged until
    // the cell's stream is decoded, where the reference in `named` is read again.
    Object patterns = *entry;
    if (auto r = entry->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        patterns = std::move(*loaded);
    }
    const Dictionary* table = patterns.as_dict();
    if (!table || table->empty()) return false;
    const Object* named = table->get(*state.fill_pattern);
    if (!named) return false;
    Object pattern = *named;
    if (auto r = named->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        pattern = std::move(*loaded);
    }
    const Dictionary* dict = pattern.as_dict();
    if (!dict) return false;
    const int64_t pattern_type = dict->get_integer("PatternType").value_or(1);
    // The pattern's own matrix applies first, then `base`. The state's current transformation
    // takes no part, so the pattern stays anchored to `base` whatever transformation is in force
    // at the fill.
    const Matrix t = read_matrix(*dict)->multiply(base);

    if (pattern_type == 2) {
        // A shading pattern paints its shading, in the pattern's space, through the fill.
        const Object* sh = dict->get("Shading");
        if (!sh) return false;
        auto shading = resolve_object_owned(doc, *sh);
        if (!shading || !shading->as_dict()) return false;
        // Made only once the shading has been resolved, so an unusable pattern costs no mask.
        auto mask = area.mask();
        if (!mask) return false;
        // The fill's mask is empty outside the path's box (two pixels of margin for the
        // anti-aliased edge).
        std::optional<PixelRect> box;
        if (area.bounds)
            box = pixel_box((*area.bounds)[0], (*area.bounds)[1], (*area.bounds)[2],
                            (*area.bounds)[3], 2, target.width(), target.height());
        paint_shading_object(*this, target, *shading, t, state, doc, &*mask, sh,
                             box ? &*box : nullptr);
        return true;
    }
    if (pattern_type != 1) return false;

    const Array* bbox = dict->get_array("BBox");
    if (!bbox || bbox->size() < 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if (!(*bbox)[i].as_number()) return false;
    const float bx0 = number_at(*bbox, 0), by0 = number_at(*bbox, 1);
    const float bx1 = number_at(*bbox, 2), by1 = number_at(*bbox, 3);
    // Without a step the cells abut, spaced by the width or height of the box. An explicit zero is
    // kept and later rules out stamping; a negative step keeps its sign.
    const float xstep = dict->get_number("XStep") ? float(*dict->get_number("XStep")) : bx1 - bx0;
    const float ystep = dict->get_number("YStep") ? float(*dict->get_number("YStep")) : by1 - by0;
    // A cell without resources of its own uses those of the content that paints with it.
    Object pattern_resources = resources;
    if (const Object* pr = dict->get("Resources")) {
        if (auto r = pr->as_reference()) {
            auto loaded = doc.load_object(*r);
            if (!loaded) return fail(loaded.error());
            pattern_resources = std::move(*loaded);
        } else {
            pattern_resources = *pr;
        }
    }

    // All four corners are transformed because rotation or skew can make any of them the extreme
    // one. The result is the cell's box in device space.
    float tx0 = INFINITY, ty0 = INFINITY, tx1 = -INFINITY, ty1 = -INFINITY;
    for (const auto& [x, y] : {std::pair{bx0, by0}, {bx1, by0}, {bx1, by1}, {bx0, by1}}) {
        const auto p = t.apply(x, y);
        tx0 = std::min(tx0, p[0]);
        ty0 = std::min(ty0, p[1]);
        tx1 = std::max(tx1, p[0]);
        ty1 = std::max(ty1, p[1]);
    }
    // Also catches infinities left over from the starting values when no corner gave a usable
    // number.
    if (!std::isfinite(tx0) || !std::isfinite(ty0) || !std::isfinite(tx1) || !std::isfinite(ty1))
        return false;
    const float tw_f = std::ceil(tx1 - tx0), th_f = std::ceil(ty1 - ty0);
    // Bounds the tile's memory and keeps the conversion to unsigned in range. A box of no width or
    // height is refused here, which also guarantees a non-zero pixel count for the average below.
    if (!(tw_f >= 1 && th_f >= 1 && tw_f <= float(kMaxPatternTile) &&
          th_f <= float(kMaxPatternTile)))
        return false;
    const uint32_t tw = uint32_t(tw_f), th = uint32_t(th_f);
    // A cell may itself fill with a pattern, even its own, so the depth is checked before the cell
    // is decoded and run.
    if (pattern_depth >= kMaxPatternDepth) {
        log::warn(kPageRendererTarget,
                  "Pattern cells nest deeper than {}; filling with the current colour",
                  kMaxPatternDepth);
        return false;
    }

    // The cell.
    Result<Bytes> content =
        named->as_reference()
            ? doc.decode_stream(pattern, named->as_reference()->id, named->as_reference()->gen)
            : pattern.decode_stream_data({}, 0, 0);
    if (!content) return fail(content.error());
    const auto operators = content::parse_content_stream(*content);
    auto tile = Pixmap::create(tw, th);
    if (!tile) return false;
    // Maps pattern space to tile pixels by moving the corner of the device box to (0, 0). The
    // stamps add tx0 and ty0 back.
    const Matrix cell = t.multiply(Matrix{1, 0, 0, 1, -tx0, -ty0});
    // The cell runs with no sidecar set. The reset is needed because a moved-from optional still
    // holds a value. The sidecar and the depth are restored before the outcome is tested, so a
    // failed cell leaves both as they were.
    std::optional<Sidecar> aside = std::move(sidecar);
    sidecar.reset();
    ++pattern_depth;
    auto ran = execute_nested(*tile, cell, operators, doc, pattern_resources);
    --pattern_depth;
    sidecar = std::move(aside);
    if (!ran) return false;

    const int64_t paint_type = dict->get_integer("PaintType").value_or(1);
    auto px = tile->data();
    // Only the cell's alpha counts for an uncoloured pattern: its colours are overwritten with the
    // current one, premultiplied again. A component of 0.5 becomes 127, and under alpha 128 it is
    // stored as 127 * 128 / 255 = 63.
    if (paint_type == 2) {
        const auto colour = uncoloured_pattern_rgb(state, doc);
        uint8_t rgb[3];
        for (int c = 0; c < 3; ++c) {
            const float v = std::isnan(colour[c]) ? 0.0f : std::clamp(colour[c], 0.0f, 1.0f);
            rgb[c] = uint8_t(v * 255.0f);
        }
        for (size_t i = 0; i < px.size(); i += 4)
            for (int c = 0; c < 3; ++c) px[i + c] = uint8_t(rgb[c] * px[i + 3] / 255);
    }
    // A NaN opacity counts as fully transparent.
    const float opacity =
        std::isnan(state.fill_alpha) ? 0.0f : std::clamp(state.fill_alpha, 0.0f, 1.0f);

    // Where to fill.
    const auto& box = area.bounds;
    if (!box) return true;
    const float rx0 = std::max((*box)[0], 0.0f), ry0 = std::max((*box)[1], 0.0f);
    const float rx1 = std::min((*box)[2], float(target.width()));
    const float ry1 = std::min((*box)[3], float(target.height()));
    // Written as a negation so that a NaN side also ends here with nothing painted.
    if (!(rx0 < rx1 && ry0 < ry1)) return true;

    const float sx = t.a, ky = t.b, kx = t.c, sy = t.d;
    const float scale =
        std::max({std::fabs(sx), std::fabs(sy), std::fabs(kx), std::fabs(ky), 0.000001f});
    const float stepx = xstep * sx, stepy = ystep * sy;
    // Stamping only shifts the tile, so it needs axes that are unrotated and unskewed to within a
    // thousandth of the largest coefficient, and steps of at least half a pixel. A cell turned by
    // 45 or 90 degrees therefore gets the average colour. The epsilon test treats a vanishing step
    // as zero.
    bool stamping = std::fabs(xstep) > kEpsilon && std::fabs(ystep) > kEpsilon &&
                    std::fabs(kx) <= 0.001f * scale && std::fabs(ky) <= 0.001f * scale &&
                    std::hypot(xstep * sx, xstep * ky) >= 0.5f &&
                    std::hypot(ystep * kx, ystep * sy) >= 0.5f;
    int32_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
    if (stamping) {
        // Cell i starts at tx0 + i * stepx and is tw wide; solving for the cells that can reach
        // the fill gives the range. With tx0 = 0, tw = 10, a step of 10 and a fill from 25 to 60,
        // the bounds are 1.5 and 6, so cells 1 to 6 are stamped. A negative step swaps the bounds,
        // hence the min and max.
        const double a = (rx0 - tw - tx0) / double(stepx), b = (rx1 - tx0) / double(stepx);
        const double c = (ry0 - th - ty0) / double(stepy), d = (ry1 - ty0) / double(stepy);
        i0 = saturate(std::floor(std::min(a, b)));
        i1 = saturate(std::ceil(std::max(a, b)));
        j0 = saturate(std::floor(std::min(c, d)));
        j1 = saturate(std::ceil(std::max(c, d)));
        // Counted in double because saturated bounds can lie further apart than 32 bits hold.
        const double cells = (double(i1) - i0 + 1) * (double(j1) - j0 + 1);
        // Stamping touches at most every tile pixel of every cell; beyond the budget the
        // average colour stands in, so that tiny steps under a large tile cannot run away.
        const double area = double(target.width()) * target.height();
        // The work is measured in multiples of the target's area, which the local `area` holds,
        // hiding the parameter within this block. On a 1000 by 1000 target, 400 cells of 100 by
        // 100 pixels amount to 4 areas.
        stamping = cells >= 1 && cells <= double(kMaxPatternCells) &&
                   cells * std::min(double(tw) * th, area) <= kPatternStampBudget * area;
    }
    if (stamping) {
        auto mask = area.mask();
        if (!mask)
            stamping = false;
        else {
            // Both ends are inclusive. Each position is computed from its index, so rounding does
            // not build up across the cells, and where cells overlap the later one lies on top.
            for (int32_t j = j0; j <= j1; ++j)
                for (int32_t i = i0; i <= i1; ++i)
                    stamp(target, *tile, tx0 + float(i) * stepx, ty0 + float(j) * stepy, *mask,
                          opacity);
            return true;
        }
    }

    // The cell's average colour.
    uint64_t sums[4] = {0, 0, 0, 0};
    // Sums premultiplied values over the whole tile, so empty pixels lower the alpha without
    // darkening the colour.
    for (size_t i = 0; i < px.size(); i += 4)
        for (int c = 0; c < 4; ++c) sums[c] += px[i + c];
    const uint64_t n = uint64_t(tw) * th;
    const uint64_t avg_a = sums[3] / n;
    if (avg_a == 0 && paint_type != 2) return true;
    RasterPaint paint;
    // Divides the alpha back out. If half the tile is opaque red and half empty, red and alpha
    // both average 127, so red becomes 127 * 255 / 127 = 255 and the paint's alpha is 127 / 255
    // times the opacity.
    for (int c = 0; c < 3; ++c)
        paint.color[c] =
            avg_a == 0 ? 0.0f : float(std::min<uint64_t>(255, sums[c] / n * 255 / avg_a)) / 255.0f;
    paint.color[3] = std::clamp(float(avg_a) / 255.0f * opacity, 0.0f, 1.0f);
    area.fill_colour(paint);
    return true;
}

} // namespace pdf_kiln::rendering
