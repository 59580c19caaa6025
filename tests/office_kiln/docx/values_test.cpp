/*
 * Checks how attribute text from DOCX markup is turned into numbers, enum values and colours. The
 * measure and integer parsers return either a value or a ParseIntErrorKind, the byte and colour
 * parsers an empty optional on bad input, and parse_alignment falls back to Left. Most checks pair
 * an input text with the expected result, and the tests share no state.
 */
#include "docx/values.hpp"

#include <gtest/gtest.h>

using namespace office_kiln;
using namespace office_kiln::docx;

namespace {

TEST(DocxValues, MeasuresDropUnitsAndRoundFractions) {
    struct Case {
        std::string_view text;
        std::optional<int32_t> value;
        // Compared only when value is empty, so the rows that succeed leave it at its default.
        ParseIntErrorKind error = ParseIntErrorKind::Empty;
    };
    // Units are dropped and not converted: "720pt" stays 720. Halves round away from zero, so 1.5
    // gives 2 and -0.5 gives -1. An exponent works only together with a decimal point: "1.5e3" is
    // 1500, while "1e3" is an invalid digit. Text that is nothing but a unit counts as empty, and
    // the range applies to fractions too.
    const Case cases[] = {
        {"720", 720},
        {"720tw", 720},
        {"720pt", 720},
        {"720%", 720},
        {"+15", 15},
        {"-720", -720},
        {"1.5", 2},
        {"-1.5", -2},
        {"2.4", 2},
        {"-0.5", -1},
        {"1.5e3", 1500},
        {"12pt", 12},
        {"", std::nullopt, ParseIntErrorKind::Empty},
        {"pt", std::nullopt, ParseIntErrorKind::Empty},
        {"1e3", std::nullopt, ParseIntErrorKind::InvalidDigit},
        {" 7", std::nullopt, ParseIntErrorKind::InvalidDigit},
        {"1 7", std::nullopt, ParseIntErrorKind::InvalidDigit},
        {"-", std::nullopt, ParseIntErrorKind::InvalidDigit},
        {"3000000000", std::nullopt, ParseIntErrorKind::PosOverflow},
        {"-3000000000", std::nullopt, ParseIntErrorKind::NegOverflow},
        {"3000000000.5", std::nullopt, ParseIntErrorKind::PosOverflow},
        {"7.5.1", std::nullopt, ParseIntErrorKind::InvalidDigit},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases) {
        auto r = parse_measure(c.text);
        if (c.value) {
            ASSERT_TRUE(r.has_value()) << c.text;
            EXPECT_EQ(*r, *c.value) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

// The rounding and unit rules are those of the signed measures, but a minus sign is an invalid
// digit. "big" is all letters, so nothing is left and the error is Empty. 4294967296 is 2^32, one
// more than fits.
TEST(DocxValues, FontSizesAreUnsignedMeasures) {
    EXPECT_EQ(parse_measure_u32("24").value(), 24u);
    EXPECT_EQ(parse_measure_u32("23.5").value(), 24u);
    EXPECT_EQ(parse_measure_u32("24pt").value(), 24u);
    EXPECT_EQ(parse_measure_u32("-2").error(), ParseIntErrorKind::InvalidDigit);
    EXPECT_EQ(parse_measure_u32("-1.5").error(), ParseIntErrorKind::InvalidDigit);
    EXPECT_EQ(parse_measure_u32("big").error(), ParseIntErrorKind::Empty);
    EXPECT_EQ(parse_measure_u32("4294967296").error(), ParseIntErrorKind::PosOverflow);
}

TEST(DocxValues, StrictIntegersAndKeywords) {
    EXPECT_EQ(parse_i32("+12").value(), 12);
    EXPECT_FALSE(parse_i32("12.0").has_value());
    EXPECT_FALSE(parse_i32("12pt").has_value());
    EXPECT_EQ(parse_u8_decimal("255"), 255);
    EXPECT_EQ(parse_u8_decimal("256"), std::nullopt);
    EXPECT_EQ(parse_u8_decimal("-1"), std::nullopt);
    // The value is bounded and not the number of digits: "00ff" has four digits and gives 255,
    // while "1FF" is 511 and gives nothing.
    EXPECT_EQ(parse_u8_hex("BF"), 0xBF);
    EXPECT_EQ(parse_u8_hex("00ff"), 0xFF);
    EXPECT_EQ(parse_u8_hex("1FF"), std::nullopt);
    EXPECT_EQ(parse_u8_hex("x9"), std::nullopt);

    // Matching is exact and case-sensitive, and a word outside the known set means Left. That
    // includes "justify", since the keyword for justified text is "both".
    const std::pair<std::string_view, docx::Alignment> alignments[] = {
        {"left", docx::Alignment::Left},
        {"start", docx::Alignment::Left},
        {"center", docx::Alignment::Center},
        {"right", docx::Alignment::Right},
        {"end", docx::Alignment::Right},
        {"both", docx::Alignment::Justify},
        {"distribute", docx::Alignment::Distribute},
        {"justify", docx::Alignment::Left},
        {"centre", docx::Alignment::Left},
        {"Left", docx::Alignment::Left},
        {"", docx::Alignment::Left},
    };
    for (const auto& [text, want] : alignments) EXPECT_EQ(parse_alignment(text), want) << text;

    EXPECT_EQ(parse_relative_from("insideMargin"), DocxRelativeFrom::Margin);
    EXPECT_EQ(parse_relative_from("Page"), DocxRelativeFrom::Page);
    EXPECT_EQ(parse_relative_from("character"), DocxRelativeFrom::Character);
    // Blanks around the colour are trimmed and lower-case digits accepted, but five digits are
    // refused.
    EXPECT_EQ(parse_srgb_value(" ff0000 "), (core::Rgb{255, 0, 0}));
    EXPECT_EQ(parse_srgb_value("FF000"), std::nullopt);
    EXPECT_EQ(parse_srgb_value("GG0000"), std::nullopt);
}

} // namespace
