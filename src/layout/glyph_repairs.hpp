// Repairs of typesetting habits that leave wrong characters or split words in extracted text:
// the decimal point of mathematical and symbol fonts that maps to NOT SIGN, accents drawn as
// separate spacing characters before their letter (TeX), and drop capitals drawn apart from
// their word.
#pragma once

#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// In spans of a Computer Modern ("cm…") or symbol font, U+00AC between two digits (or before
// a space and a digit, the space dropped) becomes ".".
void repair_symbol_font_decimal_signs(std::vector<TextSpan>& spans);

// A spacing accent before a letter, inside a span or as a one-character span just before the
// letter's span, is composed with the letter; then every span with empty text is removed.
void compose_spacing_accents(std::vector<TextSpan>& spans);

// A one-letter capital span at least 1.5 times the body size is prefixed to the span that
// starts right after it on its first line, and removed.
void join_drop_capitals(std::vector<TextSpan>& spans);

} // namespace pdf_kiln::layout
