// The places of a page drawn by form XObjects and inline images (charts, vector drawings) that
// no extracted picture covers, cut as pictures from one rendering of the page, so a flowing or
// positional office layout can place them like any other picture.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "converters/page_frame.hpp"
#include "document/document.hpp"

namespace pdf_kiln::converters {

using RegionRect = PageRect;

struct RasterRegion {
    RegionRect rect; // as found, in the displayed frame of the page
    Bytes png;
};

// The six numbers of a /Matrix array of exactly six integers or reals; nothing otherwise.
std::optional<std::array<float, 6>> parse_matrix_array(const Object& array);

// One rectangle per Do of a form of the page's own resources, in content order, in the page's
// user space. Never fails: what cannot be read gives nothing.
std::vector<RegionRect> collect_form_xobject_placements(const PdfDocument& doc, uint64_t page);
// One rectangle per Do of an image XObject of the page's resources that has a soft mask or a
// stencil mask, in content order and the page's user space: pictures whose see-through parts a
// PNG without alpha would fill with the colour under the mask.
std::vector<RegionRect> collect_masked_image_placements(const PdfDocument& doc, uint64_t page);
// One rectangle per inline image of the page's content, in the page's user space.
std::vector<RegionRect> collect_inline_image_placements(const PdfDocument& doc, uint64_t page);

// The regions of forms and inline images, in the displayed frame of the page (height
// `page_height`), at least 4 points on each side and smaller than the page, that no box of
// `placed` covers by more than half, each with its picture. Never fails.
std::vector<RasterRegion> find_form_xobject_regions(const PdfDocument& doc, uint64_t page,
                                                    std::span<const RegionRect> placed,
                                                    float page_height);

// Renders the page once at 150 dpi and cuts each rectangle (displayed frame) out of it as a PNG;
// a rectangle that yields no pixels or no picture is left out. With `figures_only` the page's
// text shows nothing and what nothing covers stays see-through (an RGBA picture), so that the
// picture can lie above text set on its own without hiding it. Never fails.
std::vector<RasterRegion> rasterize_page_regions(const PdfDocument& doc, uint64_t page,
                                                 std::span<const RegionRect> rects,
                                                 float page_height, bool figures_only = false);

// Where a rectangle lands in a rendering of IW × IH pixels at 150 dpi of a page `page_height`
// high: left, top, width and height in pixels; nothing when no pixel is left.
struct PixelCrop {
    uint32_t left = 0, top = 0, width = 0, height = 0;
    bool operator==(const PixelCrop&) const = default;
};
std::optional<PixelCrop> crop_for_rect(const RegionRect& rect, float page_height,
                                       uint32_t image_width, uint32_t image_height);

} // namespace pdf_kiln::converters
