// Calculator (FunctionType 4) functions: a small PostScript subset run on an operand stack.
// Parsing and running are separate so that a caller evaluating one function many times can parse
// it once. Every dimension is bounded: stack, inputs, executed instructions and nesting depth.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace pdf_kiln::functions {

inline constexpr size_t kType4MaxStack = 256;
inline constexpr size_t kType4MaxInputs = 256;
inline constexpr uint32_t kType4InstructionBudget = 100000;
inline constexpr uint32_t kType4MaxDepth = 32;

// One operand-stack entry.
struct Type4Value {
    enum class Tag : uint8_t { Integer = 0, Real = 1, Boolean = 2 };
    Tag tag = Tag::Integer;
    int64_t integer = 0;
    double real = 0;
    bool boolean = false;

    static Type4Value of_integer(int64_t v) { return {Tag::Integer, v, 0, false}; }
    static Type4Value of_real(double v) { return {Tag::Real, 0, v, false}; }
    static Type4Value of_boolean(bool v) { return {Tag::Boolean, 0, 0, v}; }
};

// One instruction. Literals carry their value; If and IfElse carry their procedures.
struct Type4Op {
    enum class Kind : uint8_t {
        Real,
        Integer,
        Boolean,
        Add,
        Sub,
        Mul,
        Div,
        Idiv,
        Mod,
        Neg,
        Abs,
        Ceiling,
        Floor,
        Round,
        Truncate,
        Sqrt,
        Exp,
        Ln,
        Log,
        Sin,
        Cos,
        Atan,
        Eq,
        Ne,
        Gt,
        Ge,
        Lt,
        Le,
        And,
        Or,
        Xor,
        Not,
        Bitshift,
        Cvi,
        Cvr,
        Dup,
        Exch,
        Pop,
        Copy,
        Index,
        Roll,
        ProcedureBody,
        If,
        IfElse,
    };
    Kind kind = Kind::Integer;
    double real = 0;
    int64_t integer = 0;
    bool boolean = false;
    // ProcedureBody and If: `body`; IfElse: `body` when true, `else_body` when false.
    std::vector<Type4Op> body;
    std::vector<Type4Op> else_body;
};

using Type4Program = std::vector<Type4Op>;
// "Domain" or "Range" bounds, one pair per input or output.
using Type4Pairs = std::vector<std::pair<double, double>>;

// The whole program text, which must be enclosed in braces.
Result<Type4Program> parse_type4_function(std::span<const uint8_t> bytes);
// The text of one procedure level (between its braces) at a nesting depth, 1 for the outermost.
Result<Type4Program> parse_type4_procedure(std::string_view text, uint32_t depth);

// Runs instructions against `stack`, spending `budget` (shared with nested procedures).
Status execute_type4(const Type4Program& program, std::vector<Type4Value>& stack,
                     uint32_t& budget);
// Pushes the inputs, runs with a fresh budget and gives the whole stack, bottom first.
Result<std::vector<double>> run_type4_program(const Type4Program& program,
                                              std::span<const double> inputs);
// Inputs clamped to `domain`, the program run, outputs clamped to `range`.
Result<std::vector<double>> evaluate_type4(const Type4Program& program,
                                           std::span<const double> inputs,
                                           const Type4Pairs& domain, const Type4Pairs& range);
// Parses and evaluates in one call.
Result<std::vector<double>> evaluate_type4_bytes(std::span<const uint8_t> bytes,
                                                 std::span<const double> inputs,
                                                 const Type4Pairs& domain,
                                                 const Type4Pairs& range);
// The count operand of copy, index and roll.
Result<size_t> pop_count(std::vector<Type4Value>& stack, std::string_view op_name);

} // namespace pdf_kiln::functions
