// One page as HTML: inline runs of escaped text with emphasis and links, tables with head and
// body sections and merged cells, and the page fragment of headings, lists, paragraphs and
// tables in reading order; or, keeping the layout, one absolutely positioned box per span. The
// fragment has no html, head or body element and every block ends with a line feed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pipeline/ordered_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln::pipeline::converters {

// The span's display text (its box and widths, `text` in place of its own), escaped.
std::string span_text_html(const OrderedSpan& span, std::string_view text);
// `span_text_html` inside em when italic, then strong when bold, then an anchor when the span
// has a web, mail, telephone or FTP link target.
std::string span_run_html(const OrderedSpan& span, std::string_view text);

// The cell's spans as escaped runs with bold and italic markup, spaced as on the page; the
// escaped trimmed text for a cell without spans. No links inside cells.
std::string cell_html(const structure::TableCell& cell);
// A table element: leading header rows in thead, the rest in tbody, spans of more than one
// column or row as attributes. Empty for a table without rows.
std::string table_to_html(const structure::ExtractedTable& table);

// The heading level (1 to 6) of a span, or nothing: the structure's level for a heading
// element, else a short line that is not an amount, a number, a label with a number or an
// address, set clearly larger than the body size `body` (bold one smaller step too).
std::optional<uint8_t> html_heading_level(const OrderedSpan& span, float body);

// The page fragment. Never fails; empty for a page with neither spans nor tables.
std::string spans_to_html(std::span<const OrderedSpan> spans,
                          std::span<const structure::ExtractedTable> tables, bool detect_headings,
                          float paragraph_gap_ratio, bool dehyphenate);

// Where a positioned box is measured from: the page's left edge and its upper edge, in page
// space.
struct PageOrigin {
    float left = 0;
    float top = 792;
};

// One div per span in reading order, at the span's distance from the page's left and upper
// edges, in its font size and (unless black) its colour. Tables are written as their spans. A
// span that begins with white space is placed at its first visible character when the span
// carries its characters' positions.
std::string spans_to_positioned_html(std::span<const OrderedSpan> spans, bool dehyphenate,
                                     PageOrigin page);

} // namespace pdf_kiln::pipeline::converters
