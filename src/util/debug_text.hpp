// Diagnostic renderings shared by the debug texts of values and errors.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pdf_kiln::util {

// `text` in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view text);

// Text that may hold bytes of a file, made safe for a log line or an error message: control
// characters (C0, DEL, C1, the Unicode line and paragraph separators) are escaped as \n, \r,
// \t or \u{..}, bytes that are not UTF-8 as \x{..}, so a file cannot start lines of its own or
// send terminal escapes. Past `max_bytes` the text is cut and ends in "...".
std::string printable(std::string_view text, size_t max_bytes = 4096);

// Bytes as a bracketed list of decimal numbers: "[1, 2, 3]". At most `max_items` are listed;
// a longer input ends in ", ..." so a message can never grow with the input.
std::string debug_byte_list(std::span<const uint8_t> bytes, size_t max_items);

} // namespace pdf_kiln::util
