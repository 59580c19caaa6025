// Setting a page's margins for the text that flows on it, and the room they leave it.
#pragma once

#include "writer/document_builder.hpp"

namespace pdf_kiln::converters {

// The height between the current page's top and bottom margins.
inline float body_height(writer::PageBuilder& pb) {
    return pb.page().height - pb.margin_top - pb.margin_bottom;
}

// The text goes between these margins from the top of the current page on; margins that leave
// the page almost no room are not taken.
inline void set_margins(writer::PageBuilder& pb, float left, float right, float top, float bottom) {
    const float w = pb.page().width, h = pb.page().height;
    if (!(left + right <= w * 0.8f) || !(top + bottom <= h * 0.8f))
        left = right = top = bottom = writer::kPageMargin;
    const bool at_top = pb.y >= h - pb.margin_top - 0.5f;
    pb.margin_left = left;
    pb.margin_right = right;
    pb.margin_top = top;
    pb.margin_bottom = bottom;
    pb.x = left;
    if (at_top) pb.y = h - top;
}

} // namespace pdf_kiln::converters
