#include "layout/char_positions.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <utility>

#include "layout/span_metrics.hpp"
#include "text/char_classes.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::layout {

namespace {

// How many records past the cursor a character may be found at.
constexpr size_t kMatchReach = 6;
// A baseline band of at most this many records is sorted on its own (once for all the spans
// of a line that share it); a larger one is read from the block index below, whose cost per
// span stays logarithmic however many spans of slightly different baselines ask for it.
constexpr size_t kSortedBandLimit = 256;

// An unsigned key that orders floats as `<` does, with -0 equal to 0 and every NaN after every
// number.
uint32_t float_order_key(float v) {
    if (std::isnan(v)) return UINT32_MAX;
    if (v == 0.0f) v = 0.0f;
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

// The page's character records for one question asked span after span: of the records whose
// baseline lies near the span's, which come first left to right from a given x. Ranks order
// the records by x (a NaN x last, equal x in record order). The records with a baseline are
// kept in baseline order; for large bands they are also kept in blocks of every power-of-two
// size, each block sorted by rank, so that such a band is a few blocks whose ranks merge. A
// line of many thousands of spans then costs a logarithmic number of steps per span instead
// of a sort of the whole line.
class CharIndex {
public:
    explicit CharIndex(std::span<const TextChar> chars) : chars_(chars) {
        // Records of equal baselines keep them in reverse record order, so that a band read
        // backwards meets a line's records in their own order. The records usually come top
        // down already: read backwards, their baselines never fall, and they are in that order
        // as they are read. Otherwise packed (baseline, reversed record) keys sort as plain
        // integers.
        by_y_.resize(chars.size());
        ys_.resize(chars.size());
        uint32_t last = 0;
        bool ordered = true;
        size_t kept = 0;
        for (uint32_t i = uint32_t(chars.size()); i-- > 0;) {
            const float y = chars[i].origin_y;
            if (std::isnan(y)) continue;
            const uint32_t key = float_order_key(y);
            ordered = ordered && key >= last;
            last = key;
            by_y_[kept] = i;
            ys_[kept] = y;
            ++kept;
        }
        by_y_.resize(kept);
        ys_.resize(kept);
        if (ordered) return;
        std::vector<uint64_t> keys;
        keys.reserve(by_y_.size());
        for (const uint32_t i : by_y_)
            keys.push_back(uint64_t(float_order_key(chars[i].origin_y)) << 32 | ~i);
        std::sort(keys.begin(), keys.end());
        for (size_t p = 0; p < keys.size(); ++p) {
            const uint32_t i = ~uint32_t(keys[p]);
            by_y_[p] = i;
            ys_[p] = chars[i].origin_y;
        }
    }

    // The band of records within `tol` of baseline `y`, as positions in baseline order.
    std::pair<size_t, size_t> band(float y, float tol) const {
        const auto lo = std::lower_bound(ys_.begin(), ys_.end(), y - tol);
        const auto hi = std::partition_point(lo, ys_.end(), [&](float v) { return v <= y + tol; });
        return {size_t(lo - ys_.begin()), size_t(hi - ys_.begin())};
    }

    // Whether every record of positions [lo, hi) (not empty) lies within `tol` of baseline `y`.
    // The distance |v - y| as computed rises, in rounding as in exact arithmetic, with v's
    // distance from y on either side, so the two ends of the band answer for all of it.
    bool keeps_whole_band(size_t lo, size_t hi, float y, float tol) const {
        return std::fabs(ys_[lo] - y) <= tol && std::fabs(ys_[hi - 1] - y) <= tol;
    }

    // The records of positions [lo, hi) whose baseline lies within `tol` of `y`, in rank
    // order, into `out` (record indices).
    void sorted_band(size_t lo, size_t hi, float y, float tol, std::vector<uint32_t>& out) const {
        std::vector<uint64_t>& keys = band_keys_;
        keys.clear();
        // Backwards, so that a line read top down and left to right comes out sorted.
        for (size_t p = hi; p-- > lo;) {
            const uint32_t i = by_y_[p];
            if (std::fabs(chars_[i].origin_y - y) <= tol)
                keys.push_back(uint64_t(float_order_key(chars_[i].origin_x)) << 32 | i);
        }
        if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
        out.clear();
        for (const uint64_t k : keys) out.push_back(uint32_t(k));
    }

    // The records of one large baseline band [y - tol, y + tol] in rank order, from a first
    // rank on.
    class Stream {
    public:
        Stream(const CharIndex& index, size_t lo, size_t hi, uint32_t first_rank, float y,
               float tol)
            : index_(index), y_(y), tol_(tol) {
            // The band as whole aligned blocks, each read from its first rank at or after
            // `first_rank`.
            while (lo < hi) {
                size_t level = 0;
                while (level + 1 < index.levels_.size() && (lo & ((size_t{2} << level) - 1)) == 0 &&
                       lo + (size_t{2} << level) <= hi)
                    ++level;
                const std::vector<uint32_t>& l = index.levels_[level];
                const auto begin = l.begin() + std::ptrdiff_t(lo);
                const auto end = begin + std::ptrdiff_t(size_t{1} << level);
                const auto from = std::lower_bound(begin, end, first_rank);
                if (from != end) heads_.push_back({&*from, &*(end - 1) + 1});
                lo += size_t{1} << level;
            }
        }

        // The next record of the band, or nothing once the band is read.
        std::optional<uint32_t> next() {
            for (;;) {
                Head* best = nullptr;
                for (Head& h : heads_)
                    if (h.at != h.end && (!best || *h.at < *best->at)) best = &h;
                if (!best) return std::nullopt;
                const uint32_t rank = *best->at++;
                const uint32_t i = index_.by_rank_[rank];
                if (std::fabs(index_.chars_[i].origin_y - y_) <= tol_) return rank;
            }
        }

    private:
        struct Head {
            const uint32_t* at;
            const uint32_t* end;
        };
        const CharIndex& index_;
        float y_, tol_;
        std::vector<Head> heads_;
    };

    // Builds the ranks and the blocks once, when the first large band is asked for.
    void ensure_blocks() {
        if (!levels_.empty()) return;
        const std::span<const TextChar> chars = chars_;
        std::vector<uint64_t> keys(chars.size());
        for (uint32_t i = 0; i < chars.size(); ++i)
            keys[i] = uint64_t(float_order_key(chars[i].origin_x)) << 32 | i;
        std::sort(keys.begin(), keys.end());
        by_rank_.resize(chars.size());
        std::vector<uint32_t> rank_of(chars.size());
        for (uint32_t r = 0; r < keys.size(); ++r) {
            by_rank_[r] = uint32_t(keys[r]);
            rank_of[by_rank_[r]] = r;
        }
        xs_by_rank_.reserve(by_rank_.size());
        for (const uint32_t i : by_rank_) xs_by_rank_.push_back(chars[i].origin_x);
        first_nan_rank_ = uint32_t(std::partition_point(xs_by_rank_.begin(), xs_by_rank_.end(),
                                                        [](float x) { return !std::isnan(x); }) -
                                   xs_by_rank_.begin());

        // levels_[0]: the ranks in baseline order; levels_[L]: blocks of 2^L sorted.
        const size_t n = by_y_.size();
        levels_.emplace_back();
        levels_[0].reserve(n);
        for (const uint32_t i : by_y_) levels_[0].push_back(rank_of[i]);
        for (size_t width = 1; width < n; width *= 2) {
            const std::vector<uint32_t>& below = levels_.back();
            std::vector<uint32_t> level(n);
            for (size_t start = 0; start < n; start += 2 * width) {
                const size_t mid = std::min(start + width, n), end = std::min(start + 2 * width, n);
                std::merge(below.begin() + std::ptrdiff_t(start),
                           below.begin() + std::ptrdiff_t(mid), below.begin() + std::ptrdiff_t(mid),
                           below.begin() + std::ptrdiff_t(end),
                           level.begin() + std::ptrdiff_t(start));
            }
            levels_.push_back(std::move(level));
        }
    }

    // The first rank whose x is at least `x` (the first NaN rank when none is).
    uint32_t first_rank_from(float x) const {
        return uint32_t(std::partition_point(xs_by_rank_.begin(),
                                             xs_by_rank_.begin() + first_nan_rank_,
                                             [&](float v) { return v < x; }) -
                        xs_by_rank_.begin());
    }

    uint32_t first_nan_rank() const { return first_nan_rank_; }
    const TextChar& record(uint32_t i) const { return chars_[i]; }
    uint32_t record_of_rank(uint32_t rank) const { return by_rank_[rank]; }

private:
    std::span<const TextChar> chars_;
    std::vector<uint32_t> by_y_; // record indices with a baseline, by baseline
    std::vector<float> ys_;      // their baselines
    mutable std::vector<uint64_t> band_keys_;
    // Built for large bands only.
    std::vector<uint32_t> by_rank_; // record index of each rank
    std::vector<float> xs_by_rank_;
    uint32_t first_nan_rank_ = 0;
    std::vector<std::vector<uint32_t>> levels_;
};

// The candidates of one span in rank order from the cursor on (record indices): a slice of a
// sorted small band, or read from a large band's stream as far as the matching asks.
class Candidates {
public:
    void reset_to(std::span<const uint32_t> sorted) {
        sorted_ = sorted;
        stream_.reset();
        read_.clear();
    }
    void reset_to(CharIndex::Stream stream, uint32_t first_record) {
        sorted_ = {};
        stream_.emplace(std::move(stream));
        read_.clear();
        read_.push_back(first_record);
        done_ = false;
    }

    // The candidate `k` places past the cursor, or nothing past the last one.
    const TextChar* at(const CharIndex& index, size_t k) {
        if (!stream_) return k < sorted_.size() ? &index.record(sorted_[k]) : nullptr;
        while (read_.size() <= k && !done_) {
            if (const auto r = stream_->next())
                read_.push_back(index.record_of_rank(*r));
            else
                done_ = true;
        }
        return k < read_.size() ? &index.record(read_[k]) : nullptr;
    }

private:
    std::span<const uint32_t> sorted_;
    std::optional<CharIndex::Stream> stream_;
    std::vector<uint32_t> read_;
    bool done_ = false;
};

} // namespace

void assign_char_positions(std::vector<TextSpan>& spans, std::span<const TextChar> chars) {
    if (chars.size() > UINT32_MAX) return;
    CharIndex index(chars);

    // The last small band sorted, reused while the spans of one line ask for the same band.
    struct SortedBand {
        size_t lo = 0, hi = 0;
        float y = 0, tol = 0;
        bool valid = false;
        std::vector<uint32_t> records;
    } band_cache;

    std::u32string text;
    std::vector<std::optional<float>> found;
    Candidates candidates;
    for (TextSpan& span : spans) {
        if (span.rotation != 0.0f) continue;
        span.char_positions.clear();
        text.clear();
        for (size_t pos = 0; pos < span.text.size();)
            text.push_back(text::next_char(span.text, pos));
        const size_t n = text.size();
        if (n == 0) continue;
        const float tol = 0.6f * (span.font_size >= 1.0f ? span.font_size : 1.0f);

        // The cursor starts at the first candidate at or right of the span's start, or at the
        // first candidate of all when none is.
        const auto [lo, hi] = index.band(span.y, tol);
        if (lo == hi) continue;
        const float from_x = span.x - 0.5f;
        if (hi - lo <= kSortedBandLimit) {
            SortedBand& b = band_cache;
            // Equal bits, so that a NaN baseline never counts as the same band twice.
            const bool same_question =
                b.valid && b.lo == lo && b.hi == hi &&
                std::bit_cast<uint32_t>(b.y) == std::bit_cast<uint32_t>(span.y) &&
                std::bit_cast<uint32_t>(b.tol) == std::bit_cast<uint32_t>(tol);
            // Spans of one line in other sizes, or a little raised, ask with another baseline
            // or tolerance for the same positions: when the sorted band holds every record of
            // them and the new question keeps every one too, the band is the same.
            const bool same_records = !same_question && b.valid && b.lo == lo && b.hi == hi &&
                                      b.records.size() == hi - lo &&
                                      index.keeps_whole_band(lo, hi, span.y, tol);
            if (!same_question && !same_records) {
                index.sorted_band(lo, hi, span.y, tol, b.records);
                b.lo = lo;
                b.hi = hi;
                b.y = span.y;
                b.tol = tol;
                b.valid = true;
            }
            if (b.records.empty()) continue;
            const auto start =
                std::partition_point(b.records.begin(), b.records.end(),
                                     [&](uint32_t i) { return chars[i].origin_x < from_x; });
            const bool from_start = start != b.records.end() && !std::isnan(chars[*start].origin_x);
            candidates.reset_to(
                std::span<const uint32_t>(from_start ? start : b.records.begin(), b.records.end()));
        } else {
            index.ensure_blocks();
            CharIndex::Stream from_start(index, lo, hi, index.first_rank_from(from_x), span.y, tol);
            if (const auto r = from_start.next(); r && *r < index.first_nan_rank()) {
                candidates.reset_to(std::move(from_start), index.record_of_rank(*r));
            } else {
                CharIndex::Stream all(index, lo, hi, 0, span.y, tol);
                const auto first = all.next();
                if (!first) continue;
                candidates.reset_to(std::move(all), index.record_of_rank(*first));
            }
        }

        found.assign(n, std::nullopt);
        size_t cursor = 0, matched = 0;
        for (size_t k = 0; k < n; ++k) {
            // A word space is often no character of the page at all, only a gap; it matches
            // the next record or none, so that it never takes a later space and skips the
            // letters in between.
            const size_t reach = text::is_white_space(text[k]) ? 1 : kMatchReach;
            for (size_t c = cursor; c < cursor + reach; ++c) {
                const TextChar* candidate = candidates.at(index, c);
                if (!candidate) break;
                if (candidate->ch != text[k]) continue;
                found[k] = candidate->origin_x;
                cursor = c + 1;
                ++matched;
                break;
            }
        }
        if (5 * matched < 3 * n) continue;

        const bool own_widths = span.char_widths.size() == n;
        const auto advance = [&](size_t k) {
            return own_widths ? span.char_widths[k] : span.width / float(n);
        };
        std::vector<float> positions(n, 0.0f);
        std::optional<size_t> last;
        for (size_t k = 0; k < n; ++k) {
            if (found[k]) {
                positions[k] = *found[k];
                last = k;
            } else if (last) {
                positions[k] = positions[k - 1] + advance(k - 1);
            }
        }
        // Characters before the first match, placed back from it.
        size_t first = 0;
        while (!found[first]) ++first;
        for (size_t k = first; k-- > 0;) positions[k] = positions[k + 1] - advance(k);
        span.char_positions = std::move(positions);
    }
}

} // namespace pdf_kiln::layout
