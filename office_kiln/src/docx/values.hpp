// Number and keyword parsers of the DOCX reader. WordprocessingML writes measures with and
// without unit suffixes and fractions; each attribute family has its own tolerance, so each
// has its own parser here.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/theme.hpp"
#include "docx/model.hpp"
#include "lib/errors.hpp"

namespace office_kiln::docx {

// A signed 32-bit decimal: optional "+" or "-", ASCII digits only, in range.
std::expected<int32_t, ParseIntErrorKind> parse_i32(std::string_view text);
std::expected<int64_t, ParseIntErrorKind> parse_i64(std::string_view text);
// An unsigned decimal of at most `max`: optional "+", ASCII digits only.
std::expected<uint64_t, ParseIntErrorKind> parse_unsigned_decimal(std::string_view text,
                                                                  uint64_t max);
std::optional<uint8_t> parse_u8_decimal(std::string_view text);
std::optional<uint32_t> parse_u32_decimal(std::string_view text);
// An unsigned 8-bit hexadecimal number: optional "+", hexadecimal digits of either case.
std::optional<uint8_t> parse_u8_hex(std::string_view text);

// A paragraph measure: trailing ASCII letters and "%" dropped without converting the unit, then
// a signed 32-bit integer, or a decimal fraction rounded half away from zero.
std::expected<int32_t, ParseIntErrorKind> parse_measure(std::string_view text);
// The same for an unsigned 32-bit result (font sizes).
std::expected<uint32_t, ParseIntErrorKind> parse_measure_u32(std::string_view text);

Alignment parse_alignment(std::string_view text);
LineRule parse_line_rule(std::string_view text);
DocxRelativeFrom parse_relative_from(std::string_view text);
DocxNumFmt parse_num_fmt(std::string_view text);
// "RRGGBB" after trimming Unicode white space.
std::optional<core::Rgb> parse_srgb_value(std::string_view text);

} // namespace office_kiln::docx
