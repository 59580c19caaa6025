// Paragraphs and runs of the DOCX writer: paragraph properties, run properties, page-number
// fields, note references and border lines.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "docx/write_model.hpp"
#include "docx/write_xml.hpp"

namespace office_kiln::docx {

void write_simple_paragraph(PartXml& w, const DocxSimpleParagraph& p);
void write_formatted_paragraph(PartXml& w, const DocxFormattedParagraph& p);
// The paragraph `p` with the runs of `runs_of` (its own or packed).
void write_formatted_paragraph_with_runs(PartXml& w, const DocxFormattedParagraph& p,
                                         const DocxFormattedParagraph& runs_of);
void write_numbering_properties(PartXml& w, uint32_t num_id, uint8_t level);
// One run; three runs for a "{PAGE}" or "{NUMPAGES}" field; a reference run for a note.
void write_run(PartXml& w, const DocxTextRun& run);
// The runs of a paragraph: consecutive runs of one link inside one hyperlink element, when the
// part has a relationship for its address (or it is a "#" anchor).
void write_runs(PartXml& w, std::span<const DocxTextRun> runs);
// The same for runs held packed.
void write_packed_runs(PartXml& w, const DocxPackedRuns& runs);
void write_run_properties(PartXml& w, const DocxTextRun& run);
void write_field_runs(PartXml& w, const DocxTextRun& run, std::string_view instruction);
// kind 0: footnote, 1: endnote.
void write_note_reference(PartXml& w, uint32_t note_id, uint8_t kind);
void write_border(PartXml& w, std::string_view name, const DocxBorder& border);

// The "w:jc" value of an alignment.
std::string_view justification_value(ParagraphJustification j);

} // namespace office_kiln::docx
