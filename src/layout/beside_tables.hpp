// A page found to have several columns may owe them only to its tables. This test looks at
// the text outside the tables' boxes (a caption band above each table counts as inside) and
// says whether that text is a single column.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "extractors/text_span.hpp"
#include "pipeline/ordered_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;
using pipeline::PageRect;

// The test over the boxes of the page's tables (tables without a box left out).
bool is_single_column_outside_boxes(std::span<const TextSpan> spans,
                                    std::span<const PageRect> table_boxes);

// The same over any sequence of detected tables, each with an optional `bbox` holding x, y,
// width and height.
template <class Tables>
bool is_single_column_beside_tables(std::span<const TextSpan> spans, const Tables& tables) {
    std::vector<PageRect> boxes;
    for (const auto& table : tables)
        if (table.bbox)
            boxes.push_back(
                PageRect{table.bbox->x, table.bbox->y, table.bbox->width, table.bbox->height});
    return is_single_column_outside_boxes(spans, boxes);
}

} // namespace pdf_kiln::layout
