// Side columns beside a dominant text column (margin notes, labels, short values in their own
// column) often sit between two of its lines, so the row-aware order gives them rows of their
// own. Snapping moves each vertical group of such side spans onto the main-column line whose
// share of the column's band holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// The page's clusters of left edges and the rows the large ones share.
struct ColumnReferenceRows {
    std::vector<std::vector<size_t>> clusters; // span indices, each cluster in x order
    size_t largest = 0;                        // size of the biggest cluster
    std::vector<size_t> by_size;               // cluster indices, largest first
    std::vector<int32_t> rows;                 // reference row keys, ascending, distinct
    float top = 0;                             // max(rows) × 3 + 1.5
    float bottom = 0;                          // min(rows) × 3 − 1.5
};

// Nothing when the page has fewer than 10 spans, a single cluster, no cluster of 6 or more,
// or fewer than 4 reference rows.
std::optional<ColumnReferenceRows> column_reference_rows(std::span<const TextSpan> spans);

// Indices, in order, of the spans whose text (leading white space aside) starts with one to
// three digits and "." or ")".
std::vector<size_t> list_marker_spans(std::span<const TextSpan> spans);

// Reorders spans that are already in the row-aware order so that side spans read on the
// main-column line they belong to. Leaves the order alone when no rule applies.
void snap_side_spans_to_rows(std::vector<TextSpan>& spans);

} // namespace pdf_kiln::layout
