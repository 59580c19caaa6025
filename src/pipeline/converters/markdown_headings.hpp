// Whether a span opens or continues a Markdown heading and at which level (from the structure
// tree, from its size against the body size, or from a leading section number), the text test
// that keeps sentences, numbers and rules out of headings, and the indentation of list items.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/ordered_span.hpp"

namespace pdf_kiln::pipeline::converters {

struct HeadingInfo {
    bool is_heading = false;
    uint8_t level = 0; // 1 to 6 for a heading

    bool operator==(const HeadingInfo&) const = default;
};

HeadingInfo classify_heading(const OrderedSpan& span, float body_size, bool detect_headings);

// A short, title-like text: not a sentence, a number, an ordinal suffix or a rule of repeated
// marks.
bool looks_like_heading_text(std::string_view text);

// A section number standing alone: groups of one to three digits joined by points, perhaps
// ending in a point ("1", "2.3", "4.1.2.").
bool is_section_number(std::string_view text);
// A heading line's text that passes the text test, either whole or after a leading section
// number ("1 Basic Graph Drawing": the text test refuses a leading digit).
bool looks_like_numbered_heading_text(std::string_view text);

// The first character of every word that begins with a letter, in order.
std::vector<char32_t> word_initials(std::string_view text);
// How many of the characters are A to Z or, from U+00C0 on, upper case.
size_t count_uppercase(std::span<const char32_t> chars);

// The x positions at which list items start on the page, ascending, items closer than 3 points
// to a level sharing it.
std::vector<float> list_levels(std::span<const OrderedSpan* const> spans);
// The same levels from the x positions of the page's list marker spans, in reading order.
std::vector<float> list_levels_at(std::vector<float> positions);

// Appends "- " to the paragraph, indented two spaces per level left of `x` when the paragraph
// is still empty.
void write_list_prefix(std::string& paragraph, std::span<const float> levels, float x);

} // namespace pdf_kiln::pipeline::converters
