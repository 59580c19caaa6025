#include "structure/span_bands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace pdf_kiln::structure {

namespace {

using extractors::TextSpan;

constexpr size_t kMinEdgeLines = 3; // an edge shared by this many text lines is a column

bool less_nan_last(float a, float b) {
    if (a != a) return false;
    if (b != b) return true;
    return a < b;
}

bool greater_nan_first(float a, float b) {
    if (a != a) return b == b;
    if (b != b) return false;
    return a > b;
}

float centre_y(const TextSpan& s) {
    return s.y + s.height * 0.5f;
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
size_t nearest_band(const std::vector<GridBand>& bands, float v) {
    size_t best = 0;
    uint64_t best_d = milli_distance(v, bands[0].centre);
    for (size_t k = 1; k < bands.size(); ++k)
        if (const uint64_t d = milli_distance(v, bands[k].centre); d < best_d) {
            best = k;
            best_d = d;
        }
    return best;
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
        auto it = std::find_if(bands.begin(), bands.end(), [&](const GridBand& b) {
            return std::fabs(c - b.centre) < tolerance;
        });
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
    std::vector<float> line_centres;
    std::vector<size_t> line_of(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const float c = centre_y(spans[i]);
        size_t k = 0;
        while (k < line_centres.size() && !(std::fabs(line_centres[k] - c) < line_tolerance)) ++k;
        if (k == line_centres.size()) line_centres.push_back(c);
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
        auto it = std::find_if(clusters.begin(), clusters.end(), [&](const Cluster& c) {
            return std::fabs(c.mean - e.pos) < column_tolerance;
        });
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
    for (size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& s = spans[i];
        const size_t c = columns.size() == 1 ? 0 : nearest_band(columns, s.x + s.width * 0.5f);
        const size_t r = rows.size() == 1 ? 0 : nearest_band(rows, centre_y(s));
        grid.cells[r][c].push_back(i);
    }
    return grid;
}

} // namespace pdf_kiln::structure
