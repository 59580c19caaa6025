// Pages cut into bands of columns read down each column: bands of three or more columns of
// prose between headings that run across them (a multicolumn environment), and names listed
// in columns that run on from one column to the next (a sorted list of names set in rows to
// save space). Everything else on such a page is left for the other orderings.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// A run of the page from the top down: span positions, and whether they are read in that
// order already (a band of columns, or a heading cutting one) or still to be ordered.
struct ColumnBandRegion {
    std::vector<size_t> positions;
    bool ordered = false;
};

// The page in regions from the top down, every span in exactly one of them, when it holds at
// least one band of columns to read down; nothing otherwise.
std::optional<std::vector<ColumnBandRegion>> find_column_bands(std::span<const TextSpan> spans);

} // namespace pdf_kiln::layout
