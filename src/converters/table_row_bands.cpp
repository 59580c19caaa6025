/*
 * Reduces each table row to the span of heights its cells take, then answers which row covers a
 * given height by binary search. The index constructor sweeps once upwards through the sorted band
 * ends and notes the lowest row number at each end and in the stretch above it. A lookup then only
 * picks one of those notes, and it relies on the three vectors having equal length and order.
 */
#include "converters/table_row_bands.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "converters/nan_bounds.hpp"

namespace pdf_kiln::converters {

std::vector<RowBand> row_bands(const structure::ExtractedTable& t) {
    std::vector<RowBand> bands(t.rows.size());
    for (size_t r = 0; r < t.rows.size(); ++r)
        for (const structure::TableCell& c : t.rows[r].cells)
            if (c.bbox && c.rowspan <= 1) {
                bands[r].low = nan_min(bands[r].low, c.bbox->y);
                bands[r].high = nan_max(bands[r].high, c.bbox->y + c.bbox->height);
            }
    return bands;
}

RowBandIndex::RowBandIndex(std::span<const RowBand> bands) {
    // A band whose ends are not numbers, or whose top is below its bottom, holds no height.
    std::vector<std::pair<float, uint64_t>> lows, highs;
    for (size_t r = 0; r < bands.size(); ++r)
        if (bands[r].low <= bands[r].high) {
            lows.emplace_back(bands[r].low, r);
            highs.emplace_back(bands[r].high, r);
        }
    const auto by_height = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::sort(lows.begin(), lows.end(), by_height);
    std::sort(highs.begin(), highs.end(), by_height);
    // Each band adds two ends, so this is the upper bound before duplicates go.
    ends_.reserve(2 * lows.size());
    for (const auto& [y, r] : lows) ends_.push_back(y);
    for (const auto& [y, r] : highs) ends_.push_back(y);
    std::sort(ends_.begin(), ends_.end());
    ends_.erase(std::unique(ends_.begin(), ends_.end()), ends_.end());
    at_.resize(ends_.size());
    above_.resize(ends_.size());
    // Upwards through the ends, with the rows whose bands hold the current height: a band
    // starts holding at its low end and stops after its high end.
    std::set<uint64_t> holding;
    size_t next_low = 0, next_high = 0;
    for (size_t j = 0; j < ends_.size(); ++j) {
        const float y = ends_[j];
        for (; next_low < lows.size() && lows[next_low].first <= y; ++next_low)
            holding.insert(lows[next_low].second);
        // The set is ordered, so its first element is the topmost row. This is read before bands
        // ending at y are erased, which is what makes a high end count as inside. With row 0 at 10
        // to 20 and row 1 at 5 to 12, the ends are 5, 10, 12, 20, at_ becomes 1, 0, 0, 0 and
        // above_ becomes 1, 0, 0, none.
        at_[j] = holding.empty() ? kNone : *holding.begin();
        for (; next_high < highs.size() && highs[next_high].first <= y; ++next_high)
            holding.erase(highs[next_high].second);
        above_[j] = holding.empty() ? kNone : *holding.begin();
    }
}

std::optional<uint64_t> RowBandIndex::row_at(float y) const {
    if (std::isnan(y)) return std::nullopt;
    const auto it = std::lower_bound(ends_.begin(), ends_.end(), y);
    const size_t j = size_t(it - ends_.begin());
    uint64_t row = kNone;
    // Below the first end or above the last one neither branch applies and the answer stays none.
    // In the example above, 11 finds the end 12 at j = 2 and takes above_[1], row 0.
    if (j < ends_.size() && ends_[j] == y)
        row = at_[j];
    else if (j > 0 && j < ends_.size())
        row = above_[j - 1];
    if (row == kNone) return std::nullopt;
    return row;
}

} // namespace pdf_kiln::converters
