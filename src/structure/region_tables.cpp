// The tables of one grid region: boundaries read off its rules, a row of column titles above the
// top rule, spans placed into cells, runs of non-empty rows, and for each run the merges the
// missing rules imply and the header rows wide rules close.
#include <algorithm>
#include <cmath>
#include <set>

#include "structure/grid_regions.hpp"
#include "structure/grid_tables.hpp"
#include "structure/ruling_lines.hpp"

namespace pdf_kiln::structure {

namespace {

using extractors::TextSpan;
using extractors::VectorPath;

constexpr float kThin = 2.0f;         // thinner than this: a rule
// Applies only when region_rules gathers boundaries. The merge passes skip this length test, so a
// shorter rule can still stop a merge without adding a row or column of its own.
constexpr float kLong = 5.0f;         // longer than this: a rule that bounds cells
constexpr float kTitleReach = 1.5f;   // column titles within this many row heights above
constexpr float kTitleSpread = 0.5f;  // titles spread over at least this share of the width
constexpr float kTitleMargin = 1.0f;  // the added row ends this far above the titles
constexpr float kNarrowColumn = 2.0f; // an empty column narrower than this is dropped
// Slack is needed because a boundary is the mean of a cluster, so a rule that helped to form it
// may sit slightly off it.
constexpr float kRuleSnap = 2.0f;     // a rule this close to a boundary lies on it
constexpr float kOverflow = 2.0f;     // text wider than its columns by more crosses a rule
constexpr float kWideRule = 0.8f;     // header rules run over this share of the region
constexpr size_t kMaxHeaderRows = 3;

// build_table_in_region turns negative extents round before use, so x and y are the lower-left
// corner and the sizes are not negative.
struct Rect {
    float x, y, width, height;
};

// A stretch of consecutive non-empty rows, top first, with the columns it kept. Its cells hold
// indices into the page's spans, so the same span list must be passed along with it.
struct Run {
    CellGrid grid;
    bool at_top = false; // begins at the grid's first row
};

float centre_x(const TextSpan& s) {
    return s.x + s.width * 0.5f;
}
float centre_y(const TextSpan& s) {
    return s.y + s.height * 0.5f;
}

// Looks at rows r0 up to but not including r1. The result is ascending, which the caller relies on
// for its first and last entries and for a binary search.
std::vector<size_t> non_empty_columns(const std::vector<std::vector<std::vector<size_t>>>& cells,
                                      size_t r0, size_t r1, size_t cols) {
    std::vector<size_t> out;
    for (size_t c = 0; c < cols; ++c)
        for (size_t r = r0; r < r1; ++r)
            if (!cells[r][c].empty()) {
                out.push_back(c);
                break;
            }
    return out;
}

// Columns: a vertical rule at the left edge of column k crossing row r ends a cell's reach,
// unless its text is wider than the columns so far and runs through the rule.
void column_pass(const CellGrid& g, std::span<const TextSpan> spans,
                 std::span<const VectorPath> paths, const GridRegion& region, bool skip_first,
                 SpanTable& m) {
    const size_t rows = g.rows.size(), cols = g.columns.size();
    // Whether a thin vertical rule lies on the left edge of column k and overlaps the height of
    // row r. Touching the row's edge is not enough, so a rule that ends at the row's top or bottom
    // does not split it.
    auto crosses = [&](size_t k, size_t r) {
        return std::any_of(region.paths.begin(), region.paths.end(), [&](size_t i) {
            const VectorPath& p = paths[i];
            return is_rule_shaped(p) && std::fabs(p.bbox.width) < kThin &&
                   std::fabs(p.bbox.x + p.bbox.width * 0.5f - g.columns[k].start) < kRuleSnap &&
                   p.bbox.y < g.rows[r].end && g.rows[r].start < p.bbox.y + p.bbox.height;
        });
    };
    // The added title row lies above the top rule, where column rules need not reach. Without the
    // skip, its titles could merge into one cell across the table.
    for (size_t r = skip_first ? 1 : 0; r < rows; ++r) {
        for (size_t c = 0; c < cols;) {
            size_t span = 1;
            if (!m[r][c].covered && c + 1 < cols) {
                float widest = 0;
                for (const size_t i : g.cells[r][c]) widest = std::max(widest, spans[i].width);
                float reach = g.columns[c].end - g.columns[c].start;
                // Starts from a merge up to the last column; only a rule that the text does not
                // overrun shortens it. A row with no inner vertical rules thus becomes a single
                // cell.
                span = cols - c;
                for (size_t k = c + 1; k < cols; ++k) {
                    // With columns 50 wide and text 80 wide, the first rule is passed over because
                    // 80 > 50 + 2. The reach then grows to 100, and a rule at the next boundary
                    // ends the cell with a colspan of 2.
                    if (crosses(k, r) && widest <= reach + kOverflow) {
                        span = k - c;
                        break;
                    }
                    reach += g.columns[k].end - g.columns[k].start;
                }
            }
            if (span > 1) {
                // Only the leftmost position carries the span. The others are marked covered, so
                // row_pass does not start cells of its own there.
                m[r][c].colspan = int32_t(span);
                for (size_t j = c + 1; j < c + span; ++j) m[r][j].covered = true;
            }
            // Jumps past the columns just merged, so a covered position is never taken as the
            // start of another cell.
            c += span;
        }
    }
}

// Rows: a horizontal rule at the top of row k over the cell's columns ends its reach.
void row_pass(const CellGrid& g, std::span<const VectorPath> paths, const GridRegion& region,
              SpanTable& m) {
    const size_t rows = g.rows.size(), cols = g.columns.size();
    for (size_t c = 0; c < cols; ++c) {
        for (size_t r = 0; r < rows;) {
            size_t span = 1;
            if (!m[r][c].covered && r + 1 < rows) {
                // The last column the cell takes up, as set by column_pass, which therefore has to
                // run first. The lower limit of 1 matters at column 0: a colspan of 0 would wrap
                // below zero and the minimum would then pick the last column.
                const size_t last =
                    std::min(cols - 1, c + size_t(std::max(m[r][c].colspan, 1)) - 1);
                // As with columns, the cell reaches to the last row of the run unless a rule stops
                // it sooner.
                span = rows - r;
                for (size_t k = r + 1; k < rows; ++k) {
                    const bool closed =
                        std::any_of(region.paths.begin(), region.paths.end(), [&](size_t i) {
                            const VectorPath& p = paths[i];
                            // Row bands run from their lower to their upper boundary, so the end
                            // of row k is its top edge. A rule that overlaps just part of a merged
                            // cell's width is enough to close it.
                            return is_rule_shaped(p) && std::fabs(p.bbox.height) < kThin &&
                                   std::fabs(p.bbox.y + p.bbox.height * 0.5f - g.rows[k].end) <
                                       kRuleSnap &&
                                   p.bbox.x < g.columns[last].end &&
                                   g.columns[c].start < p.bbox.x + p.bbox.width;
                        });
                    if (closed) {
                        span = k - r;
                        break;
                    }
                }
                if (span > 1) {
                    m[r][c].rowspan = int32_t(span);
                    // Covers the whole block below the cell across its merged width, so that later
                    // columns of this pass skip those positions.
                    for (size_t i = r + 1; i < r + span; ++i)
                        for (size_t j = c; j <= last; ++j) m[i][j].covered = true;
                }
            }
            r += span;
        }
    }
}

// Rows closed by a rule across most of the region count as header rows from the top; a first
// row holding a merged cell (a title over the columns) counts too.
void mark_header_rows(ExtractedTable& t, const CellGrid& g, std::span<const VectorPath> paths,
                      const GridRegion& region, const Rect& box, float row_tolerance) {
    // Rows of the table are matched to grid bands by index, so both must list the same rows in the
    // same order. Counting stops at the first row that is neither ruled below nor a title.
    const size_t n = std::min(kMaxHeaderRows, t.rows.size());
    size_t h = 0;
    for (; h < n; ++h) {
        // Looks for a wide rule on the bottom edge of row h. In a region 400 wide it has to be
        // longer than 320.
        const bool ruled = std::any_of(region.paths.begin(), region.paths.end(), [&](size_t i) {
            const VectorPath& p = paths[i];
            return is_rule_shaped(p) && std::fabs(p.bbox.height) < kThin &&
                   p.bbox.width > kWideRule * box.width &&
                   std::fabs(p.bbox.y + p.bbox.height * 0.5f - g.rows[h].start) < row_tolerance;
        });
        const bool title = h == 0 && std::any_of(t.rows[0].cells.begin(), t.rows[0].cells.end(),
                                                 [](const TableCell& c) { return c.colspan > 1; });
        if (!ruled && !title) break;
    }
    if (h == 0) return;
    t.has_header = true;
    for (size_t k = 0; k < h; ++k) {
        t.rows[k].is_header = true;
        for (TableCell& c : t.rows[k].cells) c.is_header = true;
    }
}

// Turns one run into a table, or nothing when the grid fails the regularity check. Columns are
// merged before rows because row_pass reads the colspans, and the header rows come last because
// they look at the finished cells.
std::optional<ExtractedTable> run_table(const Run& run, std::span<const TextSpan> spans,
                                        std::span<const VectorPath> paths, const GridRegion& region,
                                        const Rect& box, bool header_row,
                                        const TableDetectionConfig& config) {
    const CellGrid& g = run.grid;
    if (!is_regular_grid(g, config.min_cells, config.min_row_consistency)) return std::nullopt;
    SpanTable m(g.rows.size(), std::vector<CellSpan>(g.columns.size()));
    // Row 0 of the run is the title row only if one was added and the run starts at the top of the
    // grid; a later run has to have its first row merged like the rest.
    column_pass(g, spans, paths, region, header_row && run.at_top, m);
    row_pass(g, paths, region, m);
    ExtractedTable t = build_table_from_grid(g, spans, m);

    float lo = INFINITY, hi = -INFINITY;
    for (const GridBand& r : g.rows) {
        lo = std::min(lo, r.start);
        hi = std::max(hi, r.end);
    }
    float height = hi - lo, y = lo;
    if (height < 0) {
        y += height;
        height = -height;
    }
    // The height comes from the run's own rows, but x and width are those of the whole region,
    // even when outer columns were cut off. Tables from one region therefore share their left and
    // right edges.
    t.bbox = TableRect{box.x, y, box.width, height};
    mark_header_rows(t, g, paths, region, box, config.row_tolerance);
    return t;
}

} // namespace

// Collects the middle of each long thin rule, horizontal ones as row boundaries and vertical ones
// as column boundaries, and clusters them so that a line drawn in pieces counts once. Indices
// beyond the page's paths are skipped here too, since callers may pass a region that has not been
// filtered.
RegionRules region_rules(std::span<const VectorPath> paths, const GridRegion& region,
                         const TableDetectionConfig& config) {
    std::vector<float> hpos, vpos;
    for (const size_t i : region.paths) {
        if (i >= paths.size()) continue;
        const VectorPath& p = paths[i];
        if (!is_rule_shaped(p)) continue;
        if (std::fabs(p.bbox.height) < kThin && p.bbox.width > kLong)
            hpos.push_back(p.bbox.y + p.bbox.height * 0.5f);
        if (std::fabs(p.bbox.width) < kThin && std::fabs(p.bbox.height) > kLong)
            vpos.push_back(p.bbox.x + p.bbox.width * 0.5f);
    }
    RegionRules out;
    out.rows = cluster_positions(hpos, config.row_tolerance);
    out.columns = cluster_positions(vpos, config.column_tolerance);
    // Rows go from top to bottom, that is by falling y, and columns from left to right. Clustering
    // keeps the order of first appearance, so the sort has to follow it; cell placement and the
    // bands depend on this order.
    std::sort(out.rows.begin(), out.rows.end(), std::greater<>());
    std::sort(out.columns.begin(), out.columns.end());
    return out;
}

// Two boundaries enclose one band, so four column rules give three columns. This is tested before
// any lookup of the first or last boundary, which needs non-empty lists.
bool RegionRules::can_hold_table(const TableDetectionConfig& config) const {
    if (rows.size() < 2 || columns.size() < 2) return false;
    // A title row found above the top rule adds a row boundary, never a column one.
    const size_t cols = columns.size() - 1;
    return cols >= config.min_columns && cols <= config.max_columns;
}

std::vector<float> cluster_positions(std::span<const float> positions, float tolerance) {
    std::vector<float> centres;
    std::vector<size_t> counts;
    for (const float v : positions) {
        size_t k = 0;
        while (k < centres.size() && !(std::fabs(v - centres[k]) < tolerance)) ++k;
        if (k == centres.size()) {
            centres.push_back(v);
            counts.push_back(1);
            continue;
        }
        ++counts[k];
        centres[k] += (v - centres[k]) / float(counts[k]);
    }
    return centres;
}

std::vector<ExtractedTable> build_table_in_region(std::span<const TextSpan> spans,
                                                  std::span<const VectorPath> paths,
                                                  const GridRegion& given,
                                                  const TableDetectionConfig& config) {
    // Only members that name a path of the page take part.
    GridRegion region = given;
    // The merge passes and mark_header_rows index the paths without a bounds check, so this has to
    // come before them.
    std::erase_if(region.paths, [&](size_t i) { return i >= paths.size(); });
    RegionRules rules = region_rules(paths, region, config);
    if (!rules.can_hold_table(config)) return {};
    std::vector<float>& h = rules.rows;
    const std::vector<float>& v = rules.columns;

    Rect box{region.x, region.y, region.width, region.height};
    if (box.width < 0) {
        box.x += box.width;
        box.width = -box.width;
    }
    if (box.height < 0) {
        box.y += box.height;
        box.height = -box.height;
    }

    // A row of column titles just above the top rule belongs to the table.
    bool header_row = false;
    if (const float width = v.back() - v.front(); width > 0) {
        std::vector<float> heights;
        for (size_t i = 0; i + 1 < h.size(); ++i) heights.push_back(std::fabs(h[i] - h[i + 1]));
        std::sort(heights.begin(), heights.end());
        // The median row height, or the upper of the two middle values when their number is even.
        // Boundaries at 700, 680, 660 and 630 give heights 20, 20 and 30, so the median is 20 and
        // titles are sought with centres above 700 and up to 730.
        const float m = heights[heights.size() / 2];
        if (m > 0) {
            std::set<size_t> columns;
            float top = -INFINITY, min_cx = INFINITY, max_cx = -INFINITY, min_cy = INFINITY,
                  max_cy = -INFINITY;
            for (const TextSpan& s : spans) {
                const float cx = centre_x(s), cy = centre_y(s);
                if (!(h[0] < cy && cy <= h[0] + kTitleReach * m && v.front() <= cx &&
                      cx <= v.back()))
                    continue;
                // Collects the distinct columns the candidates fall into. A centre right on an
                // inner boundary counts for the column to its left.
                for (size_t c = 0; c + 1 < v.size(); ++c)
                    if (v[c] <= cx && cx <= v[c + 1]) {
                        columns.insert(c);
                        break;
                    }
                top = std::max(top, s.y + s.height);
                min_cx = std::min(min_cx, cx);
                max_cx = std::max(max_cx, cx);
                min_cy = std::min(min_cy, cy);
                max_cy = std::max(max_cy, cy);
            }
            // A single caption or a cluster of words at one side is not a title row: the texts
            // must fall into two columns or more, spread far enough across, and have centres no
            // more than one row height apart.
            if (columns.size() >= 2 && max_cx - min_cx >= kTitleSpread * width &&
                max_cy - min_cy <= m) {
                const float boundary = top + kTitleMargin;
                // The new boundary becomes the first, so the old top rule is now the top edge of
                // row 1. The box has to grow with it, or titles lying wholly above the region
                // would fail the overlap test below.
                h.insert(h.begin(), boundary);
                box.height = std::max(box.height, boundary - box.y);
                header_row = true;
            }
        }
    }

    // Counted after the title row may have been added; every index from here on refers to the
    // extended list of rows.
    const size_t cols = v.size() - 1, rows = h.size() - 1;

    std::vector<std::vector<std::vector<size_t>>> cells(rows,
                                                        std::vector<std::vector<size_t>>(cols));
    bool placed = false;
    for (size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& s = spans[i];
        if (!(box.x < s.x + s.width && s.x < box.x + box.width && box.y < s.y + s.height &&
              s.y < box.y + box.height))
            continue;
        const float cx = centre_x(s), cy = centre_y(s);
        // The centre decides the cell, so a span belongs to one cell at most. On a shared boundary
        // the first match wins, which is the upper row and the left column. A span whose centre
        // lies outside the outermost boundaries is left out, even if it overlaps the box.
        size_t r = 0, c = 0;
        while (r < rows && !(h[r] >= cy && cy >= h[r + 1])) ++r;
        while (c < cols && !(v[c] <= cx && cx <= v[c + 1])) ++c;
        if (r == rows || c == cols) continue;
        cells[r][c].push_back(i);
        placed = true;
    }
    if (!placed) return {};

    std::vector<GridBand> col_bands, row_bands;
    for (size_t c = 0; c < cols; ++c)
        col_bands.push_back({{}, (v[c] + v[c + 1]) * 0.5f, v[c], v[c + 1]});
    // The lower boundary is the band's start and the upper one its end, although rows are listed
    // top first. The merge passes and mark_header_rows rely on this.
    for (size_t r = 0; r < rows; ++r)
        row_bands.push_back({{}, (h[r] + h[r + 1]) * 0.5f, h[r + 1], h[r]});

    auto row_empty = [&](size_t r) {
        return std::all_of(cells[r].begin(), cells[r].end(),
                           [](const auto& c) { return c.empty(); });
    };
    std::vector<ExtractedTable> tables;
    // Empty rows separate tables: with text in rows 0 to 2 and 4 to 5, two runs are built, and
    // only the first is marked as starting at the top.
    for (size_t r = 0; r < rows;) {
        if (row_empty(r)) {
            ++r;
            continue;
        }
        size_t end = r;
        while (end < rows && !row_empty(end)) ++end;
        // Never empty, because row r holds at least one span; the first and last entries can be
        // read without a check.
        const std::vector<size_t> used = non_empty_columns(cells, r, end, cols);
        Run run;
        run.at_top = r == 0;
        run.grid.rows.assign(row_bands.begin() + std::ptrdiff_t(r),
                             row_bands.begin() + std::ptrdiff_t(end));
        std::vector<size_t> kept;
        // Empty columns outside the used range are cut off. Inside it an empty column stays, to
        // keep the cells aligned, unless it is as narrow as the gap between two strokes of a
        // double rule. A narrow column with text is kept.
        for (size_t c = used.front(); c <= used.back(); ++c) {
            const bool narrow = col_bands[c].end - col_bands[c].start < kNarrowColumn;
            if (narrow && !std::binary_search(used.begin(), used.end(), c)) continue;
            kept.push_back(c);
        }
        for (const size_t c : kept) run.grid.columns.push_back(col_bands[c]);
        for (size_t i = r; i < end; ++i) {
            auto& row = run.grid.cells.emplace_back();
            for (const size_t c : kept) row.push_back(cells[i][c]);
        }
        // A run that is rejected adds nothing, and the runs below it are still tried.
        if (auto t = run_table(run, spans, paths, region, box, header_row, config))
            tables.push_back(std::move(*t));
        r = end;
    }
    return tables;
}

} // namespace pdf_kiln::structure
