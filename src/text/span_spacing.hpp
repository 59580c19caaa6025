// What goes between two spans of running text (nothing or one space), whether a line break falls
// inside Korean text, and how one span's text is appended to an output: the word-level choices
// shared by the plain-text builders and the Markdown and HTML output.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "extractors/text_span.hpp"

namespace pdf_kiln::text {

using extractors::TextSpan;

// True when one space belongs between `prev` (already written) and `next` on the same line;
// false for spans on different lines.
bool needs_space_between(const TextSpan& prev, const TextSpan& next);

// True when a line break between `prev_text` and `next_text` falls inside Korean text: a Hangul
// syllable on both sides and `output` not ending with a space.
bool is_hangul_continuation(std::string_view output, std::string_view prev_text,
                            std::string_view next_text);

// The byte position where the span's measured glyphs end and a second word, glued on by an
// earlier merge, begins; nothing when there is none.
std::optional<size_t> glued_word_boundary(const TextSpan& span);

// A text of digits, one full stop and digits whose box is visibly wider than its glyphs (or
// that has fewer advances than characters) is two numbers joined by a merge: that text with the
// point turned back into a space. Nothing otherwise. `point_may_lead` admits no digit before it.
std::optional<std::string> split_joined_number(const TextSpan& span, bool point_may_lead);

// Appends the span's text, repairing line-break-only spans, glued words and two numbers that a
// merge joined with a full stop.
void append_span_text(std::string& output, const TextSpan& span);

} // namespace pdf_kiln::text
