// Right-to-left text in Markdown: the test that keeps a right-to-left line from reading as a
// column jump, and the two passes over a finished page that take emphasis markers off
// right-to-left words (viewers misplace them) and isolate the embedded runs of the other
// direction so that each line displays in order.
#pragma once

#include <string>
#include <string_view>

namespace pdf_kiln::pipeline::converters {

// A text holding a right-to-left character, or one or two marks with no letter or digit.
bool is_rtl_or_neutral(std::string_view text);

// The line with the "**" and "*" pairs that enclose right-to-left text removed; a run of three
// stars counts as both.
std::string strip_rtl_emphasis(std::string_view line);

// On a right-to-left line each left-to-right run is wrapped in U+2066 and U+2069, on a
// left-to-right line each right-to-left run in U+2067 and U+2069; nothing is reordered. The
// destination of a Markdown link stays inside the run it follows, and on a table row every cell
// is isolated on its own, so that links and tables keep their syntax.
std::string isolate_direction_runs(std::string_view line, bool rtl);

// Both passes over every line of a text holding a right-to-left character; the trailing line
// feeds are kept as they were.
std::string isolate_rtl_lines(std::string_view text);

} // namespace pdf_kiln::pipeline::converters
