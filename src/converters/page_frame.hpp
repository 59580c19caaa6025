// The frame in which a page is seen: origin at the lower-left corner of the displayed page, y
// up, the page's /Rotate applied. Office pages are laid out in this frame, so every position
// taken from the page's user space (spans, images, paths, forms) is carried into it first.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "content/matrix.hpp"
#include "document/document.hpp"
#include "error.hpp"
#include "extractors/paths.hpp"

namespace pdf_kiln::converters {

struct PageRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PageRect&) const = default;
};

// The same rectangle with a positive width and height (a negative extent moves the origin).
inline PageRect normalised(PageRect r) {
    if (r.width < 0) {
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0) {
        r.y += r.height;
        r.height = -r.height;
    }
    return r;
}

struct PageFrame {
    content::Matrix to_display; // user space to the displayed frame
    float width = 0;            // of the displayed page
    float height = 0;
    int32_t rotation = 0; // 0, 90, 180 or 270
    float origin_x = 0;   // the media box's lower-left corner in user space
    float origin_y = 0;

    // The box of the rectangle's corners in the displayed frame.
    PageRect rect(const PageRect& r) const;
};

// The frame of a page from its media box (x0 y0 x1 y1, in any corner order) and /Rotate.
PageFrame make_page_frame(const std::array<float, 4>& media_box, int32_t rotate);
// The frame of the page at `index`; fails only when its media box cannot be read.
Result<PageFrame> page_frame(const PdfDocument& doc, uint64_t index);

// The paths' segments and boxes carried into the displayed frame.
void paths_to_display_frame(std::vector<extractors::VectorPath>& paths, const PageFrame& frame);

} // namespace pdf_kiln::converters
