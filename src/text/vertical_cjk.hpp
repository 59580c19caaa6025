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

} // namespace pdf_kiln::text
