// The rows of a detected table by height, for reading a table's spans row after row: each row's
// band runs from the lowest bottom to the highest top of its cells' boxes, and a span goes with
// the first row from the top whose band holds its centre.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "structure/extracted_table.hpp"

namespace pdf_kiln::converters {

// The heights a row of a table takes, from the lowest bottom to the highest top of its cells'
// boxes; both NaN for a row with no box of its own.
struct RowBand {
    float low = std::numeric_limits<float>::quiet_NaN();
    float high = std::numeric_limits<float>::quiet_NaN();
};

// The bands of the table's rows, from the top. A cell over several rows is left out: it would
// reach lower than its first row's own cells.
std::vector<RowBand> row_bands(const structure::ExtractedTable& t);

// The first row whose band holds a height, found without scanning the rows for each span: bands
// may overlap (a tall cell reaches into the next row) or come in any order, so the answer for
// every stretch between two band ends is worked out once.
class RowBandIndex {
public:
    explicit RowBandIndex(std::span<const RowBand> bands);
    // The first row, from the top, whose band holds `y` (its ends included); none for a height
    // that no band holds or that is not a number.
    std::optional<uint64_t> row_at(float y) const;

private:
    static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
    std::vector<float> ends_;     // every band's low and high, ascending, each once
    std::vector<uint64_t> at_;    // the first row holding ends_[j]
    std::vector<uint64_t> above_; // the first row holding the heights between ends_[j] and j + 1
};

} // namespace pdf_kiln::converters
