// What kind of text a group of spans forms (say, everything on one side of a column gutter):
// running prose, a list or indented text, short lines, a table-like arrangement, or nothing
// recognisable. Decided from line statistics only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

enum class RegionKind : uint8_t {
    Prose = 0,        // long lines that mostly span the region
    ListLike = 1,     // numbered lines or a regular indentation pattern
    ShortLines = 2,   // lines with few characters (labels, cells, captions)
    Tabular = 3,      // many lines with a wide internal gap
    Unclassified = 4, // none of these, or too little material
};

// One line of a region while it is classified.
struct RegionLine {
    std::string text;          // text of the leftmost span seen so far
    std::vector<float> lefts;  // left edges of the pieces, one per span
    std::vector<float> rights; // right edges, index-aligned with lefts
    uint64_t char_count = 0;   // characters that are not white space
    float y = 0;               // y of the span that opened the line
    float min_x = 0;
    float max_right = 0;
};

// The kind of the spans selected by `indices`. Indices outside `spans` are ignored.
RegionKind classify_region(std::span<const TextSpan> spans, std::span<const size_t> indices);

// Whether the left margins of a region's lines show paragraph or hanging indents: at least a
// quarter of them flush with the leftmost margin and at least a quarter indented by 0.8 to 5
// line heights.
bool has_indentation_pattern(std::span<const float> margins, float line_height);

} // namespace pdf_kiln::layout
