// Right-to-left text helpers: whether a text reads right to left, and turning Hebrew or Arabic
// stored in drawing order (left to right on the page) back into reading order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pdf_kiln::text {

// A character of the Hebrew and Arabic blocks: U+0590-U+05FF, U+0600-U+06FF, U+0750-U+077F,
// U+08A0-U+08FF, U+FB50-U+FDFF, U+FE70-U+FEFF.
bool is_rtl_char(char32_t c);
// True when the text holds such a character.
bool has_rtl_char(std::string_view text);

// True when the text holds a Hebrew or Arabic character and the bidirectional algorithm puts
// its first paragraph at a right-to-left level (the level taken from the text itself).
bool is_rtl_text(std::string_view text);

// Reverses a text drawn in visual order into logical order, keeping each run of digits (ASCII,
// Arabic-Indic, Extended Arabic-Indic, with a single , . : U+066B or U+066C between two digits)
// in its own left-to-right order.
std::string reverse_visual_rtl_text(std::string_view text);

// The characters of such digit runs: digits, and the separators allowed between two digits.
bool is_reversal_digit(char32_t c);
bool is_digit_separator(char32_t c);

// The pieces of a text between line feeds, in order; a final line feed yields one more, empty,
// piece.
class LinePieces {
public:
    explicit LinePieces(std::string_view text) : rest_(text) {}
    std::optional<std::string_view> next();

private:
    std::string_view rest_;
    bool done_ = false;
};

// One step over the lines of a result: the next line, unchanged, or nothing at the end.
std::optional<std::string> normalize_rtl_line(LinePieces& lines);

} // namespace pdf_kiln::text
