// PDF functions of the four types (sampled, exponential, stitching, calculator) behind one
// evaluator. A function is read once into a `PdfFunction` (its stream decoded, its program
// parsed, its sub-functions read) and then evaluated as often as the caller needs: shadings
// evaluate one function thousands of times.
//
// Reading never fails: a malformed function reads into a node that evaluates to no value, so
// that a stitching function whose unused piece is broken still works where the others apply.
// Every dimension is bounded before it is used: nesting depth, the number of nodes one function
// may read, sampled grid sizes (64-bit checked) and sample positions (read only inside the data).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "functions/type4.hpp"
#include "object.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::functions {

// Stitching functions and function arrays nest at most this deep; deeper pieces (and cycles of
// references) evaluate to no value.
inline constexpr uint32_t kMaxFunctionDepth = 16;
// Functions read while reading one function, sub-functions included.
inline constexpr uint32_t kMaxFunctionNodes = 4096;
// Inputs of a sampled function (2^m grid corners are visited) and outputs of any sampled node.
inline constexpr size_t kMaxSampledInputs = 8;
inline constexpr size_t kMaxSampledOutputs = 32;

class PdfFunction {
public:
    struct Node;

    // Reads `object` (a reference is loaded, and its stream decrypted under its own identity).
    // Nothing when the object is not a function at all (not a dictionary, stream or array).
    static std::optional<PdfFunction> read(const PdfDocument& doc, const Object& object);

    // The outputs at `inputs`, or nothing when the function cannot be evaluated there.
    std::optional<std::vector<float>> evaluate(std::span<const float> inputs) const;
    // The same, writing into `out` (cleared first); false for no value.
    bool evaluate_into(std::span<const float> inputs, std::vector<float>& out) const;

    // The FunctionType of the top node (-1 for an array or an unreadable node).
    int type() const;
    // The most work one evaluation can do, in steps of roughly one calculator instruction or one
    // sample read (at least 1, saturating): what a caller evaluating many times budgets by.
    uint64_t cost() const;

    std::shared_ptr<const Node> root;
};

// Reads and evaluates in one call.
std::optional<std::vector<float>> evaluate_function(const Object& function, const PdfDocument& doc,
                                                    std::span<const float> inputs);

} // namespace pdf_kiln::functions
