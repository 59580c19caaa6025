#include "pipeline/reading_order/xycut_prose.hpp"

#include <algorithm>
#include <cmath>

#include "log.hpp"
#include "pipeline/reading_order/xycut.hpp"
#include "pipeline/span_order.hpp"

namespace pdf_kiln::pipeline::reading_order {

namespace {

constexpr std::string_view kLogTarget = "pdf_kiln::pipeline::reading_order::xycut";

constexpr float kClusterRadius = 30.0f;
constexpr float kMidpointWindow = 10.0f;
constexpr size_t kProseMinSpans = 6;
constexpr size_t kProseMinRows = 6;
constexpr float kLongRowShare = 0.6f;
constexpr float kWordyRowChars = 20.0f;
constexpr float kShortRowGap = 6.0f;
constexpr size_t kEdgeSplitMinSpans = 8;
constexpr float kEdgeSplitGap = 10.0f;
constexpr size_t kNarrowSplitMinSpans = 24;
constexpr size_t kNarrowSplitMinRows = 12;
constexpr size_t kNarrowSplitMinMidpoints = 12;
constexpr float kSplitMinWidth = 200.0f;

// The widest positive gap between neighbouring entries of a row (entries sorted by x): the
// first gap strictly wider than every earlier one. Returns the index of the entry after it.
struct RowGap {
    size_t next = 0;
    float width = 0;
};
std::optional<RowGap> widest_row_gap(std::span<const RowEntry> row) {
    std::optional<RowGap> best;
    float widest = 0;
    for (size_t k = 1; k < row.size(); ++k) {
        if (row[k - 1].leads_numbered_line(k - 1)) continue;
        const float gap = row[k].x - row[k - 1].right;
        if (gap > widest) {
            widest = gap;
            best = RowGap{k, gap};
        }
    }
    return best;
}

// The midpoints of the widest gaps at least `least` wide, one per row of two or more entries.
std::vector<float> gap_midpoints(const RowTable& rows, float least) {
    std::vector<float> mids;
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::span<const RowEntry> row = rows.row(r);
        if (row.size() < 2) continue;
        if (std::optional<RowGap> g = widest_row_gap(row); g && g->width >= least)
            mids.push_back((row[g->next - 1].right + row[g->next].x) * 0.5f);
    }
    return mids;
}

// Among the windows [p - 10, p + 10] around each midpoint p, in ascending order, the first
// holding the most midpoints: its count and the mean of its midpoints. A midpoint that is not
// a number is in no window.
struct Window {
    size_t count = 0;
    float mean = 0;
};
Window densest_window(std::vector<float> mids) {
    std::sort(mids.begin(), mids.end(), x_reads_before); // ascending, NaN last
    const size_t numbers =
        size_t(std::find_if(mids.begin(), mids.end(), [](float v) { return std::isnan(v); }) -
               mids.begin());
    size_t lo = 0, hi = 0, best_lo = 0, best_count = 0;
    for (size_t k = 0; k < numbers; ++k) {
        const float p = mids[k];
        while (lo < numbers && mids[lo] < p - kMidpointWindow) ++lo;
        if (hi < k) hi = k;
        while (hi < numbers && mids[hi] <= p + kMidpointWindow) ++hi;
        if (hi - lo > best_count) {
            best_count = hi - lo;
            best_lo = lo;
        }
    }
    if (best_count == 0) return {};
    double sum = 0;
    for (size_t k = best_lo; k < best_lo + best_count; ++k) sum += mids[k];
    return Window{best_count, float(sum / double(best_count))};
}

// The gutter test for rows of short text: a consistent gutter near the middle between two
// halves of balanced weight, whose left half has no column structure of its own.
bool short_rows_have_gutter(const Region& region) {
    const RowTable& rows = region.rows;
    const std::vector<float> mids = gap_midpoints(rows, kShortRowGap);
    if (mids.empty()) return false;
    const Window w = densest_window(mids);
    if (10 * w.count < 6 * rows.size() || 10 * w.count < 7 * mids.size()) return false;
    const float gutter = w.mean;
    const float width = region.box.width();
    const float offset = gutter - region.box.left;
    if (!(offset >= 0.3f * width && offset <= 0.7f * width)) return false;

    uint64_t left = 0, right = 0;
    for (size_t r = 0; r < rows.size(); ++r)
        for (const RowEntry& e : rows.row(r))
            ((e.x + e.right) * 0.5f < gutter ? left : right) += e.count;
    const uint64_t total = left + right;
    // Each side holds at least 35 % of the characters.
    if (total == 0 || 20 * left < 7 * total || 20 * right < 7 * total) return false;

    ValueClusters margins;
    for (size_t r = 0; r < rows.size(); ++r)
        for (const RowEntry& e : rows.row(r))
            if (e.x < gutter) margins.add(e.x);
    const size_t repeated =
        size_t(std::count_if(margins.clusters().begin(), margins.clusters().end(),
                             [](const ValueClusters::Cluster& c) { return c.members >= 2; }));
    return repeated < 3; // three repeated margins: a table, not a column of prose
}

// A gutter found beside the numbers of a code listing's lines is no gutter: the numbered lines
// are read whole.
std::optional<CutParts> split_at(const Region& region, float line) {
    CutParts parts;
    for (size_t i : region.indices)
        (region.spans[i].x < line ? parts.first : parts.second).push_back(i);
    if (parts.first.empty() || parts.second.empty()) return std::nullopt;
    if (is_line_number_column(region.spans, parts)) return std::nullopt;
    return parts;
}

// Split by the left edges of the two columns.
std::optional<CutParts> left_edge_split(const XYCutStrategy& strategy, const Region& region,
                                        bool prose) {
    const RowTable& rows = region.rows;
    const float width = region.box.width();
    if (rows.size() < kProseMinRows) return std::nullopt;

    std::vector<float> edges;
    size_t counted = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::span<const RowEntry> row = rows.row(r);
        if (row.size() >= 2) {
            if (std::optional<RowGap> g = widest_row_gap(row); g && g->width >= kEdgeSplitGap) {
                edges.push_back(row.front().x);
                edges.push_back(row[g->next].x);
                ++counted;
                continue;
            }
        }
        if (std::fmax(row.back().right - row.front().x, 0.0f) < kLongRowShare * width) {
            edges.push_back(row.front().x);
            ++counted;
        }
    }
    if (2 * counted < rows.size()) return std::nullopt;

    ValueClusters clusters;
    for (float x : edges) {
        clusters.add(x);
        if (clusters.clusters().size() > 2) return std::nullopt;
    }
    if (clusters.clusters().size() != 2) return std::nullopt;
    ValueClusters::Cluster a = clusters.clusters()[0], b = clusters.clusters()[1];
    if (x_reads_before(b.centre, a.centre)) std::swap(a, b);
    const size_t least = std::max<size_t>(edges.size() / 5, 3);
    if (a.members < least || b.members < least) return std::nullopt;
    if (!(b.centre - a.centre >= 0.3f * width) || !prose) return std::nullopt;
    const float line = (a.centre + b.centre) * 0.5f;

    // A full-width band above or below the columns comes off first; the columns are split one
    // level deeper.
    if (std::optional<CutParts> band = band_cut(strategy, region.spans, region.indices)) {
        log::debug(kLogTarget, "XY-cut: peeling Y-band before column cut, above={} below={}",
                   band->first.size(), band->second.size());
        return band;
    }
    std::optional<CutParts> parts = split_at(region, line);
    if (parts)
        log::debug(kLogTarget,
                   "XY-cut: two-column-prose detected, gutter_x={:.1f}, left={} right={}", line,
                   parts->first.size(), parts->second.size());
    return parts;
}

// Split by the midpoints of the gaps between the two halves of each row.
std::optional<CutParts> narrow_gutter_split(const Region& region, bool prose) {
    const RowTable& rows = region.rows;
    if (rows.size() < kNarrowSplitMinRows) return std::nullopt;
    const std::vector<float> mids = gap_midpoints(rows, kShortRowGap);
    if (mids.size() < kNarrowSplitMinMidpoints) return std::nullopt;
    const Window w = densest_window(mids);
    const float width = region.box.width();
    const float offset = w.mean - region.box.left;
    if (w.count < kNarrowSplitMinMidpoints || 10 * w.count < 7 * mids.size() ||
        5 * w.count < rows.size() || !(offset >= 0.2f * width && offset <= 0.8f * width) || !prose)
        return std::nullopt;
    std::optional<CutParts> parts = split_at(region, w.mean);
    if (parts)
        log::debug(kLogTarget,
                   "XY-cut: narrow-gutter prose detected, gutter_x={:.1f}, left={} right={}",
                   w.mean, parts->first.size(), parts->second.size());
    return parts;
}

} // namespace

void ValueClusters::add(float value) {
    if (std::isfinite(value)) {
        // A little beyond the radius, so rounding of the bounds loses no candidate; the exact
        // test decides.
        const float slack = std::fmax(1.0f, std::fabs(value) * 1e-6f);
        auto it = by_centre_.lower_bound(value - kClusterRadius - slack);
        const auto end = by_centre_.upper_bound(value + kClusterRadius + slack);
        auto chosen = by_centre_.end();
        for (; it != end; ++it)
            if (std::fabs(it->first - value) <= kClusterRadius &&
                (chosen == by_centre_.end() || it->second < chosen->second))
                chosen = it;
        if (chosen != by_centre_.end()) {
            const size_t index = chosen->second;
            Cluster& c = clusters_[index];
            const float k = float(c.members);
            c.centre = (k * c.centre + value) / (k + 1.0f);
            ++c.members;
            by_centre_.erase(chosen);
            if (std::isfinite(c.centre)) by_centre_.emplace(c.centre, index);
            return;
        }
        by_centre_.emplace(value, clusters_.size());
    }
    clusters_.push_back(Cluster{value, 1});
}

bool prose_flag(const Region& region) {
    const float width = region.box.width();
    if (region.indices.size() < kProseMinSpans || !(width > 10.0f)) return false;
    const RowTable& rows = region.rows;
    if (rows.size() < kProseMinRows) return false;

    size_t long_rows = 0;
    uint64_t chars = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        float left = FLT_MAX, right = -FLT_MAX;
        for (const RowEntry& e : rows.row(r)) {
            left = std::fmin(left, e.x);
            right = std::fmax(right, e.right);
            chars += e.count;
        }
        if (std::fmax(right - left, 0.0f) >= kLongRowShare * width) ++long_rows;
    }
    const size_t short_rows = rows.size() - long_rows;
    const float average = float(chars) / float(rows.size());
    if (average > kWordyRowChars)
        return 2 * long_rows > rows.size() || 2 * short_rows > rows.size();
    return short_rows_have_gutter(region);
}

std::optional<CutParts> prose_split(const XYCutStrategy& strategy, const Region& region,
                                    bool prose) {
    const size_t n = region.indices.size();
    const float width = region.box.width();
    if (!(width >= kSplitMinWidth)) return std::nullopt;
    if (n >= kEdgeSplitMinSpans)
        if (std::optional<CutParts> parts = left_edge_split(strategy, region, prose)) return parts;
    if (n >= kNarrowSplitMinSpans) return narrow_gutter_split(region, prose);
    return std::nullopt;
}

} // namespace pdf_kiln::pipeline::reading_order
