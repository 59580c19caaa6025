/*
 * Builds the displayed frame of a page from its media box and /Rotate, then carries rectangles and
 * vector paths into it. One matrix, set when the frame is made, serves both: rectangles go through
 * it by their corners, path points one at a time.
 */
#include "converters/page_frame.hpp"

#include <cmath>

#include "converters/nan_bounds.hpp"

namespace pdf_kiln::converters {

PageRect PageFrame::rect(const PageRect& r) const {
    const std::array<std::array<float, 2>, 4> corners{{{r.x, r.y},
                                                       {r.x + r.width, r.y},
                                                       {r.x, r.y + r.height},
                                                       {r.x + r.width, r.y + r.height}}};
    // NaN stands for no bound yet. Four corners are tried because a turn changes which of them is
    // lowest and leftmost.
    float x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN;
    for (const auto& [cx, cy] : corners) {
        const auto [px, py] = to_display.apply(cx, cy);
        x0 = nan_min(x0, px);
        y0 = nan_min(y0, py);
        x1 = nan_max(x1, px);
        y1 = nan_max(y1, py);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

PageFrame make_page_frame(const std::array<float, 4>& box, int32_t rotate) {
    const float lx = nan_min(box[0], box[2]), ly = nan_min(box[1], box[3]);
    const float w = std::fabs(box[2] - box[0]), h = std::fabs(box[3] - box[1]);
    // The remainder keeps the sign, so -90 becomes 270 and 450 becomes 90; a value that is no
    // quarter turn, such as 45, counts as 0.
    int32_t r = rotate % 360;
    if (r < 0) r += 360;
    if (r != 90 && r != 180 && r != 270) r = 0;
    PageFrame f;
    f.rotation = r;
    f.origin_x = lx;
    f.origin_y = ly;
    // The displayed page turns clockwise by /Rotate; these are the renderer's turns with y up.
    switch (r) {
    // With a box of 0 0 612 792, the corner (0, 0) lands at (0, 612), the upper left of a page now
    // 792 wide and 612 high.
    case 90: f.to_display = {0, -1, 1, 0, -ly, w + lx}; break;
    case 180: f.to_display = {-1, 0, 0, -1, w + lx, h + ly}; break;
    case 270: f.to_display = {0, 1, -1, 0, h + ly, -lx}; break;
    default: f.to_display = {1, 0, 0, 1, -lx, -ly}; break;
    }
    const bool quarter = r == 90 || r == 270;
    f.width = quarter ? h : w;
    f.height = quarter ? w : h;
    return f;
}

Result<PageFrame> page_frame(const PdfDocument& doc, uint64_t index) {
    auto box = doc.page_media_box(index);
    if (!box) return fail(std::move(box.error()));
    const auto rotate = doc.page_rotation(index);
    // A rotation that cannot be read counts as 0.
    return make_page_frame(*box, rotate ? *rotate : 0);
}

void paths_to_display_frame(std::vector<extractors::VectorPath>& paths, const PageFrame& frame) {
    using Kind = extractors::PathSegment::Kind;
    for (extractors::VectorPath& p : paths) {
        for (extractors::PathSegment& s : p.segments) {
            if (s.kind == Kind::Rect) {
                const PageRect r = frame.rect({s.v[0], s.v[1], s.v[2], s.v[3]});
                s.v = {r.x, r.y, r.width, r.height, 0, 0};
                continue;
            }
            // A curve holds two control points and its end, a closing segment holds no point, and
            // the other kinds hold one.
            const int points = s.kind == Kind::CurveTo ? 3 : s.kind == Kind::ClosePath ? 0 : 1;
            for (int i = 0; i < points; ++i) {
                const auto [x, y] = frame.to_display.apply(s.v[2 * i], s.v[2 * i + 1]);
                s.v[2 * i] = x;
                s.v[2 * i + 1] = y;
            }
        }
        const PageRect b = frame.rect({p.bbox.x, p.bbox.y, p.bbox.width, p.bbox.height});
        p.bbox = {b.x, b.y, b.width, b.height};
    }
}

} // namespace pdf_kiln::converters
