// How the command-line host prints answers: numbers in their shortest exact form, texts
// escaped as JSON strings.
#include "host/wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kiln {
namespace {

std::string printed(Value v) {
    Answer a;
    a.status = Answer::Status::Success;
    a.fields.fields.push_back(Field{"k", std::move(v)});
    return format_answer(a);
}

TEST(KilnWire, NumbersPrintInTheirShortestExactForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {612.0, "612"},       {0.0, "0"},          {-0.0, "-0"},         {-17.0, "-17"},
        {99999.0, "99999"},   {100000.0, "1e+05"}, {1000000.0, "1e+06"}, {123456.0, "123456"},
        {595.276, "595.276"}, {0.1, "0.1"},        {1e300, "1e+300"},    {-2.5, "-2.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printed(Value{c.value}), std::string("{\"k\": ") + c.text + "}") << c.text;
    EXPECT_EQ(printed(Value{std::numeric_limits<double>::infinity()}), "{\"k\": inf}");
}

TEST(KilnWire, TextsAreEscaped) {
    const struct {
        std::string value;
        const char* text;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\r\ttab", "\"line\\nnext\\r\\ttab\""},
        {std::string("x\x01y\x1f", 4), "\"x\\u0001y\\u001f\""},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printed(Value{c.value}), std::string("{\"k\": ") + c.text + "}") << c.text;
}

} // namespace
} // namespace kiln
