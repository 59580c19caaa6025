/*
 * Turns attribute text into numbers, enum values and colours. The integer parsers share two digit
 * loops, one signed and one unsigned, that check the range before each step and report what went
 * wrong. The measure parsers build on them: they drop a trailing unit, try a whole number and then
 * fall back to a rounded fraction. Words for enums never fail, as unknown ones map to a default
 * or, for number formats, to Other with the word kept.
 */
#include "docx/values.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/hex_digit.hpp"
#include "util/text_lines.hpp"

namespace office_kiln::docx {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Left to right, as digits arrive: a non-digit is reported where it stands, an overflow as soon
// as the value leaves the range.
std::expected<int64_t, ParseIntErrorKind> parse_signed(std::string_view text, int64_t min,
                                                       int64_t max) {
    if (text.empty()) return std::unexpected(ParseIntErrorKind::Empty);
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
        if (text.empty()) return std::unexpected(ParseIntErrorKind::InvalidDigit);
    }
    int64_t v = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::unexpected(ParseIntErrorKind::InvalidDigit);
        const int d = c - '0';
        // Negative values are built downwards, because the minimum has no positive counterpart in
        // the same type.
        if (negative) {
            // Tested before multiplying, so the arithmetic cannot overflow even at the 64-bit
            // limits. Division truncates toward zero, which makes the bound exact: for the 32-bit
            // minimum and a last digit 8 it is -214748364, so -2147483648 passes, while a last
            // digit 9 gives -214748363 and is refused.
            if (v < (min + d) / 10) return std::unexpected(ParseIntErrorKind::NegOverflow);
            v = v * 10 - d;
            if (v < min) return std::unexpected(ParseIntErrorKind::NegOverflow);
        } else {
            if (v > (max - d) / 10) return std::unexpected(ParseIntErrorKind::PosOverflow);
            v = v * 10 + d;
        }
    }
    return v;
}

// Removes the unit without converting by it: "12.5pt" becomes "12.5" and "50%" becomes "50". A
// word such as "auto" is used up entirely, which callers report as empty.
std::string_view strip_unit_suffix(std::string_view text) {
    while (!text.empty()) {
        const char c = text.back();
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && c != '%') break;
        text.remove_suffix(1);
    }
    return text;
}

// A decimal fraction rounded half away from zero and saturated to 64 bits, when the whole
// text is a floating-point number.
std::optional<int64_t> rounded_fraction(std::string_view text) {
    // Text without a point is left to the integer parsers, so a whole number that overflowed is
    // not rescued here.
    if (text.find('.') == std::string_view::npos) return std::nullopt;
    std::string_view body = text;
    // std::from_chars accepts a minus but no plus, so the plus is removed by hand. A second sign
    // must be refused here, or "+-1.5" would pass as -1.5.
    if (!body.empty() && body[0] == '+') {
        body.remove_prefix(1);
        if (!body.empty() && (body[0] == '-' || body[0] == '+')) return std::nullopt;
    }
    double d = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
    if (p != body.data() + body.size()) return std::nullopt;
    // On this error from_chars leaves d as it was, so the result is worked out from the text:
    // "1.5e-999" gives 0 and "1.5e999" the largest 64-bit value.
    if (ec == std::errc::result_out_of_range) {
        // Beyond double's range: a negative exponent rounds to zero, anything else saturates.
        const size_t e = body.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
        d = tiny ? 0.0 : (body[0] == '-' ? -HUGE_VAL : HUGE_VAL);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    if (std::isnan(d)) return 0;
    const double r = std::round(d);
    // The bound is 2 to the 63rd, since the largest int64_t has no exact double. Casting a double
    // at or above it would be undefined, so the limits are returned instead.
    if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

} // namespace

std::expected<int32_t, ParseIntErrorKind> parse_i32(std::string_view text) {
    auto v = parse_signed(text, INT32_MIN, INT32_MAX);
    if (!v) return std::unexpected(v.error());
    // The limits passed above already keep the value within 32 bits, so the cast loses nothing.
    return static_cast<int32_t>(*v);
}

std::expected<int64_t, ParseIntErrorKind> parse_i64(std::string_view text) {
    return parse_signed(text, INT64_MIN, INT64_MAX);
}

// Accepts a leading plus but no minus, which counts as an invalid digit even in "-0".
std::expected<uint64_t, ParseIntErrorKind> parse_unsigned_decimal(std::string_view text,
                                                                  uint64_t max) {
    if (text.empty()) return std::unexpected(ParseIntErrorKind::Empty);
    if (text[0] == '+') {
        text.remove_prefix(1);
        if (text.empty()) return std::unexpected(ParseIntErrorKind::InvalidDigit);
    }
    uint64_t v = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::unexpected(ParseIntErrorKind::InvalidDigit);
        const auto d = static_cast<uint64_t>(c - '0');
        // The subtraction is unsigned, so max has to be at least 9. With a limit of 255, "256"
        // arrives at 25 and compares it with (255 - 6) / 10 = 24, which is an overflow; "255"
        // compares 25 with 25 and passes.
        if (v > (max - d) / 10) return std::unexpected(ParseIntErrorKind::PosOverflow);
        v = v * 10 + d;
    }
    return v;
}

std::optional<uint8_t> parse_u8_decimal(std::string_view text) {
    auto v = parse_unsigned_decimal(text, UINT8_MAX);
    if (!v) return std::nullopt;
    return static_cast<uint8_t>(*v);
}

std::optional<uint32_t> parse_u32_decimal(std::string_view text) {
    auto v = parse_unsigned_decimal(text, UINT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// Leading zeros are fine, so "00FF" gives 255, but a "0x" prefix is not accepted.
std::optional<uint8_t> parse_u8_hex(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned v = 0;
    for (char c : text) {
        const int d = core::hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
        // Checking after every digit keeps v small however long the text is; "100" is refused at
        // its third digit.
        if (v > 0xFF) return std::nullopt;
    }
    return static_cast<uint8_t>(v);
}

std::expected<int32_t, ParseIntErrorKind> parse_measure(std::string_view text) {
    const std::string_view rest = strip_unit_suffix(text);
    if (rest.empty()) return std::unexpected(ParseIntErrorKind::Empty);
    auto whole = parse_i32(rest);
    if (whole) return *whole;
    // Rounding goes half away from zero, so "12.5pt" gives 13 and "-12.5" gives -13. The range is
    // checked after rounding: "2147483647.5" rounds up past the limit and is refused.
    if (auto r = rounded_fraction(rest); r && *r >= INT32_MIN && *r <= INT32_MAX)
        return static_cast<int32_t>(*r);
    // Reports why the whole number failed, so a fraction that is out of range shows up as an
    // invalid digit at its point.
    return std::unexpected(whole.error());
}

std::expected<uint32_t, ParseIntErrorKind> parse_measure_u32(std::string_view text) {
    const std::string_view rest = strip_unit_suffix(text);
    if (rest.empty()) return std::unexpected(ParseIntErrorKind::Empty);
    auto whole = parse_unsigned_decimal(rest, UINT32_MAX);
    if (whole) return static_cast<uint32_t>(*whole);
    // The sign is judged after rounding: "-0.4" rounds to 0 and is accepted, "-0.6" rounds to -1
    // and is not.
    if (auto r = rounded_fraction(rest); r && *r >= 0 && *r <= UINT32_MAX)
        return static_cast<uint32_t>(*r);
    return std::unexpected(whole.error());
}

// Left is also the answer for "left", "start" and words not listed here.
Alignment parse_alignment(std::string_view t) {
    if (t == "center") return Alignment::Center;
    if (t == "right" || t == "end") return Alignment::Right;
    if (t == "both") return Alignment::Justify;
    if (t == "distribute") return Alignment::Distribute;
    return Alignment::Left;
}

LineRule parse_line_rule(std::string_view t) {
    if (t == "exact") return LineRule::Exact;
    if (t == "atLeast") return LineRule::AtLeast;
    return LineRule::Auto;
}

// The margins of single sides are folded into Margin, so which side was meant is lost. Unknown
// words fall back to Page, unlike vml_relative_from, which falls back to the column or the
// paragraph.
DocxRelativeFrom parse_relative_from(std::string_view t) {
    if (t == "margin" || t == "topMargin" || t == "bottomMargin" || t == "leftMargin" ||
        t == "rightMargin" || t == "insideMargin" || t == "outsideMargin")
        return DocxRelativeFrom::Margin;
    if (t == "column") return DocxRelativeFrom::Column;
    if (t == "paragraph") return DocxRelativeFrom::Paragraph;
    if (t == "line") return DocxRelativeFrom::Line;
    if (t == "character") return DocxRelativeFrom::Character;
    return DocxRelativeFrom::Page;
}

DocxNumFmt parse_num_fmt(std::string_view t) {
    using K = DocxNumFmt::Kind;
    if (t == "decimal") return {K::Decimal, {}};
    if (t == "bullet") return {K::Bullet, {}};
    if (t == "lowerLetter") return {K::LowerLetter, {}};
    if (t == "upperLetter") return {K::UpperLetter, {}};
    if (t == "lowerRoman") return {K::LowerRoman, {}};
    if (t == "upperRoman") return {K::UpperRoman, {}};
    if (t == "none") return {K::None, {}};
    // The word is kept so that the format can still be told apart; Markdown output shows such a
    // level with a dash.
    return {K::Other, std::string(t)};
}

std::optional<core::Rgb> parse_srgb_value(std::string_view text) {
    const std::string_view t = pdf_kiln::util::trim_unicode(text);
    // Exactly six digits after trimming, without a "#": "FF8000" gives 255, 128, 0, while "auto"
    // and the three-digit form give nothing.
    if (t.size() != 6) return std::nullopt;
    uint8_t c[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = core::hex_digit(t[2 * i]), lo = core::hex_digit(t[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        c[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return core::Rgb{c[0], c[1], c[2]};
}

} // namespace office_kiln::docx
