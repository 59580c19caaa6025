// The clip levels of one interpreter run. A level is a rectangle in device pixels, a coverage
// mask of the target's size, or both (the clip is their intersection). Rectangular clips, by far
// the most common, stay rectangles: narrowing one costs nothing, and a mask is drawn from the
// rectangle only when a painting asks for the clip. q shares the level below instead of copying
// it, and the masks all runs of a render hold at once are bounded by bytes: past the bound a
// clipping path is taken by its bounding box.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "content/graphics_state.hpp"
#include "rendering/raster.hpp"

namespace pdf_kiln::rendering {

// Bytes of clip masks the runs of one render may hold at once.
inline constexpr size_t kMaxClipMaskBytes = size_t(256) << 20;

// What the clip masks of one render hold, shared by its runs: the bytes held now and at most,
// and the bound.
struct ClipMaskAccount {
    size_t bytes = 0;
    size_t peak = 0;
    size_t limit = kMaxClipMaskBytes;
    bool warned = false;
    // Masks no longer in use, each with the pixels outside which it is zero: clearing those
    // pixels makes it a blank mask again, where a fresh one would be cleared whole (a page of
    // many small clips would otherwise clear the page once per clip). At most
    // kSpareClipMasks are kept.
    std::vector<std::pair<CoverageMask, PixelRect>> spare;
};
inline constexpr size_t kSpareClipMasks = 2;

// A rectangle in device pixels: x0 <= x1, y0 <= y1.
struct ClipRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The device rectangle a path is under `transform`, when it is one axis-aligned rectangle (a
// single closed subpath of four corners, as `re` makes it).
std::optional<ClipRect> path_as_device_rect(const Path& path, const Matrix& transform);

class ClipStack {
public:
    // `inherited` (of the target's size, or null) is the clip the run starts in; it must outlive
    // the stack.
    ClipStack(ClipMaskAccount& account, uint32_t width, uint32_t height,
              const CoverageMask* inherited);

    // q and Q. The first level is never removed.
    void push();
    void pop();
    size_t depth() const { return levels_.size(); }

    // Narrows the clip of the top level by a path filled with `rule` under `transform`.
    void clip_path(const Path& path, FillRule rule, const Matrix& transform);
    // Narrows it by a coverage mask of the target's size (the glyphs of a text clip).
    void clip_mask(CoverageMask glyphs);

    // The clip in force as a mask of the target's size, or null when nothing is clipped. Valid
    // until the stack next changes.
    const CoverageMask* mask();
    // The pixels outside which the clip in force lets nothing through (the mask can be
    // narrower); nothing when nothing clips or the clip's extent is not known (an inherited
    // mask, glyphs).
    std::optional<PixelRect> bounds() const;

private:
    using SharedMask = std::shared_ptr<const CoverageMask>;
    struct Level {
        std::optional<ClipRect> rect;
        SharedMask shape; // null: no shape part
        // The pixels outside which `shape` is zero; nothing when that is not known.
        std::optional<PixelRect> shape_box;
        SharedMask combined; // shape ∩ rect, drawn when first asked for
    };

    // `drawn` holds every pixel of `mask` that is not zero.
    SharedMask tracked(CoverageMask mask, const PixelRect& drawn);
    // A mask of the target's size, all zero.
    CoverageMask blank();
    // Drops the masks drawn for the levels below the top, which can be drawn again.
    void release_drawn_below();
    bool fits(size_t bytes);
    void narrow_to_rect(const ClipRect& r);

    ClipMaskAccount& account_;
    uint32_t width_, height_;
    std::vector<Level> levels_;
};

} // namespace pdf_kiln::rendering
