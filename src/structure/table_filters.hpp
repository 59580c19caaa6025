// Tests that tell a detected table from text that merely lines up: bulleted lists, running
// sentences, lists of single words, long runs of CJK text and grids that are mostly empty; and
// the clean-up of text columns that reach too few rows.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"
#include "structure/grid_tables.hpp"

namespace pdf_kiln::structure {

// True to keep a spatial candidate: it has rows and columns, is not mostly empty, and is not a
// two-column glossary with an entry missing its term.
bool is_plausible_table(const ExtractedTable& table);
// True to reject a table of more than four columns made mostly of single words.
bool is_word_grid(const ExtractedTable& table);
// True when a cell starts with a bullet or is a lone "*".
bool has_bullet_cells(std::span<const TableRow> rows);
// True when a cell holds more than eleven CJK characters in a row (blanks do not interrupt).
bool has_long_cjk_run(std::span<const TableRow> rows);
// True when a row's joined text ends a sentence and starts the next one.
bool has_sentence_break(std::span<const TableRow> rows);

// The columns whose spans reach at least 60% of the rows (two at least), when more than one
// does; otherwise the columns unchanged.
std::vector<GridBand> refine_columns_by_rows(const std::vector<GridBand>& columns,
                                             std::span<const GridBand> rows,
                                             std::span<const extractors::TextSpan> spans);

} // namespace pdf_kiln::structure
