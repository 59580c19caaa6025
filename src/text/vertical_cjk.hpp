// Pages of Japanese or Chinese set in vertical columns, one character per span: recognised from
// the spans' geometry and content, and read column by column from the right, top to bottom.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "extractors/text_span.hpp"

namespace pdf_kiln::text {

// The page's whole text in vertical reading order, or nothing when the page is not set that way.
std::optional<std::string> assemble_vertical_cjk_text(std::span<const extractors::TextSpan> spans);

// The text of a page drawn mostly in a vertical writing mode, or nothing for other pages: one line
// per column, columns from the right, each read from the top. Ruby (small reading aids set beside
// the characters they gloss) is taken out of the columns and written on a line of its own after
// the column it stands beside, so that the base text reads unbroken.
std::optional<std::string>
assemble_vertical_writing_text(std::span<const extractors::TextSpan> spans);

} // namespace pdf_kiln::text
