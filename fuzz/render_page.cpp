// Fuzzes the renderer: a document opened from arbitrary bytes, its first page drawn at a low
// resolution (content, clips, groups, soft masks, shadings, patterns, images, Type 3 fonts,
// annotations) and the page's images listed as `extractImages` answers them.
#include <cstddef>
#include <cstdint>

#include "document/document.hpp"
#include "host/render_handlers.hpp"
#include "quiet_logs.hpp"
#include "rendering/page_renderer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    quiet_logs();
    auto doc = PdfDocument::open(PdfSource::memory(Bytes(data, data + size)));
    if (!doc) return 0;
    rendering::RenderOptions options;
    options.dpi = 24;
    options.format = rendering::RenderFormat::Raw;
    (void)rendering::PageRenderer(options).render_page(**doc, 0);
    (void)host::describe_page_images(**doc, 0);
    return 0;
}
