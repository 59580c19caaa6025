// Paragraph properties (w:pPr): style, alignment, indentation, spacing, numbering, frame,
// outline level, bottom border, paragraph-mark run properties and a section that ends here.
#pragma once

#include <optional>

#include "docx/model.hpp"
#include "docx/reading.hpp"

namespace office_kiln::docx {

// Called just after the start tag of w:pPr; reads through its end tag.
DocxResult<DocxParagraphProperties> parse_paragraph_properties(Reader& reader);
DocxResult<DocxIndentation> parse_indentation(const StartTag& tag);
DocxResult<DocxSpacing> parse_spacing(const StartTag& tag);
// Present only when "w:x", "w:y", "w:w" and "w:h" are all plain integers.
std::optional<DocxFramePosition> parse_frame_position(const StartTag& tag);
std::optional<int32_t> parse_frame_coordinate(const StartTag& tag, std::string_view name);
// Called just after the start tag of w:tblBorders or w:tcBorders; reads through its end tag.
// Values that do not parse leave that part of the side unset.
DocxResult<DocxTableBorderLines> parse_table_borders(Reader& reader);
// Called just after the start tag of w:numPr; reads through its end tag.
DocxResult<DocxNumberingRef> parse_numbering_ref(Reader& reader);

} // namespace office_kiln::docx
