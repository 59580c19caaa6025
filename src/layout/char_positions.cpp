#include "layout/char_positions.hpp"

#include <algorithm>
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

// The page's character records for one question asked span after span: of the records whose
// baseline lies near the span's, which come first left to right from a given x. Records are
// ranked once by x (a NaN x last, equal x in record order); the records in baseline order are
// kept in blocks of every power-of-two size, each block sorted by rank, so a baseline band is a
// few blocks whose ranks merge. A line of many thousands of spans then costs a logarithmic
// number of steps per span instead of a sort of the whole line.
class CharIndex {
public:
    explicit CharIndex(std::span<const TextChar> chars) : chars_(chars) {
        for (uint32_t i = 0; i < chars.size(); ++i)
            if (!std::isnan(chars[i].origin_y)) by_y_.push_back(i);
        std::stable_sort(by_y_.begin(), by_y_.end(), [&](uint32_t a, uint32_t b) {
            return chars[a].origin_y < chars[b].origin_y;
        });
        ys_.reserve(by_y_.size());
        for (const uint32_t i : by_y_) ys_.push_back(chars[i].origin_y);

        by_rank_.resize(chars.size());
        std::iota(by_rank_.begin(), by_rank_.end(), uint32_t{0});
        std::stable_sort(by_rank_.begin(), by_rank_.end(), [&](uint32_t a, uint32_t b) {
            return detail::less_nan_last(chars[a].origin_x, chars[b].origin_x);
        });
        std::vector<uint32_t> rank_of(chars.size());
        for (uint32_t r = 0; r < by_rank_.size(); ++r) rank_of[by_rank_[r]] = r;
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

    // The records of one baseline band [y - tol, y + tol] in rank order, from a first rank on.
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

    // The band of records within `tol` of baseline `y`, as positions in baseline order.
    std::pair<size_t, size_t> band(float y, float tol) const {
        const auto lo = std::lower_bound(ys_.begin(), ys_.end(), y - tol);
        const auto hi = std::partition_point(lo, ys_.end(), [&](float v) { return v <= y + tol; });
        return {size_t(lo - ys_.begin()), size_t(hi - ys_.begin())};
    }

    // The first rank whose x is at least `x` (the first NaN rank when none is).
    uint32_t first_rank_from(float x) const {
        return uint32_t(std::partition_point(xs_by_rank_.begin(),
                                             xs_by_rank_.begin() + first_nan_rank_,
                                             [&](float v) { return v < x; }) -
                        xs_by_rank_.begin());
    }

    uint32_t first_nan_rank() const { return first_nan_rank_; }
    const TextChar& at_rank(uint32_t rank) const { return chars_[by_rank_[rank]]; }

private:
    std::span<const TextChar> chars_;
    std::vector<uint32_t> by_y_;    // record indices with a baseline, by baseline
    std::vector<float> ys_;         // their baselines
    std::vector<uint32_t> by_rank_; // record index of each rank
    std::vector<float> xs_by_rank_;
    uint32_t first_nan_rank_ = 0;
    std::vector<std::vector<uint32_t>> levels_;
};

// The candidates of one span in rank order from the cursor on, read from the index as far as
// the matching asks.
class Candidates {
public:
    Candidates(CharIndex::Stream stream, uint32_t first) : stream_(std::move(stream)) {
        read_.push_back(first);
    }

    // The candidate `k` places past the cursor, or nothing past the last one.
    const TextChar* at(const CharIndex& index, size_t k) {
        while (read_.size() <= k && !done_) {
            if (const auto r = stream_.next())
                read_.push_back(*r);
            else
                done_ = true;
        }
        return k < read_.size() ? &index.at_rank(read_[k]) : nullptr;
    }

private:
    CharIndex::Stream stream_;
    std::vector<uint32_t> read_;
    bool done_ = false;
};

} // namespace

void assign_char_positions(std::vector<TextSpan>& spans, std::span<const TextChar> chars) {
    if (chars.size() > UINT32_MAX) return;
    const CharIndex index(chars);

    std::u32string text;
    for (TextSpan& span : spans) {
        if (span.rotation != 0.0f) continue;
        span.char_positions.clear();
        text.clear();
        util::for_each_code_point(span.text, [&](char32_t c) { text.push_back(c); });
        const size_t n = text.size();
        if (n == 0) continue;
        const float tol = 0.6f * (span.font_size >= 1.0f ? span.font_size : 1.0f);

        // The cursor starts at the first candidate at or right of the span's start, or at the
        // first candidate of all when none is.
        const auto [lo, hi] = index.band(span.y, tol);
        if (lo == hi) continue;
        std::optional<Candidates> candidates;
        {
            CharIndex::Stream from_start(index, lo, hi, index.first_rank_from(span.x - 0.5f),
                                         span.y, tol);
            if (const auto r = from_start.next(); r && *r < index.first_nan_rank())
                candidates.emplace(std::move(from_start), *r);
        }
        if (!candidates) {
            CharIndex::Stream all(index, lo, hi, 0, span.y, tol);
            const auto r = all.next();
            if (!r) continue;
            candidates.emplace(std::move(all), *r);
        }

        std::vector<std::optional<float>> found(n);
        size_t cursor = 0, matched = 0;
        for (size_t k = 0; k < n; ++k) {
            // A word space is often no character of the page at all, only a gap; it matches
            // the next record or none, so that it never takes a later space and skips the
            // letters in between.
            const size_t reach = text::is_white_space(text[k]) ? 1 : kMatchReach;
            for (size_t c = cursor; c < cursor + reach; ++c) {
                const TextChar* candidate = candidates->at(index, c);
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
