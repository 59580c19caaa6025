// Small raised or lowered spans between two words of normal size (the 2 of H2O, a footnote
// mark inside a sentence) rewritten with the Unicode superscript or subscript forms of their
// characters, so that the formula survives as text in every output.
#pragma once

#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// The script forms of digits, + - = ( ); 0 for a character without one.
char32_t superscript_form(char32_t c);
char32_t subscript_form(char32_t c);

// Rewrites the text of every qualifying span; boxes and order stay.
void convert_script_spans(std::vector<TextSpan>& spans);

} // namespace pdf_kiln::layout
