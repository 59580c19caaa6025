// The small tests both page converters (Markdown and HTML) make of spans and tables: which
// detected table lies under a point, list bullets and numbered-list markers, link targets, the
// space between two spans of a line, and the body font size of a page. No state; never fails.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "extractors/text_span.hpp"
#include "pipeline/ordered_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln::pipeline::converters {

// The 18 characters that mark an unnumbered list item (U+007F among them).
bool is_bullet_glyph(char32_t c);
// Ideographs, kana and Hangul syllables, which run together without spaces.
bool is_cjk_char(char32_t c);
// The 16 mathematical signs that hug neighbouring CJK text.
bool is_math_symbol(char32_t c);

// The index of the first table whose box, widened by 2 on every side, holds the point and, when
// any of its cells has a box, one of whose widened cell boxes holds it too.
std::optional<size_t> find_table_at_point(std::span<const structure::ExtractedTable> tables,
                                          float x, float y);

// A text that is one bullet glyph with white space around it at most.
bool is_bullet_glyph_only(std::string_view text);
// A text whose first character after leading white space is a bullet glyph.
bool starts_with_bullet_glyph(std::string_view text);
// "1. ", "12) ", "iv. ", "XII) ", "a. ", "B) " and the like after leading white space.
bool starts_with_ordered_marker(std::string_view text);
// A text that begins, after leading white space and in any letter case, with a web, mail,
// telephone or FTP scheme.
bool is_link_target(std::string_view text);

// Whether one space belongs between two spans of one line, `previous` before `current`: when
// the gap exceeds 0.15 of the larger font size, except between CJK characters and between a
// CJK character and a mathematical sign.
bool needs_space_between_spans(const extractors::TextSpan& previous,
                               const extractors::TextSpan& current);

// The page's most common font size in half points, among sizes of 9 and above, never more than
// 12; 12 when `enabled` is false or no span qualifies. Not the XY-cut's body size, which is a
// median and drives heading detection in reading order.
float body_font_size(std::span<const OrderedSpan* const> spans, bool enabled);

} // namespace pdf_kiln::pipeline::converters
