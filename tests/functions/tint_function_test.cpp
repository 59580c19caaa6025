// The tint transform of a soft mask's DeviceN group space, evaluated under its own rules: 8-bit
// samples with outputs clamped to Range, missing C1 entries reading 1, every Bounds entry
// counted, no function arrays, and no value for anything malformed.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "functions/tint_function.hpp"
#include "support/function_objects.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::functions;

using kiln_test::Fn;
using kiln_test::function_doc;

// The function under test is object 10, the first entry of `objects`; the cases name their second
// and third entries 11 and 12. The order of the list therefore decides which function is evaluated
// and which ones it calls.
std::optional<std::vector<float>> tint(const std::vector<Fn>& objects, std::vector<float> in) {
    auto doc = function_doc(objects);
    return evaluate_tint_function(*doc, Object::reference(10, 0), in);
}

// Two inputs and one output over a 2 by 2 grid, so four one-byte samples are needed. There is no
// Encode or Decode, so inputs 0 and 1 land exactly on the grid points.
const std::string kSampled2x2 = "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2]";
// Samples at (0,0), (1,0), (0,1), (1,1), first input fastest.
const std::string kCorners = std::string("\x00\xff\x33\x66", 4);

// The result size is compared as well as the values, because the number of outputs is itself
// derived: from C0, from Range, or from what a calculator program leaves on its stack.
TEST(TintFunction, EvaluatesEachTypeByItsOwnRules) {
    struct Case {
        const char* name;
        std::vector<Fn> objects;
        std::vector<float> inputs;
        std::vector<float> want;
    };
    // Some values traced: the bilinear case averages 0, 255, 51 and 102 to 102, which is 0.4 of
    // 255. Using Encode [0 0] would move input (1,1) to (0,1) and give 0x33. Decode turns 0xff
    // into 2 and 0x00 into -1, which Range cuts to 1 and 0. In the stitching case 0.75 lies above
    // the bound 0.5, is encoded to 0.5 in the second function and gives 0.5 + 0.5 * 0.5 = 0.75.
    const std::vector<Case> cases = {
        {"exponential: missing C1 entries read 1",
         {Fn("/FunctionType 2 /Domain [0 1] /C0 [0 0 0 0]")},
         {0.5f},
         {0.5f, 0.5f, 0.5f, 0.5f}},
        {"exponential: no C0 or C1 gives one output",
         {Fn("/FunctionType 2 /Domain [0 1] /N 2")},
         {0.5f},
         {0.25f}},
        {"exponential: N that is not a number counts as 1",
         {Fn("/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N /Two")},
         {0.5f},
         {0.5f}},
        {"sampled: corner samples", {Fn(kSampled2x2, kCorners)}, {1, 0}, {1.0f}},
        {"sampled: an Encode shorter than Domain is not used",
         {Fn(kSampled2x2 + " /Encode [0 0]", kCorners)},
         {1, 1},
         {0x66 / 255.0f}},
        {"sampled: bilinear between the four corners",
         {Fn(kSampled2x2, kCorners)},
         {0.5f, 0.5f},
         {(0x00 + 0xff + 0x33 + 0x66) / 4.0f / 255.0f}},
        {"sampled: inputs beyond Domain are ignored",
         {Fn("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2]", std::string("\x00\xff", 2))},
         {0.25f, 7, 7},
         {0.25f}},
        {"sampled: outputs clamped to Range",
         {Fn("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1] /Decode [0 2 -1 1] /Size [1]",
             std::string("\xff\x00", 2))},
         {0.3f},
         {1.0f, 0.0f}},
        {"stitching: every Bounds entry counts",
         {Fn("/FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [11 0 R "
             "12 0 R]"),
          Fn("/FunctionType 2 /C0 [0] /C1 [0.1]"), Fn("/FunctionType 2 /C0 [0.5] /C1 [1]")},
         {0.75f},
         {0.75f}},
        {"calculator: Domain and Range are not read",
         {Fn("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 2 mul dup }")},
         {0.75f},
         {1.5f, 1.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = tint(c.objects, c.inputs);
        ASSERT_TRUE(got);
        // This has to stop the test on a mismatch, since the loop below indexes the result by the
        // expected size.
        ASSERT_EQ(got->size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR((*got)[i], c.want[i], 1e-5) << i;
    }
    // A negative input to a fractional power is not a number.
    const auto nan = tint({Fn("/FunctionType 2 /C0 [0] /C1 [1] /N 0.5")}, {-1});
    // The function still returns a value here, one output holding NaN, and not an empty optional.
    // It stands outside the table because NaN is not near any number, itself included.
    ASSERT_TRUE(nan && nan->size() == 1);
    EXPECT_TRUE(std::isnan((*nan)[0]));
}

// Each case must end in an empty optional. The self-reference must also end at all: object 10
// names itself as its only part, so following it without a check would recurse without limit.
TEST(TintFunction, MalformedFunctionsGiveNoValue) {
    struct Case {
        const char* name;
        std::vector<Fn> objects;
        std::vector<float> inputs;
    };
    // The explicit length keeps the leading zero byte, which would otherwise end the string. Two
    // bytes are exactly one 16-bit sample, so that case cannot fail for lack of data.
    const std::string two = std::string("\x00\xff", 2);
    const std::vector<Case> cases = {
        {"FunctionType 1", {Fn("/FunctionType 1 /Domain [0 1 0 1]")}, {0.5f, 0.5f}},
        {"FunctionType missing", {Fn("/Domain [0 1]")}, {0.5f}},
        {"16-bit samples",
         {Fn("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [1] /BitsPerSample 16", two)},
         {0.5f}},
        {"fewer inputs than Domain asks", {Fn(kSampled2x2, kCorners)}, {0.5f}},
        {"too little sample data", {Fn(kSampled2x2, "\x01\x02")}, {0.5f, 0.5f}},
        {"a zero Size", {Fn("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [0]", two)}, {0.5f}},
        {"a sampled dictionary without data",
         {Fn("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [1]")},
         {0.5f}},
        {"exponential without inputs", {Fn("/FunctionType 2 /C0 [0] /C1 [1]")}, {}},
        {"stitching with too few Bounds",
         {Fn("/FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1 0 1] /Functions [11 0 R 11 "
             "0 R]"),
          Fn("/FunctionType 2")},
         {0.5f}},
        {"stitching over a function array",
         {Fn("/FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [[11 0 R]]"),
          Fn("/FunctionType 2")},
         {0.5f}},
        {"stitching that refers to itself",
         {Fn("/FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [10 0 R]")},
         {0.5f}},
        {"calculator error", {Fn("/FunctionType 4", "{ pop pop }")}, {0.5f}},
        {"calculator without a stream", {Fn("/FunctionType 4")}, {0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This tests whether the optional holds a value, so even an empty vector of outputs would
        // fail here.
        EXPECT_FALSE(tint(c.objects, c.inputs));
    }
}

} // namespace
