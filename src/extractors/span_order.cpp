#include "extractors/span_order.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "extractors/script_classes.hpp"
#include "extractors/shown_text.hpp"
#include "fonts/scalar.hpp"
#include "fonts/unicode_support.hpp"
#include "log.hpp"

namespace pdf_kiln::extractors {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Larger spans a raised span is compared with. Real lines hold far fewer near one baseline; a
// hostile line of many thousands of large spans that all fail the test would otherwise cost
// time quadratic in its length.
constexpr size_t kMaxRaisedTextCandidates = 1024;

// NaN sorts after every number.
bool less_nan_last(float a, float b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// NaN sorts before every number.
bool greater_nan_first(float a, float b) {
    if (std::isnan(b)) return false;
    if (std::isnan(a)) return true;
    return a > b;
}

// A line of words set beside a letter at least twice its size, whose baseline the letter
// shares with a lower line: a drop capital and the first line of its paragraph, not a word
// and its exponent.
bool beside_drop_capital(const TextSpan& small, const TextSpan& letter) {
    size_t pos = 0;
    if (letter.text.empty()) return false;
    const char32_t c = fonts::next_scalar(letter.text, pos);
    if (pos != letter.text.size() || !is_alphabetic_char(c)) return false;
    if (!(letter.font_size >= 2.0f * small.font_size)) return false;
    size_t letters = 0;
    for (pos = 0; pos < small.text.size() && letters < 3;)
        letters += is_alphabetic_char(fonts::next_scalar(small.text, pos));
    return letters >= 3;
}

size_t saturating_index(float v) {
    if (!(v > 0)) return 0; // negative and NaN
    if (v >= 18446744073709551615.0f) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(v);
}

// The indices 0 .. n-1 of `values` in stable ascending order, NaN last. Spans come down the
// page, so the values are sorted the other way first, as (value, index) pairs whose order is
// total, which the spans mostly follow already; then the runs of equal values are taken from
// the last to the first, each keeping its indices ascending.
std::vector<size_t> ascending_order_nan_last(const std::vector<float>& values) {
    const size_t n = values.size();
    struct Entry {
        float value;
        size_t index;
    };
    std::vector<Entry> entries(n);
    for (size_t i = 0; i < n; ++i) entries[i] = {values[i], i};
    const auto equal = [](float a, float b) {
        return !less_nan_last(a, b) && !less_nan_last(b, a);
    };
    sort_mostly_ordered(entries, [](const Entry& a, const Entry& b) {
        if (less_nan_last(b.value, a.value)) return true;
        if (less_nan_last(a.value, b.value)) return false;
        return a.index < b.index;
    });
    std::vector<size_t> order;
    order.reserve(n);
    for (size_t end = n; end > 0;) {
        size_t start = end - 1;
        while (start > 0 && equal(entries[start - 1].value, entries[end - 1].value)) --start;
        for (size_t k = start; k < end; ++k) order.push_back(entries[k].index);
        end = start;
    }
    return order;
}

// The largest value of every power-of-two range of a list, for finding the next entry above a
// threshold without looking at the entries below it.
class MaxTree {
public:
    explicit MaxTree(const std::vector<float>& values) {
        while (leaves_ < values.size()) leaves_ *= 2;
        nodes_.assign(2 * leaves_, -kInf);
        for (size_t i = 0; i < values.size(); ++i)
            if (!std::isnan(values[i])) nodes_[leaves_ + i] = values[i];
        for (size_t i = leaves_ - 1; i >= 1; --i)
            nodes_[i] = std::max(nodes_[2 * i], nodes_[2 * i + 1]);
    }

    // The largest index at most `hi` whose value is greater than `threshold`.
    std::optional<size_t> last_above(size_t hi, float threshold) const {
        size_t p = leaves_ + hi;
        if (nodes_[p] > threshold) return hi;
        for (; p > 1; p /= 2) {
            if ((p & 1) == 0 || !(nodes_[p - 1] > threshold)) continue;
            p -= 1; // the left sibling holds the nearest entries below
            while (p < leaves_) p = nodes_[2 * p + 1] > threshold ? 2 * p + 1 : 2 * p;
            return p - leaves_;
        }
        return std::nullopt;
    }

private:
    size_t leaves_ = 1;
    std::vector<float> nodes_;
};

// The row order, stable: the top of the page first (the larger row key), then left to right
// with a NaN x after every number; with `columns`, the spans of each column (numbered from 0)
// come together in column order, each column in that row order. Sorted on small keys, then
// each span moved into place once: spans are large records, and moving them at every step of
// the sort, or into fresh arrays, is what costs.
void sort_rows(std::vector<TextSpan>& spans, const std::vector<uint32_t>* columns = nullptr) {
    const size_t n = spans.size();
    if (n < 2) return;
    struct Key {
        uint32_t column;
        int32_t row;
        float x;
        size_t index;
    };
    std::vector<Key> keys(n);
    for (size_t i = 0; i < n; ++i)
        keys[i] = {columns ? (*columns)[i] : 0u, row_key(spans[i].y), spans[i].x, i};
    const auto before = [](const Key& a, const Key& b) {
        if (a.column != b.column) return a.column < b.column;
        if (a.row != b.row) return a.row > b.row;
        return less_nan_last(a.x, b.x);
    };
    // Spans usually come in this order already, and then stay as they are.
    if (std::is_sorted(keys.begin(), keys.end(), before)) return;
    // The index settles ties: the order is total, and the one the stable sort gives.
    sort_mostly_ordered(keys, [&](const Key& a, const Key& b) {
        if (before(a, b)) return true;
        if (before(b, a)) return false;
        return a.index < b.index;
    });
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; ++k) order[k] = keys[k].index;
    apply_order_in_place(spans, std::span<const size_t>(order));
}

std::string columns_text(const std::vector<std::pair<float, float>>& columns) {
    std::string out = "[";
    for (size_t i = 0; i < columns.size(); ++i)
        out +=
            fmt::format("{}({:.1f}, {:.1f})", i ? ", " : "", columns[i].first, columns[i].second);
    return out + "]";
}

} // namespace

int32_t row_key(float y) {
    // Below 2^23 in magnitude the fraction left by truncation is exact, and a half or more of
    // it moves the key one step away from zero: the library rounding, without its call.
    if (std::fabs(y) < 8388608.0f) {
        const int32_t t = static_cast<int32_t>(y);
        const float fraction = y - static_cast<float>(t);
        return t + int32_t(fraction >= 0.5f) - int32_t(fraction <= -0.5f);
    }
    const float r = std::round(y); // half away from zero
    if (std::isnan(r)) return 0;
    if (r >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

namespace {

// Raised small text onto its line; `order` receives the spans' baseline order as they were
// before, and the answer tells whether any span moved (when none did, that order still holds).
bool snap_raised(std::vector<TextSpan>& spans, std::vector<size_t>& order) {
    const size_t n = spans.size();
    std::vector<float> xs(n), ys(n), ws(n), sizes(n);
    float max_size = 0;
    for (size_t i = 0; i < n; ++i) {
        xs[i] = spans[i].x;
        ys[i] = spans[i].y;
        ws[i] = spans[i].width;
        sizes[i] = spans[i].font_size;
        if (sizes[i] > max_size) max_size = sizes[i];
    }
    const float half = 0.5f * max_size;

    order = ascending_order_nan_last(ys);
    std::vector<float> sorted_y(n), sorted_size(n);
    for (size_t k = 0; k < n; ++k) {
        sorted_y[k] = ys[order[k]];
        sorted_size[k] = sizes[order[k]];
    }
    const auto finite_end = std::partition_point(sorted_y.begin(), sorted_y.end(),
                                                 [](float y) { return !std::isnan(y); });
    // Only spans larger than the raised one can carry it; the tree skips the others, so a
    // line of many same-size spans costs no scan.
    const MaxTree larger(sorted_size);

    std::vector<std::optional<float>> snapped(n);
    // The spans are visited up the page, so the bounds of the window below each one, the first
    // baseline at or above y - half and the first above y, only ever move up: two cursors find
    // them where a search per span would cost a dozen steps each. A span whose y is NaN has
    // no window, and neither has one whose y - half is NaN.
    const size_t finite = size_t(finite_end - sorted_y.begin());
    size_t lo = 0, end = 0;
    for (size_t k = 0; k < finite; ++k) {
        const size_t i = order[k];
        const float size_i = sizes[i], y_i = ys[i];
        if (!(size_i > 0) || std::isnan(y_i - half)) continue;
        const float threshold = 1.15f * size_i;
        // No span of the page is larger by that much: the tree would find none. The cursors
        // only move up, so the next span that looks catches them up.
        if (!(max_size > threshold)) continue;
        while (lo < finite && sorted_y[lo] < y_i - half) ++lo;
        while (end < finite && !(y_i < sorted_y[end])) ++end;
        // Nearest baseline first: the smallest dy wins, and among equal ones the candidate
        // that comes first in y order, which is the last one met walking down.
        std::optional<size_t> best;
        float best_dy = 0;
        size_t looked = 0;
        for (size_t p = end; p > lo && looked < kMaxRaisedTextCandidates; ++looked) {
            const std::optional<size_t> q = larger.last_above(p - 1, threshold);
            if (!q || *q < lo) break;
            p = *q;
            const size_t j = order[*q];
            const float dy = y_i - ys[j];
            if (best && dy > best_dy) break;
            if (j == i) continue;
            const float size_j = sizes[j];
            const float gap = xs[i] - (xs[j] + ws[j]);
            if (dy >= 0 && dy <= 0.5f * size_j && gap >= -0.25f * size_j && gap <= size_j &&
                !beside_drop_capital(spans[i], spans[j])) {
                best = j;
                best_dy = dy;
            }
        }
        if (best) snapped[i] = ys[*best];
    }
    bool moved = false;
    for (size_t i = 0; i < n; ++i) {
        if (!snapped[i]) continue;
        spans[i].y = *snapped[i];
        moved = true;
    }
    return moved;
}

// A shift that still reads as part of the line, as a share of the line's font size: the TeX
// logo lowers its E by about a fifth of the size, and cursive Arabic faces (Alkalami under
// XeTeX) raise the first letter of a word about as much; subscripts and superscripts, which
// are smaller, stay apart.
constexpr float kShiftedLetterShift = 0.3f;

// One or two letters, with any combining marks set on them (a raised Arabic initial can carry
// its hamza), or marks alone, drawn apart from their word.
bool short_letter_piece(std::string_view text) {
    size_t pos = 0, letters = 0, chars = 0;
    while (pos < text.size()) {
        const char32_t c = fonts::next_scalar(text, pos);
        if (++chars > 8) return false;
        // No ASCII character is a mark: most text is settled here, without asking ICU.
        if (c < 0x80) {
            if (!is_alphabetic_char(c) || ++letters > 2) return false;
            continue;
        }
        if (fonts::is_nonspacing_or_enclosing_mark(c)) continue;
        if (!is_alphabetic_char(c) || ++letters > 2) return false;
    }
    return chars > 0;
}

// The letter of a text that is one capital letter and nothing else.
std::optional<char32_t> single_capital(std::string_view text) {
    size_t pos = 0;
    if (text.empty()) return std::nullopt;
    const char32_t c = fonts::next_scalar(text, pos);
    if (pos != text.size() || !fonts::is_uppercase(c)) return std::nullopt;
    return c;
}

// Lines a small raised capital may be tucked into that are each checked for the letter after
// it: real text has one; a pile of overlapping spans costs no more than this many scans.
constexpr size_t kMaxTuckedLines = 4;

// Three letters or more.
bool holds_a_word(std::string_view text) {
    size_t letters = 0;
    for (size_t pos = 0; pos < text.size() && letters < 3;)
        letters += is_alphabetic_char(fonts::next_scalar(text, pos));
    return letters >= 3;
}

// Letter pieces onto their line; `known_order` is the spans' baseline order when the caller
// already has it for the present baselines.
void snap_lowered(std::vector<TextSpan>& spans, const std::vector<size_t>* known_order) {
    const size_t n = spans.size();
    std::vector<size_t> pieces;
    for (size_t i = 0; i < n; ++i)
        if (spans[i].font_size > 0 && std::isfinite(spans[i].y) && spans[i].wmode == 0 &&
            short_letter_piece(spans[i].text))
            pieces.push_back(i);
    if (pieces.empty()) return;
    std::vector<size_t> own_order;
    if (!known_order) {
        std::vector<float> ys(n);
        for (size_t i = 0; i < n; ++i) ys[i] = spans[i].y;
        own_order = ascending_order_nan_last(ys);
    }
    const std::vector<size_t>& order = known_order ? *known_order : own_order;
    std::vector<float> sorted_y(n);
    for (size_t k = 0; k < n; ++k) sorted_y[k] = spans[order[k]].y;
    const auto finite_end = std::partition_point(sorted_y.begin(), sorted_y.end(),
                                                 [](float y) { return !std::isnan(y); });
    // The line lies at most a shift of its own size away; its size is at most 1 / 0.85 of the
    // piece's, or the piece would be a subscript or superscript, and at least 0.85 of it: a
    // small letter raised over the line (the A of the LaTeX logo) is no line for the T after it.
    const auto lowered_onto = [&](const TextSpan& p, const TextSpan& w) {
        const float dy = w.y - p.y, gap = p.x - (w.x + w.width);
        return w.font_size >= 0.85f * p.font_size && dy >= 1.0f &&
               dy <= kShiftedLetterShift * w.font_size && gap >= -0.5f * w.font_size &&
               gap <= 0.1f * w.font_size;
    };
    // A raised letter is of the line's own size and touches a word of the line (three letters
    // or more) on either side: right-to-left text drawn in visual order puts the first letter of
    // a word at its right end. A short piece is no line to rise from: the T of the TeX logo
    // stays where it is when its E is lowered, and so does a word after a lowered symbol (the
    // epsilon of LaTeX2e).
    // The geometry is tested before the text is read: most spans of a band are not placed
    // for it, and reading each one's letters again for every piece near it is what costs.
    const auto raised_onto = [&](const TextSpan& p, const TextSpan& w) {
        const float dy = p.y - w.y;
        const float after = p.x - (w.x + w.width), before = w.x - (p.x + p.width);
        const auto touching = [&](float gap) {
            return gap >= -0.5f * w.font_size && gap <= 0.1f * w.font_size;
        };
        return dy >= 1.0f && dy <= kShiftedLetterShift * w.font_size &&
               p.font_size <= w.font_size / 0.85f && (touching(after) || touching(before)) &&
               holds_a_word(w.text);
    };
    // A capital letter set small and raised, tucked under the end of a capital of the line and
    // touched by the next letter of the line: the A of the LaTeX logo, part of the word it
    // sits in. A superscript starts after the letter it follows and stands clear of the next.
    const auto small_capital_in = [&](const TextSpan& p, const TextSpan& w, const TextSpan& next) {
        const float dy = p.y - w.y, gap = p.x - (w.x + w.width);
        const float after = next.x - (p.x + p.width);
        const auto last = fonts::last_scalar(w.text);
        const auto first = fonts::first_scalar(next.text);
        return p.font_size >= 0.6f * w.font_size && p.font_size < 0.85f * w.font_size &&
               dy >= 1.0f && dy <= kShiftedLetterShift * w.font_size &&
               gap >= -0.5f * w.font_size && gap <= -0.1f * w.font_size && last &&
               fonts::is_uppercase(*last) && std::fabs(next.y - w.y) <= 0.5f &&
               next.font_size >= 0.85f * w.font_size && next.font_size <= w.font_size / 0.85f &&
               after >= -0.3f * w.font_size && after <= 0.1f * w.font_size && first &&
               is_alphabetic_char(*first);
    };
    std::vector<std::pair<size_t, float>> moves;
    std::vector<size_t> band;
    for (const size_t i : pieces) {
        const TextSpan& p = spans[i];
        const std::optional<char32_t> letter = single_capital(p.text);
        // A small capital's line is up to 1 / 0.6 of its size, so up to half its size below.
        const float reach = letter ? 0.5f * p.font_size : kShiftedLetterShift * p.font_size / 0.85f;
        const auto lo = std::lower_bound(sorted_y.begin(), finite_end, p.y - reach);
        const auto hi = std::upper_bound(lo, finite_end, p.y + reach);
        // A piece moves onto a line at least a unit above or below its own: the spans of its
        // own line, most of the band, are passed over, unless the piece is a capital (whose
        // count of lines tucked into reads them too) or the band may fill before its end.
        auto line_lo = hi, line_hi = hi;
        if (!letter && size_t(hi - lo) <= kMaxRaisedTextCandidates) {
            line_lo = std::partition_point(lo, hi, [&](float y) { return p.y - y >= 1.0f; });
            line_hi =
                std::partition_point(line_lo, hi, [&](float y) { return !(y - p.y >= 1.0f); });
        }
        band.clear();
        for (auto it = lo; it != hi && band.size() < kMaxRaisedTextCandidates; ++it) {
            if (it == line_lo) {
                it = line_hi;
                if (it == hi) break;
            }
            const size_t j = order[size_t(it - sorted_y.begin())];
            // A mark drawn on its own is no line to move onto.
            if (j != i && spans[j].wmode == 0 && spans[j].width > 0) band.push_back(j);
        }
        std::optional<size_t> best;
        float best_dy = 0;
        const auto consider = [&](size_t j) {
            const float dy = std::fabs(spans[j].y - p.y);
            if (!best || dy < best_dy) {
                best = j;
                best_dy = dy;
            }
        };
        size_t tucked = 0; // lines the letter is tucked into, each checked against the band
        for (const size_t j : band) {
            const TextSpan& w = spans[j];
            if (p.font_size >= 0.85f * w.font_size && (lowered_onto(p, w) || raised_onto(p, w))) {
                consider(j);
            } else if (letter && tucked < kMaxTuckedLines) {
                const float gap = p.x - (w.x + w.width);
                if (!(gap >= -0.5f * w.font_size && gap <= -0.1f * w.font_size)) continue;
                ++tucked;
                if (std::any_of(band.begin(), band.end(), [&](size_t k) {
                        return k != j && small_capital_in(p, w, spans[k]);
                    }))
                    consider(j);
            }
        }
        if (best) moves.emplace_back(i, spans[*best].y);
    }
    for (const auto& [i, y] : moves) spans[i].y = y;
}

} // namespace

void snap_raised_small_text(std::vector<TextSpan>& spans) {
    std::vector<size_t> order;
    snap_raised(spans, order);
}

void snap_lowered_letters(std::vector<TextSpan>& spans) {
    snap_lowered(spans, nullptr);
}

void order_tategaki(std::vector<TextSpan>& spans) {
    const size_t n = spans.size();
    if (n == 0) return;
    std::vector<float> widths(n);
    for (size_t i = 0; i < n; ++i) widths[i] = spans[i].width >= 1.0f ? spans[i].width : 1.0f;
    std::sort(widths.begin(), widths.end());
    const float tolerance = std::max(widths[n / 2], 1.0f);

    std::vector<float> centre(n);
    for (size_t i = 0; i < n; ++i) centre[i] = spans[i].x + 0.5f * spans[i].width;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return greater_nan_first(centre[a], centre[b]); });
    std::vector<size_t> column(n, 0);
    for (size_t k = 1; k < n; ++k) {
        const float step = centre[order[k - 1]] - centre[order[k]];
        column[order[k]] = column[order[k - 1]] + ((step > tolerance || std::isnan(step)) ? 1 : 0);
    }
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (column[a] != column[b]) return column[a] < column[b];
        return greater_nan_first(spans[a].y, spans[b].y);
    });
    apply_order_in_place(spans, std::span<const size_t>(order));
}

std::vector<std::pair<float, float>> detect_text_columns(std::span<const TextSpan> spans) {
    float min_x = kInf, max_right = -kInf;
    for (const TextSpan& s : spans) {
        if (s.x < min_x) min_x = s.x;
        const float right = s.x + s.width;
        if (right > max_right) max_right = right;
    }
    const float range = max_right - min_x;
    const float bin_width = range / 100.0f;

    constexpr size_t kBins = 100;
    // Each span covers a run of bins: its two ends are marked and the runs are added up once,
    // rather than every bin of every span counted on its own.
    std::array<int64_t, kBins + 1> ends{};
    for (const TextSpan& s : spans) {
        const size_t b0 = saturating_index((s.x - min_x) / bin_width);
        const size_t b1 =
            std::min<size_t>(saturating_index((s.x + s.width - min_x) / bin_width), kBins - 1);
        if (b0 > b1) continue;
        ++ends[b0];
        --ends[b1 + 1];
    }
    std::array<uint64_t, kBins> counters{};
    int64_t covering = 0;
    for (size_t b = 0; b < kBins; ++b) {
        covering += ends[b];
        counters[b] = uint64_t(covering);
    }
    uint64_t total = 0;
    for (const uint64_t c : counters) total += c;
    const float threshold = std::max(float(total) / 100.0f * 0.2f, 1.0f);
    const float min_gap = std::max(range * 0.02f, 15.0f);

    std::vector<float> boundaries;
    std::optional<size_t> run_start;
    for (size_t b = 0; b < kBins; ++b) {
        if (float(counters[b]) <= threshold) {
            if (!run_start) run_start = b;
            continue;
        }
        if (run_start && float(b - *run_start) * bin_width > min_gap)
            boundaries.push_back(min_x + float(*run_start) * bin_width);
        run_start.reset();
    }

    std::vector<std::pair<float, float>> columns;
    float start = min_x;
    for (const float b : boundaries) {
        columns.emplace_back(start, b);
        start = b;
    }
    columns.emplace_back(start, max_right);
    if (!boundaries.empty())
        log::debug(kTextTarget, "Detected {} columns: {}", columns.size(), columns_text(columns));
    if (log::enabled(log::Level::Trace)) {
        log::trace(kTextTarget, "Column detection: found {} columns from {} spans", columns.size(),
                   spans.size());
        for (size_t i = 0; i < columns.size(); ++i)
            log::trace(kTextTarget, "  Column {}: X range [{:.1f}, {:.1f}] (width: {:.1f})", i,
                       columns[i].first, columns[i].second, columns[i].second - columns[i].first);
    }
    return columns;
}

namespace {

void snap_to_lines(std::vector<TextSpan>& spans) {
    if (spans.size() < 2) return;
    // Both passes read the spans in baseline order: when the first moves nothing, its order is
    // the second's.
    std::vector<size_t> order;
    const bool moved = snap_raised(spans, order);
    snap_lowered(spans, moved ? nullptr : &order);
}

} // namespace

void sort_spans_in_rows(std::vector<TextSpan>& spans) {
    snap_to_lines(spans);
    sort_rows(spans);
}

void sort_spans_by_reading_order(std::vector<TextSpan>& spans) {
    if (spans.empty()) return;
    snap_to_lines(spans);

    size_t vertical = 0;
    for (const TextSpan& s : spans) vertical += s.wmode == 1;
    if (2 * vertical >= spans.size()) {
        log::trace(kTextTarget,
                   "Reading order: {}/{} spans are vertical \u2014 using tategaki sort", vertical,
                   spans.size());
        if (spans.size() >= 2) order_tategaki(spans);
        return;
    }

    const std::vector<std::pair<float, float>> columns = detect_text_columns(spans);
    if (columns.size() == 1) {
        log::trace(kTextTarget, "Using simple Y-then-X sorting (single column)");
        sort_rows(spans);
        return;
    }
    log::trace(kTextTarget, "Using column-aware sorting ({} columns)", columns.size());
    // Each span goes to the first column holding its centre, the first column when none does;
    // the columns are read in turn.
    std::vector<uint32_t> column_of(spans.size(), 0);
    for (size_t j = 0; j < spans.size(); ++j) {
        const TextSpan& s = spans[j];
        const float c = s.x + s.width / 2.0f;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].first <= c && c <= columns[i].second) {
                column_of[j] = uint32_t(i);
                break;
            }
        }
    }
    sort_rows(spans, &column_of);
}

} // namespace pdf_kiln::extractors
