// Cell references ("B3" to zero-based column and row) and the strict number readers that the
// workbook parts use for their attributes and values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/errors.hpp"

namespace office_kiln::xlsx {

struct CellRef {
    uint32_t col = 0;
    uint32_t row = 0;
    bool operator==(const CellRef&) const = default;
};

// "B3" gives column 1, row 2; letters of either case. Absolute ("$B$3"), sheet-qualified and
// range references, a row 0 and values past 2^32 - 1 are not references.
std::optional<CellRef> parse_cell_ref(std::string_view text);

struct LeadingU32 {
    uint32_t value = 0;
    size_t digits = 0;
};
// The value of the text's leading ASCII digits; nothing when it does not start with a digit or
// the value passes 2^32 - 1.
std::optional<LeadingU32> parse_leading_u32(std::string_view text);

// Digits only, no sign, at most 2^32 - 1.
std::optional<uint32_t> parse_plain_u32(std::string_view text);
// An optional "+" and digits, at most 2^32 - 1; the failure says why.
std::expected<uint32_t, ParseIntErrorKind> parse_u32(std::string_view text);
// An optional "+" or "-" and digits, within the type's range.
std::expected<int64_t, ParseIntErrorKind> parse_i64(std::string_view text);
std::expected<int32_t, ParseIntErrorKind> parse_i32(std::string_view text);
// The whole text as a decimal floating-point number: an optional sign, digits with an optional
// point and exponent, or inf, infinity and nan in any case. No blanks, no hexadecimal.
std::optional<double> parse_f64(std::string_view text);

} // namespace office_kiln::xlsx
