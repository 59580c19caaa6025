/*
 * Locates the x of the gutter between two columns of text by two independent routes. One sorts the
 * horizontal extents of the narrower spans and looks for a single gap that no extent covers. The
 * other, used when no gutter is handed in, lets a few spans cross: it feeds the extents to a band
 * scan and takes the middle of the longest nearly free run. Either way the candidate then divides
 * the spans by their centres, and the classified text on both sides decides whether it stands. A
 * test that fails on the way yields no gutter.
 */
#include "layout/column_gutter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "extractors/shown_text.hpp"
#include "layout/region_classifier.hpp"
#include "layout/span_metrics.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::layout {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

float centre_of(const TextSpan& s) {
    return s.x + 0.5f * s.width;
}

// The comparisons also reject a NaN width, so spans that pass can be compared and sorted by x
// without NaN care. The y is not checked here; callers that use it must handle NaN themselves.
bool is_text_bearing(const TextSpan& s) {
    return s.width > 0 && s.width < kInf && std::isfinite(s.x) && detail::has_visible_text(s.text);
}

bool reads_as_text(RegionKind kind) {
    return kind == RegionKind::Prose || kind == RegionKind::ListLike;
}

// ---- The band scan of the two-column split ---------------------------------------------------

// Scan positions start + k × step for k = 0..last; a span blocks the positions strictly inside
// its box shrunk by 2 on each side. Counting through begin/end events keeps the scan
// O(n log n) however wide the text is: a stray span far off the page must not make it slow.
class BandScan {
    // Indices up to this size convert to double exactly, which the position arithmetic relies on.
    static constexpr uint64_t kMaxPositions = uint64_t(1) << 40;

public:
    // Settles `last_` as the largest k whose position is not past `end`. The division may round
    // either way, so the quotient is only an estimate that the two loops correct. Check `too_fine`
    // before blocking or scanning.
    BandScan(double start, double end, double step) : start_(start), end_(end), step_(step) {
        const double n = std::floor((end - start) / step);
        // Written as a negation so that a NaN count also lands here and never reaches the cast.
        if (!(n <= double(kMaxPositions))) {
            last_ = kMaxPositions + 1;
            return;
        }
        last_ = n > 0 ? static_cast<uint64_t>(n) : 0;
        while (last_ > 0 && at(last_) > end) --last_;
        while (at(last_ + 1) <= end) ++last_;
    }

    // Far more positions than any page has: the scan declines.
    bool too_fine() const { return last_ > kMaxPositions; }

    // Adds an event where the blocked stretch begins and one where it is over. With start 0 and
    // step 1, blocking 2 to 5 covers positions 3 and 4, giving +1 at 3 and -1 at 5. Parts outside
    // the scan are clamped to 0 or `last_ + 1`.
    void block(double a, double b) {
        // First position > a and last position < b.
        uint64_t first = index_at_or_after(a);
        while (first > 0 && at(first - 1) > a) --first; // undo rounding either way
        while (first <= last_ && at(first) <= a) ++first;
        uint64_t past = index_at_or_after(b); // first position >= b
        while (past > 0 && at(past - 1) >= b) --past;
        while (past <= last_ && at(past) < b) ++past;
        // An interval that holds no position, or is inverted because the span is narrower than its
        // shrinkage, leaves no events.
        if (first < past) {
            events_.emplace_back(first, +1);
            events_.emplace_back(past, -1);
        }
    }

    // The longest run of positions crossed by at most `limit` spans, as (start, end); a run
    // ends at the first blocked position, or at `end` when it reaches the last position.
    std::optional<std::pair<double, double>> longest_free_run(int64_t limit) {
        // The sweep jumps from one event position to the next, so its cost depends on the number
        // of spans and not of positions. Block all spans before calling this.
        std::sort(events_.begin(), events_.end());
        constexpr uint64_t kClosed = std::numeric_limits<uint64_t>::max();
        std::optional<std::pair<double, double>> best;
        uint64_t open = kClosed; // first position of the open run
        const auto close = [&](double run_end) {
            const double run_start = at(open);
            // Strictly longer, so the leftmost of equal runs is kept.
            if (!best || run_end - run_start > best->second - best->first)
                best = std::pair{run_start, run_end};
            open = kClosed;
        };
        int64_t crossing = 0;
        uint64_t pos = 0;
        size_t e = 0;
        while (pos <= last_) {
            while (e < events_.size() && events_[e].first == pos) crossing += events_[e++].second;
            // The events at `pos` have been consumed, so `next` lies beyond it and the loop
            // advances. The crossing count is constant from `pos` up to `next`.
            const uint64_t next = e < events_.size() ? events_[e].first : last_ + 1;
            if (crossing <= limit) {
                if (open == kClosed) open = pos;
            } else if (open != kClosed) {
                close(at(pos));
            }
            pos = std::min(next, last_ + 1);
        }
        if (open != kClosed) close(end_);
        return best;
    }

private:
    double at(uint64_t k) const { return start_ + double(k) * step_; }
    // An estimate clamped to 0 through `last_ + 1`; `block` corrects its rounding. Clamping before
    // the cast keeps far-off or NaN values from overflowing the integer.
    uint64_t index_at_or_after(double v) const {
        const double k = std::ceil((v - start_) / step_);
        if (!(k > 0)) return 0;
        if (k > double(last_ + 1)) return last_ + 1;
        return static_cast<uint64_t>(k);
    }

    double start_, end_, step_;
    uint64_t last_ = 0;
    // Position index and the change in the number of spans crossing from there on.
    std::vector<std::pair<uint64_t, int64_t>> events_;
};

} // namespace

std::vector<size_t> collect_side_span_indices(std::span<const TextSpan> spans, float gutter,
                                              ColumnSide side) {
    std::vector<size_t> out;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (!is_text_bearing(spans[i])) continue;
        // Comparing the two truth values makes the sides complementary: a text-bearing span lands
        // on exactly one of them.
        if ((centre_of(spans[i]) < gutter) == (side == ColumnSide::Left)) out.push_back(i);
    }
    return out;
}

// Gathers spans into rows by y, counts the trimmed characters on each side of the gutter, and
// judges the rows that have text on both.
bool is_balanced_two_column_text(float gutter, std::span<const TextSpan> spans) {
    std::vector<size_t> order;
    for (size_t i = 0; i < spans.size(); ++i)
        if (is_text_bearing(spans[i])) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return detail::greater_nan_last(spans[a].y, spans[b].y);
    });

    size_t rows = 0, short_rows = 0;
    std::vector<uint64_t> lefts, rights;
    for (size_t i = 0; i < order.size();) {
        const float y0 = spans[order[i]].y;
        uint64_t left = 0, right = 0;
        size_t j = i;
        // The first span is taken without a test, so the outer loop advances even when its y is
        // NaN and matches nothing. Later spans are measured from that first y, not from their
        // neighbour.
        do {
            const TextSpan& s = spans[order[j]];
            const uint64_t n = extractors::count_chars(util::trim_unicode(s.text));
            (centre_of(s) < gutter ? left : right) += n;
            ++j;
        } while (j < order.size() && std::fabs(spans[order[j]].y - y0) <= 3.0f);
        ++rows;
        if (left > 0 && right > 0) {
            lefts.push_back(left);
            rights.push_back(right);
            short_rows += right < 15;
        }
        i = j;
    }
    const size_t two_sided = lefts.size();
    if (rows < 6 || two_sided == 0) return false;
    // Of 20 rows, 13 with text on both sides are enough; at most 3 of those 13 may then have fewer
    // than 15 characters on the right.
    if (float(two_sided) < 0.6f * float(rows)) return false;
    if (float(short_rows) > 0.3f * float(two_sided)) return false;
    const float m_left = float(detail::upper_median(lefts));
    const float m_right = float(detail::upper_median(rights));
    if (m_right <= 24.0f) return false;
    // Medians of 40 left and 30 right give 0.75 and pass, while 80 and 30 give 0.375 and fail.
    const float ratio = m_right / std::max(m_left, 1.0f);
    return ratio >= 0.45f && ratio <= 2.2f;
}

std::optional<float> detect_column_gutter(std::span<const TextSpan> spans) {
    std::vector<size_t> bearing;
    float x_min = kInf, x_max = -kInf;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (!is_text_bearing(spans[i])) continue;
        bearing.push_back(i);
        x_min = std::min(x_min, spans[i].x);
        x_max = std::max(x_max, spans[i].x + spans[i].width);
    }
    if (bearing.size() < 8) return std::nullopt;
    const float extent = x_max - x_min;
    if (!(extent >= 100.0f)) return std::nullopt;

    // Full-width headings would close the gap.
    std::vector<std::pair<float, float>> kept;
    for (const size_t i : bearing)
        if (spans[i].width <= 0.6f * extent)
            kept.emplace_back(spans[i].x, spans[i].x + spans[i].width);
    if (kept.size() < 8) return std::nullopt;
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    size_t gaps = 0;
    float gutter = 0;
    // The furthest right edge so far, not that of the previous span, so a long span hides the gaps
    // beneath it. If the reach is 290 and the next span starts at 310, the gap is 20 and the
    // gutter 300.
    float reach = kept.front().second;
    for (size_t i = 1; i < kept.size(); ++i) {
        if (kept[i].first - reach >= 12.0f) {
            ++gaps;
            gutter = (reach + kept[i].first) / 2.0f;
        }
        reach = std::max(reach, kept[i].second);
    }
    // A second gap means a third column or a table, so the page is refused rather than one gap
    // picked.
    if (gaps != 1) return std::nullopt;
    const float position = (gutter - x_min) / extent;
    if (!(position >= 0.3f && position <= 0.7f)) return std::nullopt;

    // Two well-filled clusters of left edges: the two columns' margins.
    const uint64_t min_size = (15 * uint64_t(kept.size()) + 99) / 100; // ceil(15%)
    size_t big_clusters = 0, run = 1;
    // Runs one step past the end to close the last cluster; the size test comes first so that
    // `kept[i]` is not read there. With an extent of 500, left edges up to 40 apart stay together,
    // which absorbs indents.
    for (size_t i = 1; i <= kept.size(); ++i) {
        if (i == kept.size() || kept[i].first - kept[i - 1].first > 0.08f * extent) {
            big_clusters += run >= min_size;
            run = 1;
        } else {
            ++run;
        }
    }
    if (big_clusters != 2) return std::nullopt;

    const RegionKind left =
        classify_region(spans, collect_side_span_indices(spans, gutter, ColumnSide::Left));
    const RegionKind right =
        classify_region(spans, collect_side_span_indices(spans, gutter, ColumnSide::Right));
    // The row balance is a second chance for sides that were not classified as text; two sides
    // that were need no such proof.
    if ((!reads_as_text(left) || !reads_as_text(right)) &&
        !is_balanced_two_column_text(gutter, spans))
        return std::nullopt;
    return gutter;
}

std::optional<float> find_two_column_split(std::optional<float> gutter,
                                           std::span<const TextSpan> spans) {
    if (gutter) return gutter;

    std::vector<size_t> usable;
    float left = kInf, right = -kInf, y_lo = kInf, y_hi = -kInf;
    for (size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& s = spans[i];
        // Unlike the text-bearing test this also demands a finite y, because column heights are
        // measured below.
        if (!(s.width > 0 && s.width < kInf && std::isfinite(s.x) && std::isfinite(s.y) &&
              detail::has_visible_text(s.text)))
            continue;
        usable.push_back(i);
        left = std::min(left, s.x);
        right = std::max(right, s.x + s.width);
        y_lo = std::min(y_lo, s.y);
        y_hi = std::max(y_hi, s.y);
    }
    if (usable.size() < 16) return std::nullopt;
    const float W = right - left;
    if (!(W >= 100.0f) || !std::isfinite(W)) return std::nullopt;
    const float H = std::max(y_hi - y_lo, 1.0f);

    std::vector<size_t> narrow;
    for (const size_t i : usable)
        if (spans[i].width <= 0.6f * W) narrow.push_back(i);
    if (narrow.size() < 16) return std::nullopt;

    // A text width of 600 gives a step of 1.5, and the scan from 30% to 70% of it has 161
    // positions.
    const double step = std::clamp(double(W) / 400.0, 0.5, 3.0);
    BandScan scan(double(left) + 0.3 * double(W), double(left) + 0.7 * double(W), step);
    if (scan.too_fine()) return std::nullopt;
    for (const size_t i : narrow)
        scan.block(double(spans[i].x) + 2.0, double(spans[i].x) + double(spans[i].width) - 2.0);
    // ceil(1% of the narrow spans), in integers so that 700 spans give 7, not 8.
    const auto limit = static_cast<int64_t>((narrow.size() + 99) / 100);
    const auto run = scan.longest_free_run(limit);
    // A narrower band could be ordinary word spacing that happens to line up.
    if (!run || run->second - run->first < 6.0) return std::nullopt;
    const float found = static_cast<float>((run->first + run->second) * 0.5);

    std::vector<size_t> left_side, right_side;
    float l_lo = kInf, l_hi = -kInf, r_lo = kInf, r_hi = -kInf;
    for (const size_t i : narrow) {
        const TextSpan& s = spans[i];
        if (centre_of(s) < found) {
            left_side.push_back(i);
            l_lo = std::min(l_lo, s.y);
            l_hi = std::max(l_hi, s.y);
        } else {
            right_side.push_back(i);
            r_lo = std::min(r_lo, s.y);
            r_hi = std::max(r_hi, s.y);
        }
    }
    const float share = 0.3f * float(left_side.size() + right_side.size());
    // Of 100 narrow spans, a split of 25 to 75 is refused. This also catches an empty side, whose
    // y limits are still infinite, before its height is computed.
    if (float(left_side.size()) < share || float(right_side.size()) < share) return std::nullopt;
    const float l_ext = l_hi - l_lo, r_ext = r_hi - r_lo;
    if (!(l_ext >= 0.4f * H && r_ext >= 0.4f * H)) return std::nullopt;
    // With H 600, heights of 500 and 260 pass: 260 reaches both 40% of H and half of 500.
    if (!(std::min(l_ext, r_ext) >= 0.5f * std::max(l_ext, r_ext))) return std::nullopt;

    const RegionKind kl = classify_region(spans, left_side);
    const RegionKind kr = classify_region(spans, right_side);
    const auto rejects = [](RegionKind k) {
        return k == RegionKind::ShortLines || k == RegionKind::Tabular;
    };
    // Short lines or a table on either side rule the split out; otherwise one side of running text
    // is enough.
    if (rejects(kl) || rejects(kr) || !(reads_as_text(kl) || reads_as_text(kr)))
        return std::nullopt;
    return found;
}

} // namespace pdf_kiln::layout
