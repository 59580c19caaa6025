// The record of a table found on a page, by the structure tree or by spatial detection: rows of
// cells with their text, column spans, marked-content ids and boxes (page space, y up).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pdf_kiln::structure {

struct TableRect {
    float x = 0;
    float y = 0; // lower edge
    float width = 0;
    float height = 0;
};

struct TableCell {
    std::string text;
    uint32_t colspan = 1;        // columns the cell covers
    std::vector<uint32_t> mcids; // marked content of the cell; empty for a geometric table
    std::optional<TableRect> bbox;
};

struct TableRow {
    std::vector<TableCell> cells; // left to right
};

struct ExtractedTable {
    std::vector<TableRow> rows; // top to bottom
    uint32_t column_count = 0;
    std::optional<TableRect> bbox;
};

} // namespace pdf_kiln::structure
