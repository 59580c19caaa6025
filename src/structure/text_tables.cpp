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

// The filters every text-only candidate must pass, the cheaper ones first.
bool passes_text_filters(const ExtractedTable& t) {
    return is_plausible_table(t) && !has_bullet_cells(t.rows) && !has_long_cjk_run(t.rows) &&
           !has_sentence_break(t.rows) && !is_word_grid(t);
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

std::vector<ExtractedTable> detect_text_only_tables(std::span<const TextSpan> spans,
                                                    const TableDetectionConfig& config) {
    if (spans.empty() || !config.enabled) return {};
    const std::vector<std::pair<float, float>> columns = detect_page_columns(spans);
    if (columns.size() < 2) return detect_tables_in_column(spans, config);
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
        for (ExtractedTable& t : detect_tables_in_column(in, config))
            tables.push_back(std::move(t));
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
