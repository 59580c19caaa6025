// Writing a span's text into page text: the common last step of the line assembly and the
// Markdown and HTML writers. Besides copying, it mends three artefacts of span merging: spans
// made of line breaks only, two words glued where the span's measured glyphs end, and two
// numbers joined by a full stop although they stand visibly apart on the page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "extractors/text_span.hpp"

namespace pdf_kiln::text {

using extractors::TextSpan;

// The byte position where a span's measured glyphs end and a second word begins without a
// space ("Section12" measured for "Section", "wordWord" for "word"): after the first w
// characters, w the number of advance widths, when a letter meets an ASCII digit or a
// lower-case ASCII letter an upper-case one there. Nothing otherwise.
std::optional<size_t> glued_word_boundary(const TextSpan& span);

// Appends the span's text to `output`, mended as described above.
void append_span_text(std::string& output, const TextSpan& span);

} // namespace pdf_kiln::text
