#include "layout/row_snapping.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "layout/reading_position.hpp"
#include "layout/span_metrics.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::layout {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Keys of one cluster, each once, ascending.
std::vector<int32_t> row_keys_of(std::span<const TextSpan> spans,
                                 const std::vector<size_t>& cluster) {
    std::vector<int32_t> keys;
    keys.reserve(cluster.size());
    for (const size_t i : cluster) keys.push_back(row_key(spans[i].y));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Markers of a numbered list standing in their own column: more than two, aligned within 6.0
// of their median x and on more than two rows. Such a column is not moved.
std::unordered_set<size_t> aligned_list_markers(std::span<const TextSpan> spans) {
    const std::vector<size_t> markers = list_marker_spans(spans);
    if (markers.size() <= 2) return {};
    std::vector<float> xs;
    for (const size_t i : markers) xs.push_back(spans[i].x);
    std::sort(xs.begin(), xs.end(), detail::less_nan_last);
    const float median = xs[xs.size() / 2];
    std::unordered_set<size_t> aligned;
    std::unordered_set<int32_t> rows;
    for (const size_t i : markers) {
        if (std::fabs(spans[i].x - median) <= 6.0f) {
            aligned.insert(i);
            rows.insert(row_key(spans[i].y));
        }
    }
    if (aligned.size() <= 2 || rows.size() <= 2) return {};
    return aligned;
}

// Puts spans[order[k]] at position k, following each cycle of the permutation, so the large
// span records are moved once each and no second page-sized buffer is allocated.
void permute_in_place(std::vector<TextSpan>& spans, std::vector<size_t>& order) {
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        TextSpan held = std::move(spans[start]);
        size_t at = start;
        while (order[at] != start) {
            const size_t from = order[at];
            spans[at] = std::move(spans[from]);
            order[at] = at; // placed
            at = from;
        }
        spans[at] = std::move(held);
        order[at] = at;
    }
}

// The horizontal extents of the spans of each row, to ask whether a span would fit beside a
// row's text. Per row: extents sorted by left edge, with the running maximum of right edges.
class RowExtents {
public:
    RowExtents(std::span<const TextSpan> spans, const std::unordered_set<size_t>& left_out) {
        for (size_t i = 0; i < spans.size(); ++i)
            if (!left_out.contains(i) && std::isfinite(spans[i].x) && std::isfinite(spans[i].width))
                rows_[row_key(spans[i].y)].push_back(
                    {spans[i].x, spans[i].x + std::max(spans[i].width, 0.0f)});
        for (auto& [key, row] : rows_) {
            std::sort(row.begin(), row.end(),
                      [](const Extent& a, const Extent& b) { return a.left < b.left; });
            for (size_t k = 1; k < row.size(); ++k)
                row[k].right = std::max(row[k].right, row[k - 1].right);
        }
    }

    // Whether [left, right] overlaps the text of the row by more than a sliver.
    bool overlaps(int32_t key, float left, float right) const {
        const auto it = rows_.find(key);
        if (it == rows_.end()) return false;
        const std::vector<Extent>& row = it->second;
        constexpr float kSliver = 1.0f;
        // Extents starting before our right edge; the widest reach among them decides.
        const auto end = std::lower_bound(row.begin(), row.end(), right - kSliver,
                                          [](const Extent& e, float r) { return e.left < r; });
        if (end == row.begin()) return false;
        return std::prev(end)->right > left + kSliver;
    }

private:
    struct Extent {
        float left, right; // right: the furthest right edge of this and every earlier extent
    };
    std::unordered_map<int32_t, std::vector<Extent>> rows_;
};

} // namespace

std::vector<size_t> list_marker_spans(std::span<const TextSpan> spans) {
    std::vector<size_t> out;
    for (size_t i = 0; i < spans.size(); ++i)
        if (detail::starts_with_number_marker(util::trim_start_unicode(spans[i].text)))
            out.push_back(i);
    return out;
}

std::optional<ColumnReferenceRows> column_reference_rows(std::span<const TextSpan> spans) {
    if (spans.size() < 10) return std::nullopt;
    // Sorted on the x values alone, not on the span records.
    std::vector<float> xs(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) xs[i] = spans[i].x;
    std::vector<size_t> by_x(spans.size());
    std::iota(by_x.begin(), by_x.end(), 0);
    std::stable_sort(by_x.begin(), by_x.end(),
                     [&](size_t a, size_t b) { return detail::less_nan_last(xs[a], xs[b]); });

    ColumnReferenceRows r;
    r.clusters.push_back({by_x.front()});
    for (size_t k = 1; k < by_x.size(); ++k) {
        // The step from the neighbour in x order, not from the cluster's first span.
        if (xs[by_x[k]] - xs[by_x[k - 1]] > 15.0f) r.clusters.emplace_back();
        r.clusters.back().push_back(by_x[k]);
    }
    if (r.clusters.size() < 2) return std::nullopt;
    for (const auto& c : r.clusters) r.largest = std::max(r.largest, c.size());
    if (r.largest < 6) return std::nullopt;

    r.by_size.resize(r.clusters.size());
    std::iota(r.by_size.begin(), r.by_size.end(), 0);
    std::stable_sort(r.by_size.begin(), r.by_size.end(), [&](size_t a, size_t b) {
        return r.clusters[a].size() > r.clusters[b].size();
    });
    size_t large = 0;
    for (const auto& c : r.clusters) large += 2 * c.size() > r.largest;

    // Rows shared by the large clusters (up to three of them).
    const size_t shared = std::min<size_t>(large, 3);
    std::vector<int32_t> keys = row_keys_of(spans, r.clusters[r.by_size[0]]);
    std::vector<int32_t> common;
    for (size_t k = 1; k < shared; ++k) {
        const std::vector<int32_t> other = row_keys_of(spans, r.clusters[r.by_size[k]]);
        common.clear();
        std::set_intersection(keys.begin(), keys.end(), other.begin(), other.end(),
                              std::back_inserter(common));
        keys.swap(common);
    }
    if (keys.size() < 4) return std::nullopt;
    r.rows = std::move(keys);
    r.top = float(r.rows.back()) * 3.0f + 1.5f;
    r.bottom = float(r.rows.front()) * 3.0f - 1.5f;
    return r;
}

void snap_side_spans_to_rows(std::vector<TextSpan>& spans) {
    const std::optional<ColumnReferenceRows> ref = column_reference_rows(spans);
    if (!ref) return;

    const std::vector<size_t>& main = ref->clusters[ref->by_size[0]];
    std::vector<float> main_lines;
    std::unordered_set<int32_t> main_rows;
    for (const size_t i : main) {
        main_lines.push_back(spans[i].y);
        main_rows.insert(row_key(spans[i].y));
    }
    const std::unordered_set<size_t> markers = aligned_list_markers(spans);

    std::vector<size_t> side;
    for (const auto& cluster : ref->clusters) {
        if (cluster.size() < 2 || 2 * cluster.size() >= ref->largest) continue;
        std::vector<size_t> candidates;
        for (const size_t i : cluster) {
            const float y = spans[i].y;
            if (ref->bottom < y && y < ref->top && !main_rows.contains(row_key(y)) &&
                !markers.contains(i))
                candidates.push_back(i);
        }
        // A lone candidate may be a stray mark; only a column of them moves.
        if (candidates.size() >= 2) side.insert(side.end(), candidates.begin(), candidates.end());
    }
    if (side.empty()) return;
    std::stable_sort(side.begin(), side.end(), [&](size_t a, size_t b) {
        return detail::greater_nan_first(spans[a].y, spans[b].y);
    });

    struct Group {
        size_t first, end; // range in `side`
        float mean;
    };
    std::vector<Group> groups;
    for (size_t k = 0; k < side.size(); ++k) {
        if (k == 0 || std::fabs(spans[side[k]].y - spans[side[k - 1]].y) > 10.0f)
            groups.push_back({k, k, 0});
        groups.back().end = k + 1;
    }
    for (Group& g : groups) {
        float sum = -0.0f;
        for (size_t k = g.first; k < g.end; ++k) sum += spans[side[k]].y;
        g.mean = sum / float(g.end - g.first);
    }

    // Main lines ascending, so the greatest one at or below a window's top is a lookup.
    std::sort(main_lines.begin(), main_lines.end(), detail::less_nan_last);
    const auto finite_end = std::partition_point(main_lines.begin(), main_lines.end(),
                                                 [](float y) { return !std::isnan(y); });
    // A span that runs under the text of the target row is a line of its own (an outdented
    // heading, say), not a side-column entry drawn off its row: it keeps its place.
    const RowExtents row_text(spans, std::unordered_set<size_t>(side.begin(), side.end()));
    std::unordered_map<size_t, float> override_y;
    for (size_t k = 0; k < groups.size(); ++k) {
        const float upper = k == 0 ? kInf : (groups[k - 1].mean + groups[k].mean) * 0.5f;
        const float lower =
            k + 1 == groups.size() ? -kInf : (groups[k].mean + groups[k + 1].mean) * 0.5f;
        const float hi = std::min(upper, ref->top);
        const float lo = std::max(lower, ref->bottom - 1.0f);
        const auto it = std::upper_bound(main_lines.begin(), finite_end, hi);
        if (it == main_lines.begin()) continue;
        const float target = *std::prev(it);
        if (!(target > lo) || !std::isfinite(target)) continue;
        const int32_t target_row = row_key(target);
        for (size_t m = groups[k].first; m < groups[k].end; ++m) {
            const TextSpan& s = spans[side[m]];
            if (!row_text.overlaps(target_row, s.x, s.x + s.width))
                override_y[side[m]] = target + 1.0f;
        }
    }
    if (override_y.empty()) return;

    std::vector<float> eff(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const auto it = override_y.find(i);
        eff[i] = it != override_y.end() ? it->second : spans[i].y;
    }
    std::vector<size_t> order(spans.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return reading_position_before(eff[a], spans[a].x, eff[b], spans[b].x);
    });
    permute_in_place(spans, order);
}

} // namespace pdf_kiln::layout
