// A rendered pixmap as the bytes of a `RenderedPage`: PNG (straight alpha), JPEG (RGB) or the
// raw premultiplied pixels; and the region renderer, which cuts a rectangle in points out of a
// rendered page.
#pragma once

#include <array>

#include "document/document.hpp"
#include "error.hpp"
#include "rendering/pixmap.hpp"
#include "rendering/render_options.hpp"

namespace pdf_kiln::rendering {

// 8-bit PNG: RGB when every pixel is opaque, else RGBA with premultiplied colour undone with
// integer rounding.
Result<Bytes> encode_pixmap_png(const Pixmap& pixmap);
// Baseline 8-bit RGB JPEG at quality 75; alpha is dropped (transparent pixels turn black).
Result<Bytes> encode_pixmap_jpeg(const Pixmap& pixmap);

// Renders the page, then cuts out `rect` (x, y, width, height in points from the media box's
// lower-left corner, y up) at the options' dpi, limited to the image, and encodes it again as
// PNG, or as JPEG at `jpeg_quality` when the options ask for JPEG.
Result<RenderedPage> render_page_region(const PdfDocument& doc, uint64_t page_index,
                                        const std::array<float, 4>& rect,
                                        const RenderOptions& options);

// A float as the shortest text that reads back the same, with ".0" on integral values.
std::string float_text(float v);

} // namespace pdf_kiln::rendering
