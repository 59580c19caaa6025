// Tables as GFM pipe tables: one line per row, cells between "|", a separator line of "---"
// cells under the header rows; and the pass over a finished page that keeps the pipe tables and
// escapes a "|" that starts any other line, so that no paragraph reads as a table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "structure/extracted_table.hpp"

namespace pdf_kiln::pipeline::converters {

// Where the text written for one cell lies in the table's Markdown.
struct CellRange {
    size_t offset = 0;
    size_t length = 0;
};

// The table's Markdown, each line ending with a line feed; empty for a table without rows. With
// `cells`, where each cell's text was written is stored there too, row after row.
std::string render_markdown_table(const structure::ExtractedTable& table, bool bold_blank_spans,
                                  std::vector<CellRange>* cells = nullptr);

// A GFM separator row: "|", one or more cells of "-" and ":", "|".
bool is_table_separator_row(std::string_view line);

// The text with every line that starts with "|" outside a pipe table escaped to "\|".
std::string escape_stray_table_pipes(std::string_view text);

} // namespace pdf_kiln::pipeline::converters
