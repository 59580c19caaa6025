/*
 * Checks how a cell's number or text becomes the string a sheet shows, given a number format id
 * and an optional format code. Most tests walk a table of inputs and expected strings, and print
 * the failing code with the mismatch. Plain numbers go through format_number, while time codes are
 * first recognised by is_time_format_code and then rendered by format_time. Date detection follows
 * a cell's style index into the cell formats, from there to a format id, and then to the built-in
 * id ranges or the stored code.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "xlsx/numfmt.hpp"

using namespace office_kiln::xlsx;

namespace {

struct FormatCase {
    // An unset code means that nothing is stored for the id, which is a different input from a
    // blank code.
    uint32_t id;
    std::optional<std::string> code;
    double value;
    std::string expected;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(XlsxNumberFormat, BuiltInIds) {
    // Halves round away from zero: 2.5 gives 3, -2.5 gives -3, and 0.125 as a percentage gives
    // 13%. Id 1 stops at the largest 64-bit integer, so 1e300 shows 9223372036854775807.
    // Scientific output has neither a plus sign nor padding in its exponent. NaN and the
    // infinities are shown by name whatever the format.
    const FormatCase cases[] = {
        {0, {}, 3, "3"},
        {0, {}, -3, "-3"},
        {0, {}, 2.5, "2.5"},
        {0, {}, 0.1 + 0.2, "0.3"}, // at most 15 significant digits, as a sheet shows
        {0, {}, 1e15, "1000000000000000"},
        {0, {}, 1e20, "100000000000000000000"},
        {0, {}, 1e-10, "0.0000000001"},
        {0, {}, 1.5e-7, "0.00000015"},
        {0, {}, -0.0, "0"},
        {1, {}, 2.5, "3"},
        {1, {}, -2.5, "-3"},
        {1, {}, 1e300, "9223372036854775807"},
        {2, {}, 1, "1.00"},
        {2, {}, -0.001, "-0.00"},
        {3, {}, 1234567.891, "1,234,568"},
        {38, {}, -999.5, "-1,000"},
        {4, {}, -1234.5, "-1,234.50"},
        {4, {}, 0.004, "0.00"},
        {4, {}, 1e25, "10000000000000000905969664.00"},
        {5, {}, -1234.4, "-$1,234"},
        {7, {}, 0, "$0.00"},
        {8, {}, -1234.5, "-$1,234.50"},
        {9, {}, 0.125, "13%"},
        {9, {}, 0.1234, "12%"},
        {10, {}, 0.5, "50.00%"},
        {10, {}, 0.1234, "12.34%"},
        {11, {}, 1234.5, "1.23E3"},
        {11, {}, 12345, "1.23E4"},
        {11, {}, 0.00012345, "1.23E-4"},
        {11, {}, 0, "0.00E0"},
        {12, {}, 0.5, "0.5"},
        {49, {}, 7, "7"},
        // Ids with a fixed behaviour ignore a code stored under them.
        {2, "0.0000", 1, "1.00"},
        // Date ids reaching this function without a code show General.
        {14, {}, 0.25, "0.25"},
        {200, {}, 42, "42"},
        {164, "General", 4.5, "4.5"},
        {164, "  @ ", 4.5, "4.5"},
        {164, " \t", 4.5, "4.5"},
        {0, {}, kNaN, "NaN"},
        {4, {}, kNaN, "NaN"},
        {164, "0.00", kInf, "Infinity"},
        {3, {}, -kInf, "-Infinity"},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> code;
        // The view points into the table's string, which outlives the call; an unset code stays
        // unset instead of turning into an empty one.
        if (c.code) code = *c.code;
        EXPECT_EQ(format_number(c.id, code, c.value), c.expected)
            << "id " << c.id << " code '" << c.code.value_or("") << "' value " << c.value;
    }
}

TEST(XlsxNumberFormat, CustomCodes) {
    // Colour brackets leave no trace, and a currency bracket contributes its symbol alone, so the
    // one without a symbol adds nothing. Percent codes multiply by 100 first: 0.1234 under 0.0%
    // gives 12.3%. The character after an underscore or asterisk belongs to that mark and is
    // dropped with it, also when it takes several bytes, like the dash here.
    const std::pair<std::string, std::pair<double, std::string>> cases[] = {
        {"#,##0.00", {1234567.891, "1,234,567.89"}},
        {"0.0%", {0.1234, "12.3%"}},
        {"$#,##0.00", {-5, "$-5.00"}},
        {"\"$\"#,##0.00", {5, "5.00$"}},
        {"#,##0.00;[Red](#,##0.00)", {-5, "-5.00"}},
        {"[$\xE2\x82\xAC-407] #,##0.00",
         {1234.5, "\xE2\x82\xAC"
                  "1,234.50"}},
        {"#,##0.00 \xE2\x82\xAC", {1234.5, "1,234.50"}},
        {"0.0%\" share\"", {0.5, "50.0 share%"}},
        {"0.00E+00", {12345, "1.23E4"}},
        {"0.000E+00", {12345, "1.23E4"}},
        {"# ?/?", {1.6, "2"}},
        {"0.##", {1.25, "1"}},
        {"general", {5, "5"}},
        {"GENERAL", {5, "5"}},
        {"[Red]General", {2.5, "2.5"}},
        {"General;[Red]-General", {7, "7"}},
        {";;;", {5, "5"}},
        {"0 \"items\"", {5, "5items"}},
        {"0\" items\"", {5, "5 items"}},
        // Literal prefixes, escapes and fill characters.
        {"\"Total: \"0", {3, "3Total: "}},
        {"USD 0.00", {2, "USD2.00"}},
        {"\\Q0", {3, "3"}},
        {"_(#,##0_)", {1234, "1,234"}},
        {"*\xE2\x80\x94 0", {3, "3"}},
        {"[Blue]0.0", {2.26, "2.3"}},
        {"[$-409]0", {7.6, "8"}},
        {"[$$-409]#,##0", {1500, "$1,500"}},
        // A trailing comma neither scales nor groups without digits before it.
        {",0", {1500, "1500"}},
        {"0,", {1500, "1,500"}},
        {"0.000000000000000000000", {1e-10, "0.000000000100000000000"}},
        {"#,##0.000000000000000000000", {1e-10, "0.000000000100000000000"}},
    };
    // Id 164 has no fixed behaviour of its own, so the code decides the result.
    for (const auto& [code, v] : cases)
        EXPECT_EQ(format_number(164, code, v.first), v.second) << code;
}

TEST(XlsxNumberFormat, TimeCodes) {
    // A time is a fraction of a day: 0.0423 is 3654.72 seconds, which rounds to 3655 and shows as
    // 1:00:55, while a code with one decimal keeps 54.7. Bracketed units do not wrap, so 1.5 days
    // is 36 hours and 3655 seconds is 60:55 in minutes. Without brackets whole days fall away.
    const std::tuple<std::string_view, double, std::string_view> cases[] = {
        {"hh:mm:ss", 0.5, "12:00:00"},
        {"h:mm:ss", 1.25, "6:00:00"}, // the time of day of a date and time
        {"hh:mm:ss", -0.5, "-12:00:00"},
        {"h:mm AM/PM", 0.75, "6:00 PM"},
        {"h:mm:ss am/pm", 0, "12:00:00 am"},
        {"h:mm A/P", 0.25, "6:00 A"},
        {"h:mm", 0.0423, "1:00"}, // seconds round, larger units are cut
        {"h:mm:ss", 0.0423, "1:00:55"},
        {"mm:ss", 0.0423, "00:55"},
        {"mm:ss.0", 0.0423, "00:54.7"},
        {"[h]:mm:ss", 1.5, "36:00:00"},
        {"[mm]:ss", 0.0423, "60:55"},
        {"[ss]", 0.0423, "3655"},
        {"hh:mm", 0.9999999, "00:00"}, // rounds up to the next midnight
        {"[Red]hh\\hmm", 0.5, "12h00"},
        {"h \"h\" mm", 0.5, "12 h 00"},
        {"hh:mm:ss", 1e20, "100000000000000000000"}, // past whole seconds: General
    };
    for (const auto& [code, value, want] : cases) {
        // Recogniser and formatter are checked on the same code, so that the two cannot drift
        // apart.
        EXPECT_TRUE(is_time_format_code(code)) << code;
        EXPECT_EQ(format_time(code, value), want) << code << " " << value;
    }
    // One date part beside the time is enough to refuse a code, and a quoted h is literal text.
    for (std::string_view code : {"yyyy-mm-dd hh:mm", "dd/mm/yyyy", "mmm hh:mm", "0.00", "General",
                                  "\"h\"0", "m/d/yy h:mm"})
        EXPECT_FALSE(is_time_format_code(code)) << code;
    for (uint32_t id : {18u, 19u, 20u, 21u, 45u, 46u, 47u})
        EXPECT_TRUE(builtin_time_code(id) && is_time_format_code(*builtin_time_code(id))) << id;
    for (uint32_t id : {14u, 22u, 0u, 164u}) EXPECT_FALSE(builtin_time_code(id)) << id;
}

TEST(XlsxNumberFormat, DateCodesAndStyles) {
    // Only letters that act as format parts count: quoted, escaped and colour-bracket letters do
    // not, so the d in [Red] is ignored. A quote that is not closed hides the rest of the code.
    const std::pair<std::string_view, bool> codes[] = {
        {"yyyy-mm-dd", true},  {"h:mm AM/PM", true},     {"[h]:mm", true},   {"[Red]0.00", false},
        {"\"Month\"0", false}, {"\\d0", false},          {"General", false}, {"0.00E+00", false},
        {"#,##0", false},      {"0.00\" days\"", false}, {"mmm", true},      {"\"open", false},
    };
    for (auto [code, date] : codes) EXPECT_EQ(is_date_format_code(code), date) << code;

    // These ids are the ends of the date ranges 14 to 22, 27 to 36, 45 to 47 and 50 to 58; the
    // list below holds their neighbours just outside.
    for (uint32_t id : {14u, 22u, 27u, 36u, 45u, 47u, 50u, 58u}) EXPECT_TRUE(is_date_format_id(id));
    for (uint32_t id : {13u, 23u, 26u, 37u, 44u, 48u, 49u, 59u})
        EXPECT_FALSE(is_date_format_id(id));

    StyleSheet styles;
    // The order matters, because the style indexes 0 to 3 used below refer to positions in this
    // list.
    for (uint32_t id : {14u, 164u, 165u, 0u}) {
        CellXf xf;
        xf.num_fmt_id = id;
        styles.cell_xfs.push_back(xf);
    }
    styles.num_fmts = {{14, "0.00"}, {164, "dd/mm/yy"}, {165, "0.0"}};
    EXPECT_TRUE(is_date_style(true, 0, &styles)); // built-in date id wins over its stored code
    EXPECT_TRUE(is_date_style(true, 1, &styles));
    EXPECT_FALSE(is_date_style(true, 2, &styles));
    // Id 0 is outside the date ranges and has no stored code, so nothing marks it as a date.
    EXPECT_FALSE(is_date_style(true, 3, &styles));
    EXPECT_FALSE(is_date_style(true, 4, &styles)); // past the end of the cell formats
    EXPECT_FALSE(is_date_style(false, 0, &styles));
    EXPECT_FALSE(is_date_style(true, 0, nullptr));
}

TEST(XlsxNumberFormat, OverlongCodesAreReadOnlyInPart) {
    // Every cell shown through such a code would otherwise print a million digits.
    const std::string code =
        "0." + std::string(1000000, '0') + "\"" + std::string(1000000, 'x') + "\"";
    // The value still shows its digits, so the part of the code that was read must work as a
    // format by itself.
    const std::string shown = format_number(164, code, 1.5);
    EXPECT_LT(shown.size(), 40000u);
    EXPECT_TRUE(shown.starts_with("1.5000")) << shown.substr(0, 20);
}

TEST(XlsxNumberFormat, HelpersGroupAndRound) {
    EXPECT_EQ(format_with_thousands(0, 0), "0");
    EXPECT_EQ(format_with_thousands(-0.0, 2), "0.00");
    // Rounding has to come before grouping, as the carry adds a digit and with it another
    // separator.
    EXPECT_EQ(format_with_thousands(999999.996, 2), "1,000,000.00");
    // Beyond the grouping range the exact value of the double is printed without separators.
    EXPECT_EQ(format_with_thousands(1e30, 0), "1000000000000000019884624838656");
    EXPECT_EQ(format_percent(-0.004, 0), "0%");
    EXPECT_EQ(format_currency(1234567, 0), "$1,234,567");
    EXPECT_EQ(format_general(123456789012345.0), "123456789012345");
    EXPECT_EQ(format_general(-1234.5678), "-1234.5678");
}

} // namespace

TEST(XlsxNumberFormat, TextSections) {
    // An unset result means that the code has no section for text, while an empty string means
    // that it has one which shows nothing. A single section counts as the text section when it
    // holds an unquoted @.
    const struct {
        const char* code;
        std::optional<std::string> shown; // of the text "abc"
    } cases[] = {
        {R"("KABA:"@)", "KABA:abc"},
        {R"(@" units")", "abc units"},
        {R"(0.00;-0.00;0;"[" @ "]")", "[ abc ]"},
        {R"(0;0;0;\<@\>_)*-)", "<abc> "},
        {R"([Red]@)", "abc"},
        {"0;0;0;", ""}, // an empty text section hides the text
        {"0.00", std::nullopt},
        {"0;[Red]-0", std::nullopt},
        {R"(0;"@";0)", std::nullopt}, // the text section is the fourth only
        {"General", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(format_text(c.code, "abc"), c.shown) << c.code;
}
