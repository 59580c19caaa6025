#include "layout/interleaved_lines.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

#include "layout/reading_position.hpp"
#include "layout/span_metrics.hpp"

namespace pdf_kiln::layout {

namespace {

using detail::greater_nan_first;
using detail::less_nan_last;

using Iter = std::vector<TextSpan>::iterator;

// max(a, b, 1) with a NaN size ignored.
float size_floor(float a, float b) {
    return std::fmax(std::fmax(a, b), 1.0f);
}

bool by_x_then_sequence(const TextSpan& a, const TextSpan& b) {
    if (less_nan_last(a.x, b.x)) return true;
    if (less_nan_last(b.x, a.x)) return false;
    return a.sequence < b.sequence;
}

bool by_y_desc_then_x(const TextSpan& a, const TextSpan& b) {
    if (greater_nan_first(a.y, b.y)) return true;
    if (greater_nan_first(b.y, a.y)) return false;
    return by_x_then_sequence(a, b);
}

// Rows of two or more spans among a run's baselines, each row anchored at its first
// (highest) baseline.
size_t stacked_rows(Iter first, Iter last) {
    std::vector<std::pair<float, float>> ys; // (y, size)
    for (Iter it = first; it != last; ++it) ys.emplace_back(it->y, it->font_size);
    std::stable_sort(ys.begin(), ys.end(), [](const auto& a, const auto& b) {
        return greater_nan_first(a.first, b.first);
    });
    size_t full_rows = 0, members = 0;
    float anchor = 0;
    for (size_t k = 0; k < ys.size(); ++k) {
        if (k > 0 && std::fabs(anchor - ys[k].first) <= 0.5f * std::fmax(ys[k].second, 1.0f)) {
            ++members;
            continue;
        }
        full_rows += members >= 2;
        anchor = ys[k].first;
        members = 1;
    }
    return full_rows + (members >= 2);
}

struct Piece {
    float left, right, size;
};

// `pieces` is room the runs of a page share.
void repair_run(Iter first, Iter last, std::vector<Piece>& pieces) {
    pieces.clear();
    for (Iter it = first; it != last; ++it)
        pieces.push_back({it->x, it->x + it->width, it->font_size});
    // Most lines come left to right already, which a stable sort would leave as they are.
    const auto by_left = [](const Piece& a, const Piece& b) {
        return less_nan_last(a.left, b.left);
    };
    if (!std::is_sorted(pieces.begin(), pieces.end(), by_left))
        std::stable_sort(pieces.begin(), pieces.end(), by_left);

    bool overlapping = false;
    for (size_t k = 0; k + 1 < pieces.size(); ++k) {
        const Piece &p = pieces[k], &q = pieces[k + 1];
        const float size = size_floor(p.size, q.size);
        const float gap = q.left - p.right;
        // Far apart: separate columns that merely share a baseline.
        if (gap > 0 && gap > 3.0f * size) return;
        if (!(p.right - q.left <= 0.5f * size)) overlapping = true;
    }
    // A run already in order, as most lines come, is left as it is, which is what a stable
    // sort would leave, without moving whole spans through a buffer.
    const auto sort_run = [&](auto&& before) {
        if (!std::is_sorted(first, last, before)) std::stable_sort(first, last, before);
    };
    if (overlapping && std::distance(first, last) >= 4 && stacked_rows(first, last) >= 2) {
        sort_run(by_y_desc_then_x);
        return;
    }
    sort_run(by_x_then_sequence);
}

} // namespace

void repair_interleaved_lines(std::vector<TextSpan>& spans) {
    std::vector<Piece> pieces;
    size_t f = 0;
    while (f < spans.size()) {
        size_t end = f + 1;
        while (end < spans.size() && on_same_line(spans[end], spans[end - 1]) &&
               on_same_line(spans[end], spans[f]))
            ++end;
        if (end - f >= 2)
            repair_run(spans.begin() + static_cast<std::ptrdiff_t>(f),
                       spans.begin() + static_cast<std::ptrdiff_t>(end), pieces);
        f = end;
    }
}

} // namespace pdf_kiln::layout
