// Bands of spans for tables found from text alignment: rows from vertical centres, columns from
// edges that several text lines share, and spans placed into the cells of a band grid.
#pragma once

#include <span>
#include <vector>

#include "extractors/text_span.hpp"
#include "structure/grid_tables.hpp"

namespace pdf_kiln::structure {

// Row bands of spans whose vertical centres lie closer than `tolerance`; top row first.
std::vector<GridBand> cluster_rows(std::span<const extractors::TextSpan> spans, float tolerance);

// Column bands at left or right edges shared by at least three text lines; each span joins the
// band nearest its left edge; left first, bands without members dropped.
std::vector<GridBand> edge_aligned_columns(std::span<const extractors::TextSpan> spans,
                                           float column_tolerance, float line_tolerance);

// Every span into the cell of its nearest column (by horizontal centre) and row (by vertical
// centre); no span is left out.
CellGrid assign_spans_to_grid(std::span<const extractors::TextSpan> spans,
                              const std::vector<GridBand>& columns,
                              const std::vector<GridBand>& rows);

// The spans `keep` takes, in their order: a view into `spans` when they are one unbroken run of
// it (a band of a page in reading order mostly is), else their copies, held in `copies`.
template <class Keep>
std::span<const extractors::TextSpan> select_spans(std::span<const extractors::TextSpan> spans,
                                                   Keep keep,
                                                   std::vector<extractors::TextSpan>& copies) {
    size_t first = 0;
    while (first < spans.size() && !keep(spans[first])) ++first;
    size_t end = first;
    while (end < spans.size() && keep(spans[end])) ++end;
    size_t more = end;
    while (more < spans.size() && !keep(spans[more])) ++more;
    if (more == spans.size()) return spans.subspan(first, end - first);
    copies.assign(spans.begin() + std::ptrdiff_t(first), spans.begin() + std::ptrdiff_t(end));
    for (size_t i = more; i < spans.size(); ++i)
        if (keep(spans[i])) copies.push_back(spans[i]);
    return copies;
}

} // namespace pdf_kiln::structure
