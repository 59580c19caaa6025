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
#include "structure/extracted_table.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// A run of the page from the top down: span positions, and whether they are read in that
// order already (a band of columns, or a heading cutting one) or still to be ordered.
struct ColumnBandRegion {
    std::vector<size_t> positions;
    bool ordered = false;
};

// The page in regions from the top down, every span in exactly one of them, when it holds at
// least one band of columns to read down; nothing otherwise. No band takes in a row of a
// detected table's box (`tables`): its cells read across. A few turned spans come last, in a
// region of their own.
std::optional<std::vector<ColumnBandRegion>>
find_column_bands(std::span<const TextSpan> spans,
                  std::span<const structure::ExtractedTable> tables = {});

} // namespace pdf_kiln::layout
