// Flowing text rebuilt from the positioned spans of one page for the office IR: spans grouped
// into lines by their vertical centres, lines into paragraphs by the gaps between them, and the
// test for a page set in two columns. The grouping is geometric, top to bottom and left to right;
// the office IR applies it within each flow of the page's reading order (converters/reading_flow).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::converters {

using IrLine = std::vector<extractors::TextSpan>;
using IrParagraphLines = std::vector<IrLine>;

// Two equal columns, in twips, and where the right column starts on the page (points).
struct TwoColumnLayout {
    uint32_t column_width_twips = 0;
    uint32_t spacing_twips = 0;
    float right_start = 0;   // the most common start of the right column's lines
    float gutter_middle = 0; // halfway between the left column's end and the right start
};

struct CommonBin {
    float position = 0;
    uint32_t count = 0;
};

// The lines of a page, top to bottom, each ordered left to right. A span joins the current line
// while its centre is near the last span's, unless it sits on another baseline across a gap
// wider than a word space from everything in the line (the neighbouring column).
std::vector<IrLine> group_page_lines(std::vector<extractors::TextSpan> spans);
// Consecutive lines form one paragraph unless the gap between them exceeds `gap_factor` times
// the lower line's largest size, or their mean sizes differ by more than 2 points. A line that
// begins with a bullet starts a list item, a paragraph of its own. A line holding a span of
// `table_spans` (content sequence numbers, ascending) belongs to a table read across: each row
// of it is a paragraph of its own, closely set rows would otherwise run into one paragraph.
// `table_rows` gives the row of each of `table_spans`; the lines of one row (its cells wrapped)
// stay together. Without it each table line is a row.
std::vector<IrParagraphLines> group_paragraphs(std::vector<IrLine> lines, float gap_factor,
                                               std::span<const uint64_t> table_spans = {},
                                               std::span<const uint64_t> table_rows = {});
// The lines of one flow, cut where the flow reads across two columns set side by side: a run of
// lines holding a line of each column, a clear gutter apart at one place, becomes the lines of
// one column and then those of the other, each a stretch of its own (the right column first
// where the run reads from the right). Lines that cross the gutter end a run, and so do lines
// holding a span of `table_spans` (content sequence numbers, ascending): a table's rows are read
// across on purpose. Lines on one side of the gutter within a run go with that side; every other
// line keeps its place.
std::vector<std::vector<IrLine>> split_side_by_side_columns(std::vector<IrLine> lines,
                                                            float page_width,
                                                            std::span<const uint64_t> table_spans);
// Two columns when enough lines start in the right half at one common position, a clear gutter
// away from the common left start; nothing otherwise.
std::optional<TwoColumnLayout> detect_two_columns(std::span<const IrLine> lines, float page_width);
// The 5-point bin holding the most values, as (bin × 5, count); nothing for no values.
std::optional<CommonBin> most_common_bin(std::span<const float> values);

// Points to twips, truncated toward zero and saturated to the unsigned 32-bit range (NaN: 0).
uint32_t points_to_twips(float points);

} // namespace pdf_kiln::converters
