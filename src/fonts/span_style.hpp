// The start of a text span: style, size, origin and rotation taken from the graphics state and
// the current font when text showing begins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/graphics_state.hpp"
#include "document/font_caches.hpp"

namespace pdf_kiln::fonts {

// A span under construction; text showing appends to `text`, `char_widths` and `advance`.
struct PendingSpan {
    std::string text;
    std::vector<float> char_widths;       // text-space advance of each character
    std::optional<std::string> font_name; // font resource name
    std::optional<uint32_t> mcid;
    content::Matrix text_matrix;
    SharedFont font;
    std::array<float, 3> fill_color{0, 0, 0};
    float char_spacing = 0;
    float word_spacing = 0;
    float horizontal_scaling = 100;
    float advance = 0;
    float font_size = 0; // effective size on the page
    float x = 0, y = 0;  // start point in page space
    float scale = 1;     // horizontal scale of text matrix × CTM
    float rotation = 0;  // degrees in (-180, 180]
    float rise_ratio = 0;
    uint16_t font_weight = 400;
    bool is_italic = false;
    bool is_monospace = false;
    uint8_t wmode = 0;        // writing mode: 0 horizontal, 1 vertical
    bool upside_down = false; // turned by a half turn, which `rotation` reads as upright
};

// The lower-cased base font name says italic or oblique.
bool is_italic_font_name(const FontInfo& font);

// What a font's dictionary and name say about the text shown in it: weight (400 or 700),
// italic, fixed pitch.
struct FontStyle {
    uint16_t weight = 400;
    bool italic = false;
    bool monospace = false;
};
FontStyle font_style(const FontInfo& font);

// Where text shown in `state` starts on the page, the size it takes there, the direction of its
// baseline (degrees in (-180, 180], snapped to upright and quarter turns near them) and its rise
// as a share of the font size: the placement fields of span_style_from_state.
struct SpanPlacement {
    float x, y, font_size, rotation, rise_ratio;
};
SpanPlacement span_placement(const content::GraphicsState& state);

PendingSpan span_style_from_state(const content::GraphicsState& state, std::optional<uint32_t> mcid,
                                  SharedFont font);
// The same with the font's style already worked out (`font_style(*font)`).
PendingSpan span_style_from_state(const content::GraphicsState& state, std::optional<uint32_t> mcid,
                                  SharedFont font, const FontStyle& style);

} // namespace pdf_kiln::fonts
