// Section properties (w:sectPr): page size and margins, column count, header and footer
// references.
#pragma once

#include "docx/model.hpp"
#include "docx/reading.hpp"

namespace office_kiln::docx {

// Called just after the start tag of w:sectPr; reads through the first end tag "sectPr".
DocxResult<DocxSection> parse_section_properties(Reader& reader);
DocxResult<HeaderFooterType> parse_header_footer_type(const StartTag& tag);

} // namespace office_kiln::docx
