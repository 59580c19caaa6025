// The watermark edit: a line of text on one page or every page, in rectangles chosen by a
// placement kind, drawn either into the page content (beneath what the page draws) or by a
// watermark annotation of the page.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/document_editor.hpp"
#include "error.hpp"
#include "writer/annotation_model.hpp"

namespace pdf_kiln {

struct WatermarkRequest {
    int32_t page = -1; // negative: every page
    std::string text = "WATERMARK";
    int32_t layer = 0; // 1: page content; anything else: an annotation
    float font_size = 48;
    float rotation = 45;
    float opacity = 0.3f;
    float r = 0.5f, g = 0.5f, b = 0.5f;
    uint32_t placement = 0; // 0 band, 1 corner, 2 grid, 3 explicit; above 3 acts as 0
    std::vector<float> numbers;
};

// Columns and rows of a grid are each held to this, so a request cannot ask for more
// rectangles than a page can show.
inline constexpr uint32_t kMaxWatermarkGridCells = 100;

// The rectangles of a placement on a page whose box reaches to (W, H); each normalised.
std::vector<writer::AnnotRect> watermark_rectangles(uint32_t placement,
                                                    const std::vector<float>& numbers, float W,
                                                    float H);

// One box per live page: the box override, else the page's own /MediaBox, else 612 × 792.
std::vector<PageBox> page_boxes(const DocumentEditor& editor);

// The page's Helvetica font resource, added (as WMF0, WMF1, …) when it has none.
Result<std::string> ensure_watermark_font(DocumentEditor& editor, uint64_t position);
// The content fragment that draws one copy of the text centred in `rect`.
Bytes watermark_content_snippet(const std::string& text, const writer::AnnotRect& rect,
                                const std::string& font, float font_size, float rotation,
                                float opacity, float r, float g, float b);
// Puts `fragment` first in the page's content order.
Status append_page_content(DocumentEditor& editor, uint64_t position, Bytes fragment);

Status apply_watermark_edit(DocumentEditor& editor, const WatermarkRequest& request);

} // namespace pdf_kiln
