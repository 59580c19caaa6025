#include "structure/span_bands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>

#include "structure/ruling_lines.hpp"
#include "structure/text_tables.hpp"

namespace pdf_kiln::structure {

namespace {

using extractors::TextSpan;

constexpr size_t kMinEdgeLines = 3; // an edge shared by this many text lines is a column

bool greater_nan_first(float a, float b) {
    if (a != a) return b == b;
    if (b != b) return false;
    return a > b;
}

float centre_y(const TextSpan& s) {
    return s.y + s.height * 0.5f;
}

// The first band (in creation order) whose centre lies closer than `tolerance` to `v`, or the
// band count. Values arrive in ascending order, so each band is opened at least the tolerance
// beyond every earlier band's centre and never takes a member once a later band exists: only
// the last bands can match, and the scan from the back stops early.
template <class Band, class Centre>
size_t first_within(const std::vector<Band>& bands, float v, float tolerance, Centre centre) {
    size_t found = bands.size();
    if (v != v) return found;
    for (size_t k = bands.size(); k-- > 0;) {
        const float c = centre(bands[k]);
        if (std::fabs(v - c) < tolerance) found = k;
        if (!(v - c < 2 * tolerance)) break;
    }
    return found;
}

// Distance in thousandths of a point, truncated and saturated, so that ties between bands are
// decided the same way whatever rounding the float subtraction brings.
uint64_t milli_distance(float a, float b) {
    const double d = std::fabs(double(a) - double(b)) * 1000.0;
    if (!(d < double(std::numeric_limits<uint64_t>::max())))
        return std::numeric_limits<uint64_t>::max();
    return uint64_t(d);
}

// The first of the nearest bands; `bands` is not empty.
size_t nearest_band_scan(const std::vector<GridBand>& bands, float v) {
    size_t best = 0;
    uint64_t best_d = milli_distance(v, bands[0].centre);
    for (size_t k = 1; k < bands.size(); ++k)
        if (const uint64_t d = milli_distance(v, bands[k].centre); d < best_d) {
            best = k;
            best_d = d;
        }
    return best;
}

// As `nearest_band_scan` over bands sorted by centre, ascending with values that are not numbers
// last or descending with them first, found by bisection; `v` is a number. Distances from `v`
// fall up to the first centre at or past it and rise from there (rounding and truncation keep
// that order), so the nearest band is one of those two neighbours, or the first of a run of
// equally near bands ending at the earlier one.
size_t nearest_band_sorted(const std::vector<GridBand>& bands, float v, bool descending) {
    size_t lo = 0, hi = bands.size();
    if (descending)
        while (lo < hi && bands[lo].centre != bands[lo].centre) ++lo;
    else
        while (hi > lo && bands[hi - 1].centre != bands[hi - 1].centre) --hi;
    if (lo == hi) return 0;
    const auto first = bands.begin() + std::ptrdiff_t(lo),
               last = bands.begin() + std::ptrdiff_t(hi);
    const auto it =
        descending
            ? std::partition_point(first, last, [&](const GridBand& b) { return b.centre > v; })
            : std::partition_point(first, last, [&](const GridBand& b) { return b.centre < v; });
    const size_t at = size_t(it - bands.begin());
    size_t best = at;
    uint64_t best_d = 0;
    if (at == lo) {
        best_d = milli_distance(v, bands[at].centre);
    } else {
        best = at - 1;
        best_d = milli_distance(v, bands[best].centre);
        if (const uint64_t d = at < hi ? milli_distance(v, bands[at].centre) : best_d; d < best_d) {
            best = at;
            best_d = d;
        } else {
            while (best > lo && milli_distance(v, bands[best - 1].centre) == best_d) --best;
        }
    }
    // Every distance saturated (an infinite value): the first band, as the scan gives.
    if (best_d == std::numeric_limits<uint64_t>::max()) return 0;
    return best;
}

// How the bands a value is matched against are ordered by centre.
enum class BandOrder { Unknown, Ascending, Descending };

// The nearest band to `v` as `nearest_band_scan` finds it; by bisection when the bands are
// known to be sorted and many: rows can number in the thousands.
size_t nearest_band(const std::vector<GridBand>& bands, float v,
                    BandOrder order = BandOrder::Unknown) {
    constexpr size_t kScanLimit = 8;
    if (order == BandOrder::Unknown || bands.size() <= kScanLimit || v != v)
        return nearest_band_scan(bands, v);
    return nearest_band_sorted(bands, v, order == BandOrder::Descending);
}

// How far the members of each band reach across the page: from the least left edge to the
// greatest right edge; empty (lo > hi) for a band without members.
std::vector<std::pair<float, float>> band_reaches(std::span<const TextSpan> spans,
                                                  const std::vector<GridBand>& bands) {
    std::vector<std::pair<float, float>> out(bands.size(), {INFINITY, -INFINITY});
    for (size_t k = 0; k < bands.size(); ++k)
        for (const size_t i : bands[k].members) {
            if (i >= spans.size()) continue;
            out[k].first = std::fmin(out[k].first, spans[i].x);
            out[k].second = std::fmax(out[k].second, spans[i].x + spans[i].width);
        }
    return out;
}

// The column of a span: for a number, the one column whose members' reach it overlaps; else
// the band nearest to its centre. A short number set against the right edge of its column lies
// nearer the left edge of the next column than its own, but only its own column's text reaches it.
size_t column_of(const std::vector<GridBand>& columns,
                 const std::vector<std::pair<float, float>>& reaches, const TextSpan& s,
                 BandOrder order) {
    if (!numeric_token(s.text)) return nearest_band(columns, s.x + s.width * 0.5f, order);
    const float left = s.x, right = s.x + s.width;
    size_t only = columns.size(), overlapping = 0;
    for (size_t k = 0; k < columns.size(); ++k)
        if (reaches[k].first < right && left < reaches[k].second) {
            only = k;
            ++overlapping;
        }
    return overlapping == 1 ? only : nearest_band(columns, s.x + s.width * 0.5f, order);
}

// How bands are ordered by centre, for the bisection in nearest_band.
BandOrder band_order(const std::vector<GridBand>& bands) {
    const auto sorted_by = [&](bool (*before)(float, float)) {
        return std::is_sorted(
            bands.begin(), bands.end(),
            [&](const GridBand& a, const GridBand& b) { return before(a.centre, b.centre); });
    };
    if (sorted_by(less_nan_last)) return BandOrder::Ascending;
    if (sorted_by(greater_nan_first)) return BandOrder::Descending;
    return BandOrder::Unknown;
}

} // namespace

std::vector<GridBand> cluster_rows(std::span<const TextSpan> spans, float tolerance) {
    std::vector<size_t> order(spans.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return less_nan_last(centre_y(spans[a]), centre_y(spans[b]));
    });
    std::vector<GridBand> bands;
    for (const size_t i : order) {
        const float c = centre_y(spans[i]);
        auto it = bands.begin() +
                  std::ptrdiff_t(first_within(bands, c, tolerance,
                                              [](const GridBand& b) { return b.centre; }));
        if (it == bands.end()) {
            bands.push_back({{i}, c, c, c});
            continue;
        }
        it->members.push_back(i);
        it->start = std::min(it->start, c);
        it->end = std::max(it->end, c);
        const float n = float(it->members.size());
        it->centre = c / n + (n - 1) / n * it->centre;
    }
    std::stable_sort(bands.begin(), bands.end(), [](const GridBand& a, const GridBand& b) {
        return greater_nan_first(a.centre, b.centre);
    });
    return bands;
}

std::vector<GridBand> edge_aligned_columns(std::span<const TextSpan> spans, float column_tolerance,
                                           float line_tolerance) {
    // Recorded centres never move and lie at least the tolerance apart, so only the lines
    // recorded near a centre can take it: an ordered index finds them without a scan of all.
    std::multimap<float, size_t> lines;
    size_t line_count = 0;
    std::vector<size_t> line_of(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const float c = centre_y(spans[i]);
        size_t k = line_count;
        if (c == c)
            for (auto it = lines.lower_bound(c - line_tolerance);
                 it != lines.end() && it->first <= c + line_tolerance; ++it)
                if (std::fabs(it->first - c) < line_tolerance) k = std::min(k, it->second);
        if (k == line_count) lines.emplace(c, line_count++);
        line_of[i] = k;
    }
    struct Edge {
        float pos;
        size_t line;
    };
    std::vector<Edge> edges;
    edges.reserve(spans.size() * 2);
    for (size_t i = 0; i < spans.size(); ++i) {
        edges.push_back({spans[i].x, line_of[i]});
        edges.push_back({spans[i].x + spans[i].width, line_of[i]});
    }
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& a, const Edge& b) { return less_nan_last(a.pos, b.pos); });
    struct Cluster {
        float mean;
        size_t count;
        std::vector<size_t> lines;
    };
    std::vector<Cluster> clusters;
    for (const Edge& e : edges) {
        auto it = clusters.begin() +
                  std::ptrdiff_t(first_within(clusters, e.pos, column_tolerance,
                                              [](const Cluster& c) { return c.mean; }));
        if (it == clusters.end()) {
            clusters.push_back({e.pos, 1, {e.line}});
            continue;
        }
        const float n = float(it->count);
        it->mean = e.pos / (n + 1) + it->mean * n / (n + 1);
        ++it->count;
        it->lines.push_back(e.line);
    }
    std::vector<float> positions;
    for (Cluster& c : clusters) {
        std::sort(c.lines.begin(), c.lines.end());
        c.lines.erase(std::unique(c.lines.begin(), c.lines.end()), c.lines.end());
        if (c.lines.size() >= kMinEdgeLines) positions.push_back(c.mean);
    }
    std::stable_sort(positions.begin(), positions.end(), less_nan_last);
    std::vector<float> kept;
    for (const float p : positions) {
        if (!kept.empty() && std::fabs(p - kept.back()) < column_tolerance)
            kept.back() = (kept.back() + p) * 0.5f;
        else
            kept.push_back(p);
    }
    std::vector<GridBand> bands;
    for (const float p : kept) bands.push_back({{}, p, p, p});
    if (bands.empty()) return bands;
    for (size_t i = 0; i < spans.size(); ++i) {
        GridBand& b = bands[nearest_band(bands, spans[i].x)];
        b.members.push_back(i);
        b.start = std::min(b.start, spans[i].x);
        b.end = std::max(b.end, spans[i].x);
    }
    std::erase_if(bands, [](const GridBand& b) { return b.members.empty(); });
    std::stable_sort(bands.begin(), bands.end(), [](const GridBand& a, const GridBand& b) {
        return less_nan_last(a.centre, b.centre);
    });
    return bands;
}

CellGrid assign_spans_to_grid(std::span<const TextSpan> spans, const std::vector<GridBand>& columns,
                              const std::vector<GridBand>& rows) {
    CellGrid grid;
    grid.columns = columns;
    grid.rows = rows;
    grid.cells.assign(rows.size(), std::vector<std::vector<size_t>>(columns.size()));
    if (rows.empty() || columns.empty()) return grid;
    const BandOrder rows_order = band_order(rows);
    // Columns come left to right from every producer; wide pages can have many of them.
    const BandOrder columns_order = band_order(columns);
    const std::vector<std::pair<float, float>> reaches = band_reaches(spans, columns);
    for (size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& s = spans[i];
        const size_t c = columns.size() == 1 ? 0 : column_of(columns, reaches, s, columns_order);
        const size_t r = rows.size() == 1 ? 0 : nearest_band(rows, centre_y(s), rows_order);
        grid.cells[r][c].push_back(i);
    }
    return grid;
}

} // namespace pdf_kiln::structure
