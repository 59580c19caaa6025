#include "rendering/clip_stack.hpp"

#include <algorithm>
#include <cmath>

#include "log.hpp"
#include "rendering/page_renderer.hpp"

namespace pdf_kiln::rendering {

namespace {

// A mask whose bytes are counted in the render's account while it lives; it goes to the
// account's spares when it dies.
struct TrackedMask {
    CoverageMask mask;
    ClipMaskAccount* account = nullptr;
    size_t bytes = 0;
    PixelRect drawn;

    TrackedMask(CoverageMask m, ClipMaskAccount* a, const PixelRect& d)
        : mask(std::move(m)), account(a), bytes(mask.coverage.size()), drawn(d) {
        account->bytes += bytes;
        account->peak = std::max(account->peak, account->bytes);
    }
    ~TrackedMask() {
        account->bytes -= bytes;
        if (account->spare.size() < kSpareClipMasks) {
            try {
                account->spare.emplace_back(std::move(mask), drawn);
            } catch (const std::bad_alloc&) {
                // Not kept: the mask is freed as it would have been.
            }
        }
    }
    TrackedMask(const TrackedMask&) = delete;
    TrackedMask& operator=(const TrackedMask&) = delete;
};

// The pixels in both boxes (an empty box when they do not meet).
PixelRect intersect_boxes(const PixelRect& a, const PixelRect& b) {
    PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                std::min(a.y1, b.y1)};
    if (r.x1 < r.x0) r.x1 = r.x0;
    if (r.y1 < r.y0) r.y1 = r.y0;
    return r;
}

bool same_rect(const ClipRect& a, const ClipRect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// Whether the rectangle holds every pixel of a `w` × `h` target, so that it clips nothing.
bool holds_target(const ClipRect& r, uint32_t w, uint32_t h) {
    return r.x0 <= 0 && r.y0 <= 0 && r.x1 >= double(w) && r.y1 >= double(h);
}

} // namespace

std::optional<ClipRect> path_as_device_rect(const Path& path, const Matrix& transform) {
    const auto verbs = path.verbs();
    const auto pts = path.points();
    using V = PathVerb;
    const bool four = verbs.size() == 5 && pts.size() == 4;
    const bool five =
        verbs.size() == 6 && pts.size() == 5 && verbs[4] == V::Line && pts[4] == pts[0];
    if (!four && !five) return std::nullopt;
    if (verbs[0] != V::Move || verbs[1] != V::Line || verbs[2] != V::Line || verbs[3] != V::Line ||
        verbs.back() != V::Close)
        return std::nullopt;
    const bool axis_aligned =
        (transform.b == 0 && transform.c == 0) || (transform.a == 0 && transform.d == 0);
    if (!axis_aligned) return std::nullopt;
    const auto& p = pts;
    const bool across_first =
        p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x;
    const bool up_first =
        p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y;
    if (!across_first && !up_first) return std::nullopt;
    const auto a = transform.apply(p[0].x, p[0].y);
    const auto b = transform.apply(p[2].x, p[2].y);
    for (float v : {a[0], a[1], b[0], b[1]})
        if (!std::isfinite(v)) return std::nullopt;
    return ClipRect{std::min<double>(a[0], b[0]), std::min<double>(a[1], b[1]),
                    std::max<double>(a[0], b[0]), std::max<double>(a[1], b[1])};
}

ClipStack::ClipStack(ClipMaskAccount& account, uint32_t width, uint32_t height,
                     const CoverageMask* inherited)
    : account_(account), width_(width), height_(height) {
    Level first;
    if (inherited && inherited->width == width && inherited->height == height) {
        // Shared without owning: the caller keeps it alive for the whole run.
        first.shape = SharedMask(SharedMask{}, inherited);
        first.combined = first.shape;
    }
    levels_.push_back(std::move(first));
}

void ClipStack::push() {
    levels_.push_back(levels_.back());
}

void ClipStack::pop() {
    if (levels_.size() > 1) levels_.pop_back();
}

ClipStack::SharedMask ClipStack::tracked(CoverageMask mask, const PixelRect& drawn) {
    auto t = std::make_shared<TrackedMask>(std::move(mask), &account_, drawn);
    return SharedMask(t, &t->mask);
}

CoverageMask ClipStack::blank() {
    auto& spare = account_.spare;
    while (!spare.empty()) {
        auto [m, drawn] = std::move(spare.back());
        spare.pop_back();
        if (m.width != width_ || m.height != height_ ||
            m.coverage.size() != size_t(width_) * height_)
            continue;
        const uint32_t x1 = std::min(drawn.x1, width_), y1 = std::min(drawn.y1, height_);
        for (uint32_t y = drawn.y0; y < y1 && drawn.x0 < x1; ++y)
            std::fill_n(m.coverage.data() + size_t(y) * width_ + drawn.x0, x1 - drawn.x0, 0);
        return m;
    }
    return CoverageMask::zero(width_, height_);
}

bool ClipStack::fits(size_t bytes) {
    return account_.bytes <= account_.limit && bytes <= account_.limit - account_.bytes;
}

void ClipStack::release_drawn_below() {
    for (size_t i = 0; i + 1 < levels_.size(); ++i)
        if (levels_[i].rect) levels_[i].combined.reset();
}

void ClipStack::narrow_to_rect(const ClipRect& r) {
    Level& top = levels_.back();
    if (top.rect) {
        ClipRect& t = *top.rect;
        t.x0 = std::max(t.x0, r.x0);
        t.y0 = std::max(t.y0, r.y0);
        t.x1 = std::max(t.x0, std::min(t.x1, r.x1));
        t.y1 = std::max(t.y0, std::min(t.y1, r.y1));
    } else {
        top.rect = r;
    }
    top.combined.reset();
}

std::optional<PixelRect> ClipStack::bounds() const {
    const Level& top = levels_.back();
    std::optional<PixelRect> box;
    // A pixel of margin: the mask is drawn from the rectangle anti-aliased.
    if (top.rect)
        box = pixel_box(top.rect->x0, top.rect->y0, top.rect->x1, top.rect->y1, 1, width_, height_);
    if (top.shape && top.shape_box)
        box = box ? intersect_boxes(*box, *top.shape_box) : top.shape_box;
    return box;
}

const CoverageMask* ClipStack::mask() {
    Level& top = levels_.back();
    if (top.combined) return top.combined.get();
    if (!top.rect) return top.shape.get();
    if (!top.shape && holds_target(*top.rect, width_, height_)) return nullptr;
    const size_t n = size_t(width_) * height_;
    if (!fits(n)) release_drawn_below();
    CoverageMask m = blank();
    // Kept a pixel beyond the target, so that a huge rectangle stays finite and its far edges
    // stay outside.
    const ClipRect& r = *top.rect;
    const double x0 = std::clamp(r.x0, -1.0, double(width_) + 1);
    const double y0 = std::clamp(r.y0, -1.0, double(height_) + 1);
    const double x1 = std::clamp(r.x1, x0, double(width_) + 1);
    const double y1 = std::clamp(r.y1, y0, double(height_) + 1);
    PathBuilder pb;
    pb.push_rect(float(x0), float(y0), float(x1 - x0), float(y1 - y0));
    if (auto p = pb.finish()) fill_path_mask(m, *p, FillRule::NonZero, Matrix::identity());
    if (top.shape && top.shape->coverage.size() == m.coverage.size()) {
        // Outside the rectangle the mask is already zero.
        const uint32_t cx0 = uint32_t(std::max(0.0, std::floor(x0)));
        // A rectangle beyond the top or left edge ends at -1: nothing to visit.
        const uint32_t cx1 = uint32_t(std::clamp(std::ceil(x1), 0.0, double(width_)));
        const uint32_t cy0 = uint32_t(std::max(0.0, std::floor(y0)));
        const uint32_t cy1 = uint32_t(std::clamp(std::ceil(y1), 0.0, double(height_)));
        for (uint32_t y = cy0; y < cy1; ++y)
            for (uint32_t x = cx0; x < cx1; ++x) {
                const size_t i = size_t(y) * width_ + x;
                const unsigned t = unsigned(m.coverage[i]) * top.shape->coverage[i] + 128;
                m.coverage[i] = uint8_t((t + (t >> 8)) >> 8);
            }
    }
    // The rectangle's anti-aliased edges lie within a pixel of it.
    top.combined = tracked(std::move(m), pixel_box(x0, y0, x1, y1, 1, width_, height_));
    // Levels below that q copied and nothing has narrowed since hold the same clip: they keep
    // the mask too, so a painting in each of many q ... Q pairs under one clip does not draw it
    // again.
    for (size_t i = levels_.size() - 1; i-- > 0;) {
        Level& below = levels_[i];
        if (below.combined || !below.rect || below.shape != top.shape ||
            below.shape_box != top.shape_box || !same_rect(*below.rect, r))
            break;
        below.combined = top.combined;
    }
    return top.combined.get();
}

void ClipStack::clip_path(const Path& path, FillRule rule, const Matrix& transform) {
    if (auto r = path_as_device_rect(path, transform)) {
        narrow_to_rect(*r);
        return;
    }
    const size_t n = size_t(width_) * height_;
    const CoverageMask* current = mask();
    if (!fits(n)) release_drawn_below();
    if (!fits(n)) {
        // The render holds as many clip masks as it may: the path clips by its bounding box.
        if (!account_.warned)
            log::warn(kPageRendererTarget,
                      "Clip masks of this page passed {} MiB; further clipping paths clip by "
                      "their bounding boxes",
                      account_.limit >> 20);
        account_.warned = true;
        const auto b = transformed_bounds(path, transform);
        narrow_to_rect(b ? ClipRect{(*b)[0], (*b)[1], (*b)[2], (*b)[3]} : ClipRect{});
        return;
    }
    CoverageMask m = blank();
    // Outside the path's pixels the new mask is zero whatever the clip below lets through, so
    // only those pixels need combining, and later paintings need visit no others.
    PixelRect box{};
    Coverage cov(width_, height_);
    if (cov.add_fill(path, rule, transform)) {
        cov.write_mask(m);
        box = cov.bounds().value_or(PixelRect{});
    }
    if (current && current->coverage.size() == m.coverage.size()) {
        for (uint32_t y = box.y0; y < box.y1; ++y) {
            uint8_t* row = m.coverage.data() + size_t(y) * width_;
            const uint8_t* crow = current->coverage.data() + size_t(y) * width_;
            for (uint32_t x = box.x0; x < box.x1; ++x) {
                const unsigned t = unsigned(row[x]) * crow[x] + 128;
                row[x] = uint8_t((t + (t >> 8)) >> 8);
            }
        }
    } else if (current) {
        content::intersect_coverage(m, *current);
    }
    const PixelRect drawn = box;
    if (const auto below = bounds()) box = intersect_boxes(box, *below);
    Level& top = levels_.back();
    top.shape = tracked(std::move(m), drawn);
    top.shape_box = box;
    top.rect.reset();
    top.combined = top.shape;
}

void ClipStack::clip_mask(CoverageMask glyphs) {
    if (glyphs.width != width_ || glyphs.height != height_) return;
    // The glyphs' own extent is not known, only that the clip below bounds them.
    const std::optional<PixelRect> box = bounds();
    if (const CoverageMask* current = mask()) {
        const size_t n = std::min(current->coverage.size(), glyphs.coverage.size());
        for (size_t i = 0; i < n; ++i)
            glyphs.coverage[i] = uint8_t(unsigned(glyphs.coverage[i]) * current->coverage[i] / 255);
    }
    if (!fits(glyphs.coverage.size())) release_drawn_below();
    Level& top = levels_.back();
    top.shape = tracked(std::move(glyphs), PixelRect{0, 0, width_, height_});
    top.shape_box = box;
    top.rect.reset();
    top.combined = top.shape;
}

} // namespace pdf_kiln::rendering
