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

// The text set at `place` in a box of its size: its baseline starting at (x, y), or, for a
// centred caption, centred on x by its shaped width (never starting left of 2). Nothing when
// WinAnsi can show it all, or no installed face draws any of it.
std::optional<ShapedFieldText> shaped_field_text(std::string_view text,
                                                 const FieldTextPlacement& place);

// The same, kept in `doc`'s cache of field texts, so that the installed faces are looked up,
// read and written once for a value however often its page is drawn. Null for nothing.
std::shared_ptr<const ShapedFieldText> cached_shaped_field_text(const PdfDocument& doc,
                                                                std::string_view text,
                                                                const FieldTextPlacement& place);

} // namespace pdf_kiln::rendering
