// The text of one detected table cell from the spans placed in it: lines from the top down,
// pieces of a line joined with a space unless they touch or belong to one CJK run, lines joined
// with line feeds.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "extractors/text_span.hpp"

namespace pdf_kiln::structure {

// Indices that name no span are skipped; a repeated index gives its span twice.
std::string cell_text_from_spans(std::span<const size_t> indices,
                                 std::span<const extractors::TextSpan> spans);

// U+3040–U+30FF, U+3400–U+4DBF, U+4E00–U+9FFF, U+AC00–U+D7AF, U+20000–U+2A6DF.
bool is_table_cjk(char32_t c);
// The mathematical signs that join CJK text without a space (±, µ, ×, ÷, μ, ≈, ≠, ≤, ≥ and the
// full-width + − : ; < = >).
bool is_table_math_symbol(char32_t c);

} // namespace pdf_kiln::structure
