// The record of a table found on a page, by the structure tree or by spatial detection: rows of
// cells with their text, the spans they were built from, spans over columns and rows, header
// marks, marked-content ids and boxes (page space, y up); and the settings every spatial
// detector reads. Plain values: a table owns its rows, a row its cells, a cell its text and span
// copies, so copying a table copies everything.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::structure {

struct TableRect {
    float x = 0;
    float y = 0; // lower edge
    float width = 0;
    float height = 0;

    bool operator==(const TableRect&) const = default;
};

struct TableCell {
    // Trimmed for structure-tree cells, as assembled by the grid builders otherwise; the
    // authority for output (`spans` may be empty).
    std::string text;
    std::vector<extractors::TextSpan> spans; // the cell's spans in text order, for styling
    std::vector<uint32_t> mcids;             // marked content of the cell, in reading order
    std::optional<TableRect> bbox;           // absent for structure-tree cells
    uint32_t colspan = 1;                    // columns the cell covers
    uint32_t rowspan = 1;                    // rows the cell covers
    bool is_header = false;                  // a TH cell, or marked so by the producer

    bool operator==(const TableCell&) const = default;
};

struct TableRow {
    std::vector<TableCell> cells; // left to right; not necessarily `column_count` of them
    bool is_header = false;

    bool operator==(const TableRow&) const = default;
};

struct ExtractedTable {
    std::vector<TableRow> rows; // top to bottom
    // Structure-tree tables: the cell count of the first row that has cells (0 when none has);
    // detected tables: the number of grid columns.
    size_t column_count = 0;
    std::optional<TableRect> bbox;
    bool has_header = false; // a THead in the structure tree, or a header found by a detector

    bool operator==(const ExtractedTable&) const = default;
};

// Where each cell of a row sits in the table's grid. A cell that spans several rows covers
// positions of the rows below it, which hold no cell of their own; the cells of those rows
// begin after the positions covered from above, so that no value moves under another column.
struct RowLayout {
    std::vector<size_t> starts; // the grid column of each cell, in cell order
    size_t width = 0;           // positions up to the last one the row's cells or covers reach
};

inline std::vector<RowLayout> table_row_layouts(const ExtractedTable& table) {
    // Coverage is tracked no further than the grid can reasonably reach; a span beyond that
    // is counted but covers nothing below.
    const size_t limit = std::max<size_t>(table.column_count, 1024);
    std::vector<RowLayout> out;
    out.reserve(table.rows.size());
    std::vector<uint32_t> pending; // per column: rows below still covered from above
    std::vector<uint32_t> added;
    for (const TableRow& row : table.rows) {
        RowLayout& layout = out.emplace_back();
        layout.starts.reserve(row.cells.size());
        added.assign(pending.size(), 0);
        size_t col = 0;
        for (const TableCell& cell : row.cells) {
            while (col < pending.size() && pending[col] > 0) ++col;
            layout.starts.push_back(col);
            const size_t span = std::max<uint32_t>(cell.colspan, 1);
            if (cell.rowspan > 1 && col < limit) {
                const size_t end = std::min(limit, col > limit - span ? limit : col + span);
                if (pending.size() < end) {
                    pending.resize(end, 0);
                    added.resize(end, 0);
                }
                for (size_t k = col; k < end; ++k) added[k] = cell.rowspan - 1;
            }
            col = col > SIZE_MAX - span ? SIZE_MAX : col + span;
        }
        layout.width = col;
        for (size_t k = pending.size(); k > col; --k)
            if (pending[k - 1] > 0) {
                layout.width = k;
                break;
            }
        for (size_t k = 0; k < pending.size(); ++k) {
            if (pending[k] > 0) --pending[k];
            pending[k] = std::max(pending[k], added[k]);
        }
    }
    return out;
}

// The settings of spatial table detection. Tolerances are strict: positions closer than the
// tolerance join.
struct TableDetectionConfig {
    size_t min_cells = 4;                // fewest filled cells a table needs
    size_t min_columns = 2;              // the text-only path treats values below 2 as 2
    size_t max_columns = 15;             // most columns a table may have
    float column_tolerance = 15.0f;      // x distance within which positions join one column
    float row_tolerance = 2.8f;          // y distance within which line centres join one line
    float min_row_consistency = 0.3f;    // least share of rows with the most common filled count
    float column_merge_distance = 25.0f; // column clusters closer than this merge
    float region_gap = 20.0f;            // the gap that splits a grid region into bands
    // Three states each; a test for true fails while unset.
    std::optional<bool> prefer_text;
    std::optional<bool> allow_text;
    bool enabled = true;        // false: every detector finds nothing
    bool text_fallback = false; // always the caller's flag, whoever built the record

    bool operator==(const TableDetectionConfig&) const = default;
};

// The looser settings of the text-only fallback: wider tables, tighter column alignment, more
// eager column merging, and the fallback itself allowed.
inline TableDetectionConfig relaxed_for_text_fallback(TableDetectionConfig config) {
    config.max_columns = std::max<size_t>(config.max_columns, 25);
    config.column_tolerance = std::min(config.column_tolerance, 10.0f);
    config.column_merge_distance = std::max(config.column_merge_distance, 30.0f);
    config.text_fallback = true;
    return config;
}

} // namespace pdf_kiln::structure
