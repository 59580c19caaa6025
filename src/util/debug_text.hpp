// Diagnostic renderings shared by the debug texts of values and errors.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pdf_kiln::util {

// `text` in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view text);

// Bytes as a bracketed list of decimal numbers: "[1, 2, 3]". At most `max_items` are listed;
// a longer input ends in ", ..." so a message can never grow with the input.
std::string debug_byte_list(std::span<const uint8_t> bytes, size_t max_items);

} // namespace pdf_kiln::util
