// Paragraphs (w:p) with their runs and hyperlinks. Tracked changes, simple fields, smart tags,
// content controls, custom XML and math inside a paragraph are passed over whole.
#pragma once

#include "docx/model.hpp"
#include "docx/reading.hpp"
#include "docx/text_box.hpp"

namespace office_kiln::docx {

// Each is called just after the element's start tag and reads through its end tag. The blocks
// of the text boxes that the runs hold go to `text_boxes`, for the caller to place after the
// paragraph.
DocxResult<DocxParagraph> parse_paragraph(Reader& reader, TextBoxSink& text_boxes);
DocxResult<DocxHyperlink> parse_hyperlink(Reader& reader, const StartTag& start,
                                          TextBoxSink& text_boxes);
DocxResult<DocxRun> parse_run(Reader& reader, TextBoxSink& text_boxes);

} // namespace office_kiln::docx
