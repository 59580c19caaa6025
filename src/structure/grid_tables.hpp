// The grid both the text-alignment and the region detectors end in: column and row bands, the
// span indices of every cell, and which cells merge; its assembly into a table and the test
// that it looks like one table at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln::structure {

// A column or row of a grid. Bands from rules carry their boundaries in `start`/`end` (a row's
// lower and upper y) and no members; bands from text carry their producer's members and extent.
struct GridBand {
    std::vector<size_t> members;
    float centre = 0;
    float start = 0;
    float end = 0;

    bool operator==(const GridBand&) const = default;
};

struct CellGrid {
    std::vector<GridBand> columns; // left to right
    std::vector<GridBand> rows;    // top of the page first
    // Per row, one list of span indices per column; an empty list is an empty cell.
    std::vector<std::vector<std::vector<size_t>>> cells;

    bool operator==(const CellGrid&) const = default;
};

// The merge state of one grid cell.
struct CellSpan {
    int32_t colspan = 1;
    int32_t rowspan = 1;
    bool covered = false; // under another cell's span: no table cell of its own

    bool operator==(const CellSpan&) const = default;
};

using SpanTable = std::vector<std::vector<CellSpan>>;

// The table of a grid. Without a span table, merges come from how far a cell's text reaches
// into empty neighbours. The text of spans in covered cells goes to the cell that covers them,
// after its own text on a new line, so a merge never loses text.
ExtractedTable build_table_from_grid(const CellGrid& grid,
                                     std::span<const extractors::TextSpan> spans,
                                     const std::optional<SpanTable>& merges = std::nullopt);

// The table build_table_from_grid gives (merges from the text), when `accept` takes it on its
// rows, cell texts, merges and header marks alone; those are settled before the cells take
// copies of their spans, so a rejected table never copies any. Without `with_spans` an accepted
// table is left without its spans and boxes, for a caller that needs only the verdict.
std::optional<ExtractedTable> build_table_from_grid_if(const CellGrid& grid,
                                                       std::span<const extractors::TextSpan> spans,
                                                       bool (*accept)(const ExtractedTable&),
                                                       bool with_spans = true);

// Whether the grid fills most rows with the same number of cells and is not two tables side by
// side.
bool is_regular_grid(const CellGrid& grid, size_t min_cells, float min_row_consistency);

} // namespace pdf_kiln::structure
