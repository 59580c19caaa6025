// The `render` and `extractImages` operations: pages of an opened document as PNG images, and
// the images a page draws, each either in the answer or as a record stream through the job's
// write stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "host/native/lane.hpp"

namespace pdf_kiln::host {

struct HostRender {
    Bytes png;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Renders one page at 150 dpi on white, or fitted into `max_width` × `max_height` when both are
// non-zero.
Result<HostRender> render_page_for_host(const PdfDocument& doc, uint64_t page_index,
                                        uint32_t max_width, uint32_t max_height);

std::vector<uint8_t> handle_render(HandlerContext& ctx);

// One listed image as the interface receives it.
struct ImageEntry {
    std::string format; // "jpeg" for JPEG data passed through, else "raw"
    std::string color_space;
    Bytes data;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bits_per_component = 8;
};

Result<std::vector<ImageEntry>> describe_page_images(const PdfDocument& doc, uint64_t page_index);

std::vector<uint8_t> handle_extract_images(HandlerContext& ctx);

} // namespace pdf_kiln::host
