// Drawings (w:drawing): an inline or anchored picture, or a line or rectangle shape, with its
// extent, description and position offsets. Group shapes, canvases and charts are passed
// over whole, without descending into them.
#pragma once

#include <optional>
#include <string>

#include "docx/model.hpp"
#include "docx/reading.hpp"

namespace office_kiln::docx {

// Called just after the start tag of w:drawing; reads through its end tag. Nothing when the
// drawing holds neither a picture nor a recognised shape.
DocxResult<std::optional<DocxDrawing>> parse_drawing(Reader& reader);

struct DocxGraphic {
    std::optional<DocxShape> shape;
    std::optional<std::string> image_rel_id;
};
// Called just after the start tag of a:graphic.
DocxResult<DocxGraphic> parse_graphic(Reader& reader);
// Called just after the start tag of a:solidFill.
DocxResult<std::optional<core::Rgb>> parse_solid_fill(Reader& reader);

} // namespace office_kiln::docx
