// The stages of a span-mode content run beyond the operator machine and the parse routes of
// src/content: the PlacedPDF test, the right-to-left run marks, the two de-duplication passes
// and the base font names. The run itself is TextExtractor::extract_spans_from_content.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "document/font_caches.hpp"
#include "extractors/text_span.hpp"
#include "object.hpp"

namespace pdf_kiln::extractors {

// Text inside PlacedPDF marked content makes up most of the stream's text.
bool detect_placed_pdf_dominance(ByteView content);

// Marks consecutive right-to-left spans of one line whose content order runs leftward.
void mark_rtl_runs(std::vector<TextSpan>& spans);

// Drops text drawn twice at one place (filled, then stroked): a span of two or more
// characters whose box overlaps a kept box of the same text by at least 70% of their union.
void dedupe_stroke_fill(std::vector<TextSpan>& spans);

// Drops a span repeating the one kept before it on its row at nearly the same x, and a span of
// five or more bytes repeating a kept one within a few units.
void dedupe_repeated_text(std::vector<TextSpan>& spans);

// Spans named by a font resource take the loaded font's base font name.
void apply_base_font_names(std::vector<TextSpan>& spans,
                           const std::unordered_map<std::string, SharedFont>& fonts);

} // namespace pdf_kiln::extractors
