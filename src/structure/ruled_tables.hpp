// Tables drawn with rules: the cells the rules enclose, cells grouped into one grid per table,
// spans placed into the grid's positions, rows cleaned and cut into runs, and finally stacked
// tables joined and tables cut at full-width separator rules.
#pragma once

#include <span>
#include <vector>

#include "extractors/paths.hpp"
#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"
#include "structure/ruling_lines.hpp"

namespace pdf_kiln::structure {

// One candidate table: its cells and the column and row boundaries they define. Rows are
// numbered from the lowest y upwards; each bounds list holds at least two values.
struct RuledGrid {
    std::vector<CellBox> cells;
    std::vector<float> col_bounds;
    std::vector<float> row_bounds;
    size_t column_count = 0;

    bool operator==(const RuledGrid&) const = default;
};

// The whole ruled-table detector of a page.
std::vector<ExtractedTable> detect_hybrid_tables(std::span<const extractors::TextSpan> spans,
                                                 std::span<const extractors::VectorPath> paths,
                                                 const TableDetectionConfig& config);
// The same over `grids`, the page's ruled_grids(paths, config) worked out already.
std::vector<ExtractedTable> detect_hybrid_tables(std::span<const extractors::TextSpan> spans,
                                                 std::span<const extractors::VectorPath> paths,
                                                 std::span<const RuledGrid> grids,
                                                 const TableDetectionConfig& config);

// The grids the page's rules draw, cells grouped and column counts within the configured
// limits; the ruled-table detector finds tables only in these.
std::vector<RuledGrid> ruled_grids(std::span<const extractors::VectorPath> paths,
                                   const TableDetectionConfig& config);

// The cells the rules enclose, bottom row first, left to right; rules already cleaned.
std::vector<CellBox> find_ruled_cells(std::span<const RulingLine> horizontal,
                                      std::span<const RulingLine> vertical);

// Cells joined by full shared edges, one grid per group, in the order of each group's first
// cell; groups with a column count outside the configured limits are dropped.
std::vector<RuledGrid> group_ruled_cells(std::span<const CellBox> cells,
                                         const TableDetectionConfig& config);

// The grid's rows, top first, each with one cell per column; a ruled row holding several lines
// of text becomes one row per line.
std::vector<TableRow> fill_ruled_grid(const RuledGrid& grid,
                                      std::span<const extractors::TextSpan> spans,
                                      const TableDetectionConfig& config);

// Drops digit-only rows, numbered prefixes and rule-only texts, then cuts the rows at empty
// rows into tables of at least `min_cells` filled cells.
std::vector<ExtractedTable> clean_table_rows(std::vector<TableRow> rows, size_t column_count,
                                             const TableDetectionConfig& config);

// Joins each table to the one below it when they lie within 20 pt and their column counts
// differ by at most 2; the lowest table comes first.
std::vector<ExtractedTable> merge_adjacent_tables(std::vector<ExtractedTable> tables);

// Cuts tables at horizontal rules that run across most of their width inside them without being
// crossed by the table's column rules.
std::vector<ExtractedTable> split_at_separator_rules(std::vector<ExtractedTable> tables,
                                                     std::span<const extractors::VectorPath> paths,
                                                     const TableDetectionConfig& config);

} // namespace pdf_kiln::structure
