#include "structure/text_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>

#include "log.hpp"
#include "structure/grid_tables.hpp"
#include "structure/ruling_lines.hpp"
#include "structure/span_bands.hpp"
#include "structure/table_filters.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::structure {

namespace {

using extractors::TextSpan;

constexpr std::string_view kTarget = "pdf_kiln::structure::spatial_table_detector";

constexpr size_t kMinNumericSpans = 10;  // pages with this many numbers try the edge model
constexpr size_t kMinEvenColumns = 5;    // the edge model needs this many columns
constexpr float kEvenLow = 0.6f;         // spacings within these multiples of the median
constexpr float kEvenHigh = 1.6f;        // count as even
constexpr size_t kNumericTokenBytes = 8; // longer texts are no short number

constexpr float kOutlierDistance = 5000.0f; // spans farther from the median centre are ignored
constexpr float kMaxPageWidth = 10000.0f;   // wider coverage is no page
constexpr float kBinWidth = 2.0f;           // coverage histogram bins, in points
constexpr size_t kMinGutterBins = 10;       // a gutter is at least 20 pt wide
constexpr float kWideSpan = 80.0f;          // a span this wide beside a gap marks prose columns

// Column bands from the left edges of the spans, neighbours merged.
std::vector<GridBand> left_edge_columns(std::span<const TextSpan> spans,
                                        const TableDetectionConfig& config) {
    std::vector<size_t> order(spans.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return less_nan_last(spans[a].x, spans[b].x); });
    std::vector<GridBand> bands;
    for (const size_t i : order) {
        const float x = spans[i].x;
        // In ascending x each band opens at least the tolerance beyond the earlier ones and
        // takes no member once a later one exists: only the last bands can match.
        auto it = bands.end();
        if (x == x)
            for (auto k = bands.end(); k != bands.begin();) {
                --k;
                if (std::fabs(k->centre - x) < config.column_tolerance) it = k;
                if (!(x - k->centre < 2 * config.column_tolerance)) break;
            }
        if (it == bands.end()) {
            bands.push_back({{i}, x, x, x});
            continue;
        }
        it->members.push_back(i);
        it->start = std::min(it->start, x);
        it->end = std::max(it->end, x);
        const float n = float(it->members.size());
        it->centre = (n - 1) / n * it->centre + x / n;
    }
    auto by_centre = [](const GridBand& a, const GridBand& b) {
        return less_nan_last(a.centre, b.centre);
    };
    std::stable_sort(bands.begin(), bands.end(), by_centre);
    std::vector<GridBand> out;
    for (GridBand& c : bands) {
        if (!out.empty()) {
            GridBand& p = out.back();
            if (std::fabs(c.centre - p.centre) < config.column_merge_distance || c.start <= p.end) {
                const float np = float(p.members.size()), nc = float(c.members.size());
                p.centre = (p.centre * np + c.centre * nc) / (np + nc);
                p.members.insert(p.members.end(), c.members.begin(), c.members.end());
                p.start = std::min(p.start, c.start);
                p.end = std::max(p.end, c.end);
                continue;
            }
        }
        out.push_back(std::move(c));
    }
    std::stable_sort(out.begin(), out.end(), by_centre);
    return out;
}

// A contents page: entries led by dots to their page numbers (the dots perhaps cut into cells
// of their own) in a quarter of the rows or more.
bool has_leader_rows(const ExtractedTable& t) {
    size_t led = 0;
    std::string line;
    for (const TableRow& row : t.rows) {
        line.clear();
        for (const TableCell& c : row.cells) {
            line += c.text;
            line += ' ';
        }
        led += line.find("...") != std::string::npos || line.find(". . .") != std::string::npos;
    }
    return led > 0 && 4 * led >= t.rows.size();
}

// The filters every text-only candidate must pass, the cheaper ones first.
bool passes_text_filters(const ExtractedTable& t) {
    return is_plausible_table(t) && !has_bullet_cells(t.rows) && !has_long_cjk_run(t.rows) &&
           !has_sentence_break(t.rows) && !is_word_grid(t) && !has_leader_rows(t);
}

// The table of the bands when it passes; without `with_spans`, for a caller that needs only the
// verdict, its cells hold no spans.
std::optional<ExtractedTable> table_of_bands(std::span<const TextSpan> spans,
                                             const std::vector<GridBand>& columns,
                                             const std::vector<GridBand>& rows,
                                             const TableDetectionConfig& config, bool with_spans) {
    const CellGrid grid = assign_spans_to_grid(spans, columns, rows);
    if (!is_regular_grid(grid, config.min_cells, config.min_row_consistency)) return std::nullopt;
    return build_table_from_grid_if(grid, spans, passes_text_filters, with_spans);
}

// The edge-aligned columns when they are evenly spaced and give a clean table: the column
// model of pages of figures whose left edges do not line up.
std::optional<std::vector<GridBand>> even_edge_columns(std::span<const TextSpan> spans,
                                                       size_t current,
                                                       const TableDetectionConfig& config) {
    std::vector<GridBand> alt =
        edge_aligned_columns(spans, config.column_tolerance, config.row_tolerance);
    const size_t a = alt.size();
    if (a > config.max_columns || a <= current || a < kMinEvenColumns) return std::nullopt;
    std::vector<float> diffs;
    for (size_t k = 0; k + 1 < a; ++k) diffs.push_back(alt[k + 1].centre - alt[k].centre);
    std::sort(diffs.begin(), diffs.end(), less_nan_last);
    const float median = diffs[(a - 1) / 2];
    if (!(median > 0)) return std::nullopt;
    const size_t even = size_t(std::count_if(diffs.begin(), diffs.end(), [&](float d) {
        return kEvenLow * median <= d && d <= kEvenHigh * median;
    }));
    if (even + 2 < a - 1) return std::nullopt;
    const std::vector<GridBand> rows = cluster_rows(spans, config.row_tolerance);
    if (rows.size() < 2) return std::nullopt;
    const CellGrid grid = assign_spans_to_grid(spans, alt, rows);
    if (!is_regular_grid(grid, config.min_cells, config.min_row_consistency)) return std::nullopt;
    const auto clean = [](const ExtractedTable& t) {
        return is_plausible_table(t) && !is_word_grid(t) && !has_sentence_break(t.rows);
    };
    if (!build_table_from_grid_if(grid, spans, clean, false)) return std::nullopt;
    return alt;
}

// Whether the gap `k` of the coverage histogram separates columns of text: a wide span stands
// in the column on its left or on its right.
bool is_column_gutter(size_t k, const std::vector<std::pair<size_t, size_t>>& gaps, float left,
                      float right, std::span<const TextSpan> spans) {
    const auto [s, len] = gaps[k];
    const float l0 =
        k == 0 ? left : left + kBinWidth * float(gaps[k - 1].first + gaps[k - 1].second);
    const float l1 = left + kBinWidth * float(s);
    const float r0 = left + kBinWidth * float(s + len);
    const float r1 = k + 1 == gaps.size() ? right : left + kBinWidth * float(gaps[k + 1].first);
    return std::any_of(spans.begin(), spans.end(), [&](const TextSpan& sp) {
        if (!(sp.width >= kWideSpan)) return false;
        const float cx = sp.x + sp.width * 0.5f;
        return (l0 <= cx && cx <= l1) || (r0 <= cx && cx <= r1);
    });
}

// ---- Columns parted by gaps --------------------------------------------------------------

constexpr float kCellGapEm = 1.5f;   // a gap this many font sizes wide parts two cells of a line
constexpr float kRowPitchEm = 3.2f;  // rows of one table lie at most this many sizes apart
constexpr size_t kMinGapRows = 3;    // a block of parted lines needs this many rows
constexpr float kLowPitch = 0.5f;    // a table's rows lie within these multiples of their
constexpr float kHighPitch = 1.8f;   // median distance from one another
constexpr size_t kMinGapColumns = 3; // or two, one of them a column of numbers

struct Extent {
    float x0 = 0;
    float x1 = 0;
    std::vector<size_t> members; // the spans of a line's piece
};

float span_size(const TextSpan& s) {
    return s.font_size > 1.0f ? s.font_size : std::fmax(s.height, 1.0f);
}

// The pieces of a line between gaps of at least kCellGapEm font sizes, left to right; none
// when words of the line overlap (labels of a drawing, text set at an angle), which no table
// row holds.
std::vector<Extent> line_pieces(std::span<const TextSpan> spans, std::vector<size_t> members,
                                float& size) {
    std::stable_sort(members.begin(), members.end(),
                     [&](size_t a, size_t b) { return less_nan_last(spans[a].x, spans[b].x); });
    std::vector<Extent> out;
    size = 1.0f;
    for (const size_t i : members) {
        const TextSpan& s = spans[i];
        if (!(s.x == s.x) || !(s.width == s.width)) continue;
        size = std::fmax(size, span_size(s));
        if (!out.empty() && out.back().x1 - s.x > 0.5f * span_size(s)) return {};
        if (!out.empty() && s.x - out.back().x1 < kCellGapEm * span_size(s)) {
            out.back().x1 = std::fmax(out.back().x1, s.x + s.width);
            out.back().members.push_back(i);
            continue;
        }
        out.push_back({s.x, s.x + s.width, {i}});
    }
    return out;
}

// Whether rows [first, end) follow one another at about the same distance, as a table's rows
// do and labels scattered over a drawing do not.
bool evenly_spaced(const std::vector<GridBand>& rows, size_t first, size_t end) {
    std::vector<float> pitches;
    for (size_t r = first + 1; r < end; ++r) pitches.push_back(rows[r - 1].centre - rows[r].centre);
    std::vector<float> sorted = pitches;
    std::sort(sorted.begin(), sorted.end(), less_nan_last);
    const float median = sorted[sorted.size() / 2];
    return std::all_of(pitches.begin(), pitches.end(), [&](float p) {
        return p >= kLowPitch * median && p <= kHighPitch * median;
    });
}

// A number as a sheet prints it: thousands separators allowed.
bool printed_number(std::string_view text) {
    std::string t;
    for (const char c : util::trim_unicode(text))
        if (c != ',') t.push_back(c);
    return !t.empty() && t.size() <= 2 * kNumericTokenBytes && numeric_token(t);
}

// The table of rows [first, end) of `rows`, its columns the stretches that the pieces of its
// lines cover, parted where (nearly) no line's piece crosses: a sheet's number set right against
// its cell's edge may stand a point from the next column's text set left, and a long cell may
// run to within a space of the next one on a line or two. None when the block makes no table.
std::optional<ExtractedTable> gap_block_table(std::span<const TextSpan> spans,
                                              const std::vector<GridBand>& rows, size_t first,
                                              size_t end,
                                              const std::vector<std::vector<Extent>>& pieces,
                                              const TableDetectionConfig& config) {
    float left = INFINITY, right = -INFINITY;
    for (size_t r = first; r < end; ++r)
        for (const Extent& e : pieces[r]) {
            left = std::fmin(left, e.x0);
            right = std::fmax(right, e.x1);
        }
    if (!(left < right) || right - left > kMaxPageWidth) return std::nullopt;
    // Coverage in 1 pt bins, by differences.
    const size_t n = size_t(std::ceil(right - left)) + 1;
    std::vector<int64_t> delta(n + 1, 0);
    for (size_t r = first; r < end; ++r)
        for (const Extent& e : pieces[r]) {
            const size_t a = std::min(size_t(std::fmax(e.x0 - left, 0.0f)), n);
            const size_t b = std::min(size_t(std::ceil(std::fmax(e.x1 - left, 0.0f))), n);
            if (a >= b) continue;
            ++delta[a];
            --delta[b];
        }
    // A line in ten may cross a gutter: a cell that runs long.
    const int64_t crossing = int64_t((end - first) / 10);
    std::vector<Extent> columns;
    int64_t running = 0;
    bool open = false;
    for (size_t b = 0; b < n; ++b) {
        running += delta[b];
        const bool covered = running > crossing;
        const float x = left + float(b);
        if (covered && !open) columns.push_back({x, x + 1.0f, {}});
        if (covered) columns.back().x1 = x + 1.0f;
        open = covered;
    }
    if (columns.size() < 2 || columns.size() > config.max_columns) return std::nullopt;

    CellGrid grid;
    for (const Extent& c : columns) grid.columns.push_back({{}, 0.5f * (c.x0 + c.x1), c.x0, c.x1});
    std::vector<size_t> numbers(columns.size(), 0), filled(columns.size(), 0);
    for (size_t r = first; r < end; ++r) {
        grid.rows.push_back(rows[r]);
        std::vector<std::vector<size_t>>& line = grid.cells.emplace_back(columns.size());
        // A piece within one column goes there whole (a header wider than its column's values
        // reaches into the gutter beside it); one across columns, a cell run long into the
        // next, goes word by word to the column nearest each word's centre.
        const auto nearest = [&](float x0, float x1) {
            size_t best = 0;
            float best_d = INFINITY;
            for (size_t c = 0; c < columns.size(); ++c) {
                const float d =
                    std::fmax(columns[c].x0 - x1, 0.0f) + std::fmax(x0 - columns[c].x1, 0.0f);
                if (d < best_d) best = c, best_d = d;
            }
            return best;
        };
        for (const Extent& piece : pieces[r]) {
            size_t touched = 0;
            for (const Extent& c : columns) touched += piece.x1 > c.x0 && piece.x0 < c.x1;
            for (const size_t i : piece.members) {
                const float cx = spans[i].x + 0.5f * spans[i].width;
                line[touched > 1 ? nearest(cx, cx) : nearest(piece.x0, piece.x1)].push_back(i);
            }
        }
        for (size_t c = 0; c < columns.size(); ++c) {
            if (line[c].empty()) continue;
            ++filled[c];
            numbers[c] += std::all_of(line[c].begin(), line[c].end(),
                                      [&](size_t i) { return printed_number(spans[i].text); });
        }
    }
    // Two columns are a list of terms and their sense as often as a table; a column of numbers
    // makes them one.
    bool numeric_column = false;
    for (size_t c = 0; c < columns.size(); ++c)
        numeric_column =
            numeric_column || (filled[c] >= kMinGapRows && 2 * numbers[c] >= filled[c]);
    if (columns.size() < kMinGapColumns && !numeric_column) return std::nullopt;
    for (auto& line : grid.cells)
        for (auto& cell : line)
            std::stable_sort(cell.begin(), cell.end(), [&](size_t a, size_t b) {
                return less_nan_last(spans[a].x, spans[b].x);
            });
    if (!is_regular_grid(grid, config.min_cells, config.min_row_consistency)) return std::nullopt;
    return build_table_from_grid_if(grid, spans, passes_text_filters, true);
}

size_t bin_index(double v) {
    if (!(v > 0)) return 0;
    return v >= double(SIZE_MAX) ? SIZE_MAX : size_t(v);
}

} // namespace

bool numeric_token(std::string_view text) {
    std::string_view t = util::trim_unicode(text);
    if (t.empty() || t.size() > kNumericTokenBytes) return false;
    if (t.back() == '%') t.remove_suffix(1);
    if (t.starts_with("+") || t.starts_with("-"))
        t.remove_prefix(1);
    else if (t.starts_with("\u2212"))
        t.remove_prefix(3);
    if (t.empty()) return false;
    size_t digits = 0, points = 0;
    for (const char c : t) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    return digits > 0 && points <= 1;
}

std::vector<std::pair<float, float>> detect_page_columns(std::span<const TextSpan> spans) {
    if (spans.empty()) return {};
    std::vector<float> centres;
    centres.reserve(spans.size());
    for (const TextSpan& s : spans) centres.push_back(s.x + s.width * 0.5f);
    std::sort(centres.begin(), centres.end(), less_nan_last);
    const float median = centres[centres.size() / 2];

    std::vector<const TextSpan*> core;
    float left = INFINITY, right = -INFINITY;
    for (const TextSpan& s : spans)
        if (std::fabs(s.x + s.width * 0.5f - median) <= kOutlierDistance) {
            core.push_back(&s);
            left = std::min(left, s.x);
            right = std::max(right, s.x + s.width);
        }
    if (!(left < right)) return {};
    const float w = right - left;
    if (w > kMaxPageWidth) {
        log::warn(kTarget,
                  "detect_page_columns: page_width {:.0f} still exceeds safe limit after outlier "
                  "filtering, falling back to single column",
                  w);
        return {};
    }
    const size_t n = size_t(std::ceil(double(w) * 0.5)) + 1;
    // Coverage by differences: +1 where a span starts, −1 where it ends, then a running sum.
    std::vector<int64_t> delta(n + 1, 0);
    for (const TextSpan* s : core) {
        const size_t first = bin_index(std::floor((double(s->x) - left) * 0.5));
        const size_t last =
            std::min(bin_index(std::ceil((double(s->x) + s->width - left) * 0.5)), n);
        if (first >= last) continue;
        ++delta[first];
        --delta[last];
    }
    std::vector<uint32_t> bins(n, 0);
    int64_t running = 0;
    for (size_t b = 0; b < n; ++b) {
        running += delta[b];
        bins[b] = uint32_t(std::clamp<int64_t>(running, 0, UINT32_MAX));
    }

    std::vector<std::pair<size_t, size_t>> gaps;
    for (size_t b = 0; b < n;) {
        if (bins[b] != 0) {
            ++b;
            continue;
        }
        size_t e = b;
        while (e < n && bins[e] == 0) ++e;
        if (e < n && e - b >= kMinGutterBins) gaps.push_back({b, e - b});
        b = e;
    }
    std::vector<std::pair<size_t, size_t>> gutters;
    for (size_t k = 0; k < gaps.size(); ++k)
        if (is_column_gutter(k, gaps, left, right, spans)) gutters.push_back(gaps[k]);
    if (gutters.empty()) return {};

    size_t first_filled = 0, last_filled = 0;
    while (first_filled < n && bins[first_filled] == 0) ++first_filled;
    for (size_t b = 0; b < n; ++b)
        if (bins[b] != 0) last_filled = b;
    std::vector<std::pair<float, float>> columns;
    size_t c = first_filled;
    for (const auto& [s, len] : gutters) {
        if (c < s) columns.push_back({left + kBinWidth * float(c), left + kBinWidth * float(s)});
        c = s + len;
    }
    if (last_filled >= c)
        columns.push_back({left + kBinWidth * float(c), left + kBinWidth * float(last_filled + 1)});
    if (columns.size() < 2) return {};
    return columns;
}

std::vector<ExtractedTable> detect_gap_column_tables(std::span<const TextSpan> spans,
                                                     const TableDetectionConfig& config) {
    if (spans.empty() || !config.enabled) return {};
    const std::vector<GridBand> rows = cluster_rows(spans, config.row_tolerance);
    std::vector<std::vector<Extent>> pieces(rows.size());
    std::vector<float> sizes(rows.size(), 1.0f);
    for (size_t r = 0; r < rows.size(); ++r)
        pieces[r] = line_pieces(spans, rows[r].members, sizes[r]);
    std::vector<ExtractedTable> out;
    for (size_t r = 0; r < rows.size();) {
        if (pieces[r].size() < 2) {
            ++r;
            continue;
        }
        size_t end = r + 1;
        while (end < rows.size() && pieces[end].size() >= 2 &&
               rows[end - 1].centre - rows[end].centre <=
                   kRowPitchEm * std::fmax(sizes[end - 1], sizes[end])) {
            ++end;
        }
        if (end - r >= kMinGapRows && evenly_spaced(rows, r, end))
            if (auto t = gap_block_table(spans, rows, r, end, pieces, config))
                out.push_back(std::move(*t));
        r = end;
    }
    return out;
}

// The tables of one text column: by aligned edges, else by the gaps that part its lines.
std::vector<ExtractedTable> column_text_tables(std::span<const TextSpan> spans,
                                               const TableDetectionConfig& config) {
    std::vector<ExtractedTable> found = detect_tables_in_column(spans, config);
    if (found.empty()) found = detect_gap_column_tables(spans, config);
    return found;
}

std::vector<ExtractedTable> detect_text_only_tables(std::span<const TextSpan> spans,
                                                    const TableDetectionConfig& config) {
    if (spans.empty() || !config.enabled) return {};
    const std::vector<std::pair<float, float>> columns = detect_page_columns(spans);
    if (columns.size() < 2) return column_text_tables(spans, config);
    std::vector<ExtractedTable> tables;
    std::vector<TextSpan> copies;
    for (const auto& [start, end] : columns) {
        const std::span<const TextSpan> in = select_spans(
            spans,
            [&](const TextSpan& s) {
                const float cx = s.x + s.width * 0.5f;
                return start <= cx && cx <= end;
            },
            copies);
        if (in.empty()) continue;
        for (ExtractedTable& t : column_text_tables(in, config)) tables.push_back(std::move(t));
    }
    return tables;
}

std::vector<ExtractedTable> detect_tables_in_column(std::span<const TextSpan> spans,
                                                    const TableDetectionConfig& config) {
    if (spans.empty() || !config.enabled) return {};
    const size_t least = std::max<size_t>(config.min_columns, 2);
    std::vector<GridBand> columns = left_edge_columns(spans, config);

    if (columns.size() > config.max_columns) {
        std::vector<GridBand> edges =
            edge_aligned_columns(spans, config.column_tolerance, config.row_tolerance);
        if (edges.size() >= least && edges.size() < columns.size()) columns = std::move(edges);
    }
    const size_t numeric = size_t(std::count_if(
        spans.begin(), spans.end(), [](const TextSpan& s) { return numeric_token(s.text); }));
    if (numeric >= kMinNumericSpans && columns.size() <= config.max_columns)
        if (auto even = even_edge_columns(spans, columns.size(), config))
            columns = std::move(*even);

    if (columns.size() < least || columns.size() > config.max_columns) return {};
    const std::vector<GridBand> rows = cluster_rows(spans, config.row_tolerance);
    if (rows.size() < 2) return {};
    // Where the columns are refined by the rows, the first table only decides whether to go on.
    const bool refine = rows.size() > 2;
    std::optional<ExtractedTable> table = table_of_bands(spans, columns, rows, config, !refine);
    if (!table) return {};
    if (refine) {
        columns = refine_columns_by_rows(columns, rows, spans);
        if (columns.size() < least) return {};
        table = table_of_bands(spans, columns, rows, config, true);
        if (!table) return {};
    }
    std::vector<ExtractedTable> out;
    out.push_back(std::move(*table));
    return out;
}

} // namespace pdf_kiln::structure
