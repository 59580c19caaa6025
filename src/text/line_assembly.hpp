// Writes a page's plain text from its ordered, prepared spans: nothing, a space or line breaks
// between spans, repeated spans dropped, overlapping fragments of one word joined, and each
// detected table printed as a padded block where it stands on the page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln::text {

using extractors::TextSpan;

// Tables without a box are not printed. `rtl_lines`, when not empty, holds for each span the
// number of the right-to-left line it belongs to (0 for none), as the right-to-left line order
// gives it: two spans of one such line follow each other leftwards, so the gap between them is
// measured from the left edge of the first to the right edge of the second, and their texts go
// out in logical order.
std::string assemble_page_text(std::span<const TextSpan> spans,
                               std::span<const structure::ExtractedTable> tables,
                               std::span<const uint32_t> rtl_lines = {});

// A blank line (a single line feed at the very start), the table, and a final line feed.
void append_table_text(std::string& output, const structure::ExtractedTable& table);

// What the page text writes between `prev` and `cur`, two spans read one after the other, when
// the text written so far ends with `last` (0 for nothing): nothing, a space or line breaks.
// `prev_starts_line`: `prev` was written at the start of a line. Outputs that flow the same
// spans (Markdown, HTML) put a space wherever this gives anything, so that their words are the
// plain text's.
std::string plain_text_separator(char last, const TextSpan& prev, const TextSpan& cur,
                                 bool prev_starts_line);

// Whether `cur`, on the line of `prev`, starts between `before` left of and `after` right of
// where `prev`'s last glyph ends. A span's width adds up its glyph advances without the offsets
// that kern or letter-space them, so its right edge lies too far right in kerned text (italics
// above all) and too far left in letter-spaced text; where the page's characters placed the
// last glyph, that glyph's advance ends the span exactly. Either edge within reach answers.
bool starts_at_last_glyph(const TextSpan& prev, const TextSpan& cur, float before, float after);

// True when `cur` continues the word of `prev` that it slightly overlaps.
bool joins_without_space(const TextSpan& prev, const TextSpan& cur, float gap);

} // namespace pdf_kiln::text
