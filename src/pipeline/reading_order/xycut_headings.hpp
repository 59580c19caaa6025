// Multi-line headings for the XY-cut. A heading that wraps over two or more lines is a trap for
// a recursive cut: the gap between its lines, or a gutter running through it, can separate its
// lines or interleave them with body text. Such headings are found here and stood in for by one
// span covering the whole heading while the page is cut; the page's own spans are put back in
// its place afterwards.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "pipeline/ordered_span.hpp"
#include "pipeline/reading_order/xycut_geometry.hpp"

namespace pdf_kiln::pipeline::reading_order {

struct HeadingBlock {
    std::vector<size_t> members; // span indices in the order they joined
    PageRect bbox;
};

// The heading blocks of a page in the order they were closed (reading order of their first
// member); empty when there is none.
std::vector<HeadingBlock> group_heading_blocks(std::span<const TextSpan> spans);

// The block of a closed group, or none unless it has two members on at least two rows.
std::optional<HeadingBlock> finish_heading_block(std::vector<size_t> group,
                                                 std::span<const TextSpan> spans);

// A page with every block stood in for by one span, and for each of its spans the input spans
// it covers.
template <class Span> struct CollapsedPage {
    std::vector<Span> spans;
    std::vector<std::vector<size_t>> mapping;
};

// A block's stand-in is a copy of its member with the lowest index, boxed like the whole block,
// its text the members' texts joined by single spaces; every other span is copied as it is.
CollapsedPage<TextSpan> collapse_heading_blocks(std::span<const TextSpan> spans,
                                                const std::vector<HeadingBlock>& blocks);
// The same collapse on the cut's own measures of the spans.
CollapsedPage<CutSpan> collapse_heading_blocks(std::span<const CutSpan> spans,
                                               const std::vector<HeadingBlock>& blocks);

} // namespace pdf_kiln::pipeline::reading_order
