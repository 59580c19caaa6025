// Body blocks of the DOCX writer: breaks, code blocks, lists, tables, text boxes and the
// hand-over of pictures and paragraphs to their writers. Used for the body, headers, footers,
// notes, table cells, list items and text boxes alike.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "docx/write_model.hpp"
#include "docx/write_xml.hpp"

namespace office_kiln::docx {

// Writes one block. `drawing_ids` is the counter every picture and text box takes its id
// from (advanced before each takes it); `depth` is how many tables, lists and text boxes
// enclose the block. Containers below kMaxWriteNestingDepth are written as plain paragraphs
// of their text.
void write_block(PartXml& w, const DocxBlock& block, std::span<const DocxMediaRef> media,
                 uint32_t& drawing_ids, uint32_t depth = 0);
void write_text_box(PartXml& w, const DocxTextBox& box, std::span<const DocxMediaRef> media,
                    uint32_t& drawing_ids, uint32_t depth = 0);
// Whether the last block that writes anything writes a paragraph: a cell, a text box, a header,
// a footer and a note must end with one, so a table there is followed by an empty paragraph.
bool ends_with_paragraph(const DocxBlockList& blocks);
// `name`: "w:tblBorders" or "w:tcBorders".
void write_border_set(PartXml& w, const DocxTableBorders& borders, std::string_view name);

// The lines of a code block: cut at line feeds (a carriage return before one goes too); a
// last piece without a line feed counts when it is not empty.
std::vector<std::string_view> split_code_lines(std::string_view code);

} // namespace office_kiln::docx
