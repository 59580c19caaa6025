// Lines torn at the midline of a multi-column page. A heading or a number that runs across the
// middle of the page can be cut there into pieces that column detection would file into
// different columns; when one side of the cut is a lone capital or a two-digit number and the
// pieces touch, the run of same-style pieces is joined back into one span.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// The page's spans in their input order with every torn run joined, or nothing when the page
// is single-column or no run needed joining.
std::optional<std::vector<TextSpan>> merge_line_fragments(std::span<const TextSpan> spans);

// A word of exactly one capital letter, or of exactly two ASCII digits.
bool is_single_capital_or_two_digits(std::string_view word);

} // namespace pdf_kiln::layout
