// Tables (w:tbl): grid, rows, cells with their blocks, and the few table, row and cell
// properties the model keeps. Tables nest through their cells.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "docx/model.hpp"
#include "docx/reading.hpp"

namespace office_kiln::docx {

// How deep tables may nest inside table cells. Parsing a nested table recurses, so the bound
// keeps a hostile document from exhausting the stack of whichever thread reads it; real
// documents stay far below it.
inline constexpr size_t kMaxTableNesting = 64;

// Called just after the start tag of w:tbl; reads through its end tag. `depth` is the nesting
// level of this table: 1 for a table of a body, header or footer.
DocxResult<DocxTable> parse_table(Reader& reader, size_t depth = 1);
// Called just after the start tag of w:tblGrid.
DocxResult<std::vector<int32_t>> parse_table_grid(Reader& reader);
// Called just after the start tag of w:tblPr (a table's or a table style's); reads through
// its end tag.
DocxResult<DocxTableProperties> parse_table_properties(Reader& reader);
// Called just after the start tag of w:tcPr (a cell's or a table style's); reads through its
// end tag.
DocxResult<DocxTableCellProperties> parse_cell_properties(Reader& reader);
// The w:w and w:type of a w:tblW or w:tcW; nothing without w:w.
DocxResult<std::optional<DocxTableWidth>> parse_table_width(const StartTag& tag);

} // namespace office_kiln::docx
