#include "structure/ruled_tables.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "structure/cell_text.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::structure {

namespace {

using extractors::TextSpan;
using extractors::VectorPath;

constexpr float kSnap = 3.0f;           // rule ends and crossings this close meet
constexpr float kStackedGap = 20.0f;    // tables this close vertically are one
constexpr size_t kColumnSlack = 2;      // column counts of joined tables may differ so much
constexpr float kSeparatorShare = 0.8f; // of the table's width a separator rule covers
constexpr float kSeparatorInset = 2.0f; // a separator lies this far inside the table's box
constexpr float kCrossingReach = 4.0f;  // a column rule crosses a separator by this much
constexpr float kSeparatorToRow = 5.0f; // a separator lies this close to a row edge

struct Point {
    float x;
    float y;
};

// ---- Ruled cells ---------------------------------------------------------------------------

// The first index whose value lies within kSnap of v, in a list sorted by less_nan_last and
// thinned by unique_sorted_coords; -1 when there is none.
ptrdiff_t snap_index(const std::vector<float>& sorted, float v) {
    const float low = v - kSnap;
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), low,
                                     [](float a, float b) { return less_nan_last(a, b); });
    if (it != sorted.end() && std::fabs(*it - v) <= kSnap) return it - sorted.begin();
    return -1;
}

// Rules that lie near one another's reach, when crossings are too few to name grid points.
std::vector<CellBox> band_fallback(std::span<const RulingLine> horizontal,
                                   std::span<const RulingLine> vertical) {
    float min_x = std::numeric_limits<float>::infinity();
    float max_x = -std::numeric_limits<float>::infinity();
    auto widen = [&](float v) {
        if (v != v) return;
        min_x = std::min(min_x, v);
        max_x = std::max(max_x, v);
    };
    for (const RulingLine& h : horizontal) {
        widen(h.start);
        widen(h.end);
    }
    for (const RulingLine& v : vertical) widen(v.coord);
    const float tol = std::max(max_x - min_x, 1.0f) * 0.5f;
    auto reaches = [tol](const RulingLine& h, const RulingLine& v) {
        return h.start - tol <= v.coord && v.coord <= h.end + tol;
    };
    std::vector<RulingLine> hs, vs;
    for (const RulingLine& h : horizontal)
        if (std::any_of(vertical.begin(), vertical.end(),
                        [&](const RulingLine& v) { return reaches(h, v); }))
            hs.push_back(h);
    for (const RulingLine& v : vertical)
        if (std::any_of(hs.begin(), hs.end(), [&](const RulingLine& h) { return reaches(h, v); }))
            vs.push_back(v);
    if (hs.size() < 2 || vs.size() < 2) return {};
    return grid_cells_from_lines(hs, vs);
}

// ---- Grouping ------------------------------------------------------------------------------

struct DisjointSets {
    std::vector<size_t> parent;
    explicit DisjointSets(size_t n) : parent(n) {
        for (size_t i = 0; i < n; ++i) parent[i] = i;
    }
    size_t find(size_t i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    }
    void unite(size_t i, size_t j) {
        const size_t ri = find(i), rj = find(j);
        if (ri != rj) parent[ri] = rj;
    }
};

bool near(float a, float b) {
    return std::fabs(a - b) <= kSnap;
}

bool side_by_side(const CellBox& i, const CellBox& j) {
    return (near(i.x1, j.x0) || near(i.x0, j.x1)) && near(i.y0, j.y0) && near(i.y1, j.y1);
}

bool stacked(const CellBox& i, const CellBox& j) {
    return (near(i.y1, j.y0) || near(i.y0, j.y1)) && near(i.x0, j.x0) && near(i.x1, j.x1);
}

// Buckets of kBucket points by a cell's lower-left corner, wider than the tolerance so that the
// corners within kSnap of a point lie in at most two buckets along each axis. Whether two cells
// share an edge does not depend on the order in which pairs are joined, so looking only at the
// cells whose corner lies next to an edge's far end finds the same groups as comparing every
// pair in a window, in time linear in the cells: a dense grid of hundreds of rows and columns
// stays cheap.
constexpr double kBucket = 4.0;

int32_t bucket(double v) {
    const double b = std::floor(v / kBucket);
    if (!(b > double(INT32_MIN))) return INT32_MIN;
    if (b > double(INT32_MAX)) return INT32_MAX;
    return int32_t(b);
}

// The cells sorted by the bucket of their lower-left corner, row of buckets first. Neighbouring
// cells sit next to each other in the list, so the searches of consecutive cells touch the same
// few cache lines; a hash of buckets would scatter them over the whole table.
class CornerIndex {
public:
    explicit CornerIndex(std::span<const CellBox> cells) {
        entries_.reserve(cells.size());
        for (size_t i = 0; i < cells.size(); ++i)
            entries_.push_back({key(bucket(cells[i].x0), bucket(cells[i].y0)), uint32_t(i)});
        std::sort(entries_.begin(), entries_.end());
    }

    // Calls fn with every cell whose corner lies in a bucket that a point within kSnap of
    // (x, y) can fall into (and perhaps a few more).
    template <class Fn> void visit_near(float x, float y, Fn&& fn) const {
        const double slack = double(kSnap) + 0.01;
        const int32_t x0 = bucket(double(x) - slack), x1 = bucket(double(x) + slack);
        const int32_t y0 = bucket(double(y) - slack), y1 = bucket(double(y) + slack);
        for (int64_t by = y0; by <= y1; ++by) {
            const uint64_t last = key(x1, int32_t(by));
            auto it =
                std::lower_bound(entries_.begin(), entries_.end(), Entry{key(x0, int32_t(by)), 0});
            for (; it != entries_.end() && it->first <= last; ++it) fn(size_t(it->second));
        }
    }

private:
    using Entry = std::pair<uint64_t, uint32_t>;

    // Row (y) in the high half, column (x) in the low half, both biased so that unsigned order
    // is the order of the signed buckets.
    static uint64_t key(int32_t x, int32_t y) {
        return (uint64_t(uint32_t(y) ^ 0x80000000u) << 32) | (uint32_t(x) ^ 0x80000000u);
    }

    std::vector<Entry> entries_;
};

// ---- Filling -------------------------------------------------------------------------------

void union_box(std::optional<TableRect>& acc, float x, float y, float w, float h) {
    if (!acc) {
        acc = TableRect{x, y, w, h};
        return;
    }
    const float x0 = std::min(acc->x, x), y0 = std::min(acc->y, y);
    const float x1 = std::max(acc->x + acc->width, x + w);
    const float y1 = std::max(acc->y + acc->height, y + h);
    *acc = TableRect{x0, y0, x1 - x0, y1 - y0};
}

void union_rect(std::optional<TableRect>& acc, const TableRect& r) {
    union_box(acc, r.x, r.y, r.width, r.height);
}

TableRect grid_rect(float a, float b, float c, float d) {
    // (a..b) along x, (c..d) along y; a reversed pair moves the origin to the other edge.
    return TableRect{std::min(a, b), std::min(c, d), std::fabs(b - a), std::fabs(d - c)};
}

void fill_cell_from(TableCell& cell, const std::vector<size_t>& members,
                    std::span<const TextSpan> spans) {
    cell.text = cell_text_from_spans(members, spans);
    cell.spans.clear();
    cell.mcids.clear();
    for (const size_t s : members) {
        if (s >= spans.size()) continue;
        cell.spans.push_back(spans[s]);
        if (spans[s].mcid) cell.mcids.push_back(*spans[s].mcid);
    }
}

float centre_y(const TextSpan& s) {
    return s.y + s.height * 0.5f;
}

int32_t milli_distance(float a, float b) {
    const float d = std::fabs(a - b) * 1000.0f;
    if (d != d) return 0;
    if (d >= float(INT32_MAX)) return INT32_MAX;
    return int32_t(d);
}

struct FilledRow {
    TableRow row;
    std::vector<std::vector<size_t>> members; // per cell
};

// The text lines of a row, top first: centres closer than the tolerance are one line.
std::vector<float> row_line_centres(const FilledRow& filled, std::span<const TextSpan> spans,
                                    float row_tolerance) {
    std::vector<float> ys;
    for (const auto& m : filled.members)
        for (const size_t s : m)
            if (s < spans.size()) ys.push_back(centre_y(spans[s]));
    std::stable_sort(ys.begin(), ys.end(), [](float a, float b) { return less_nan_last(a, b); });
    std::vector<float> lines;
    for (const float y : ys) {
        if (!lines.empty() && std::fabs(y - lines.back()) < row_tolerance)
            lines.back() = (lines.back() + y) * 0.5f;
        else
            lines.push_back(y);
    }
    // Descending, NaN first.
    std::stable_sort(lines.begin(), lines.end(),
                     [](float a, float b) { return less_nan_last(b, a); });
    return lines;
}

size_t row_lines(const FilledRow& filled, std::span<const TextSpan> spans, float row_tolerance) {
    return row_line_centres(filled, spans, row_tolerance).size();
}

size_t nearest_line(const std::vector<float>& lines, float cy) {
    size_t best = 0;
    int32_t best_d = milli_distance(cy, lines[0]);
    for (size_t k = 1; k < lines.size(); ++k) {
        const int32_t d = milli_distance(cy, lines[k]);
        if (d < best_d) best = k, best_d = d;
    }
    return best;
}

// Whether one line of the row has text in at least twice as many cells as every other line:
// the other lines continue cells whose text wraps (set to the top, the bottom or the middle of
// their cells), rather than being rows the rules left undrawn.
bool holds_wrapped_cells(const FilledRow& filled, std::span<const TextSpan> spans,
                         float row_tolerance) {
    const std::vector<float> lines = row_line_centres(filled, spans, row_tolerance);
    if (lines.size() < 2) return false;
    std::vector<size_t> filled_cells(lines.size(), 0);
    for (const auto& m : filled.members) {
        std::vector<char> on(lines.size(), 0);
        for (const size_t s : m)
            if (s < spans.size()) on[nearest_line(lines, centre_y(spans[s]))] = 1;
        for (size_t l = 0; l < lines.size(); ++l) filled_cells[l] += on[l];
    }
    const size_t most = *std::max_element(filled_cells.begin(), filled_cells.end());
    return std::count(filled_cells.begin(), filled_cells.end(), most) == 1 &&
           std::all_of(filled_cells.begin(), filled_cells.end(),
                       [&](size_t n) { return n == most || 2 * n <= most; });
}

std::vector<TableRow> split_row_into_lines(FilledRow filled, std::span<const TextSpan> spans,
                                           float row_tolerance) {
    const std::vector<float> lines = row_line_centres(filled, spans, row_tolerance);
    if (lines.size() < 2) return {std::move(filled.row)};
    auto nearest = [&](float cy) { return nearest_line(lines, cy); };
    // Each member's line, computed once.
    std::vector<std::vector<size_t>> line_of(filled.members.size());
    for (size_t c = 0; c < filled.members.size(); ++c)
        for (const size_t s : filled.members[c])
            line_of[c].push_back(s < spans.size() ? nearest(centre_y(spans[s])) : SIZE_MAX);

    std::vector<TableRow> out;
    out.reserve(lines.size());
    for (size_t l = 0; l < lines.size(); ++l) {
        TableRow& row = out.emplace_back();
        row.is_header = filled.row.is_header;
        row.cells.reserve(filled.row.cells.size());
        for (size_t c = 0; c < filled.row.cells.size(); ++c) {
            std::vector<size_t> taken;
            for (size_t k = 0; k < filled.members[c].size(); ++k) {
                const size_t li = line_of[c][k];
                if (li != SIZE_MAX && std::fabs(lines[li] - lines[l]) < 0.01f)
                    taken.push_back(filled.members[c][k]);
            }
            TableCell cell;
            fill_cell_from(cell, taken, spans);
            for (const size_t s : taken)
                union_box(cell.bbox, spans[s].x, spans[s].y, spans[s].width, spans[s].height);
            if (!cell.bbox) cell.bbox = filled.row.cells[c].bbox;
            cell.colspan = filled.row.cells[c].colspan;
            cell.is_header = row.is_header;
            row.cells.push_back(std::move(cell));
        }
    }
    return out;
}

// ---- Clean-up ------------------------------------------------------------------------------

bool is_lone_digit(std::string_view trimmed) {
    return trimmed.size() == 1 && trimmed[0] >= '1' && trimmed[0] <= '9';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// "1 $450", "2 2024", "1 Revenue-based": a list number the rules left in front of the cell.
bool strip_numbered_prefix(TableCell& cell) {
    const std::string_view t = util::trim_unicode(cell.text);
    if (t.size() < 3 || t[0] < '1' || t[0] > '9' || t[1] != ' ') return false;
    const std::string_view rest = util::trim_start_unicode(t.substr(2));
    if (rest.empty()) return false;
    const char first = rest.front();
    const bool numeric = first == '$' || is_ascii_digit(first);
    const bool listed = is_ascii_letter(first) && rest.find_first_of("-/,") != rest.npos;
    if (!numeric && !listed) return false;
    cell.text = std::string(rest);
    return true;
}

bool is_rule_text(std::string_view trimmed) {
    return !trimmed.empty() && trimmed.find_first_not_of("_-") == trimmed.npos;
}

size_t filled_cells(std::span<const TableRow> rows) {
    size_t n = 0;
    for (const TableRow& r : rows)
        for (const TableCell& c : r.cells) n += !c.text.empty();
    return n;
}

// A cell of several rows reaches no further than the last row of its table: rows dropped or
// cut off below it take their share of its height with them.
void clamp_row_spans(std::vector<TableRow>& rows) {
    for (size_t i = 0; i < rows.size(); ++i)
        for (TableCell& c : rows[i].cells)
            if (c.rowspan > rows.size() - i) c.rowspan = uint32_t(rows.size() - i);
}

std::optional<TableRect> cells_box(std::span<const TableRow> rows) {
    std::optional<TableRect> box;
    for (const TableRow& r : rows)
        for (const TableCell& c : r.cells)
            if (c.bbox) union_rect(box, *c.bbox);
    return box;
}

} // namespace

std::vector<CellBox> find_ruled_cells(std::span<const RulingLine> horizontal,
                                      std::span<const RulingLine> vertical) {
    std::vector<Point> points;
    points.reserve(horizontal.size() * vertical.size()); // bounded by the page's rule limit
    for (const RulingLine& h : horizontal)
        for (const RulingLine& v : vertical)
            if (h.start - kSnap <= v.coord && v.coord <= h.end + kSnap &&
                v.start - kSnap <= h.coord && h.coord <= v.end + kSnap)
                points.push_back({v.coord, h.coord});
    if (points.size() < 2) return band_fallback(horizontal, vertical);

    // Points that compare equal are equal, so an unstable sort gives the same order.
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        if (less_nan_last(a.x, b.x)) return true;
        if (less_nan_last(b.x, a.x)) return false;
        return less_nan_last(a.y, b.y);
    });
    // Thinned in place: a page of crossing rules holds hundreds of thousands of points.
    size_t n_kept = 0;
    for (const Point& p : points)
        if (n_kept == 0 || !(std::fabs(p.x - points[n_kept - 1].x) <= kSnap) ||
            !(std::fabs(p.y - points[n_kept - 1].y) <= kSnap))
            points[n_kept++] = p;
    points.resize(n_kept);
    const std::vector<Point>& kept = points;
    if (kept.size() < 4) return band_fallback(horizontal, vertical);
    if (kept.size() >= UINT32_MAX) return {}; // the lists below count in 32 bits

    std::vector<float> xs, ys;
    xs.reserve(kept.size());
    ys.reserve(kept.size());
    for (const Point& p : kept) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    xs = unique_sorted_coords(std::move(xs));
    ys = unique_sorted_coords(std::move(ys));

    // Present grid points as sorted lists per row and per column, so the next present point
    // along a row or a column is one search away instead of a scan. The lists lie end to end
    // in one array each (offsets per row or column), which keeps a dense page to two buffers.
    std::vector<std::pair<uint32_t, uint32_t>> at;
    at.reserve(kept.size());
    for (const Point& p : kept) {
        const ptrdiff_t c = snap_index(xs, p.x), r = snap_index(ys, p.y);
        if (c >= 0 && r >= 0) at.push_back({uint32_t(r), uint32_t(c)});
    }
    struct Lists {
        std::vector<uint32_t> start, items;
        Lists(size_t n, const std::vector<std::pair<uint32_t, uint32_t>>& pairs, bool by_row)
            : start(n + 1, 0) {
            for (const auto& [r, c] : pairs) ++start[(by_row ? r : c) + 1];
            for (size_t k = 0; k < n; ++k) start[k + 1] += start[k];
            items.resize(pairs.size());
            std::vector<uint32_t> fill(start.begin(), start.end() - 1);
            for (const auto& [r, c] : pairs) items[fill[by_row ? r : c]++] = by_row ? c : r;
            // Sort and drop repeats inside each list, then close the gaps.
            uint32_t out = 0;
            for (size_t k = 0; k < n; ++k) {
                const auto b = items.begin() + start[k], e = items.begin() + start[k + 1];
                std::sort(b, e);
                const auto u = std::unique(b, e);
                start[k] = out;
                for (auto it = b; it != u; ++it) items[out++] = *it;
            }
            start[n] = out;
            items.resize(out);
        }
        std::span<const uint32_t> of(size_t k) const {
            return {items.data() + start[k], items.data() + start[k + 1]};
        }
    };
    const Lists row_columns(ys.size(), at, true), column_rows(xs.size(), at, false);
    at = {};
    auto present = [&](size_t r, size_t c) {
        const auto l = row_columns.of(r);
        return std::binary_search(l.begin(), l.end(), uint32_t(c));
    };

    std::vector<CellBox> cells;
    cells.reserve(kept.size());
    for (size_t r = 0; r < ys.size(); ++r) {
        const auto columns = row_columns.of(r);
        for (size_t k = 0; k + 1 < columns.size(); ++k) {
            const size_t c = columns[k], c2 = columns[k + 1];
            const auto rows = column_rows.of(c);
            const auto above = std::upper_bound(rows.begin(), rows.end(), uint32_t(r));
            if (above == rows.end()) continue;
            const size_t r2 = *above;
            if (present(r2, c2)) cells.push_back({xs[c], ys[r], xs[c2], ys[r2]});
        }
    }
    if (cells.empty()) return grid_cells_from_lines(horizontal, vertical);
    return cells;
}

std::vector<RuledGrid> group_ruled_cells(std::span<const CellBox> cells,
                                         const TableDetectionConfig& config) {
    const size_t n = cells.size();
    // The corner index counts cells in 32 bits; a page's rules give far fewer.
    if (n >= UINT32_MAX) return {};
    DisjointSets sets(n);
    const CornerIndex by_corner(cells);
    for (size_t i = 0; i < n; ++i) {
        const CellBox& a = cells[i];
        // Neighbours to the right start near this cell's lower-right corner; neighbours above
        // near its upper-left corner. Those to the left and below find this cell themselves.
        by_corner.visit_near(a.x1, a.y0, [&](size_t j) {
            if (j != i && side_by_side(a, cells[j])) sets.unite(i, j);
        });
        by_corner.visit_near(a.x0, a.y1, [&](size_t j) {
            if (j != i && stacked(a, cells[j])) sets.unite(i, j);
        });
    }

    // Groups in the order of their first (smallest) member, their members end to end in one
    // list: a page of crossing rules makes one group of hundreds of thousands of cells.
    std::vector<uint32_t> group_of_root(n, UINT32_MAX), group_of(n), offset;
    for (size_t k = 0; k < n; ++k) {
        uint32_t& g = group_of_root[sets.find(k)];
        if (g == UINT32_MAX) {
            g = uint32_t(offset.size());
            offset.push_back(0);
        }
        group_of[k] = g;
        ++offset[g];
    }
    group_of_root = {};
    const size_t n_groups = offset.size();
    offset.push_back(0);
    for (size_t g = 0, sum = 0; g <= n_groups; ++g) {
        const size_t here = offset[g];
        offset[g] = uint32_t(sum);
        sum += here;
    }
    std::vector<uint32_t> order(n);
    {
        std::vector<uint32_t> fill(offset.begin(), offset.end() - 1);
        for (size_t k = 0; k < n; ++k) order[fill[group_of[k]]++] = uint32_t(k);
    }
    group_of = {};

    std::vector<RuledGrid> grids;
    for (size_t gi = 0; gi < n_groups; ++gi) {
        const std::span<const uint32_t> members(order.data() + offset[gi],
                                                order.data() + offset[gi + 1]);
        RuledGrid g;
        // Neighbouring cells share their edges: a value equal to the one just added is left
        // out, which thins a dense grid's lists a great deal without changing their bounds.
        std::vector<float> xs, ys0, ys1;
        auto add = [](std::vector<float>& to, float v) {
            if (to.empty() || std::bit_cast<uint32_t>(to.back()) != std::bit_cast<uint32_t>(v))
                to.push_back(v);
        };
        for (const size_t k : members) {
            const CellBox& c = cells[k];
            add(xs, c.x0);
            add(xs, c.x1);
            add(ys0, c.y0);
            add(ys1, c.y1);
        }
        std::vector<float> ys = std::move(ys0);
        ys.insert(ys.end(), ys1.begin(), ys1.end());
        g.col_bounds = unique_sorted_coords(std::move(xs));
        g.row_bounds = unique_sorted_coords(std::move(ys));
        if (g.col_bounds.size() < 2 || g.row_bounds.size() < 2) continue;
        g.column_count = g.col_bounds.size() - 1;
        if (g.column_count < config.min_columns || g.column_count > config.max_columns) continue;
        g.cells.reserve(members.size());
        for (const size_t k : members) g.cells.push_back(cells[k]);
        grids.push_back(std::move(g));
    }
    return grids;
}

std::vector<TableRow> fill_ruled_grid(const RuledGrid& grid, std::span<const TextSpan> spans,
                                      const TableDetectionConfig& config) {
    if (grid.row_bounds.size() < 2 || grid.col_bounds.size() < 2) return {};
    const size_t n_rows = grid.row_bounds.size() - 1;
    const size_t n_cols = std::min(grid.column_count, grid.col_bounds.size() - 1);
    const auto& cb = grid.col_bounds;
    const auto& rb = grid.row_bounds;
    auto at = [n_cols](size_t r, size_t c) { return r * n_cols + c; };

    std::vector<char> occupied(n_rows * n_cols, 0);
    // The occupied position whose cell covers a position, for positions a merged cell spans:
    // text there belongs to the merged cell rather than being lost.
    std::vector<size_t> owner(n_rows * n_cols, SIZE_MAX);
    auto first_within = [](const std::vector<float>& bounds, size_t count, float v) {
        for (size_t i = 0; i < count; ++i)
            if (std::fabs(bounds[i] - v) <= kSnap) return ptrdiff_t(i);
        return ptrdiff_t(-1);
    };
    // A cell the rules draw over several positions: rows r0..r1 and columns c0..c1, ends
    // exclusive, rows counted from the bottom; its own corner position is (r0, c0).
    struct Spread {
        size_t r0, c0, r1, c1;
    };
    std::vector<Spread> spreads;
    for (const CellBox& cell : grid.cells) {
        const ptrdiff_t c = first_within(cb, n_cols, cell.x0),
                        r = first_within(rb, n_rows, cell.y0);
        if (c < 0 || r < 0) continue;
        occupied[at(size_t(r), size_t(c))] = 1;
        const ptrdiff_t c1 = first_within(cb, cb.size(), cell.x1);
        const ptrdiff_t r1 = first_within(rb, rb.size(), cell.y1);
        if (c1 > c && r1 > r && (c1 - c > 1 || r1 - r > 1))
            spreads.push_back({size_t(r), size_t(c), size_t(r1), std::min(size_t(c1), n_cols)});
    }
    // A spread that no other cell overlaps becomes one merged cell, written at its top-left
    // position with its column and row counts; its other positions yield no cell. One that
    // overlaps another cell only lends its text positions, as far as they are free.
    constexpr size_t kNoMerge = SIZE_MAX;
    std::vector<size_t> merge_at(n_rows * n_cols, kNoMerge); // top-left position -> spread
    std::vector<char> covered(n_rows * n_cols, 0);
    std::vector<char> row_spanned(n_rows, 0); // a row crossed by a cell of several rows
    for (size_t k = 0; k < spreads.size(); ++k) {
        const Spread& s = spreads[k];
        const size_t home = at(s.r0, s.c0);
        bool free = true;
        for (size_t r = s.r0; r < s.r1 && free; ++r)
            for (size_t c = s.c0; c < s.c1 && free; ++c) {
                const size_t p = at(r, c);
                if (covered[p] || merge_at[p] != kNoMerge ||
                    (p != home && (occupied[p] || owner[p] != SIZE_MAX)))
                    free = false;
            }
        for (size_t r = s.r0; r < s.r1; ++r)
            for (size_t c = s.c0; c < s.c1; ++c) {
                const size_t p = at(r, c);
                if (p == home) continue;
                // An overlapping cell got here first; the rest of this row of the cell is its.
                if (occupied[p] || owner[p] != SIZE_MAX) break;
                owner[p] = home;
            }
        if (!free) continue;
        for (size_t r = s.r0; r < s.r1; ++r)
            for (size_t c = s.c0; c < s.c1; ++c) covered[at(r, c)] = 1;
        const size_t top_left = at(s.r1 - 1, s.c0);
        covered[top_left] = 0;
        merge_at[top_left] = k;
        if (s.r1 - s.r0 > 1)
            for (size_t r = s.r0; r < s.r1; ++r) row_spanned[r] = 1;
    }

    std::vector<std::vector<size_t>> members(n_rows * n_cols);
    // The first band whose upper (right) edge plus the slack reaches the centre is the only
    // candidate: the bounds are sorted, so a search finds it.
    auto band_of = [](const std::vector<float>& bounds, size_t count, float v) -> ptrdiff_t {
        size_t lo = 0, hi = count;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (bounds[mid + 1] + kSnap < v)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < count && bounds[lo] - kSnap <= v && v <= bounds[lo + 1] + kSnap)
            return ptrdiff_t(lo);
        return -1;
    };
    for (size_t s = 0; s < spans.size(); ++s) {
        const TextSpan& span = spans[s];
        const float cx = span.x + span.width * 0.5f, cy = span.y + span.height * 0.5f;
        const ptrdiff_t c = band_of(cb, n_cols, cx), r = band_of(rb, n_rows, cy);
        if (c < 0 || r < 0) continue;
        const size_t p = at(size_t(r), size_t(c));
        if (occupied[p])
            members[p].push_back(s);
        else if (owner[p] != SIZE_MAX)
            members[owner[p]].push_back(s);
    }

    std::vector<size_t> row_order(n_rows);
    for (size_t r = 0; r < n_rows; ++r) row_order[r] = r;
    std::stable_sort(row_order.begin(), row_order.end(), [&](size_t a, size_t b) {
        const float ya = rb[a], yb = rb[b];
        if (ya != ya) return yb == yb;
        if (yb != yb) return false;
        return ya > yb;
    });

    std::vector<FilledRow> filled_rows;
    std::vector<bool> spanned;
    for (const size_t r : row_order) {
        FilledRow filled;
        filled.row.cells.reserve(n_cols);
        filled.members.reserve(n_cols);
        for (size_t c = 0; c < n_cols; ++c) {
            const size_t p = at(r, c);
            if (covered[p]) continue;
            TableCell cell;
            std::vector<size_t> cell_members;
            if (merge_at[p] != kNoMerge) {
                const Spread& s = spreads[merge_at[p]];
                cell.bbox = grid_rect(cb[s.c0], cb[s.c1], rb[s.r0], rb[s.r1]);
                cell.colspan = uint32_t(s.c1 - s.c0);
                cell.rowspan = uint32_t(s.r1 - s.r0);
                cell_members = std::move(members[at(s.r0, s.c0)]);
                fill_cell_from(cell, cell_members, spans);
            } else {
                cell.bbox = grid_rect(cb[c], cb[c + 1], rb[r], rb[r + 1]);
                if (occupied[p]) {
                    cell_members = std::move(members[p]);
                    fill_cell_from(cell, cell_members, spans);
                }
            }
            filled.row.cells.push_back(std::move(cell));
            filled.members.push_back(std::move(cell_members));
        }
        filled_rows.push_back(std::move(filled));
        spanned.push_back(row_spanned[r] != 0);
    }
    // Where the rules draw the rows (two or more rows of one line), a row of several lines
    // one of which fills at least twice as many cells as any other holds cells whose text
    // wraps: it stays one row.
    size_t single = 0;
    for (const FilledRow& f : filled_rows) single += row_lines(f, spans, config.row_tolerance) <= 1;
    const bool rules_draw_rows = single >= 2;
    std::vector<TableRow> rows;
    for (size_t k = 0; k < filled_rows.size(); ++k) {
        // Lines of a row that a taller cell crosses are not rows of their own: the taller
        // cell's text need not lie on them.
        if (spanned[k] ||
            (rules_draw_rows && holds_wrapped_cells(filled_rows[k], spans, config.row_tolerance))) {
            rows.push_back(std::move(filled_rows[k].row));
            continue;
        }
        for (TableRow& line :
             split_row_into_lines(std::move(filled_rows[k]), spans, config.row_tolerance))
            rows.push_back(std::move(line));
    }
    return rows;
}

std::vector<ExtractedTable> clean_table_rows(std::vector<TableRow> rows, size_t column_count,
                                             const TableDetectionConfig& config) {
    std::erase_if(rows, [](const TableRow& row) {
        bool lone = false;
        for (const TableCell& c : row.cells) {
            const std::string_view t = util::trim_unicode(c.text);
            if (is_lone_digit(t))
                lone = true;
            else if (!t.empty())
                return false;
        }
        return lone;
    });
    for (TableRow& row : rows) {
        bool marked = false;
        for (TableCell& c : row.cells) marked |= strip_numbered_prefix(c);
        if (!marked) continue;
        for (TableCell& c : row.cells) {
            const std::string_view t = util::trim_unicode(c.text);
            if (t.size() == 1 && is_ascii_digit(t[0])) c.text.clear();
        }
    }
    for (TableRow& row : rows)
        for (TableCell& c : row.cells)
            if (is_rule_text(util::trim_unicode(c.text))) c.text.clear();

    std::vector<ExtractedTable> tables;
    std::vector<TableRow> run;
    auto close_run = [&] {
        if (!run.empty() && filled_cells(run) >= config.min_cells) {
            ExtractedTable t;
            t.column_count = column_count;
            t.bbox = cells_box(run);
            t.rows = std::move(run);
            clamp_row_spans(t.rows);
            tables.push_back(std::move(t));
        }
        run.clear();
    };
    // Rows still reached by a filled cell of several rows above: they belong to its run even
    // when their own cells are empty.
    uint32_t reach = 0;
    for (TableRow& row : rows) {
        bool filled = false;
        uint32_t next_reach = reach > 0 ? reach - 1 : 0;
        for (const TableCell& c : row.cells)
            if (!c.text.empty()) {
                filled = true;
                if (c.rowspan > 1) next_reach = std::max(next_reach, c.rowspan - 1);
            }
        if (filled || reach > 0) {
            run.push_back(std::move(row));
            reach = next_reach;
        } else {
            close_run();
            reach = 0;
        }
    }
    close_run();
    return tables;
}

std::vector<ExtractedTable> merge_adjacent_tables(std::vector<ExtractedTable> tables) {
    auto key = [](const ExtractedTable& t) {
        return t.bbox ? t.bbox->y : -std::numeric_limits<float>::infinity();
    };
    std::stable_sort(tables.begin(), tables.end(),
                     [&](const ExtractedTable& a, const ExtractedTable& b) {
                         return less_nan_last(key(a), key(b));
                     });
    std::vector<ExtractedTable> out;
    for (ExtractedTable& t : tables) {
        if (!out.empty()) {
            ExtractedTable& k = out.back();
            const size_t diff = t.column_count > k.column_count ? t.column_count - k.column_count
                                                                : k.column_count - t.column_count;
            if (diff <= kColumnSlack && t.bbox && k.bbox) {
                const TableRect& a = *t.bbox;
                const TableRect& b = *k.bbox;
                const float gap =
                    std::min(std::fabs(a.y - (b.y + b.height)), std::fabs(b.y - (a.y + a.height)));
                if (gap <= kStackedGap) {
                    const size_t m = std::max(t.column_count, k.column_count);
                    for (ExtractedTable* side : {&k, &t})
                        for (TableRow& row : side->rows)
                            for (size_t i = side->column_count; i < m; ++i) {
                                TableCell filler;
                                filler.is_header = row.is_header;
                                row.cells.push_back(std::move(filler));
                            }
                    for (TableRow& row : t.rows) k.rows.push_back(std::move(row));
                    k.column_count = m;
                    union_rect(k.bbox, a);
                    k.has_header = k.has_header || t.has_header;
                    continue;
                }
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<ExtractedTable> split_at_separator_rules(std::vector<ExtractedTable> tables,
                                                     std::span<const VectorPath> paths,
                                                     const TableDetectionConfig& config) {
    RulingLines rules = collect_ruling_lines(paths);
    merge_collinear_lines(rules.horizontal);
    std::vector<RulingLine>& verticals = rules.vertical;
    std::stable_sort(
        verticals.begin(), verticals.end(),
        [](const RulingLine& a, const RulingLine& b) { return less_nan_last(a.coord, b.coord); });
    if (!verticals.empty()) {
        float anchor = verticals.front().coord;
        for (RulingLine& v : verticals) {
            if (std::fabs(v.coord - anchor) <= kSnap)
                v.coord = anchor;
            else
                anchor = v.coord;
        }
    }

    std::vector<ExtractedTable> out;
    for (ExtractedTable& t : tables) {
        if (!t.bbox || t.rows.size() < 2) {
            out.push_back(std::move(t));
            continue;
        }
        const TableRect box = *t.bbox;
        const float left = box.x, right = box.x + box.width, w = right - left;
        if (!(w > 0)) {
            out.push_back(std::move(t));
            continue;
        }
        std::vector<const RulingLine*> nearby;
        for (const RulingLine& v : verticals)
            if (v.coord >= left - kSnap && v.coord <= right + kSnap) nearby.push_back(&v);

        std::vector<float> separators;
        for (const RulingLine& h : rules.horizontal) {
            const float overlap = std::min(h.end, right) - std::max(h.start, left);
            if (overlap < kSeparatorShare * w) continue;
            if (!(box.y + kSeparatorInset < h.coord &&
                  h.coord < box.y + box.height - kSeparatorInset))
                continue;
            size_t crossing = 0;
            for (const RulingLine* v : nearby)
                crossing +=
                    v->start < h.coord - kCrossingReach && v->end > h.coord + kCrossingReach;
            if (crossing >= 2) continue;
            separators.push_back(h.coord);
        }
        if (separators.empty()) {
            out.push_back(std::move(t));
            continue;
        }
        separators = unique_sorted_coords(std::move(separators));

        std::vector<size_t> cuts;
        for (const float s : separators) {
            float best = std::numeric_limits<float>::infinity();
            std::optional<size_t> cut;
            for (size_t i = 0; i + 1 < t.rows.size(); ++i) {
                const auto extent = cells_box(std::span<const TableRow>(&t.rows[i], 1));
                if (!extent) continue;
                const float lo = extent->y, hi = extent->y + extent->height;
                const float dh = std::fabs(s - hi), dl = std::fabs(s - lo);
                const float d = std::min(dh, dl);
                if (!(d <= kSeparatorToRow && d < best)) continue;
                best = d;
                if (dh <= dl)
                    cut = i;
                else if (i > 0)
                    cut = i - 1;
            }
            if (cut) cuts.push_back(*cut);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        if (cuts.empty()) {
            out.push_back(std::move(t));
            continue;
        }

        std::vector<std::pair<size_t, size_t>> pieces; // [first, last)
        size_t start = 0;
        for (const size_t p : cuts)
            if (p + 1 > start) {
                pieces.push_back({start, p + 1});
                start = p + 1;
            }
        if (start < t.rows.size()) pieces.push_back({start, t.rows.size()});

        bool any = false;
        for (const auto& [first, last] : pieces) {
            const std::span<const TableRow> rows(t.rows.data() + first, last - first);
            if (filled_cells(rows) < config.min_cells) continue;
            ExtractedTable piece;
            piece.rows.assign(rows.begin(), rows.end());
            clamp_row_spans(piece.rows);
            piece.column_count = t.column_count;
            piece.bbox = cells_box(rows);
            out.push_back(std::move(piece));
            any = true;
        }
        if (!any) {
            t.has_header = false;
            out.push_back(std::move(t));
        }
    }
    return out;
}

std::vector<RuledGrid> ruled_grids(std::span<const VectorPath> paths,
                                   const TableDetectionConfig& config) {
    RulingLines rules = collect_ruling_lines(paths);
    merge_collinear_lines(rules.horizontal);
    merge_collinear_lines(rules.vertical);
    if (rules.horizontal.size() < 2 || rules.vertical.size() < 2) return {};
    const std::vector<CellBox> cells = find_ruled_cells(rules.horizontal, rules.vertical);
    if (cells.empty()) return {};
    return group_ruled_cells(cells, config);
}

std::vector<ExtractedTable> detect_hybrid_tables(std::span<const TextSpan> spans,
                                                 std::span<const VectorPath> paths,
                                                 const TableDetectionConfig& config) {
    return detect_hybrid_tables(spans, paths, ruled_grids(paths, config), config);
}

std::vector<ExtractedTable> detect_hybrid_tables(std::span<const TextSpan> spans,
                                                 std::span<const VectorPath> paths,
                                                 std::span<const RuledGrid> grids,
                                                 const TableDetectionConfig& config) {
    std::vector<ExtractedTable> tables;
    for (const RuledGrid& grid : grids)
        for (ExtractedTable& t :
             clean_table_rows(fill_ruled_grid(grid, spans, config), grid.column_count, config))
            tables.push_back(std::move(t));
    tables = merge_adjacent_tables(std::move(tables));
    return split_at_separator_rules(std::move(tables), paths, config);
}

} // namespace pdf_kiln::structure
