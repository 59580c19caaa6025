/*
 * Reads numbers and cell references from text and refuses anything beyond the exact form. The
 * readers that return an optional only say that the text did not fit, while the integer readers
 * with an expected result also give the kind of failure. References and plain numbers share one
 * digit loop in parse_leading_u32, and both signed readers are instances of one template. Range is
 * checked digit by digit, so text of any length is refused before the accumulator can wrap. No
 * function keeps state between calls.
 */
#include "xlsx/cell.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

namespace office_kiln::xlsx {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Folds only `a`, so `b` must already be lower case for a match to be possible.
bool ieq_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// Collects the magnitude in the unsigned type and applies the sign at the end, because the
// minimum's magnitude does not fit the signed type.
template <class T> std::expected<T, ParseIntErrorKind> parse_signed(std::string_view text) {
    if (text.empty()) return std::unexpected(ParseIntErrorKind::Empty);
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
        if (text.empty()) return std::unexpected(ParseIntErrorKind::InvalidDigit);
    }
    using U = std::make_unsigned_t<T>;
    // The largest magnitude allowed: for int32_t 2147483647, or 2147483648 after a minus sign.
    const U limit = negative ? static_cast<U>(std::numeric_limits<T>::max()) + 1
                             : static_cast<U>(std::numeric_limits<T>::max());
    U v = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::unexpected(ParseIntErrorKind::InvalidDigit);
        const U d = static_cast<U>(c - '0');
        // Tested before multiplying, so v never wraps. For int32_t with v = 214748364, a digit 7
        // passes, since (2147483647 - 7) / 10 = 214748364, while 8 gives 214748363 and is refused.
        if (v > (limit - d) / 10)
            return std::unexpected(negative ? ParseIntErrorKind::NegOverflow
                                            : ParseIntErrorKind::PosOverflow);
        v = v * 10 + d;
    }
    if (!negative) return static_cast<T>(v);
    // The minimum is returned by name, since negating its magnitude as a T would overflow.
    return v == limit ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<T>(v));
}

} // namespace

std::optional<CellRef> parse_cell_ref(std::string_view text) {
    size_t first_digit = 0;
    while (first_digit < text.size() && !is_digit(text[first_digit])) ++first_digit;
    // Both parts are required: "3" has no letters and "B" has no digits.
    if (first_digit == 0 || first_digit == text.size()) return std::nullopt;
    uint64_t col = 0;
    for (size_t i = 0; i < first_digit; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') return std::nullopt;
        // Letters are base-26 digits running from 1 to 26, so "AB" is 1 * 26 + 2 = 28, which the
        // return below turns into zero-based column 27.
        col = col * 26 + static_cast<uint64_t>(c - 'A' + 1);
        if (col > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    // The whole rest must be digits, which is what refuses a range such as "B3:C4".
    auto row = parse_plain_u32(text.substr(first_digit));
    if (!row || *row == 0) return std::nullopt;
    return CellRef{static_cast<uint32_t>(col - 1), *row - 1};
}

std::optional<LeadingU32> parse_leading_u32(std::string_view text) {
    uint64_t v = 0;
    size_t n = 0;
    while (n < text.size() && is_digit(text[n])) {
        v = v * 10 + static_cast<uint64_t>(text[n] - '0');
        // Checked after each digit, so the 64-bit value stays far from wrapping.
        if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        ++n;
    }
    if (n == 0) return std::nullopt;
    return LeadingU32{static_cast<uint32_t>(v), n};
}

std::optional<uint32_t> parse_plain_u32(std::string_view text) {
    auto lead = parse_leading_u32(text);
    // A shorter digit count means that something follows the number, as in "12a".
    if (!lead || lead->digits != text.size()) return std::nullopt;
    return lead->value;
}

std::expected<uint32_t, ParseIntErrorKind> parse_u32(std::string_view text) {
    if (text.empty()) return std::unexpected(ParseIntErrorKind::Empty);
    if (text[0] == '+') {
        text.remove_prefix(1);
        // A lone "+" is an invalid digit; Empty is kept for text with no characters at all.
        if (text.empty()) return std::unexpected(ParseIntErrorKind::InvalidDigit);
    }
    uint64_t v = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::unexpected(ParseIntErrorKind::InvalidDigit);
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > std::numeric_limits<uint32_t>::max())
            return std::unexpected(ParseIntErrorKind::PosOverflow);
    }
    return static_cast<uint32_t>(v);
}

std::expected<int64_t, ParseIntErrorKind> parse_i64(std::string_view text) {
    return parse_signed<int64_t>(text);
}

std::expected<int32_t, ParseIntErrorKind> parse_i32(std::string_view text) {
    return parse_signed<int32_t>(text);
}

std::optional<double> parse_f64(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        // The sign is taken off here because from_chars does not accept a leading "+".
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    if (ieq_ascii(body, "inf") || ieq_ascii(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (ieq_ascii(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // Only the decimal form from here: digits, one optional point, an optional exponent with
    // at least one digit. Checked by hand because from_chars also takes "nan(...)" and forms
    // that a spreadsheet value never has.
    size_t i = 0, mantissa_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Past the range of a double: strtod rounds to infinity or to (a denormal or) zero.
        const std::string copy(body);
        v = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc() || p != body.data() + body.size()) {
        return std::nullopt;
    }
    // Negating also keeps the sign of zero, so "-0" gives -0.0.
    return negative ? -v : v;
}

} // namespace office_kiln::xlsx
