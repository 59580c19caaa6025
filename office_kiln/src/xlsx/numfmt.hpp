// Number formats: the built-in formats by id and a small reading of custom format codes
// (a prefix, one number and a suffix), plus the test whether a cell format shows dates.
// Separators are fixed ("," for thousands, "." for decimals, "$" for currency); no locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xlsx/document.hpp"
#include "xlsx/styles.hpp"

namespace office_kiln::xlsx {

// The text of a number under the number format `id`; `code` is the custom code stored for
// that id, used only by the ids that have no fixed behaviour.
std::string format_number(uint32_t id, std::optional<std::string_view> code, double value);

// Integers below 1e15 as integers, everything else as the shortest positional decimal.
std::string format_general(double value);
std::string format_with_thousands(double value, unsigned decimals);
std::string format_percent(double value, unsigned decimals);
std::string format_currency(double value, unsigned decimals);
// `code` is already trimmed; only its first section is used.
std::string apply_custom_format(std::string_view code, double value);

// A text value through the code's text section (its fourth, or a lone section holding "@"):
// "@" stands for the text, quoted and escaped characters print as they are, fills and
// brackets print nothing. Nothing when the code has no text section (the text shows as is).
std::optional<std::string> format_text(std::string_view code, std::string_view text);

// Whether the first section of `code` is "General" in any letter case (LibreOffice and Gnumeric
// write "GENERAL"), colour and locale brackets aside.
bool is_general_code(std::string_view code);

// The code of a built-in id that shows only a time of day or a duration ("h:mm:ss", "[h]:mm:ss",
// "mm:ss.0"…); nothing for other ids.
std::optional<std::string_view> builtin_time_code(uint32_t id);
// Whether the first section of `code` shows only a time of day or a duration: hours, seconds or
// an elapsed-time bracket, and no year, day or month name.
bool is_time_format_code(std::string_view code);
// A serial time (days) through a time-only code: h and hh for the hour of the day, [h] for
// elapsed hours (and [m], [s] likewise), m and mm for minutes, s and ss with up to three
// decimals, AM/PM and A/P, quoted text and escaped characters as written. Seconds are rounded
// to the decimals shown. Values too large for whole seconds show as General.
std::string format_time(std::string_view code, double serial);

// The code a built-in date id shows in an English spreadsheet ("m/d/yyyy", "d-mmm-yy"…);
// nothing for the other ids, the East Asian date ids among them.
std::optional<std::string_view> builtin_date_code(uint32_t id);
// How many decimals of a second the first section of a date code shows (0 to 3).
unsigned date_code_second_decimals(std::string_view code);
// A calendar date and time through a date code, as a spreadsheet shows it: y, m, d, h and s
// runs, minutes told from months by a neighbouring hour or second, English month and day names,
// AM/PM and A/P, quoted text and escaped characters as written; brackets (colours, locales)
// show nothing. `second_fraction` is the part of a second in units of the decimals the code
// shows.
std::string format_date(std::string_view code, const CellDateTime& dt, uint32_t second_fraction);

// Whether the built-in id shows a date or time whatever code the part stores for it.
bool is_date_format_id(uint32_t id);
// Whether the code holds a date or time letter outside quotes, brackets and escapes.
bool is_date_format_code(std::string_view code);
// Whether cell format `index` of `styles` shows dates.
bool is_date_style(bool has_style, uint32_t index, const StyleSheet* styles);

} // namespace office_kiln::xlsx
