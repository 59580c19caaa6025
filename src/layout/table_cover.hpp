// Which spans of a page a detected table covers, so that table content printed as a padded
// block does not appear a second time in the running text. Narrow side columns inside the band
// of the main text rows can be kept: a detector can take a multi-column layout for a table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;
using structure::ExtractedTable;
using structure::TableRect;

// Cell rectangles are indexed by 18-unit horizontal bands so that a span looks at a few bands
// rather than every cell of the page.
inline constexpr float kCellBandHeight = 18.0f;

struct TableCover {
    std::unordered_set<uint32_t> cell_mcids;
    std::vector<TableRect> cell_rects;
    std::vector<std::string_view> cell_rect_texts; // each rectangle's cell text, trimmed
    std::unordered_map<int32_t, std::vector<size_t>> cell_band_index;
    std::unordered_set<std::string> cell_texts; // trimmed, non-empty; rows' too, space-joined
    std::span<const ExtractedTable> tables;     // the caller keeps them alive

    explicit TableCover(std::span<const ExtractedTable> tables);
};

std::unordered_set<uint32_t> collect_table_cell_mcids(std::span<const ExtractedTable> tables);

bool band_has_containing_cell(std::span<const TableRect> rects,
                              const std::unordered_map<int32_t, std::vector<size_t>>& index,
                              const TextSpan& span, int32_t band);
bool is_covered_by_table(const TableCover& cover, const TextSpan& span);

// Positions of the spans of narrow side columns that lie inside the band of the page's main
// text rows; empty when the page has no such structure.
std::unordered_set<size_t> side_spans_in_reference_band(std::span<const TextSpan> spans);

// Which of `spans` the tables take out of the running text: the covered spans, but for side
// spans of the main text band whose text is no cell's text (a side column a detector took into
// a table keeps its place in the prose).
std::vector<bool> spans_taken_by_tables(std::span<const TextSpan> spans,
                                        std::span<const ExtractedTable> tables);

} // namespace pdf_kiln::layout
