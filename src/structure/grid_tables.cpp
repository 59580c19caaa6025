/*
 * Turns a grid of row and column bands with span indices into a table of text cells, and judges
 * whether a grid looks like one table. Assembly runs in a fixed order: merges are settled first,
 * from the caller's span table or from the reach of the text, covered cells holding spans are then
 * assigned to uncovered ones, the texts are joined, and only after that are spans, ids and boxes
 * copied in. Both builders share these steps, and one takes a verdict between text and copies. The
 * regularity test stands apart and reads just which cells are filled.
 */
#include "structure/grid_tables.hpp"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "structure/cell_text.hpp"

namespace pdf_kiln::structure {

namespace {

using extractors::TextSpan;
using Cells = std::vector<std::vector<std::vector<size_t>>>;

constexpr uint16_t kBoldWeight = 600;
constexpr float kBoldFirstRow = 0.5f; // more of the first row's spans than this are bold
constexpr float kBoldBody = 0.3f;     // and fewer of the others than this
constexpr float kLargerHeader = 1.5f; // or the first row's mean size is this much larger
constexpr size_t kMaxMaskColumns = 128;

// Merges from the text: a cell whose text runs past the centres of empty cells to its right
// spans them, and one whose text reaches below the centres of empty rows beneath spans those.
SpanTable merges_from_text(const CellGrid& grid, std::span<const TextSpan> spans) {
    // The column pass has to finish before the row pass, which skips cells a colspan has covered.
    // Both passes stop at the first filled neighbour, so cells covered here are empty ones; text
    // to absorb turns up only with a caller's span table.
    const size_t rows = grid.cells.size(), cols = grid.columns.size();
    SpanTable m(rows, std::vector<CellSpan>(cols));
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c) {
            const auto& cell = grid.cells[r][c];
            if (cell.empty()) continue;
            float right = -std::numeric_limits<float>::infinity();
            for (const size_t i : cell) right = std::max(right, spans[i].x + spans[i].width);
            if (!(right > -std::numeric_limits<float>::infinity())) continue;
            size_t k = 0;
            // With a right edge of 250 and empty neighbours centred at 180, 240 and 300, k stops
            // at 2 and the colspan is 3.
            while (c + k + 1 < cols && grid.cells[r][c + k + 1].empty() &&
                   right > grid.columns[c + k + 1].centre)
                ++k;
            if (k == 0) continue;
            m[r][c].colspan = int32_t(k + 1);
            for (size_t j = 1; j <= k; ++j) m[r][c + j].covered = true;
        }
    for (size_t c = 0; c < cols; ++c)
        for (size_t r = 0; r < rows; ++r) {
            const auto& cell = grid.cells[r][c];
            if (cell.empty() || m[r][c].covered) continue;
            // The lowest of the spans' upper edges, as y grows up the page. With upper edges at
            // 700 and 660 and empty rows beneath centred at 680 and 650, 680 lies above 660 and
            // 650 does not, so the rowspan is 2.
            float top = std::numeric_limits<float>::infinity();
            for (const size_t i : cell) top = std::min(top, spans[i].y + spans[i].height);
            if (!(top < std::numeric_limits<float>::infinity())) continue;
            size_t k = 0;
            while (r + k + 1 < rows && grid.cells[r + k + 1][c].empty() &&
                   grid.rows[r + k + 1].centre > top)
                ++k;
            if (k == 0) continue;
            m[r][c].rowspan = int32_t(k + 1);
            for (size_t j = 1; j <= k; ++j) m[r + j][c].covered = true;
        }
    return m;
}

// Weighs the first row's spans against those of the rows below, counting spans and not cells. Bold
// share is tried first, then mean font size; without spans on both sides there is nothing to
// compare and the answer is no.
bool first_row_is_header(const CellGrid& grid, std::span<const TextSpan> spans) {
    if (grid.cells.size() < 2) return false;
    size_t first = 0, first_bold = 0, other = 0, other_bold = 0;
    double first_size = 0, other_size = 0;
    for (size_t r = 0; r < grid.cells.size(); ++r)
        for (const auto& cell : grid.cells[r])
            for (const size_t i : cell) {
                const bool bold = spans[i].font_weight >= kBoldWeight;
                if (r == 0) {
                    ++first;
                    first_bold += bold;
                    first_size += spans[i].font_size;
                } else {
                    ++other;
                    other_bold += bold;
                    other_size += spans[i].font_size;
                }
            }
    if (first == 0 || other == 0) return false;
    // Three bold spans of four against one of ten give 0.75 and 0.1, a header. Failing that, a
    // mean size of 12 over 10 passes, since 12 exceeds 11.5.
    const float fb = float(first_bold) / float(first), ob = float(other_bold) / float(other);
    if (fb > kBoldFirstRow && ob < kBoldBody) return true;
    return first_size / double(first) > other_size / double(other) + kLargerHeader;
}

std::optional<TableRect> union_box(std::optional<TableRect> box, const TextSpan& s) {
    if (!box) return TableRect{s.x, s.y, s.width, s.height};
    const float x0 = std::min(box->x, s.x), y0 = std::min(box->y, s.y);
    const float x1 = std::max(box->x + box->width, s.x + s.width);
    const float y1 = std::max(box->y + box->height, s.y + s.height);
    return TableRect{x0, y0, x1 - x0, y1 - y0};
}

// For every covered cell, the uncovered cell whose merge takes it in: the first uncovered cell
// (row by row) whose span reaches over it, else the nearest uncovered cell to its left in the
// row, else above it in the column. Nothing only for a grid whose first cell is covered.
std::vector<std::vector<std::optional<std::pair<size_t, size_t>>>>
covering_cells(const SpanTable& m, size_t rows, size_t cols) {
    std::vector<std::vector<std::optional<std::pair<size_t, size_t>>>> owner(
        rows, std::vector<std::optional<std::pair<size_t, size_t>>>(cols));
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c) {
            if (m[r][c].covered) continue;
            // A caller's spans may be zero, negative or reach past the grid. They are raised to 1
            // before the unsigned conversion, which would make a negative huge, then cut at the
            // edge: rowspan 5 in row 2 of 4 ends at 4.
            const size_t r1 = std::min(rows, r + size_t(std::max(m[r][c].rowspan, 1)));
            const size_t c1 = std::min(cols, c + size_t(std::max(m[r][c].colspan, 1)));
            for (size_t i = r; i < r1; ++i)
                for (size_t j = c; j < c1; ++j)
                    if (m[i][j].covered && !owner[i][j]) owner[i][j] = std::pair{r, c};
        }
    // Handles covered cells that no span reaches, as when a caller marks one without a matching
    // colspan or rowspan. Covered cell (1, 2) tries (1, 1), then (1, 0), and only then (0, 2).
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c) {
            if (!m[r][c].covered || owner[r][c]) continue;
            for (size_t j = c; j-- > 0 && !owner[r][c];)
                if (!m[r][j].covered) owner[r][c] = std::pair{r, j};
            for (size_t i = r; i-- > 0 && !owner[r][c];)
                if (!m[i][c].covered) owner[r][c] = std::pair{i, c};
        }
    return owner;
}

void add_spans(TableCell& cell, std::span<const size_t> indices, std::span<const TextSpan> spans) {
    for (const size_t i : indices) {
        const TextSpan& s = spans[i];
        cell.spans.push_back(s);
        if (s.mcid) cell.mcids.push_back(*s.mcid);
        cell.bbox = union_box(cell.bbox, s);
    }
}

// How the cells of a grid make up its table: the merges, and for every uncovered cell the
// covered cells holding spans whose contents it takes in, row by row.
struct GridMerges {
    SpanTable m;
    std::vector<std::vector<std::vector<std::pair<size_t, size_t>>>> absorbed;
};

// Settles the merges once, so that table_text and add_table_spans agree on them. A supplied table
// replaces the text rule altogether and must have an entry for every row and column of the grid,
// because it is read by index.
GridMerges grid_merges(const CellGrid& grid, std::span<const TextSpan> spans,
                       const std::optional<SpanTable>& merges) {
    const size_t rows = grid.cells.size(), cols = grid.columns.size();
    GridMerges g{merges ? *merges : merges_from_text(grid, spans), {}};
    const SpanTable& m = g.m;
    const auto owner = covering_cells(m, rows, cols);
    g.absorbed.assign(rows, std::vector<std::vector<std::pair<size_t, size_t>>>(cols));
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c)
            if (m[r][c].covered && !grid.cells[r][c].empty() && owner[r][c])
                g.absorbed[owner[r][c]->first][owner[r][c]->second].push_back({r, c});
    return g;
}

// The table's rows and cells with their texts and merges: all the text filters read.
ExtractedTable table_text(const CellGrid& grid, std::span<const TextSpan> spans,
                          const GridMerges& g) {
    const size_t rows = grid.cells.size(), cols = grid.columns.size();
    const SpanTable& m = g.m;
    const bool header = first_row_is_header(grid, spans);
    ExtractedTable table;
    table.column_count = cols;
    table.has_header = header;
    for (size_t r = 0; r < rows; ++r) {
        // A row whose cells are all covered still gets an entry, with no cells in it, so table
        // rows keep the grid's row numbers, which add_table_spans relies on.
        TableRow& row = table.rows.emplace_back();
        row.is_header = header && r == 0;
        for (size_t c = 0; c < cols; ++c) {
            if (m[r][c].covered) continue;
            TableCell& cell = row.cells.emplace_back();
            cell.text = cell_text_from_spans(grid.cells[r][c], spans);
            for (const auto& [i, j] : g.absorbed[r][c]) {
                const std::string more = cell_text_from_spans(grid.cells[i][j], spans);
                if (!more.empty()) {
                    if (!cell.text.empty()) cell.text += '\n';
                    cell.text += more;
                }
            }
            cell.colspan =
                uint32_t(std::min<size_t>(size_t(std::max(m[r][c].colspan, 1)), cols - c));
            cell.rowspan =
                uint32_t(std::min<size_t>(size_t(std::max(m[r][c].rowspan, 1)), rows - r));
            cell.is_header = row.is_header;
        }
    }
    return table;
}

// The copies of the spans each cell holds, with their ids and boxes, and the table's box.
void add_table_spans(ExtractedTable& table, const CellGrid& grid, std::span<const TextSpan> spans,
                     const GridMerges& g) {
    for (size_t r = 0; r < grid.cells.size(); ++r) {
        // Position among the row's uncovered cells, the only ones table_text created. Both loops
        // must skip the same cells, or spans would land in a cell with another's text.
        size_t k = 0;
        for (size_t c = 0; c < grid.columns.size(); ++c) {
            if (g.m[r][c].covered) continue;
            TableCell& cell = table.rows[r].cells[k++];
            add_spans(cell, grid.cells[r][c], spans);
            for (const auto& [i, j] : g.absorbed[r][c]) add_spans(cell, grid.cells[i][j], spans);
        }
    }
    for (const auto& row : grid.cells)
        for (const auto& cell : row)
            for (const size_t i : cell) table.bbox = union_box(table.bbox, spans[i]);
}

} // namespace

ExtractedTable build_table_from_grid(const CellGrid& grid, std::span<const TextSpan> spans,
                                     const std::optional<SpanTable>& merges) {
    const GridMerges g = grid_merges(grid, spans, merges);
    ExtractedTable table = table_text(grid, spans, g);
    add_table_spans(table, grid, spans, g);
    return table;
}

std::optional<ExtractedTable> build_table_from_grid_if(const CellGrid& grid,
                                                       std::span<const TextSpan> spans,
                                                       bool (*accept)(const ExtractedTable&),
                                                       bool with_spans) {
    const GridMerges g = grid_merges(grid, spans, std::nullopt);
    ExtractedTable table = table_text(grid, spans, g);
    if (!accept(table)) return std::nullopt;
    if (with_spans) add_table_spans(table, grid, spans, g);
    return table;
}

bool is_regular_grid(const CellGrid& grid, size_t min_cells, float min_row_consistency) {
    const auto& rows = grid.cells;
    if (rows.empty()) return false;
    std::vector<size_t> filled(rows.size());
    size_t total = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const size_t n = std::min(grid.columns.size(), rows[r].size());
        for (size_t c = 0; c < n; ++c) filled[r] += !rows[r][c].empty();
        total += filled[r];
    }
    if (total < min_cells) return false;

    std::unordered_map<size_t, size_t> frequency;
    for (const size_t f : filled) ++frequency[f];
    // On a tie the later row wins: counts of 3, 3, 2, 2 end with modal 2 over 2 rows, a
    // consistency of 0.5. Walking the rows and not the map keeps the result independent of hash
    // order.
    size_t modal = filled[0], modal_rows = frequency[filled[0]];
    for (size_t r = 1; r < rows.size(); ++r)
        if (const size_t f = frequency[filled[r]]; f >= modal_rows) {
            modal = filled[r];
            modal_rows = f;
        }
    if (modal == 0) return false;
    if (min_row_consistency > float(modal_rows) / float(rows.size())) return false;

    const size_t cols = grid.columns.size();
    // A split needs two groups of at least two columns, hence four columns, and rows with a single
    // filled cell link no columns together. A grid wider than the masks is accepted without the
    // side-by-side test.
    if (cols < 4 || cols > kMaxMaskColumns || modal <= 1) return true;

    // Two tables side by side: rows of the modal count that fill disjoint groups of columns.
    using Mask = std::bitset<kMaxMaskColumns>;
    std::vector<Mask> masks;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (filled[r] != modal) continue;
        Mask m;
        const size_t n = std::min(cols, rows[r].size());
        for (size_t c = 0; c < n; ++c)
            if (!rows[r][c].empty()) m.set(c);
        masks.push_back(m);
    }
    if (masks.size() <= 3) return true;
    // Rows a group needs to count as a table: a fifth rounded up, but at least two. 4 masks give
    // 2, 12 give 3.
    const size_t threshold = std::max<size_t>(2, size_t(std::ceil(0.2 * double(masks.size()))));

    // Gathers for a column those filled together with it in some row. Columns joined through a
    // chain of such rows form one group, so a single row filling columns 1 and 2 joins {0, 1} with
    // {2, 3}.
    std::vector<Mask> links(kMaxMaskColumns);
    Mask present;
    for (const Mask& m : masks) {
        present |= m;
        for (size_t c = 0; c < kMaxMaskColumns; ++c)
            if (m.test(c)) links[c] |= m;
    }
    Mask visited;
    size_t strong = 0;
    for (size_t start = 0; start < kMaxMaskColumns; ++start) {
        if (!present.test(start) || visited.test(start)) continue;
        Mask group, frontier;
        frontier.set(start);
        while (frontier.any()) {
            size_t c = 0;
            while (!frontier.test(c)) ++c;
            frontier.reset(c);
            if (group.test(c)) continue;
            group.set(c);
            frontier |= links[c] & ~group;
        }
        visited |= group;
        if (group.count() < 2) continue;
        // The columns of one row lie in one group, so a row supports just that group. Six rows on
        // columns 0 and 1 and four on 2 and 3 give a threshold of 2; both groups reach it and the
        // grid is refused.
        const size_t support = size_t(std::count_if(
            masks.begin(), masks.end(), [&](const Mask& m) { return (m & group).any(); }));
        if (support >= threshold && ++strong == 2) return false;
    }
    return true;
}

} // namespace pdf_kiln::structure
