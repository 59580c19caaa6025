// Reading order of the spans of one content run: small raised text (exponents, footnote marks)
// moved onto the line it belongs to, then vertical writing read as columns right to left, or
// horizontal writing split into columns found in a coverage histogram, each column read top
// to bottom and left to right.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::extractors {

// A float rounded half away from zero as a saturating 32-bit integer; NaN gives 0. Span and
// character rows are compared by this key of their y.
int32_t row_key(float y);

// Runs in order that sort_mostly_ordered merges rather than sorting the list afresh.
inline constexpr size_t kMaxMergedRuns = 64;

// Sorts `v` by `less`, which must order its elements totally (no two equivalent), so that the
// result is the one order any sort gives. Records of a page mostly come in the order wanted:
// in a few runs that are each in order (the columns of a page, each read down), which are
// merged pairwise at a cost linear in the size for each halving of their number; or, past
// that many runs, with a few out of place, each moved back by insertion, which costs a pass
// over the list and the displacements. Past a budget of moves, linear in the size, the rest
// is left to std::sort, so a list in no order costs no more than sorting it.
template <class T, class Less> void sort_mostly_ordered(std::vector<T>& v, Less less) {
    std::vector<size_t> starts{0}; // where each run in order starts
    for (size_t i = 1; i < v.size() && starts.size() <= kMaxMergedRuns; ++i)
        if (less(v[i], v[i - 1])) starts.push_back(i);
    if (starts.size() == 1) return;
    if (starts.size() <= kMaxMergedRuns) {
        starts.push_back(v.size());
        while (starts.size() > 2) {
            std::vector<size_t> merged;
            for (size_t k = 0; k + 1 < starts.size(); k += 2) {
                merged.push_back(starts[k]);
                if (k + 2 < starts.size())
                    std::inplace_merge(v.begin() + starts[k], v.begin() + starts[k + 1],
                                       v.begin() + starts[k + 2], less);
            }
            merged.push_back(v.size());
            starts = std::move(merged);
        }
        return;
    }
    size_t budget = 8 * v.size() + 64;
    for (size_t i = 1; i < v.size(); ++i) {
        if (!less(v[i], v[i - 1])) continue;
        T x = std::move(v[i]);
        size_t j = i;
        do {
            v[j] = std::move(v[j - 1]);
            --j;
        } while (j > 0 && less(x, v[j - 1]) && --budget > 0);
        v[j] = std::move(x);
        if (budget == 0) {
            std::sort(v.begin(), v.end(), less);
            return;
        }
    }
}

// Puts v[order[0]], v[order[1]], ... in place, where `order` is a permutation of 0 .. n-1.
// Each record is moved once along the cycles of the permutation, through one spare record per
// cycle: a second array of large records would cost as many fresh pages of memory as the list
// holds, and memory first touched is what a page's run pays most for.
template <class T, class Index>
void apply_order_in_place(std::vector<T>& v, std::span<const Index> order) {
    const size_t n = v.size();
    std::vector<bool> placed(n, false);
    for (size_t start = 0; start < n; ++start) {
        if (placed[start]) continue;
        placed[start] = true;
        if (size_t(order[start]) == start) continue;
        T spare = std::move(v[start]);
        size_t k = start;
        for (;;) {
            const size_t from = size_t(order[k]);
            if (from == start) {
                v[k] = std::move(spare);
                break;
            }
            v[k] = std::move(v[from]);
            placed[from] = true;
            k = from;
        }
    }
}

// The spans in reading order, in place. Cannot fail.
void sort_spans_by_reading_order(std::vector<TextSpan>& spans);
// The order the above gives spans of horizontal writing in one column: raised and lowered
// text moved onto its line, then rows from the top, each left to right.
void sort_spans_in_rows(std::vector<TextSpan>& spans);

// Moves small text sitting just above and after larger text onto that text's baseline.
void snap_raised_small_text(std::vector<TextSpan>& spans);
// Moves a letter or two of full size set a little below the line, touching the end of a word on
// it (the E of the TeX logo), or set a little above it, touching a word on either side (the
// raised initial letters of some cursive Arabic faces), onto that line.
void snap_lowered_letters(std::vector<TextSpan>& spans);

// Vertical writing: columns right to left, each top to bottom.
void order_tategaki(std::vector<TextSpan>& spans);

// The x ranges (start, end) of the text columns of horizontal writing, left to right.
std::vector<std::pair<float, float>> detect_text_columns(std::span<const TextSpan> spans);

} // namespace pdf_kiln::extractors
