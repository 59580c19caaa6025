// Plain text and Markdown of the DOCX reader model. Text is copied as it stands: nothing in it
// is escaped. Formatting comes from the direct properties of paragraphs and runs; of the style
// sheet only heading levels and list numbering are used, of the numbering only a level's
// format and start. Markdown blocks are separated by a blank line, except the items of one
// list; adjacent runs of one emphasis share one pair of markers.
#pragma once

#include <string>

#include "docx/model.hpp"
#include "docx/numbering.hpp"
#include "docx/styles.hpp"

namespace office_kiln::docx {

// Paragraphs end with "\n"; table rows are their cells' texts joined by tabs.
void append_blocks_text(const DocxBlocks& blocks, std::string& out);
void append_blocks_markdown(const DocxBlocks& blocks, const DocxStyles* styles,
                            const DocxNumbering* numbering, std::string& out);

} // namespace office_kiln::docx
