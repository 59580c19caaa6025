// Right-to-left text in Markdown: the test that keeps a right-to-left line from reading as a
// column jump.
#pragma once

#include <string_view>

namespace pdf_kiln::pipeline::converters {

// A text holding a right-to-left character, or one or two marks with no letter or digit.
bool is_rtl_or_neutral(std::string_view text);

} // namespace pdf_kiln::pipeline::converters
