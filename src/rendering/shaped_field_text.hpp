// The value of a form field that the standard fonts cannot show (Arabic, Hebrew, the Indic
// scripts, CJK) drawn as the builder and the flattener draw it: shaped and in the order it
// stands on the line, set by the writer's field text path in installed faces that cover it.
// The text is written as a one-page document of its own and read back, so that its faces are
// ordinary embedded fonts to the renderer.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "document/document.hpp"
#include "object.hpp"
#include "rendering/field_appearance.hpp"

namespace pdf_kiln::rendering {

struct ShapedFieldText {
    std::unique_ptr<PdfDocument> doc; // the document of one page that holds the text
    Bytes content;                    // that page's content
    Object resources;                 // that page's resources (references into `doc`)
};

// The text with its baseline's start at (x, y) in a box of `box`'s size; nothing when WinAnsi
// can show it all, or no installed face draws any of it.
std::optional<ShapedFieldText> shaped_field_text(std::string_view text, const FieldBox& box,
                                                 float x, float y, float size, const Rgb3& color);

} // namespace pdf_kiln::rendering
