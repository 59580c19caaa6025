// The `render` operation: pages of an opened document as PNG images, one in the answer or many
// as a record stream through the job's write stream.
#pragma once

#include <cstdint>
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

} // namespace pdf_kiln::host
