// Plain text of IR content as the office writers put it into cells, slides and titles.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/core_properties.hpp"
#include "ir.hpp"

namespace office_kiln {

// The text of every text run, and one line feed for every line break; note references give
// nothing. Not trimmed.
std::string inline_text_with_breaks(const std::vector<InlineContent>& content);

// Each element's text joined with one space: a paragraph gives its inline text, every other
// element the empty text (which still takes its place between the spaces).
std::string elements_plain_text(const Elements& elements);

// The IR metadata as a written package's core properties.
core::CoreProperties core_properties_of(const IrMetadata& m);

// `s` without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view s);
// `s` without leading Unicode white space.
std::string_view trim_unicode_space_start(std::string_view s);

// An IR colour as six upper-case hex digits, RRGGBB.
std::string hex_rgb(const RgbColor& c);

// The number of Unicode scalar values of UTF-8 text.
size_t utf8_length(std::string_view s);

} // namespace office_kiln
