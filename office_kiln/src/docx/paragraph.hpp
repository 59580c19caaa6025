// Paragraphs (w:p) with their runs and hyperlinks. Tracked changes, simple fields, smart tags,
// content controls, custom XML and math inside a paragraph are passed over whole.
#pragma once

#include "docx/model.hpp"
#include "docx/reading.hpp"

namespace office_kiln::docx {

// Each is called just after the element's start tag and reads through its end tag.
DocxResult<DocxParagraph> parse_paragraph(Reader& reader);
DocxResult<DocxHyperlink> parse_hyperlink(Reader& reader, const StartTag& start);
DocxResult<DocxRun> parse_run(Reader& reader);

} // namespace office_kiln::docx
