// The last clean-up of a page's ordered spans before they are written as plain text: artifacts
// out, right-to-left text drawn in visual order put back, split Arabic words joined, spans
// without a usable box dropped, and superscript and footnote markers attached to their words.
#pragma once

#include <string_view>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::text {

using extractors::TextSpan;

void prepare_spans_for_assembly(std::vector<TextSpan>& spans);

// Turns round spans of presentation forms with an inner space, for spans known to be in visual
// order; `prepare_spans_for_assembly` does not call it, as the extractor's spans never are.
void reverse_visual_arabic_spans(std::vector<TextSpan>& spans);
void reverse_rtl_span_runs(std::vector<TextSpan>& spans);
void merge_split_arabic_letters(std::vector<TextSpan>& spans);
void attach_script_markers(std::vector<TextSpan>& spans);

// At least 3 characters of ASCII digits and commas, with a comma, neither first nor last.
bool is_comma_separated_digits(std::string_view text);

} // namespace pdf_kiln::text
