/*
 * Evaluates sampled, exponential, stitching and calculator functions, and arrays of them, held in
 * small documents built in memory. A test lists its function dictionaries, some with stream data,
 * and function_doc stores them as objects numbered from 10 in list order. eval passes a reference
 * to one of them to evaluate_function, and expect_outputs compares the result within 1e-5.
 * Functions that cannot be evaluated must give an empty optional. Because tests and stitching
 * dictionaries refer to functions by number, inserting an entry in a list shifts the numbers after
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "functions/pdf_function.hpp"
#include "support/function_objects.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::functions;

using kiln_test::Fn;
using kiln_test::function_doc;

// The default of 10 is the first function in the document's list, 11 the second, and so on.
std::optional<std::vector<float>> eval(const PdfDocument& doc, std::vector<float> in,
                                       uint32_t object = 10) {
    return evaluate_function(Object::reference(object, 0), doc, in);
}

// A failed ASSERT leaves only this helper and the calling test goes on. The size check keeps the
// loop from indexing past the end of the result.
void expect_outputs(const std::optional<std::vector<float>>& got, std::vector<float> want) {
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR((*got)[i], want[i], 1e-5) << "output " << i;
}

std::string kiln_test_repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The length is given explicitly because the literal starts with a zero byte, which would
// otherwise end the string at once. As 8-bit samples these are 0 and 255.
const std::string kTwoSamples = std::string("\x00\xff", 2);

TEST(PdfFunction, SampledInterpolatesClampsAndDecodes) {
    const std::string base =
        "/FunctionType 0 /Size [2] /BitsPerSample 8 /Domain [0 1] /Range [0 1]";
    auto doc =
        function_doc({{base, kTwoSamples},
                      {base + " /Decode [1 0]", kTwoSamples},
                      {base + " /Decode [0 2]", kTwoSamples},
                      {base + " /Encode [1]", kTwoSamples},
                      {"/FunctionType 0 /Size [3] /BitsPerSample 8 /Domain [0.5 0.5] /Range [0 1] "
                       "/Encode [2 0]",
                       std::string("\x00\x80\xff", 3)}});
    // The input falls midway between samples 0 and 255, and 127.5 / 255 is 0.5. The next two
    // inputs lie outside the domain and are clamped to 0 and 1.
    expect_outputs(eval(*doc, {0.5f}), {0.5f});
    expect_outputs(eval(*doc, {-3}), {0});
    expect_outputs(eval(*doc, {7}), {1});
    // Decode [1 0] reverses the output, so sample 0 becomes 1.
    expect_outputs(eval(*doc, {0}, 11), {1});
    expect_outputs(eval(*doc, {1}, 12), {2});    // Range does not clamp the decoded output
    expect_outputs(eval(*doc, {0}, 13), {1});    // Encode [1]: e0 = 1, e1 = Size - 1
    // The input is clamped to 0.5 and encoded as e0 = 2, which selects the third sample, 0xff.
    // Dividing by the domain width would mean dividing by zero.
    expect_outputs(eval(*doc, {0.9f}, 14), {1}); // zero-width domain: always e0
}

TEST(PdfFunction, SampledBitFieldsTwoInputsAndShortData) {
    // 3-bit samples 0..7 packed across byte boundaries: 000 001 010 011 100 101 110 111.
    const std::string packed = std::string("\x05\x39\x77", 3);
    auto doc = function_doc(
        {{"/FunctionType 0 /Size [8] /BitsPerSample 3 /Domain [0 7] /Range [0 7] "
          "/Decode [0 7]",
          packed},
         // 2 × 2 grid, first input varies fastest: 0 255 / 255 0.
         {"/FunctionType 0 /Size [2 2] /BitsPerSample 8 /Domain [0 1 0 1] /Range [0 1]",
          std::string("\x00\xff\xff\x00", 4)},
         // Four samples declared, two present: the missing ones read 0.
         {"/FunctionType 0 /Size [4] /BitsPerSample 8 /Domain [0 3] /Range [0 1]",
          std::string("\xff\xff", 2)},
         // A grid far larger than any data: positions beyond it read 0, nothing
         // is allocated for the grid.
         {"/FunctionType 0 /Size [4294967295 4294967295] /BitsPerSample 32 "
          "/Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1]",
          std::string("\xff\xff\xff\xff", 4)}});
    // Sample 2 crosses a byte boundary: the last two bits of 0x05 (01) and the first of 0x39 (0)
    // make 010, which is 2. As 7 is the largest 3-bit value, Decode [0 7] returns each sample
    // unchanged.
    for (int i = 0; i < 8; ++i) expect_outputs(eval(*doc, {float(i)}), {float(i)});
    expect_outputs(eval(*doc, {1, 0}, 11), {1});
    // The centre weighs all four corners equally: (0 + 255 + 255 + 0) / 4 = 127.5, which decodes
    // to 0.5.
    expect_outputs(eval(*doc, {0.5f, 0.5f}, 11), {0.5f});
    expect_outputs(eval(*doc, {1, 1}, 11), {0});
    expect_outputs(eval(*doc, {1}, 12), {1});
    expect_outputs(eval(*doc, {3}, 12), {0});
    expect_outputs(eval(*doc, {2.5f}, 12), {0});
    // The far corner's bit offset does not fit in 64 bits. It must not wrap round to the four
    // bytes that are present, which would give a value other than 0.
    auto huge = eval(*doc, {1, 1}, 13);
    ASSERT_TRUE(huge);
    for (float v : *huge) EXPECT_EQ(v, 0);
    // The first grid point has eight 32-bit outputs. The data covers only the first, with all bits
    // set, so that one is 1 and the other seven read 0.
    expect_outputs(eval(*doc, {0, 0}, 13), {1, 0, 0, 0, 0, 0, 0, 0});
}

TEST(PdfFunction, MalformedFunctionsGiveNoValue) {
    const std::string ok = "/BitsPerSample 8 /Domain [0 1] /Range [0 1]";
    auto doc = function_doc({
        {"/FunctionType 0 /Size [2 2 2 2 2 2 2 2 2] " + ok, kTwoSamples}, // 9 inputs
        {"/FunctionType 0 /Size [0] " + ok, kTwoSamples},
        {"/FunctionType 0 /Size [2] /BitsPerSample 33 /Domain [0 1] /Range [0 1]", kTwoSamples},
        {"/FunctionType 0 /Size [2] /BitsPerSample 8 /Domain [0 1] /Range [" +
             kiln_test_repeat("0 1 ", 33) + "]",
         kTwoSamples},
        {"/FunctionType 0 /Size [2 2] " + ok, kTwoSamples}, // one Domain pair for two inputs
        {"/FunctionType 3 /Domain [0] /Functions [<< /FunctionType 2 >>]"},
        {"/FunctionType 3 /Domain [] /Functions [<< /FunctionType 2 >>]"},
        {"/FunctionType 5"},
        {"/FunctionType 4 /Domain [0 1] /Range [0 1]", std::string("{ 1 0 idiv }")},
        {"/FunctionType 4 /Domain [0 1] /Range [0 1]"}, // a dictionary holds no program
        {"/Foo 1"},
    });
    // The range spans the eleven entries above, 10 to 20. Extend it when adding a case, or the new
    // one goes unchecked.
    for (uint32_t obj = 10; obj <= 20; ++obj) EXPECT_FALSE(eval(*doc, {0.5f}, obj)) << obj;
    EXPECT_FALSE(evaluate_function(Object::integer(3), *doc, std::vector<float>{0.5f}));
}

TEST(PdfFunction, ExponentialFollowsTheSignedPower) {
    auto doc = function_doc({{"/FunctionType 2 /C0 [0] /C1 [1] /N 0.5"},
                             {"/FunctionType 2 /C0 [0] /C1 [1] /N /Two"},
                             {"/FunctionType 2 /C0 [0 0 0] /C1 [1] /N 1"},
                             {"/FunctionType 2 /C0 [1 0 0] /C1 [0 0 1] /N 2"}});
    // The power applies to the magnitude and the sign is put back: -(4^0.5) = -2. There is no
    // Domain here, so the negative input is not clamped.
    expect_outputs(eval(*doc, {-4}), {-2});
    expect_outputs(eval(*doc, {0.3f}, 11), {1}); // exponent 0: t = sign(x)
    // C0 sets the number of outputs. C1 has only one entry, and the two outputs without one come
    // out as 0.
    expect_outputs(eval(*doc, {0.25f}, 12), {0.25f, 0, 0});
    // t = 0.5² = 0.25, and each output is C0 + t × (C1 - C0): 1 - 0.25 = 0.75, then 0, then 0.25.
    expect_outputs(eval(*doc, {0.5f}, 13), {0.75f, 0, 0.25f});
    EXPECT_FALSE(eval(*doc, {}, 13));
}

TEST(PdfFunction, StitchingPicksItsPieceAndArraysConcatenate) {
    auto doc = function_doc({
        {"/FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [11 0 R 12 0 "
         "R]"},
        {"/FunctionType 2 /C0 [0] /C1 [1] /N 1"},
        {"/FunctionType 2 /C0 [10] /C1 [20] /N 1"},
        {"/Ignored 1 /FunctionType 0"}, // broken piece of 14, never chosen below 0.5
        {"/FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [11 0 R 13 0 "
         "R]"},
        // A function that names itself as its own piece stops instead of recursing.
        {"/FunctionType 3 /Domain [0 1] /Functions [15 0 R]"},
    });
    // 0.25 is halfway through the first piece, 0 to 0.5, and Encode stretches that to 0..1, so
    // object 11 receives 0.5.
    expect_outputs(eval(*doc, {0.25f}), {0.5f});
    expect_outputs(eval(*doc, {0.5f}), {10}); // a bound belongs to the next piece
    expect_outputs(eval(*doc, {1}), {20});
    expect_outputs(eval(*doc, {9}), {20}); // clamped to the domain
    // A broken piece matters only when it is chosen: 0.25 uses object 11 and succeeds, while 0.75
    // reaches object 13 and gives no value.
    expect_outputs(eval(*doc, {0.25f}, 14), {0.5f});
    EXPECT_FALSE(eval(*doc, {0.75f}, 14));
    EXPECT_FALSE(eval(*doc, {0.5f}, 15));

    Array three;
    for (uint32_t r : {11u, 12u, 11u}) three.push_back(Object::reference(r, 0));
    // Every function in the array gets the same input and the outputs are joined in array order.
    // The middle one is 10 + 0.5 × 10 = 15.
    expect_outputs(evaluate_function(Object::array(three), *doc, std::vector<float>{0.5f}),
                   {0.5f, 15, 0.5f});
    // One function that fails voids the whole array; its output is not skipped, which would shift
    // later components.
    three.push_back(Object::reference(13, 0));
    EXPECT_FALSE(evaluate_function(Object::array(three), *doc, std::vector<float>{0.5f}));
}

TEST(PdfFunction, CalculatorClampsAndKeepsEveryStackValue) {
    auto doc = function_doc({{"/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
                              std::string("{ dup dup 2 mul 5 }")}});
    // The program leaves 0.75, 0.75, 1.5 and 5. The three Range pairs clamp the first three,
    // turning 1.5 into 1, while the fourth value has no pair and stays 5.
    expect_outputs(eval(*doc, {0.75f}), {0.75f, 0.75f, 1, 5});
    // Domain clamps the input to 0 before the program runs, so the first three values are 0.
    expect_outputs(eval(*doc, {-1}), {0, 0, 0, 5});
}

} // namespace
