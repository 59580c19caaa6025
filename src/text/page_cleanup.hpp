// The last repairs of a page's plain text: leaked colour-space syntax, compatibility characters
// that readers search for by their ordinary form (CJK radicals, Arabic presentation forms),
// hyphenated line ends, repeated spaces and blank lines, UTF-8 read as Latin-1, and spaces the
// span assembly put where East Asian text and prime notation have none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pdf_kiln::text {

// Every step below, in order.
std::string clean_page_text(std::string_view text);

std::string strip_color_space_lines(std::string_view text);
std::string normalize_cjk_radicals(std::string_view text);
std::optional<char32_t> radical_to_unified_ideograph(char32_t c);
std::string normalize_arabic_presentation_forms(std::string_view text);
// Both of the above: the letters a reader searches for, which plain text and the runs of an
// office export both hold.
std::string normalize_compatibility_forms(std::string_view text);
std::string dehyphenate_and_collapse_spaces(std::string_view text);
std::string repair_latin1_mojibake(std::string_view text);
std::string tighten_cjk_spacing(std::string_view text);
// Whether a space between `before` and `after` goes: East Asian text sets no space beside a
// bracket, nor a CJK character beside a digit, though a Korean word after a closing bracket
// keeps its space. Every output that writes page text decides with this one test.
bool east_asian_drops_space(char32_t before, char32_t after);
std::string tighten_prime_spacing(std::string_view text);

// Joins a word hyphenated at a line end ("exam-\nple" gives "example") when
// `hyphen_break_joins` says so.
std::string dehyphenate(std::string_view text);
// Whether a word broken at a line end is one word: `before` is the text up to and with the
// hyphen that ends its line, `after` the next line from its first character that is not a
// blank. A lowercase ASCII letter on both sides of the break joins; a capital, a digit or a
// sign on either side is taken for a real hyphen. Every output that flows lines together
// (plain text, HTML paragraphs) decides with this one test.
bool hyphen_break_joins(std::string_view before, std::string_view after);
// Each line's leading white space becomes as many spaces as it had bytes; runs of spaces inside
// a line become one. No final line feed.
std::string collapse_repeated_spaces(std::string_view text);

} // namespace pdf_kiln::text
