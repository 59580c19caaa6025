/*
 * Runs small Type 4 calculator programs and compares the final stack, or the whole error message,
 * with a table. Program text goes through a helper that turns it into bytes and then parses and
 * runs it in one call; two tests call the parser directly, to look at a parse error alone and to
 * run one parsed program several times. Errors fall into two groups by prefix: "Invalid PDF" for
 * text that does not parse and "Type 4 runtime error" for programs that fail while running. The
 * later tests fix the exact limits and the clamping of inputs and outputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "functions/type4.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::functions;

// The span only views the string, so the string must outlive its use. A temporary passed here
// lasts until the end of the full expression, which covers a direct call to the parser.
std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// With no pairs given, neither inputs nor outputs are clamped, so the tables see the raw stack.
Result<std::vector<double>> eval(const std::string& program, std::vector<double> inputs = {},
                                 Type4Pairs domain = {}, Type4Pairs range = {}) {
    return evaluate_type4_bytes(bytes_of(program), inputs, domain, range);
}

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Inputs lie on the stack before the program starts, the last one on top. Outputs are listed from
// the bottom of the stack up, and booleans come out as 1 and 0.
struct Success {
    const char* program;
    std::vector<double> inputs;
    std::vector<double> outputs;
};

TEST(Type4Function, ProgramsGiveTheirOutputs) {
    const double inf = std::numeric_limits<double>::infinity();
    // Less obvious results: bitshift to the right fills with zeros, so -8 by -1 gives 2^63 - 4 and
    // not -4, and a shift by 64 gives 0. Idiv cuts towards zero and mod keeps the sign of the
    // dividend: -7 and 2 give -3 and -1. Round takes halves upwards, so -2.5 becomes -2, unlike
    // std::round. Rolling three values by 4 equals rolling them by 1. The input 3.0 is accepted as
    // an integer, and a literal too large for 64 bits becomes a real.
    const Success cases[] = {
        {"{ 2 3 add }", {}, {5}},
        {"{ 0.5 0.5 add }", {}, {1}},
        {"{ }", {0.25, 0.75}, {0.25, 0.75}},
        {"{ 1 0 div }", {}, {inf}},
        {"{ 6 2 div }", {}, {3}},
        {"{ 7 2 div }", {}, {3.5}},
        {"{ 2 idiv }", {3.0}, {1}},
        {"{ -7 2 idiv -7 2 mod }", {}, {-3, -1}},
        {"{ -8 -1 bitshift }", {}, {9223372036854775804.0}},
        {"{ 1 64 bitshift 1 3 bitshift 16 -2 bitshift }", {}, {0, 8, 4}},
        {"{ 0 1 atan 1 0 atan -1 0 atan }", {}, {0, 90, 270}},
        {"{ 3 4 exp 2 -1 exp }", {}, {81, 0.5}},
        {"{ true { 1 } { 2 } ifelse }", {}, {1}},
        {"{ false { 1 } { 2 } ifelse }", {}, {2}},
        {"{ 5 exch dup 0 gt { pop } if }", {1}, {5}},
        {"{ 1 2 3 3 1 roll }", {}, {3, 1, 2}},
        {"{ 1 2 3 3 -1 roll }", {}, {2, 3, 1}},
        {"{ 1 2 3 3 4 roll }", {}, {3, 1, 2}},
        {"{ 1 2 2 copy 0 copy }", {}, {1, 2, 1, 2}},
        {"{ 1 2 3 2 index }", {}, {1, 2, 3, 1}},
        {"{ -2.5 round 2.5 round -2.5 truncate 2.5 ceiling -2.5 floor }", {}, {-2, 3, -2, 3, -3}},
        {"{ 1 2 eq 1 1.0 eq true 1 eq true true ne }", {}, {0, 1, 0, 0}},
        {"{ 12 10 and 12 10 or 12 10 xor 0 not true not }", {}, {8, 14, 6, -1, 0}},
        {"{ 3.7 cvi -3.7 cvi 2 cvr }", {}, {3, -3, 2}},
        {"{ 90 sin 0 cos 100 log 4 sqrt }", {}, {1, 1, 2, 2}},
        {"{ -3 abs 4 neg -0.0 abs }", {}, {3, -4, 0}},
        {" \n{ 007 +5 .5 1e3 }\t ", {}, {7, 5, 0.5, 1000}},
        {"{ 99999999999999999999 }", {}, {1e20}},
    };
    for (const Success& c : cases) {
        SCOPED_TRACE(c.program);
        auto out = eval(c.program, c.inputs);
        ASSERT_TRUE(out) << out.error().message();
        ASSERT_EQ(out->size(), c.outputs.size());
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            // The difference of two equal infinities is NaN, so infinite results are compared for
            // equality and not by distance.
            if (std::isinf(c.outputs[i]))
                EXPECT_EQ((*out)[i], c.outputs[i]);
            else
                EXPECT_NEAR((*out)[i], c.outputs[i], 1e-9);
        }
    }
}

// The program is a std::string here because some of the programs are built at run time.
struct Failure {
    std::string program;
    std::vector<double> inputs;
    std::string message;
};

TEST(Type4Function, FailuresCarryTheirMessages) {
    // Each "1 pop" counts as two instructions, so 50,001 repetitions make 100,002 against a budget
    // of 100,000. The stack never holds more than one value, so the stack limit cannot be what
    // stops it.
    const std::string budget_over = "{" + repeat(" 1 pop", 50001) + " }";
    // The outer braces count as a level, so 32 more inside them make 33. The depth error has to
    // come before the complaint about orphan bodies, which this text would also earn.
    const std::string deep = "{ " + repeat("{ ", 32) + repeat("} ", 32) + "}";
    const std::string push257 = "{" + repeat(" 1", 257) + " }";
    // The order of checks shows in several messages. In "{ true gt }" the operand on top is
    // type-checked before the missing second one is noticed. "{ 1 } 2 }" passes the test for
    // enclosing braces and fails on the inner brace, with nothing after the colon. Negating -2^63,
    // or dividing it by -1, would need 2^63, one more than a 64-bit integer holds. Copying 100 of
    // 200 values would make 300, over the limit of 256.
    const Failure cases[] = {
        {"{ 1 0 idiv }", {}, "Type 4 runtime error: Type 4 idiv by zero"},
        {"{ 1 0 mod }", {}, "Type 4 runtime error: Type 4 mod by zero"},
        {"{ -9223372036854775808 -1 idiv }", {}, "Type 4 runtime error: Type 4 idiv integer overflow"},
        {"{ 2 idiv }", {3.5}, "Type 4 runtime error: Type 4 typecheck: expected integer, got real"},
        {"{ true idiv }", {}, "Type 4 runtime error: Type 4 typecheck: expected integer, got boolean"},
        {"{ 0 0 atan }", {}, "Type 4 runtime error: Type 4 atan undefined for (0, 0)"},
        {"{ { 1 } }", {}, "Invalid PDF: Type 4 orphan procedure body: { ... } not consumed by if/ifelse"},
        {"{ if }", {}, "Invalid PDF: Type 4 `if` without preceding procedure body"},
        {"{ 1 if }", {}, "Invalid PDF: Type 4 `if` requires a procedure body"},
        {"{ { 1 } ifelse }", {}, "Invalid PDF: Type 4 `ifelse` without two preceding procedure bodies"},
        {"{ 1 { 1 } ifelse }", {}, "Invalid PDF: Type 4 `ifelse` requires two procedure bodies"},
        {deep, {}, "Invalid PDF: Type 4 parse depth limit exceeded (max 32)"},
        {"1 2", {}, "Invalid PDF: Type 4 function must be enclosed in { }"},
        {"{ { 2 }", {}, "Invalid PDF: Unclosed brace in Type 4 function"},
        {"{ 1 } 2 }", {}, "Invalid PDF: Unknown Type 4 token: "},
        {"{ nan }", {}, "Invalid PDF: Type 4 numeric literal must be finite, got: nan"},
        {"{ 1e999 }", {}, "Invalid PDF: Type 4 numeric literal must be finite, got: 1e999"},
        {"{ foo }", {}, "Invalid PDF: Unknown Type 4 token: foo"},
        {"{ 16#FF }", {}, "Invalid PDF: Unknown Type 4 token: 16#FF"},
        {"{ Add }", {}, "Invalid PDF: Unknown Type 4 token: Add"},
        {push257, {}, "Type 4 runtime error: Type 4 stack overflow (max 256)"},
        {budget_over, {}, "Type 4 runtime error: Type 4 instruction budget exceeded (max 100000)"},
        {"{ add }", {1}, "Type 4 runtime error: Type 4 stack underflow"},
        {"{ true 1 add }", {}, "Type 4 runtime error: Type 4 typecheck: expected numeric, got boolean"},
        {"{ true gt }", {}, "Type 4 runtime error: Type 4 typecheck: expected numeric, got boolean"},
        {"{ 1 0 0 div gt }", {}, "Type 4 runtime error: Type 4 comparison with NaN"},
        {"{ -1 sqrt }", {}, "Type 4 runtime error: Type 4 sqrt of negative"},
        {"{ 0 ln }", {}, "Type 4 runtime error: Type 4 ln of non-positive"},
        {"{ -1 log }", {}, "Type 4 runtime error: Type 4 log of non-positive"},
        {"{ -9223372036854775808 neg }", {}, "Type 4 runtime error: Type 4 integer overflow in neg"},
        {"{ -9223372036854775808 abs }", {}, "Type 4 runtime error: Type 4 integer overflow in abs"},
        {"{ 1 0 div cvi }", {}, "Type 4 runtime error: Type 4 cvi: input is not finite"},
        {"{ 1e30 cvi }", {}, "Type 4 runtime error: Type 4 cvi: integer overflow"},
        {"{ 1.5 not }", {}, "Type 4 runtime error: Type 4 typecheck: not expects boolean or integer"},
        {"{ 1 true and }", {}, "Type 4 runtime error: Type 4 typecheck: and/or/xor require matching boolean or integer operands"},
        {"{ 1 -1 copy }", {}, "Type 4 runtime error: Type 4 copy: negative count -1"},
        {"{ 1 1.0 index }", {}, "Type 4 runtime error: Type 4 typecheck: expected integer, got real"},
        {"{ 1 1 index }", {}, "Type 4 runtime error: Type 4 stack underflow"},
        {"{ 1 2 3 roll }", {}, "Type 4 runtime error: Type 4 stack underflow"},
        {"{ 1 { 2 } if }", {}, "Type 4 runtime error: Type 4 typecheck: expected boolean"},
        {"{ " + repeat("1 ", 200) + "100 copy }", {}, "Type 4 runtime error: Type 4 stack overflow during copy (max 256)"},
        {"{\xff}", {}, "Invalid PDF: Type 4 function is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
    };
    for (const Failure& c : cases) {
        // The generated programs can be hundreds of thousands of characters long, so only their
        // start goes into the trace.
        SCOPED_TRACE(c.program.substr(0, 60));
        auto out = eval(c.program, c.inputs);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), c.message);
    }
}

TEST(Type4Function, LimitsAdmitTheirLastLegalValue) {
    // 31 nested levels inside the outer braces parse; 50,000 repetitions of "1 pop" are exactly
    // the budget; 256 inputs and 256 pushed values fit the stack.
    const std::string deep = "{ " + repeat("{ ", 31) + repeat("} ", 31) + "}";
    // Parsing still fails, since bare procedure bodies are not allowed. The proof lies in which
    // error comes back: the orphan message and not the depth message.
    auto parsed = parse_type4_function(bytes_of(deep));
    ASSERT_FALSE(parsed) << "orphan bodies remain, but the depth itself is accepted";
    EXPECT_EQ(parsed.error().message(),
              "Invalid PDF: Type 4 orphan procedure body: { ... } not consumed by if/ifelse");
    // The same 32 levels in a form that is valid: each body belongs to an `if` whose condition is
    // true, so the innermost 1 is reached and left as the only value.
    const std::string deep_if = "{ " + repeat("true { ", 31) + "1" + repeat(" } if", 31) + " }";
    auto nested = eval(deep_if);
    ASSERT_TRUE(nested) << nested.error().message();
    EXPECT_EQ(*nested, std::vector<double>({1}));

    EXPECT_TRUE(eval("{" + repeat(" 1 pop", 50000) + " }"));
    EXPECT_TRUE(eval("{" + repeat(" 1", 256) + " }"));
    EXPECT_TRUE(eval("{ }", std::vector<double>(256, 1.0)));
    // Too many inputs are refused with a message of their own, distinct from the overflow caused
    // by a push.
    auto too_many = eval("{ }", std::vector<double>(257, 1.0));
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message(),
              "Type 4 runtime error: Type 4 stack overflow: 257 inputs exceeds max 256");
}

TEST(Type4Function, DomainAndRangeClampOnlyTheirPairs) {
    // Inputs beyond the domain pairs pass unclamped; a pair may come in either order; outputs
    // beyond the range pairs are kept, and the count is the stack's.
    auto out = eval("{ }", {5, -3, 7}, {{1, 0}, {0, 1}}, {{0, 0.5}});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, std::vector<double>({0.5, 0, 7}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A pair with a NaN bound leaves its input as it is, and a NaN input passes through a valid
    // pair still as NaN.
    auto kept = eval("{ }", {5, nan}, {{nan, 1}, {0, 1}});
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)[0], 5);
    EXPECT_TRUE(std::isnan((*kept)[1]));
    // An infinite result is clamped like any other number, here to the upper bound 1.
    auto inf = eval("{ 1 0 div }", {}, {}, {{0, 1}});
    ASSERT_TRUE(inf);
    EXPECT_EQ(*inf, std::vector<double>({1}));
}

// Running must neither change the parsed program nor carry stack values over: the three runs have
// to give 0, 0.25 and 9 from one parse.
TEST(Type4Function, ParsedProgramRunsRepeatedly) {
    auto program = parse_type4_function(bytes_of("{ dup mul }"));
    ASSERT_TRUE(program);
    for (double x : {0.0, 0.5, 3.0}) {
        auto out = run_type4_program(*program, std::vector<double>{x});
        ASSERT_TRUE(out);
        EXPECT_DOUBLE_EQ((*out)[0], x * x);
    }
}

} // namespace
