// A document's IR as the DOCX writer's model: each section's title as a first-level heading,
// its blocks as paragraphs, tables, lists, pictures and text boxes, its page setup as a
// section break, its headers, footers and notes as parts of their own.
#pragma once

#include <cstdint>

#include "docx/write_model.hpp"
#include "ir.hpp"

namespace office_kiln {

// How many tables, lists and text boxes the conversion descends through. It recurses once per
// level on the caller's thread, so content below this is flattened to plain paragraphs of its
// text, as the writer does.
inline constexpr uint32_t kMaxDocxConversionDepth = docx::kMaxWriteNestingDepth;

// Never fails: what the writer model cannot hold is dropped.
docx::DocxWriter docx_from_ir(const DocumentIR& ir);
// The same, releasing each element of the IR (a table row by row) once it is converted, so that
// a large document is not held twice.
docx::DocxWriter docx_from_ir(DocumentIR&& ir);

// Appends the blocks of one element met inside a container (a table cell, list item, text
// box, header, footer or note). `depth` counts the containers around `out`.
void push_element_as_docx(const Element& e, docx::DocxBlockList& out, uint32_t depth = 0);

// An IR table as the writer's table: row and column spans unfolded into the grid, with
// continuation cells below each cell that spans rows. Spans past the grid are cut at its edge.
docx::DocxTableSpec convert_ir_table(const IrTable& table, uint32_t depth = 0);

// Whether the body needs "word/numbering.xml".
bool blocks_need_numbering(const docx::DocxBlockList& blocks);

// One run per inline item, and the same with neighbouring runs of equal formatting merged.
std::vector<docx::DocxTextRun> runs_from_inline(const std::vector<InlineContent>& content);
std::vector<docx::DocxTextRun> merged_runs_from_inline(const std::vector<InlineContent>& content);
// The merged runs packed: what a paragraph of very many inline items holds.
docx::DocxPackedRuns packed_runs_from_inline(const std::vector<InlineContent>& content);
// The same from runs a reader packed, taken over.
docx::DocxPackedRuns packed_runs_from_packed(PackedInline&& packed);

} // namespace office_kiln
