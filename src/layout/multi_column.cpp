#include "layout/multi_column.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "layout/font_stats.hpp"
#include "layout/span_metrics.hpp"

namespace pdf_kiln::layout {

namespace {

using detail::less_nan_last;
using detail::max_ignoring_nan;
using detail::min_ignoring_nan;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Spans centred this far from the median centre are stray marks, not page text.
constexpr float kOutlierDistance = 5000.0f;

float centre_of(const TextSpan& s) {
    return s.x + 0.5f * s.width;
}
float top_of(const TextSpan& s) {
    return s.y + s.height;
}

// False for NaN and infinite centres as well, so such spans never reach a histogram.
bool is_near(float centre, float median) {
    return std::fabs(centre - median) <= kOutlierDistance;
}

struct Box {
    float left, right, bottom, top;
};

// ---- Stage 1: one clean gap in the projection of the narrower boxes -----------------------

// Rows in which two or more boxes sit side by side, and how many of those look like table
// rows (two or more gaps of 6 or more).
bool looks_tabular(const std::vector<Box>& boxes) {
    struct Piece {
        int32_t row;
        float left, right;
    };
    std::vector<Piece> pieces;
    pieces.reserve(boxes.size());
    for (const Box& b : boxes) pieces.push_back({detail::round_to_i32(b.top), b.left, b.right});
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return std::tie(a.row, a.left) < std::tie(b.row, b.left);
    });
    size_t multi = 0, tabular = 0;
    for (size_t i = 0; i < pieces.size();) {
        size_t j = i + 1;
        size_t gaps = 0;
        while (j < pieces.size() && pieces[j].row == pieces[i].row) {
            gaps += pieces[j].left - pieces[j - 1].right >= 6.0f;
            ++j;
        }
        if (j - i >= 2) {
            ++multi;
            tabular += gaps >= 2;
        }
        i = j;
    }
    return multi >= 1 && 2 * tabular >= multi;
}

// Lines each side of a projection gap must hold before the gap counts as a gutter.
constexpr size_t kMinColumnLines = 3;

// The distinct lines among boxes: bottoms more than half a box height apart.
size_t line_count(std::span<const Box> boxes) {
    std::vector<std::pair<float, float>> rows; // (bottom, height)
    rows.reserve(boxes.size());
    for (const Box& b : boxes) rows.emplace_back(b.bottom, b.top - b.bottom);
    std::sort(rows.begin(), rows.end());
    size_t lines = 0;
    float last = -kInf;
    for (const auto& [bottom, height] : rows) {
        if (bottom - last > 0.5f * std::max(height, 1.0f)) ++lines;
        last = bottom;
    }
    return lines;
}

bool projection_split(std::span<const TextSpan> spans) {
    std::vector<Box> boxes;
    float min_left = kInf, max_right = -kInf;
    for (const TextSpan& s : spans) {
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.width) ||
            !std::isfinite(s.height) || !(s.width > 0) || !detail::has_visible_text(s.text))
            continue;
        const Box b{s.x, s.x + s.width, s.y, s.y + s.height};
        boxes.push_back(b);
        min_left = std::min(min_left, b.left);
        max_right = std::max(max_right, b.right);
    }
    if (boxes.size() < 4) return false;
    const float extent = max_right - min_left;
    if (!(extent >= 100.0f)) return false;

    // Titles and full-width lines would bridge the gap.
    std::erase_if(boxes, [&](const Box& b) { return b.right - b.left > 0.6f * extent; });
    if (boxes.size() < 4) return false;
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const Box& a, const Box& b) { return a.left < b.left; });

    size_t splits = 0, split_at = 0;
    float reach = boxes.front().right;
    for (size_t i = 1; i < boxes.size(); ++i) {
        if (boxes[i].left - reach >= 18.0f) {
            ++splits;
            split_at = i;
        }
        reach = std::max(reach, boxes[i].right);
    }
    if (splits != 1 || split_at < 2 || boxes.size() - split_at < 2) return false;
    // Asked only of a page with one clean gap; on any other the answer is no either way.
    if (looks_tabular(boxes)) return false;

    float lb = kInf, lt = -kInf, rb = kInf, rt = -kInf;
    for (size_t i = 0; i < boxes.size(); ++i) {
        float& bottom = i < split_at ? lb : rb;
        float& top = i < split_at ? lt : rt;
        bottom = std::min(bottom, boxes[i].bottom);
        top = std::max(top, boxes[i].top);
    }
    const float m = std::min(lt - lb, rt - rb);
    const float overlap = std::min(lt, rt) - std::max(lb, rb);
    if (!(m > 0 && overlap > 0.5f * m)) return false;
    // A gutter needs several lines on each side agreeing on it: two rows of label and value,
    // or a couple of short lines of separate words, leave a gap that is no column.
    const std::span<const Box> sorted(boxes);
    return line_count(sorted.first(split_at)) >= kMinColumnLines &&
           line_count(sorted.subspan(split_at)) >= kMinColumnLines;
}

// ---- Stage 3: two or more peaks of line starts with empty space between -------------------

bool left_edge_peaks(std::span<const TextSpan> spans) {
    // Only the sort keys are copied, not whole spans.
    std::vector<std::pair<float, float>> keys; // (y, x)
    keys.reserve(spans.size());
    for (const TextSpan& s : spans) keys.emplace_back(s.y, s.x);
    const auto top_down = [](const auto& a, const auto& b) {
        if (detail::greater_nan_last(a.first, b.first)) return true;
        if (detail::greater_nan_last(b.first, a.first)) return false;
        return less_nan_last(a.second, b.second);
    };
    // Spans already in reading order need no sort; a stable sort would leave them as they are.
    if (!std::is_sorted(keys.begin(), keys.end(), top_down))
        std::stable_sort(keys.begin(), keys.end(), top_down);

    std::vector<float> lefts;
    for (size_t i = 0; i < keys.size();) {
        const float y0 = keys[i].first;
        float left = keys[i].second;
        size_t j = i + 1;
        while (j < keys.size() && std::fabs(keys[j].first - y0) <= 2.0f)
            left = min_ignoring_nan(left, keys[j++].second);
        if (std::isfinite(left)) lefts.push_back(left);
        i = j;
    }
    if (lefts.size() < 16) return false;
    const auto [lo_it, hi_it] = std::minmax_element(lefts.begin(), lefts.end());
    const float lo = *lo_it, hi = *hi_it;
    if (!(hi - lo >= 30.0f)) return false;

    // A page wider than 4096 bins of 5 points is not a page of columns; its width never sizes
    // the histogram.
    const uint64_t wanted = detail::ceil_to_count((hi - lo) / 5.0f);
    if (wanted > 4096) return false;
    const size_t bins = wanted == 0 ? 1 : static_cast<size_t>(wanted);
    std::vector<uint32_t> hist(bins, 0);
    for (const float left : lefts) {
        // Finite and at least lo, so the bin is a small non-negative number.
        const float pos = std::trunc((left - lo) / 5.0f);
        ++hist[std::min(static_cast<size_t>(pos), bins - 1)];
    }

    constexpr size_t kClosed = std::numeric_limits<size_t>::max();
    std::vector<size_t> peaks;
    size_t open = kClosed; // first bin of the open peak
    for (size_t b = 0; b < bins; ++b) {
        if (hist[b] >= 4) {
            if (open == kClosed) open = b;
        } else if (hist[b] == 0 && open != kClosed) {
            peaks.push_back((open + b - 1) / 2);
            open = kClosed;
        }
    }
    if (open != kClosed) peaks.push_back((open + bins - 1) / 2);
    if (peaks.size() < 2) return false;

    for (size_t k = 0; k + 1 < peaks.size(); ++k) {
        size_t empty = 0;
        for (size_t b = peaks[k] + 1; b < peaks[k + 1]; ++b) empty += hist[b] == 0;
        if (empty > 5) return true;
    }
    return false;
}

// ---- Stage 4: a two-peaked centre histogram with aligned left edges ------------------------

enum class Verdict { No, Yes, Undecided };

struct Extent {
    float bottom = kInf, top = -kInf;
    void add(const TextSpan& s) {
        bottom = min_ignoring_nan(bottom, s.y);
        top = max_ignoring_nan(top, top_of(s));
    }
    float height() const { return std::fmax(top - bottom, 0.0f); }
};

float median_centre_of(std::span<const TextSpan> spans) {
    std::vector<float> centres;
    centres.reserve(spans.size());
    for (const TextSpan& s : spans) centres.push_back(centre_of(s));
    const size_t mid = centres.size() / 2;
    std::nth_element(centres.begin(), centres.begin() + static_cast<std::ptrdiff_t>(mid),
                     centres.end(), less_nan_last);
    return centres[mid];
}

Verdict centre_histogram(std::span<const TextSpan> spans, float median) {
    size_t kept = 0;
    float lo = kInf, hi = -kInf;
    for (const TextSpan& s : spans) {
        const float c = centre_of(s);
        if (!is_near(c, median)) continue;
        ++kept;
        lo = std::min(lo, c);
        hi = std::max(hi, c);
    }
    if (kept < 12) return Verdict::No;
    const float range = hi - lo;
    if (!(range >= 100.0f)) return Verdict::No;
    const float bin_width = range / 40.0f;
    if (!(bin_width > 0)) return Verdict::No;

    std::array<uint32_t, 40> hist{};
    for (const TextSpan& s : spans) {
        const float c = centre_of(s);
        if (!is_near(c, median)) continue;
        const float pos = std::trunc((c - lo) / bin_width);
        ++hist[pos >= 39.0f ? 39 : static_cast<size_t>(pos)];
    }
    const float threshold = std::max(float(kept) / 40.0f * 1.5f, 3.0f);
    size_t peaks = 0;
    bool open = false;
    for (const uint32_t count : hist) {
        if (float(count) >= threshold) {
            if (!open) ++peaks;
            open = true;
        } else if (count == 0) {
            open = false;
        }
    }
    if (peaks < 2) return Verdict::No;

    const float midline = (lo + hi) / 2.0f;
    Extent left, right;
    for (const TextSpan& s : spans) {
        const float c = centre_of(s);
        if (!is_near(c, median)) continue;
        (c < midline ? left : right).add(s);
    }
    const float m = std::min(left.height(), right.height());
    const float overlap = std::min(left.top, right.top) - std::max(left.bottom, right.bottom);
    if (!(m > 0) || !(overlap > 0.5f * m)) return Verdict::No;

    const uint64_t on_left = count_left_of_midline(spans, median, midline);
    if (std::min<uint64_t>(on_left, spans.size() - on_left) < 15) return Verdict::No;

    const float tolerance = std::max(FontStats::body_size_of(spans), 4.0f);
    const float share_left =
        left_edge_alignment_share(spans, median, midline, ColumnSide::Left, tolerance);
    const float share_right =
        left_edge_alignment_share(spans, median, midline, ColumnSide::Right, tolerance);
    if (share_left >= 0.5f && share_right >= 0.5f) return Verdict::Yes;
    return Verdict::Undecided;
}

// ---- Stage 5 helpers -------------------------------------------------------------------------

// The ±10 window over sorted gap midpoints holding the most of them (the first such window on
// a tie) and its mean.
std::pair<float, size_t> densest_gutter(const std::vector<float>& mids) {
    std::vector<double> prefix(mids.size() + 1, 0.0);
    for (size_t i = 0; i < mids.size(); ++i) prefix[i + 1] = prefix[i] + mids[i];
    size_t best = 0, lo = 0, hi = 0;
    float mean = 0;
    for (size_t i = 0; i < mids.size(); ++i) {
        while (lo < mids.size() && mids[lo] < mids[i] - 10.0f) ++lo;
        if (hi < i) hi = i;
        while (hi < mids.size() && mids[hi] <= mids[i] + 10.0f) ++hi;
        const size_t count = hi - lo;
        if (count > best) {
            best = count;
            mean = static_cast<float>((prefix[hi] - prefix[lo]) / double(count));
        }
    }
    return {mean, best};
}

} // namespace

uint64_t count_left_of_midline(std::span<const TextSpan> spans, float median_centre,
                               float midline) {
    uint64_t n = 0;
    for (const TextSpan& s : spans) {
        const float c = centre_of(s);
        n += is_near(c, median_centre) && c < midline;
    }
    return n;
}

float left_edge_alignment_share(std::span<const TextSpan> spans, float median_centre, float midline,
                                ColumnSide side, float tolerance) {
    std::vector<float> edges;
    for (const TextSpan& s : spans) {
        const float c = centre_of(s);
        if (!is_near(c, median_centre)) continue;
        if ((c < midline) == (side == ColumnSide::Left)) edges.push_back(s.x);
    }
    if (edges.empty()) return 0.0f;
    std::sort(edges.begin(), edges.end(), less_nan_last);
    size_t best = 1, run = 1;
    for (size_t i = 1; i < edges.size(); ++i) {
        run = edges[i] - edges[i - 1] <= tolerance ? run + 1 : 1;
        best = std::max(best, run);
    }
    return static_cast<float>(best) / static_cast<float>(edges.size());
}

bool has_consistent_row_gutter(float median_centre, std::span<const TextSpan> spans) {
    struct Piece {
        int32_t row;
        float left, right;
        const TextSpan* span; // its characters are counted only once the gutter is found
    };
    std::vector<Piece> pieces;
    float x_min = kInf, x_max = -kInf;
    for (const TextSpan& s : spans) {
        if (!is_near(centre_of(s), median_centre)) continue;
        const Piece p{detail::round_to_i32(top_of(s)), s.x, s.x + s.width, &s};
        pieces.push_back(p);
        x_min = min_ignoring_nan(x_min, p.left);
        x_max = max_ignoring_nan(x_max, p.right);
    }
    const float width = x_max - x_min;
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        if (a.row != b.row) return a.row < b.row;
        return less_nan_last(a.left, b.left);
    });

    size_t rows = 0, full_rows = 0, many_gap_rows = 0;
    std::vector<float> mids;
    for (size_t i = 0; i < pieces.size();) {
        size_t j = i;
        size_t gaps = 0;
        float largest = 0.0f, mid = 0.0f;
        for (++j; j < pieces.size() && pieces[j].row == pieces[i].row; ++j) {
            const float gap = pieces[j].left - pieces[j - 1].right;
            gaps += gap >= 6.0f;
            if (gap > largest) {
                largest = gap;
                mid = (pieces[j - 1].right + pieces[j].left) / 2.0f;
            }
        }
        ++rows;
        if (largest >= 6.0f) mids.push_back(mid);
        const float span_width = pieces[j - 1].right - pieces[i].left;
        full_rows += span_width >= 0.9f * width && largest < 6.0f;
        many_gap_rows += gaps >= 2;
        i = j;
    }
    if (!(width >= 200.0f) || rows < 12) return false;
    if (mids.size() < 12) return false;
    const size_t narrow = std::max<size_t>(rows > full_rows ? rows - full_rows : 0, 1);

    std::sort(mids.begin(), mids.end());
    const auto [gutter, support] = densest_gutter(mids);
    const float offset = gutter - x_min;
    if (!(offset >= 0.3f * width && offset <= 0.7f * width) || support < 16) return false;

    uint64_t total_chars = 0;
    for (const Piece& p : pieces) total_chars += detail::non_whitespace_count(p.span->text);
    const float chars_per_row = float(total_chars) / float(rows);
    if (chars_per_row > 20.0f) {
        // Prose rows: the gutter must hold most of the gaps and most narrow rows.
        if (support * 50 < mids.size() * 31) return false;
        return narrow <= 2 * support;
    }
    if (!(mids.size() * 7 <= support * 10 && narrow * 3 <= support * 5)) return false;
    uint64_t left = 0, right = 0;
    for (const TextSpan& s : spans) {
        const float c = centre_of(s);
        if (!is_near(c, median_centre)) continue;
        (c < gutter ? left : right) += detail::non_whitespace_count(s.text);
    }
    const uint64_t both = left + right;
    const float t = 0.35f * float(both == 0 ? 1 : both);
    if (!(float(left) >= t && float(right) >= t)) return false;
    return 2 * many_gap_rows <= narrow;
}

bool is_multi_column_page(std::span<const TextSpan> spans) {
    if (projection_split(spans)) return true;
    if (spans.size() < 12) return false;
    if (spans.size() >= 24 && left_edge_peaks(spans)) return true;
    const float median = median_centre_of(spans);
    switch (centre_histogram(spans, median)) {
    case Verdict::No: return false;
    case Verdict::Yes: return true;
    case Verdict::Undecided: break;
    }
    return has_consistent_row_gutter(median, spans);
}

} // namespace pdf_kiln::layout
