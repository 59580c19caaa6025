/*
 * Turns a finished RGB paint into ink amounts: for each touched pixel it finds a coverage, blends
 * the old inks toward the paint's inks by that amount, and stores the result in the sidecar's
 * planes, in the target's pixels, or in both. Coverage comes from the mask where its size fits,
 * otherwise from comparing the target with the snapshot. The recomposite and overprint functions
 * rewrite target pixels, while the track functions and the spot function take the target as const
 * and change planes only. Old inks are read from the same process plane that is then overwritten,
 * so running a step twice for one paint would apply its ink twice.
 */
#include "rendering/compositing.hpp"

#include <algorithm>
#include <cmath>

#include "document/document.hpp"
#include "log.hpp"
#include "rendering/blend_modes.hpp"
#include "rendering/resolved_object.hpp"

namespace pdf_kiln::rendering {

namespace {

using content::GraphicsState;
using Cmyk = std::array<float, 4>;
using RgbBytes = std::array<uint8_t, 3>;

// NaN needs its own test because std::clamp compares with < and would hand a NaN back unchanged;
// here it becomes 0.
float clamp01(float v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// Like the other side_ helpers that return a reference, this refers into the state, so the state
// must outlive the result.
const std::optional<Cmyk>& side_cmyk(const GraphicsState& s, PaintSide side) {
    return side == PaintSide::Fill ? s.fill_cmyk : s.stroke_cmyk;
}
const std::array<float, 3>& side_rgb(const GraphicsState& s, PaintSide side) {
    return side == PaintSide::Fill ? s.fill_rgb : s.stroke_rgb;
}
float side_alpha(const GraphicsState& s, PaintSide side) {
    return side == PaintSide::Fill ? s.fill_alpha : s.stroke_alpha;
}
bool side_overprint(const GraphicsState& s, PaintSide side) {
    return side == PaintSide::Fill ? s.fill_overprint : s.stroke_overprint;
}
const std::vector<SpotInkTint>& side_spots(const GraphicsState& s, PaintSide side) {
    return side == PaintSide::Fill ? s.fill_spot_tints : s.stroke_spot_tints;
}
const content::InlineFloats<8>& side_components(const GraphicsState& s, PaintSide side) {
    return side == PaintSide::Fill ? s.fill_components : s.stroke_components;
}
const std::string& side_space(const GraphicsState& s, PaintSide side) {
    return side == PaintSide::Fill ? s.fill_color_space : s.stroke_color_space;
}

// CMYK to RGB bytes: through the output intent's transform when there is one, else the naive
// rule.
struct Converter {
    SharedProfileTransform transform; // null: naive

    RgbBytes operator()(const Cmyk& v) const {
        if (transform)
            return transform->cmyk_to_rgb(unit_to_byte(v[0]), unit_to_byte(v[1]),
                                          unit_to_byte(v[2]), unit_to_byte(v[3]));
        // Black is added to each ink and the sum capped at full ink: ink 0.2 with K 0.3 leaves 0.5
        // of the light, and ink 0.7 with K 0.5 is capped from 1.2 to 1 and leaves none.
        auto one = [&](float ink) { return unit_to_byte(clamp01(1 - std::min(1.0f, ink + v[3]))); };
        return {one(v[0]), one(v[1]), one(v[2])};
    }
};

// Without an output profile the converter holds a null transform and so uses the naive rule.
// Otherwise the transform is requested for the state's rendering intent, so two paints on one page
// may convert the same inks differently.
Converter icc_converter(PageRenderer& r, const GraphicsState& state) {
    if (!r.output_profile) return {};
    return {r.icc_transforms.get(*r.output_profile, parse_rendering_intent(state.rendering_intent))};
}

// Compares the four bytes exactly. A paint that leaves a pixel with the same bytes it had counts
// as untouched, so the snapshot paths leave that pixel's planes alone; the mask paths have no such
// blind spot.
bool changed(const uint8_t* a, const uint8_t* b) {
    return a[0] != b[0] || a[1] != b[1] || a[2] != b[2] || a[3] != b[3];
}

// The share of a changed pixel that the paint covers, from how far the pixel moved from the
// backdrop toward the paint on the channel where the two differ most.
float estimated_coverage(const RgbBytes& paint, const uint8_t* snap, const uint8_t* now, float d) {
    float s[3], p[3], diff[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = snap[i] / 255.0f;
        p[i] = paint[i] / 255.0f;
        diff[i] = std::fabs(s[i] - p[i]);
    }
    // The channel with the widest gap is used because byte rounding disturbs its ratio least. On a
    // tie, green wins over blue and red over both.
    int ch = 0;
    if (diff[2] > diff[0] && diff[2] > diff[1])
        ch = 2;
    else if (diff[1] > diff[0])
        ch = 1;
    // The threshold is about one byte step. Below it the paint and the backdrop are nearly the
    // same colour, the division would magnify rounding or divide by zero, and the caller's d is
    // returned instead.
    if (diff[ch] > 0.003921569f) return clamp01((s[ch] - now[ch] / 255.0f) / (s[ch] - p[ch]));
    return d;
}

// The inks before the paint: from the process plane when there is a sidecar, which keeps K
// separate, else the inverse of the snapshot's RGB with K = 0. `pixel` indexes the page, while
// `snap` already points at the snapshot's pixel.
Cmyk old_cmyk(const PageRenderer& r, size_t pixel, const uint8_t* snap) {
    if (r.sidecar) {
        const uint8_t* p = r.sidecar->process_plane.data() + pixel * 4;
        return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    }
    return {std::max(0.0f, 1 - snap[0] / 255.0f), std::max(0.0f, 1 - snap[1] / 255.0f),
            std::max(0.0f, 1 - snap[2] / 255.0f), 0.0f};
}

// Blend at coverage n, each component stored as a byte.
std::array<uint8_t, 4> blend_bytes(const Cmyk& old, const Cmyk& target, float n) {
    std::array<uint8_t, 4> out{};
    for (int i = 0; i < 4; ++i) out[i] = unit_to_byte(clamp01(old[i] * (1 - n) + target[i] * n));
    return out;
}

Cmyk from_bytes(const std::array<uint8_t, 4>& b) {
    return {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f};
}

// The fourth byte is left as the painting operation set it.
void write_rgb(uint8_t* px, const RgbBytes& rgb) {
    px[0] = rgb[0];
    px[1] = rgb[1];
    px[2] = rgb[2];
}

// Does nothing without a sidecar, but does not check sizes: callers establish with plane_fits that
// a page index is valid in the plane.
void write_plane(PageRenderer& r, size_t pixel, const std::array<uint8_t, 4>& v) {
    if (!r.sidecar) return;
    std::copy(v.begin(), v.end(), r.sidecar->process_plane.begin() + ptrdiff_t(pixel * 4));
}

// Calls f(i, j) for every pixel of `area`: i its index on the page (target and side planes), j
// its index within the area (snapshots and masks).
template <class F> void for_each_in(const PixelRect& area, uint32_t page_width, F&& f) {
    const size_t w = area.width();
    for (uint32_t y = area.y0; y < area.y1; ++y) {
        const size_t row = size_t(y) * page_width;
        const size_t local = size_t(y - area.y0) * w;
        for (uint32_t x = area.x0; x < area.x1; ++x) f(row + x, local + (x - area.x0));
    }
}

// The order of the edges is checked as well as the bounds, because widths and row offsets are
// unsigned differences. An empty area passes, and the loops then do nothing.
bool area_fits(const PixelRect& area, const Pixmap& target) {
    return area.x0 <= area.x1 && area.y0 <= area.y1 && area.x1 <= target.width() &&
           area.y1 <= target.height();
}

bool snapshot_fits(const Pixmap& snapshot, const PixelRect& area, const Pixmap& target) {
    return area_fits(area, target) && snapshot.width() == area.width() &&
           snapshot.height() == area.height();
}

// One index i serves both the target and the side planes, which holds only while their dimensions
// are equal.
bool plane_fits(const PageRenderer& r, const Pixmap& target) {
    return r.sidecar && r.sidecar->width == target.width() && r.sidecar->height == target.height();
}

bool mask_fits(const std::optional<CoverageBytes>& mask, const PixelRect& area,
               const Pixmap& target) {
    // The area is tested before its size is computed, so the product is never taken from reversed
    // edges.
    return mask && area_fits(area, target) && mask->size() == size_t(area.width()) * area.height();
}

// The inks the pixel would have at full coverage. With mode one, process inks {1, 0, 0, 0} over
// {0, 0.5, 0, 0} give {1, 0.5, 0, 0}; without it the second ink drops to 0. For a converted colour
// a zero always replaces the old ink, since the zero is a product of the conversion and not a
// component the document set.
Cmyk overprint_target(const OverprintColor& op, const Cmyk& old, bool mode_one) {
    Cmyk t{};
    for (int i = 0; i < 4; ++i) {
        switch (op.kind) {
        case OverprintColor::Kind::Spot: t[i] = old[i]; break;
        case OverprintColor::Kind::Converted: t[i] = op.cmyk[i]; break;
        case OverprintColor::Kind::Process:
            t[i] = mode_one && op.cmyk[i] == 0.0f ? old[i] : op.cmyk[i];
            break;
        }
    }
    return t;
}

// Here b is the ink already in the plane and s the new tint, both from 0 to 1. Dodge and burn test
// the end value of s first, which keeps their divisions away from zero. A mode without a case,
// such as SourceOver, yields the tint itself.
float spot_blend(SeparableMode mode, float b, float s) {
    switch (mode) {
    case SeparableMode::Multiply: return b * s;
    case SeparableMode::Screen: return b + s - b * s;
    case SeparableMode::Overlay:
        return b <= 0.5f ? 2 * b * s : s + (2 * b - 1) - (2 * b - 1) * s;
    case SeparableMode::Darken: return std::min(b, s);
    case SeparableMode::Lighten: return std::max(b, s);
    case SeparableMode::ColorDodge: return s >= 1 ? 1.0f : std::min(1.0f, b / (1 - s));
    case SeparableMode::ColorBurn: return s <= 0 ? 0.0f : 1 - std::min(1.0f, (1 - b) / s);
    case SeparableMode::HardLight:
        return s <= 0.5f ? 2 * b * s : (2 * s - 1) + b - b * (2 * s - 1);
    case SeparableMode::SoftLight: {
        if (s <= 0.5f) return b - (1 - 2 * s) * b * (1 - b);
        const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
        return b + (2 * s - 1) * (d - b);
    }
    default: return s;
    }
}

} // namespace

// The tests run in order of precedence. A device or calibrated name decides first, then a stored
// CMYK value, then spot tints, so a side that has both CMYK and spot tints comes out as Converted
// and not as Spot. Only DeviceCMYK colours become Process, the kind on which mode one has an
// effect.
std::optional<OverprintColor> overprint_cmyk(const GraphicsState& state, PaintSide side) {
    if (!side_overprint(state, side)) return std::nullopt;
    const std::string& name = side_space(state, side);
    const auto& comps = side_components(state, side);
    const auto& rgb = side_rgb(state, side);
    const auto& cmyk = side_cmyk(state, side);
    auto from_rgb = [&] {
        OverprintColor c{OverprintColor::Kind::Converted, {}};
        for (size_t i = 0; i < 3; ++i)
            c.cmyk[i] = clamp01(1 - (i < comps.size() ? comps[i] : rgb[i]));
        return c;
    };
    // The longest names compared below have 10 characters, so a longer one can't match and goes
    // straight to the fallbacks.
    const std::string_view n = name.size() > 10 ? std::string_view() : std::string_view(name);
    // A CMYK space with no stored value counts as solid black.
    if (n == "DeviceCMYK" || n == "CMYK")
        return OverprintColor{OverprintColor::Kind::Process, cmyk ? *cmyk : Cmyk{0, 0, 0, 1}};
    if (n == "DeviceGray" || n == "G" || n == "CalGray") {
        // Grey goes to the black ink alone: a level of 0.25 becomes K = 0.75 with the other inks
        // at 0.
        const float g = comps.empty() ? rgb[0] : comps[0];
        return OverprintColor{OverprintColor::Kind::Converted, {0, 0, 0, clamp01(1 - g)}};
    }
    if (n == "DeviceRGB" || n == "RGB" || n == "CalRGB") return from_rgb();
    if (cmyk) return OverprintColor{OverprintColor::Kind::Converted, *cmyk};
    if (!side_spots(state, side).empty()) return OverprintColor{OverprintColor::Kind::Spot, {}};
    OverprintColor c{OverprintColor::Kind::Converted, {}};
    for (size_t i = 0; i < 3; ++i) c.cmyk[i] = clamp01(1 - rgb[i]);
    return c;
}

// Needs a CMYK colour, an output profile and a matching snapshot; otherwise the pixels stay as
// painted.
void recomposite_cmyk_paint(PageRenderer& r, Pixmap& target, const Pixmap& snapshot,
                            const PixelRect& area, const GraphicsState& state, PaintSide side) {
    const auto& cmyk = side_cmyk(state, side);
    if (!cmyk || !r.output_profile || !snapshot_fits(snapshot, area, target)) return;
    const Converter convert = icc_converter(r, state);
    const RgbBytes paint = convert(*cmyk);
    const float alpha = side_alpha(state, side);
    const bool plane = plane_fits(r, target);
    uint8_t* now = target.data().data();
    const uint8_t* snap = snapshot.data().data();
    for_each_in(area, target.width(), [&](size_t i, size_t j) {
        uint8_t* px = now + i * 4;
        const uint8_t* sp = snap + j * 4;
        if (!changed(px, sp)) return;
        // Alpha serves only as the fallback coverage, because the distance the pixel moved already
        // includes it.
        const float n = estimated_coverage(paint, sp, px, alpha);
        const auto blended = blend_bytes(old_cmyk(r, i, sp), *cmyk, n);
        write_rgb(px, convert(from_bytes(blended)));
        if (plane) write_plane(r, i, blended);
    });
}

// The mask gives coverage directly, so no snapshot comparison is needed and pixels whose RGB
// didn't change still get their ink. Old inks come from the plane, so without a fitting mask and
// plane the work passes to the snapshot version.
void recomposite_cmyk_paint_masked(PageRenderer& r, Pixmap& target, const Pixmap& snapshot,
                                   const PixelRect& area, std::optional<CoverageBytes> mask,
                                   const GraphicsState& state, PaintSide side) {
    if (!mask_fits(mask, area, target) || !plane_fits(r, target))
        return recomposite_cmyk_paint(r, target, snapshot, area, state, side);
    const auto& cmyk = side_cmyk(state, side);
    if (!cmyk || !r.output_profile) return;
    const Converter convert = icc_converter(r, state);
    const float alpha = side_alpha(state, side);
    uint8_t* now = target.data().data();
    for_each_in(area, target.width(), [&](size_t i, size_t j) {
        const uint8_t c = (*mask)[j];
        if (c == 0) return;
        // The mask holds shape only, so alpha is multiplied in here: a mask byte of 128 at alpha
        // 0.5 gives about 0.25.
        const float s = clamp01(c / 255.0f * alpha);
        const uint8_t* p = r.sidecar->process_plane.data() + i * 4;
        const auto blended = blend_bytes(from_bytes({p[0], p[1], p[2], p[3]}), *cmyk, s);
        write_rgb(now + i * 4, convert(from_bytes(blended)));
        write_plane(r, i, blended);
    });
}

void composite_overprint(PageRenderer& r, Pixmap& target, const Pixmap& snapshot,
                         const PixelRect& area, const GraphicsState& state, PaintSide side) {
    const auto op = overprint_cmyk(state, side);
    // A spot colour leaves the process inks as they were, but the page still shows it as
    // painted (its alternate colour): recomputing the pixel from the process inks alone would
    // erase every overprinting spot-colour object from the picture.
    if (!op || op->kind == OverprintColor::Kind::Spot || !snapshot_fits(snapshot, area, target))
        return;
    const bool plane = plane_fits(r, target);
    // Without a sidecar the old inks are the plain inverse of the snapshot's RGB, and only the
    // naive rule undoes that inverse: a byte of 200 becomes an ink of 55/255 and returns to 200. A
    // profile would shift the colour of inks that the overprint keeps.
    const Converter convert = plane ? icc_converter(r, state) : Converter{};
    const RgbBytes paint = convert(op->cmyk);
    const float alpha = side_alpha(state, side);
    uint8_t* now = target.data().data();
    const uint8_t* snap = snapshot.data().data();
    for_each_in(area, target.width(), [&](size_t i, size_t j) {
        uint8_t* px = now + i * 4;
        const uint8_t* sp = snap + j * 4;
        if (!changed(px, sp)) return;
        const float n = clamp01(estimated_coverage(paint, sp, px, alpha));
        const Cmyk old = old_cmyk(r, i, sp);
        // An ink that overprinting keeps has the same value as old and as target, so it comes out
        // unchanged at any coverage.
        const auto blended = blend_bytes(old, overprint_target(*op, old, state.overprint_mode_one), n);
        write_rgb(px, convert(from_bytes(blended)));
        if (plane) write_plane(r, i, blended);
    });
}

void composite_overprint_masked(PageRenderer& r, Pixmap& target, const Pixmap& snapshot,
                                const PixelRect& area, std::optional<CoverageBytes> mask,
                                const GraphicsState& state, PaintSide side) {
    // Both the mask and the plane must fit, since the loop below reads old inks from the plane
    // alone.
    if (!mask_fits(mask, area, target) || !plane_fits(r, target))
        return composite_overprint(r, target, snapshot, area, state, side);
    const auto op = overprint_cmyk(state, side);
    if (!op || op->kind == OverprintColor::Kind::Spot) return; // see composite_overprint
    const Converter convert = icc_converter(r, state);
    const float alpha = side_alpha(state, side);
    uint8_t* now = target.data().data();
    for_each_in(area, target.width(), [&](size_t i, size_t j) {
        const uint8_t c = (*mask)[j];
        if (c == 0) return;
        const float s = clamp01(c / 255.0f * alpha);
        const uint8_t* p = r.sidecar->process_plane.data() + i * 4;
        const Cmyk old = from_bytes({p[0], p[1], p[2], p[3]});
        const auto blended = blend_bytes(old, overprint_target(*op, old, state.overprint_mode_one), s);
        write_rgb(now + i * 4, convert(from_bytes(blended)));
        write_plane(r, i, blended);
    });
}

// Records in the process plane a CMYK paint whose target pixels need no recomputing. It accepts
// only full alpha, Normal blending, no soft mask and no overprint, so coverage alone decides the
// mix.
void track_opaque_cmyk_paint(PageRenderer& r, const Pixmap& target, const Pixmap* snapshot,
                             const PixelRect& area, std::optional<CoverageBytes> mask,
                             const GraphicsState& state, PaintSide side) {
    const auto& cmyk = side_cmyk(state, side);
    if (!plane_fits(r, target) || !cmyk || side_alpha(state, side) < 1 ||
        state.blend_mode != "Normal" || state.soft_mask || side_overprint(state, side))
        return;
    if (mask_fits(mask, area, target)) {
        for_each_in(area, target.width(), [&](size_t i, size_t j) {
            const uint8_t c = (*mask)[j];
            if (c == 0) return;
            const uint8_t* p = r.sidecar->process_plane.data() + i * 4;
            // Alpha is at least 1 here, so the mask byte is the whole coverage.
            write_plane(r, i, blend_bytes(from_bytes({p[0], p[1], p[2], p[3]}), *cmyk, c / 255.0f));
        });
        return;
    }
    if (!snapshot || !snapshot_fits(*snapshot, area, target)) return;
    const Converter convert = icc_converter(r, state);
    const RgbBytes paint = convert(*cmyk);
    const uint8_t* now = target.data().data();
    const uint8_t* snap = snapshot->data().data();
    for_each_in(area, target.width(), [&](size_t i, size_t j) {
        const uint8_t* px = now + i * 4;
        const uint8_t* sp = snap + j * 4;
        if (!changed(px, sp)) return;
        const float n = estimated_coverage(paint, sp, px, 1.0f);
        write_plane(r, i, blend_bytes(old_cmyk(r, i, sp), *cmyk, n));
    });
}

// Handles sides without a CMYK value and without overprint. The ink conversion, and the warning it
// may log, comes before the mask and snapshot are examined.
void track_rgb_paint(PageRenderer& r, const PdfDocument& doc, const Pixmap& target,
                     const Pixmap* snapshot, const PixelRect& area,
                     std::optional<CoverageBytes> mask, const GraphicsState& state,
                     PaintSide side) {
    if (!plane_fits(r, target) || side_cmyk(state, side) || side_overprint(state, side)) return;
    const Cmyk paint = rgb_paint_to_cmyk(r, doc, state, side);
    const float alpha = side_alpha(state, side);
    auto blend_at = [&](size_t i, float n) {
        const uint8_t* p = r.sidecar->process_plane.data() + i * 4;
        write_plane(r, i, blend_bytes(from_bytes({p[0], p[1], p[2], p[3]}), paint, n));
    };
    if (mask_fits(mask, area, target)) {
        for_each_in(area, target.width(), [&](size_t i, size_t j) {
            if ((*mask)[j] != 0) blend_at(i, clamp01((*mask)[j] / 255.0f * alpha));
        });
        return;
    }
    if (!snapshot || !snapshot_fits(*snapshot, area, target)) return;
    const uint8_t* now = target.data().data();
    const uint8_t* snap = snapshot->data().data();
    for_each_in(area, target.width(), [&](size_t i, size_t j) {
        // Every changed pixel takes the full alpha; unlike the CMYK path, no partial coverage is
        // estimated, so a soft edge counts as fully covered.
        if (changed(now + i * 4, snap + j * 4)) blend_at(i, clamp01(alpha));
    });
}

// Blends each tint into the plane of its ink; planes of inks the side doesn't name are untouched.
// It returns early when none of the tints has a plane, which saves deriving a coverage.
void composite_spot_inks(PageRenderer& r, const Pixmap& target, const Pixmap* snapshot,
                         const PixelRect& area, std::optional<CoverageBytes> mask,
                         const GraphicsState& state, PaintSide side) {
    if (!r.sidecar) return;
    Sidecar& sc = *r.sidecar;
    const auto& spots = side_spots(state, side);
    if (spots.empty() ||
        std::none_of(spots.begin(), spots.end(),
                     [&](const SpotInkTint& t) { return sc.ink_index(t.ink).has_value(); }))
        return;
    const size_t pixels = sc.pixels();
    if (!plane_fits(r, target) || !area_fits(area, target)) return;
    // `coverage` is only a view, so `derived` has to live in this scope until the loops below are
    // done.
    std::vector<uint8_t> derived;
    CoverageBytes coverage;
    if (mask_fits(mask, area, target)) {
        coverage = *mask;
    } else if (snapshot && snapshot_fits(*snapshot, area, target)) {
        derived.assign(size_t(area.width()) * area.height(), 0);
        const uint8_t* now = target.data().data();
        const uint8_t* snap = snapshot->data().data();
        for_each_in(area, target.width(), [&](size_t i, size_t j) {
            // The comparison yields full or no coverage, with nothing between; alpha is applied
            // later, for both sources.
            if (changed(now + i * 4, snap + j * 4)) derived[j] = 255;
        });
        coverage = derived;
    } else {
        return;
    }
    // Modes that blend_class puts in a class other than 0 are not applied to spot inks, and the
    // tint simply replaces the backdrop in proportion to coverage.
    const SeparableMode mode = blend_class(state.blend_mode) != 0
                                   ? SeparableMode::SourceOver
                                   : separable_blend_mode(state.blend_mode);
    const float alpha = side_alpha(state, side);
    for (const SpotInkTint& tint : spots) {
        const auto k = sc.ink_index(tint.ink);
        if (!k) continue;
        // Ink planes lie one after another with one byte per pixel, so on a page of 100 pixels ink
        // 2 starts at byte 200. An ink whose plane would run past the buffer is skipped.
        const size_t start = *k * pixels;
        if (start + pixels > sc.ink_planes.size()) continue;
        uint8_t* plane = sc.ink_planes.data() + start;
        const float s = clamp01(tint.tint);
        for_each_in(area, target.width(), [&](size_t i, size_t j) {
            const uint8_t c = coverage[j];
            if (c == 0) return;
            const float a = clamp01(c / 255.0f * alpha);
            const float b = plane[i] / 255.0f;
            const float f = spot_blend(mode, b, s);
            // With Multiply, an old ink of 0.5 and a tint of 0.5 give f = 0.25; at a = 0.5 the
            // plane gets 0.375, halfway between f and the old ink.
            plane[i] = unit_to_byte(clamp01(f * a + (1 - a) * b));
        });
    }
}

// A missing catalog, a missing entry or one that doesn't resolve to an array all give false. The
// array's contents are not examined.
bool declares_output_intents(const PdfDocument& doc) {
    auto catalog = doc.catalog();
    if (!catalog) return false;
    const Dictionary* d = catalog->as_dict();
    if (!d || d->empty()) return false;
    const Object* oi = d->get("OutputIntents");
    if (!oi) return false;
    auto resolved = resolve_object_owned(doc, *oi);
    return resolved && resolved->as_array();
}

std::array<float, 4> rgb_paint_to_cmyk(PageRenderer& r, const PdfDocument& doc,
                                       const GraphicsState& state, PaintSide side) {
    const auto& rgb = side_rgb(state, side);
    // The flag is tested first, so once the warning has been logged the catalog is not looked up
    // again for later paints.
    if (!r.rgb_to_cmyk_warned && declares_output_intents(doc)) {
        log::warn(kPageRendererTarget,
                  "rgb→cmyk fallback fired with K=0 while document declares /OutputIntents. "
                  "Profile lookup returned None (likely an unparseable /DestOutputProfile "
                  "stream); press output will degrade in the K plane. The process plane takes "
                  "the naive inverse of RGB until an RGB-to-CMYK transform is built.");
        r.rgb_to_cmyk_warned = true;
    }
    // Black stays at 0 even for dark colours: RGB black becomes full cyan, magenta and yellow.
    return {1 - clamp01(rgb[0]), 1 - clamp01(rgb[1]), 1 - clamp01(rgb[2]), 0};
}

} // namespace pdf_kiln::rendering
