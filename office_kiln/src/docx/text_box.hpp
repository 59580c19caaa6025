// Text boxes (w:txbxContent) inside runs: in a DrawingML shape of a w:drawing, in the VML of a
// w:pict, or in either branch of an mc:AlternateContent. Their paragraphs and tables are read
// as blocks and placed after the paragraph that anchors them, so that text, Markdown and the
// IR all hold their words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "docx/model.hpp"
#include "docx/reading.hpp"

namespace office_kiln::docx {

// Collects the text boxes met while one paragraph is read.
struct TextBoxSink {
    DocxBlocks blocks;
    // How many tables and text boxes enclose the paragraph: 0 in a body, header or footer.
    size_t depth = 0;
};

// Called just after the start tag of w:txbxContent; reads through its end tag, appending its
// blocks (and the text boxes of its paragraphs after each of them) to `sink`.
DocxResult<void> parse_text_box_content(Reader& reader, TextBoxSink& sink);

// Reads through the end of the element whose start tag was just read, reading every
// w:txbxContent inside it into `sink`; without a sink the element is skipped.
DocxResult<void> skip_collecting_text_boxes(Reader& reader, TextBoxSink* sink);

// Called just after the start tag of w:pict: reads through its end tag, its text boxes into
// `sink`. A VML shape its style places absolutely (position:absolute, with a width and a
// height) that holds them becomes a floating drawing of `run`, with the shape's fill and
// outline, holding those blocks; groups of shapes leave their boxes in the flow.
DocxResult<void> parse_vml_picture(Reader& reader, DocxRun& run, TextBoxSink& sink);

// A VML style's length ("12.5pt", "1in", "2cm", "10mm", "8px", a bare number in pixels) in EMU;
// nothing for another unit, a value that does not parse, or one beyond a few metres.
std::optional<int64_t> vml_length_emu(std::string_view text);

// Called just after the start tag of mc:AlternateContent inside a run: reads the first branch
// (mc:Choice or mc:Fallback) that gives a drawing or a text box, so that content written twice
// for readers of different ages is read once. Drawings go to `run`, text boxes to `sink`.
DocxResult<void> parse_run_alternate_content(Reader& reader, DocxRun& run, TextBoxSink& sink);

} // namespace office_kiln::docx
