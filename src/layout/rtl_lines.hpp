// Right-to-left lines in logical order. Hebrew and Arabic often reach us in visual order: a
// line's glyphs are drawn left to right, so each span reads backwards and the spans of a line
// follow one another left to right. These steps turn such text round for output: one over a
// page's ordered spans (for the Markdown and HTML output) and one per span for plain-text
// writers, plus the small text helpers both share.
//
// Entry point for plain-text writers: `append_span_text_rtl` (or `rtl_append_text` when the
// caller wants only the text to write). Spans whose `rtl_run` flag is set were already put in
// logical order by the text extractor and are written unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractors/text_span.hpp"
#include "pipeline/ordered_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;
using pipeline::OrderedSpan;

// Marks a word boundary inside a rebuilt right-to-left line until the line is reordered; it
// becomes one space on output.
inline constexpr char32_t kWordBoundaryMark = 0xF8FF;

// Puts the right-to-left lines of a page's ordered spans into logical order, in place: a page
// that is mostly Hebrew or Arabic is re-sorted top down, and each line holding right-to-left
// letters and no ASCII letter is read from its rightmost span and shares its first span's
// baseline. Span texts are already in logical order (the extractor turns right-to-left spans
// round as it emits them); here word-boundary marks become spaces and punctuation-only spans,
// which keep their drawing order, are turned round. Then `order` is renumbered from 0. A page
// without a right-to-left letter is left exactly as it is.
void reorder_rtl_ordered_spans(std::vector<OrderedSpan>& spans);

// Puts every right-to-left line of a page's plain-text span order into reading order, in place:
// a run of spans on one baseline whose Hebrew and Arabic letters outnumber its other letters is
// read from its rightmost span, a left-to-right run inside it (a Latin name, a number) keeping
// its own order. Returns, for each span, the number (from 1) of the right-to-left line it now
// belongs to, 0 for the spans of other lines; empty when the page has no such line.
std::vector<uint32_t> order_rtl_text_lines(std::vector<TextSpan>& spans);

// The text that `append_span_text_rtl` writes in place of the span's own, or nothing when the
// span goes out unchanged: word-boundary marks made spaces.
// `rtl_page` says the page reads right to left, which also turns punctuation-only spans and lone
// numbers with punctuation (drawn left to right, as they carry no direction) round.
std::optional<std::string> rtl_append_text(const TextSpan& span, bool rtl_page);

// Appends a span in logical order through the caller's span appender (the plain `append_span_text`
// of the line assembly): either the span itself or a copy carrying `rtl_append_text`. The span
// passed in is never modified.
template <class AppendSpan>
void append_span_text_rtl(std::string& output, const TextSpan& span, bool rtl_page,
                          AppendSpan&& append_span_text) {
    if (std::optional<std::string> text = rtl_append_text(span, rtl_page)) {
        TextSpan copy = span;
        copy.text = std::move(*text);
        append_span_text(output, copy);
    } else {
        append_span_text(output, span);
    }
}

// Removes the spaces that break Arabic words apart inside a text (a producer that places each
// joined piece separately): one such space unless it follows a letter that never joins to the
// left, several when they are few against the letters around them. A guess from letters alone,
// so only for text known to come from such a producer: ordinary Arabic sentences lose their
// word spaces to it.
std::string join_split_arabic_words(std::string_view text);

// The positions (indices into `chars`) of spaces that stand between two Arabic letters, combining
// marks looked through; never index 0.
std::vector<size_t> arabic_inner_space_positions(const std::vector<char32_t>& chars);

// The text of a line written in visual order (left to right as drawn) put in reading order, as
// a right-to-left line: clusters (a base character and the combining marks after it) are turned
// round, while the left-to-right runs the bidirectional algorithm finds in it (Latin words,
// numbers, "A4", a URL) keep their own order. Turns a line rebuilt in visual order into reading
// order.
std::string reverse_rtl_clusters(std::string_view text);

// True for a text of two or more characters made only of white space and sentence punctuation,
// at least one of them punctuation.
bool is_punctuation_only(std::string_view text);

// A character that rides on the character before it: a Hebrew point or Arabic haraka, or any
// other non-spacing or enclosing mark (the Arabic superscript alef, Latin accents).
bool is_cluster_mark(char32_t c);

} // namespace pdf_kiln::layout
