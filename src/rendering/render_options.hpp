// What a page render asks for and what it gives back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "object.hpp"

namespace pdf_kiln::rendering {

enum class RenderFormat : uint8_t {
    Png = 0,  // 8-bit RGBA PNG, straight alpha
    Jpeg = 1, // 8-bit RGB JPEG
    Raw = 2,  // the premultiplied RGBA pixels, rows from the top, no padding
};

struct RenderOptions {
    std::optional<float> scale;          // pixels per point; absent: dpi / 72
    std::set<std::string> hidden_layers; // optional-content groups to hide as well
    std::optional<std::array<float, 4>> background = std::array<float, 4>{1, 1, 1, 1};
    uint32_t dpi = 150;
    bool render_annotations = true;
    // Off: text shows nothing (it still clips), for a picture of a page's figures that lies
    // beneath the same text set as text.
    bool render_text = true;
    RenderFormat format = RenderFormat::Png;
    uint8_t jpeg_quality = 85; // the region renderer's JPEG quality
};

struct RenderedPage {
    Bytes data;
    uint32_t width = 0;
    uint32_t height = 0;
    RenderFormat format = RenderFormat::Png;
};

// A page's boxes as read (x0, y0, width, height; not normalised) and its /Rotate.
struct PageGeometry {
    std::array<float, 4> media_box{0, 0, 612, 792};
    std::optional<std::array<float, 4>> crop_box;
    int32_t rotation = 0;
};

} // namespace pdf_kiln::rendering
