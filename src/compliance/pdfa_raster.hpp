// Page pictures for the PDF/A repairs: the cut of a rendered page under an annotation, and the
// image-only document that transparency flattening puts in place of the source.
#pragma once

#include <array>
#include <cstdint>

#include "error.hpp"
#include "object.hpp"
#include "rendering/render_options.hpp"

namespace pdf_kiln {
class DocumentEditor;
}

namespace pdf_kiln::compliance {

// 8-bit RGB samples, rows from the top.
struct RgbPicture {
    Bytes rgb;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The part of a raw, opaque page picture under `rect` (x0, y0, x1, y1 in points, y up, from the
// media box's lower-left corner), limited to the picture; `scale` is pixels per point.
RgbPicture crop_rgb(const rendering::RenderedPage& page, float page_height, float scale,
                    const std::array<float, 4>& rect);

// Every page of the editor's source drawn at `dpi` and placed on a Letter page inside one-inch
// margins; the bytes of the new file.
Result<Bytes> rasterize_to_image_pdf(const DocumentEditor& editor, uint32_t dpi);

} // namespace pdf_kiln::compliance
