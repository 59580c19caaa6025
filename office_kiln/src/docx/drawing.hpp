// Drawings (w:drawing): an inline or anchored picture, or a line or rectangle shape, with its
// extent, description and position offsets. Group shapes, canvases and charts give no drawing;
// only the text boxes inside them are read.
#pragma once

#include <optional>
#include <string>

#include "docx/model.hpp"
#include "docx/reading.hpp"
#include "docx/text_box.hpp"

namespace office_kiln::docx {

// Called just after the start tag of w:drawing; reads through its end tag. Nothing when the
// drawing holds neither a picture nor a recognised shape. The text boxes of its shapes (group
// members included) go to `text_boxes`, when given.
DocxResult<std::optional<DocxDrawing>> parse_drawing(Reader& reader,
                                                     TextBoxSink* text_boxes = nullptr);

struct DocxGraphic {
    std::optional<DocxShape> shape;
    std::optional<std::string> image_rel_id;
    std::optional<std::string> chart_rel_id;
};
// Called just after the start tag of a:graphic.
DocxResult<DocxGraphic> parse_graphic(Reader& reader, TextBoxSink* text_boxes = nullptr);
// Called just after the start tag of a:solidFill.
DocxResult<std::optional<core::Rgb>> parse_solid_fill(Reader& reader);

} // namespace office_kiln::docx
