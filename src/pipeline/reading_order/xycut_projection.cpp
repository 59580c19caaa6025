#include "pipeline/reading_order/xycut_projection.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "extractors/span_order.hpp"

#include "log.hpp"
#include "pipeline/reading_order/xycut.hpp"

namespace pdf_kiln::pipeline::reading_order {

namespace {

constexpr std::string_view kLogTarget = "pdf_kiln::pipeline::reading_order::xycut";

// Least width of a column; a left part with this many lines reaching the right edge is not a
// column.
constexpr float kMinColumnWidth = 60.0f;
constexpr size_t kSpanningLinesLimit = 3;
// A cut goes through lines of text when at least two rows, and most of the rows that have text
// on both sides, run on across it: one such row may be a title set in two fonts that crosses a
// real gutter, and a few short spans bridging a narrow gutter leave the cut its columns.
constexpr size_t kRunningRowsLimit = 2;
// The widest space between two spans of one line, in font sizes: a word space, stretched.
constexpr float kWordSpaceShare = 0.6f;
// A column of page numbers holds at least this many, four in five of its texts.
constexpr size_t kLeastPageReferences = 3;

// Builds a profile from weighted bin ranges with a difference array, so the cost is one step
// per span plus one per bin however tall or wide the spans are; adding each span to every bin
// it covers would cost the sum of the span extents, which absurd boxes make huge. Bins that no
// span covers are exactly 0, and weights that are not finite give the bins they cover the value
// a running float sum would reach (NaN, or an infinity).
class ProfileBuilder {
public:
    explicit ProfileBuilder(size_t bins) : sum_(bins + 1, 0.0), active_(bins + 1, 0) {}

    void add(size_t lo, size_t hi, float weight) {
        if (lo >= hi) return;
        ++active_[lo];
        --active_[hi];
        if (std::isfinite(weight)) {
            sum_[lo] += weight;
            sum_[hi] -= weight;
            return;
        }
        if (nonfinite_.empty()) nonfinite_.assign(3 * sum_.size(), 0);
        const size_t kind = std::isnan(weight) ? 0 : weight > 0 ? 1 : 2;
        ++nonfinite_[3 * lo + kind];
        --nonfinite_[3 * hi + kind];
    }

    std::vector<float> finish() const {
        const size_t bins = sum_.size() - 1;
        std::vector<float> out(bins);
        double run = 0;
        int64_t active = 0;
        int64_t nan = 0, pos_inf = 0, neg_inf = 0;
        for (size_t i = 0; i < bins; ++i) {
            run += sum_[i];
            active += active_[i];
            if (!nonfinite_.empty()) {
                nan += nonfinite_[3 * i];
                pos_inf += nonfinite_[3 * i + 1];
                neg_inf += nonfinite_[3 * i + 2];
            }
            if (active == 0) {
                run = 0; // no rounding residue survives an empty bin
                out[i] = 0.0f;
            } else if (nan > 0 || (pos_inf > 0 && neg_inf > 0)) {
                out[i] = NAN;
            } else if (pos_inf > 0) {
                out[i] = INFINITY;
            } else if (neg_inf > 0) {
                out[i] = -INFINITY;
            } else if (std::fabs(run) > double(FLT_MAX)) {
                out[i] = run > 0 ? INFINITY : -INFINITY;
            } else {
                out[i] = float(run);
            }
        }
        return out;
    }

private:
    std::vector<double> sum_;
    std::vector<int64_t> active_;
    std::vector<int64_t> nonfinite_; // per bin: NaN, +inf, -inf range starts and ends
};

size_t saturating_size(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return SIZE_MAX;
    return size_t(v);
}

size_t saturating_add(size_t a, size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

// The smoothed profile of the valley fallback lives here between calls on one thread.
std::vector<float>& smoothing_scratch() {
    thread_local std::vector<float> scratch;
    return scratch;
}

// The bin of the deepest valley between the two humps of the smoothed profile, or none.
std::optional<size_t> find_valley(std::span<const float> profile, float min_gap) {
    const size_t bins = profile.size();
    // Infinite or unknown ink has no meaningful valley.
    for (float v : profile)
        if (!std::isfinite(v)) return std::nullopt;

    const size_t margin = saturating_size(std::trunc(double(min_gap)));
    const size_t window = margin >= 4 ? margin : 3;
    const size_t half = window / 2;

    std::vector<float>& smooth = smoothing_scratch();
    smooth.clear();
    smooth.resize(bins);
    // A sliding window over [i - half, i + half], clipped to the profile.
    double sum = 0;
    size_t lo = 0, hi = 0; // the window is [lo, hi)
    for (size_t i = 0; i < bins; ++i) {
        const size_t want_hi = bins - i > half ? i + half + 1 : bins;
        const size_t want_lo = i > half ? i - half : 0;
        while (hi < want_hi) sum += profile[hi++];
        while (lo < want_lo) sum -= profile[lo++];
        smooth[i] = float(sum / double(hi - lo));
    }

    const size_t mid = bins / 2;
    auto peak = [&](size_t from, size_t to) {
        size_t best = from;
        for (size_t i = from + 1; i < to; ++i)
            if (smooth[i] >= smooth[best]) best = i; // the later of equal peaks
        return best;
    };
    const size_t left_peak = peak(0, mid);
    const size_t right_peak = peak(mid, bins);
    const float left_value = smooth[left_peak], right_value = smooth[right_peak];
    if (!(left_value > 0) || !(right_value > 0)) return std::nullopt;
    const size_t lo_peak = std::min(left_peak, right_peak);
    const size_t hi_peak = std::max(left_peak, right_peak);
    if (lo_peak + 1 >= hi_peak) return std::nullopt;

    size_t valley = lo_peak + 1;
    for (size_t i = valley + 1; i < hi_peak; ++i)
        if (smooth[i] < smooth[valley]) valley = i; // the earlier of equal valleys
    if (smooth[valley] > 0.5f * std::min(left_value, right_value)) return std::nullopt;
    if (valley < margin || saturating_add(valley, margin) > bins) return std::nullopt;
    return valley;
}

// Splits the region at a line: spans left of it (or below it) in the second part.
template <class Pred> CutParts split_by(std::span<const size_t> indices, Pred first_part) {
    CutParts parts;
    for (size_t i : indices) (first_part(i) ? parts.first : parts.second).push_back(i);
    return parts;
}

// The right part is the page numbers of a list of contents, each on the line of its entry,
// not a column of its own: read apart, every number would leave its entry.
bool is_page_reference_column(std::span<const CutSpan> spans, const CutParts& parts) {
    std::unordered_set<int32_t> left_rows;
    for (size_t i : parts.first) left_rows.insert(extractors::row_key(spans[i].y));
    size_t inked = 0, references = 0, on_entry_lines = 0;
    for (size_t i : parts.second) {
        const CutSpan& s = spans[i];
        if (s.non_whitespace == 0) continue;
        ++inked;
        if (!s.page_reference) continue;
        ++references;
        on_entry_lines += left_rows.contains(extractors::row_key(s.y));
    }
    return references >= kLeastPageReferences && 5 * references >= 4 * inked &&
           5 * on_entry_lines >= 4 * references;
}

// The page numbers at the left edge of the right part that stand on lines of the left part:
// a list of contents in two columns ends each left entry with its number just short of the
// gutter, and a cut made at the gap before those numbers (the widest, after the leader dots,
// or the one that a column of one-digit numbers, left out of the profile, leaves open) would
// read them with the right column.
std::unordered_set<size_t> stray_page_numbers(std::span<const CutSpan> spans,
                                              const CutParts& parts) {
    float right_start = FLT_MAX;
    for (size_t i : parts.second) {
        const CutSpan& s = spans[i];
        if (s.non_whitespace > 0 && !s.page_reference) right_start = std::fmin(right_start, s.x);
    }
    std::unordered_set<int32_t> left_rows;
    for (size_t i : parts.first)
        if (spans[i].non_whitespace > 0) left_rows.insert(extractors::row_key(spans[i].y));
    std::unordered_set<size_t> out;
    for (size_t i : parts.second) {
        const CutSpan& s = spans[i];
        if (s.page_reference && s.x < right_start && left_rows.contains(extractors::row_key(s.y)))
            out.insert(i);
    }
    return out;
}

} // namespace

// Read apart, every number would leave its line.
bool is_line_number_column(std::span<const CutSpan> spans, const CutParts& parts) {
    std::unordered_set<int32_t> right_rows;
    for (size_t i : parts.second)
        if (spans[i].non_whitespace > 0) right_rows.insert(extractors::row_key(spans[i].y));
    // Per shared row: whether every inked left span of it is a number.
    std::unordered_map<int32_t, bool> numbered;
    for (size_t i : parts.first) {
        const CutSpan& s = spans[i];
        const int32_t key = extractors::row_key(s.y);
        if (s.non_whitespace == 0 || !right_rows.contains(key)) continue;
        const auto [it, fresh] = numbered.try_emplace(key, s.line_number);
        if (!fresh) it->second = it->second && s.line_number;
    }
    const size_t numbers = size_t(
        std::count_if(numbered.begin(), numbered.end(), [](const auto& e) { return e.second; }));
    return numbers >= kLeastLineNumbers && 2 * numbers >= numbered.size();
}

std::optional<Gap> find_widest_gap(std::span<const float> profile, float gap_ratio, float min_gap) {
    float max = 0;
    for (float v : profile)
        if (v > max) max = v;
    if (profile.empty() || max == 0) return std::nullopt;

    size_t first_inked = 0;
    while (!(profile[first_inked] > 0)) ++first_inked;
    size_t inked_end = profile.size();
    while (!(profile[inked_end - 1] > 0)) --inked_end;

    const float threshold = gap_ratio * max;
    const size_t merge_distance = saturating_size(std::ceil(double(min_gap) * 0.5));

    std::optional<Gap> merged, widest;
    auto close_merged = [&] {
        if (merged && (!widest || merged->width() >= widest->width())) widest = merged;
    };
    size_t i = 0;
    while (i < profile.size()) {
        if (!(profile[i] < threshold)) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < profile.size() && profile[i] < threshold) ++i;
        const Gap run{start, i};
        if (run.start <= first_inked || run.end > inked_end) continue; // a margin, not a gap
        if (merged && run.start <= saturating_add(merged->end, merge_distance)) {
            merged->end = std::max(merged->end, run.end);
        } else {
            close_merged();
            merged = run;
        }
    }
    close_merged();
    return widest;
}

std::optional<CutParts> find_band_cut(std::span<const CutSpan> spans,
                                      std::span<const size_t> indices, float gap_ratio,
                                      float min_gap) {
    if (indices.empty()) return std::nullopt;
    float origin = FLT_MAX, top = -FLT_MAX;
    for (size_t i : indices) {
        if (spans[i].y < origin) origin = spans[i].y;
        if (spans[i].top() > top) top = spans[i].top();
    }
    const uint64_t bins = profile_bins(top - origin);
    if (bins > MAX_PROJECTION_SIZE) {
        log::warn(kLogTarget,
                  "XY-cut: vertical projection height {} exceeds MAX_PROJECTION_SIZE {}, skipping "
                  "region (degenerate CTM?)",
                  bins, MAX_PROJECTION_SIZE);
        return std::nullopt;
    }
    if (bins == 0) return std::nullopt;

    ProfileBuilder builder(bins);
    for (size_t i : indices) {
        const CutSpan& s = spans[i];
        builder.add(bin_at(s.y - origin, bins), bin_at(s.top() - origin, bins), s.right() - s.x);
    }
    const std::vector<float> profile = builder.finish();
    const std::optional<Gap> gap = find_widest_gap(profile, gap_ratio, min_gap);
    if (!gap || gap->width() < min_gap) return std::nullopt;

    const float line = float(gap->start + gap->end) * 0.5f + origin;
    CutParts parts = split_by(indices, [&](size_t i) { return spans[i].y >= line; });
    const size_t least = std::max<size_t>(indices.size() / 10, 1);
    if (parts.first.size() < least || parts.second.size() < least) return std::nullopt;
    return parts;
}

std::optional<CutParts> band_cut(const XYCutStrategy& strategy, std::span<const CutSpan> spans,
                                 std::span<const size_t> indices) {
    return find_band_cut(spans, indices, strategy.gap_ratio, strategy.min_gap);
}

size_t count_spanning_lines(std::span<const size_t> left, std::span<const CutSpan> spans,
                            float reach) {
    return size_t(std::count_if(left.begin(), left.end(),
                                [&](size_t i) { return spans[i].estimated_right() >= reach; }));
}

RunningRows count_rows_running_across(std::span<const CutSpan> spans, const CutParts& parts,
                                      bool careful) {
    struct Edge {
        float right = -FLT_MAX; // the farthest right edge of the row's left-part spans
        float est = -FLT_MAX;   // that span's estimated right edge
        float size = 0;
    };
    std::unordered_map<int32_t, Edge> left;
    for (size_t i : parts.first) {
        const CutSpan& s = spans[i];
        Edge& e = left[extractors::row_key(s.y)];
        if (s.right() > e.right) e = Edge{s.right(), s.estimated_right(), s.font_size};
    }
    std::unordered_map<int32_t, const CutSpan*> right;
    for (size_t i : parts.second) {
        const CutSpan& s = spans[i];
        const int32_t key = extractors::row_key(s.y);
        if (!left.contains(key)) continue;
        const CutSpan*& first = right[key];
        if (!first || s.x < first->x) first = &s;
    }
    RunningRows out;
    for (const auto& [key, next] : right) {
        // A contents line's page number says nothing of columns: it ends its own line
        // whichever side of the cut it falls.
        if (careful && next->page_reference) continue;
        ++out.shared;
        const Edge& prev = left.at(key);
        // The smaller size: a large initial or symbol beside a column does not widen the space.
        const float size = std::fmax(std::fmin(prev.size, next->font_size), 1.0f);
        // A box wider than its text overlaps the next one; its text may still end short of it.
        // Boxes that overlap by less than a word space merely abut (the next span starts with
        // its space): the estimate, which reckons proportional letters narrower than a long
        // line's real ones, would open a gap inside the line.
        float gap = next->x - prev.right;
        if (gap < (careful ? -kWordSpaceShare * size : 0.0f)) gap = next->x - prev.est;
        if (gap <= kWordSpaceShare * size) ++out.running; // false for NaN
    }
    return out;
}

std::optional<CutParts> column_cut(const XYCutStrategy& strategy, std::span<const CutSpan> spans,
                                   std::span<const size_t> indices) {
    if (indices.empty()) return std::nullopt;
    const RegionBox box = region_box(spans, indices);
    const float origin = box.left;
    const float width = box.width();
    const uint64_t bins = profile_bins(width);
    if (bins > MAX_PROJECTION_SIZE) {
        log::warn(kLogTarget,
                  "XY-cut: horizontal projection width {} exceeds MAX_PROJECTION_SIZE {}, "
                  "skipping region (degenerate CTM?)",
                  bins, MAX_PROJECTION_SIZE);
        return std::nullopt;
    }

    // Only text-like spans narrow enough to sit in a column feed the profile, so a full-width
    // title or a stray single character does not fill the gutter.
    ProfileBuilder builder(bins);
    const float widest_column_span = 0.55f * std::fmax(width, 1.0f);
    for (size_t i : indices) {
        const CutSpan& s = spans[i];
        if (s.non_whitespace < 2 || s.right() - s.x > widest_column_span) continue;
        const float text_end = s.x + std::fmax(0.45f * s.font_size, 2.5f) * float(s.non_whitespace);
        const float right_end = std::fmin(text_end, s.right());
        builder.add(bin_at(s.x - origin, bins), bin_at(right_end - origin, bins), s.top() - s.y);
    }
    const std::vector<float> profile = builder.finish();

    float line = 0;
    if (const std::optional<Gap> gap =
            find_widest_gap(profile, strategy.gap_ratio, strategy.min_gap)) {
        if (gap->width() < strategy.min_gap) return std::nullopt;
        line = float(gap->start + gap->end) * 0.5f + origin;
    } else {
        if (bins < 3) return std::nullopt;
        const std::optional<size_t> valley = find_valley(profile, strategy.min_gap);
        if (!valley) return std::nullopt;
        line = float(*valley) + origin;
    }

    CutParts parts = split_by(indices, [&](size_t i) { return spans[i].x < line; });
    // A column without spans, or whose extent is not a number, is no column either.
    if (!(region_box(spans, parts.first).width() >= kMinColumnWidth) ||
        !(region_box(spans, parts.second).width() >= kMinColumnWidth))
        return std::nullopt;
    const size_t least = std::max<size_t>(indices.size() / 10, 2);
    if (parts.first.size() < least || parts.second.size() < least) return std::nullopt;

    // Lines of the left part whose text runs on to the right part's right edge are full-width
    // lines, not a column.
    float right_tallest = 0;
    for (size_t i : parts.second)
        right_tallest = std::fmax(right_tallest, std::fabs(spans[i].height));
    const float reach = region_box(spans, parts.second).right - std::fmax(right_tallest, 10.0f);
    if (count_spanning_lines(parts.first, spans, reach) >= kSpanningLinesLimit) return std::nullopt;
    const RunningRows across = count_rows_running_across(spans, parts, strategy.careful_columns);
    if (across.running >= kRunningRowsLimit && 2 * across.running > across.shared)
        return std::nullopt;
    // Every row the parts share runs on across the cut: a line set in several fonts beside
    // short lines (a code example), not two columns.
    if (across.running > 0 && across.running == across.shared) return std::nullopt;
    if (is_page_reference_column(spans, parts) || is_line_number_column(spans, parts))
        return std::nullopt;
    if (const std::unordered_set<size_t> moved = stray_page_numbers(spans, parts); !moved.empty()) {
        parts = split_by(indices, [&](size_t i) { return spans[i].x < line || moved.contains(i); });
        if (parts.second.empty()) return std::nullopt;
    }
    return parts;
}

} // namespace pdf_kiln::pipeline::reading_order
