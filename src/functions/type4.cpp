/*
 * Parses the text of a Type 4 calculator function into a tree of operations and runs that tree on
 * a stack of tagged Integer, Real and Boolean values. Parsing splits each brace level into tokens,
 * recurses into nested braces, and then folds the procedure bodies into the `if` or `ifelse` that
 * follows them, so execution needs no jumps. Running clamps the inputs to the domain, pushes them
 * in order, executes the operations, and clamps whatever is left on the stack to the range. One
 * stack and one instruction budget are shared by all nested bodies of a run, and the first error
 * ends it.
 */
#include "functions/type4.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace pdf_kiln::functions {

namespace {

using Kind = Type4Op::Kind;
using Tag = Type4Value::Tag;

// 2^63, which a double holds exactly. The largest int64_t, 2^63 - 1, has no exact double, so range
// tests compare with this value and exclude it wherever a plain cast follows.
constexpr double kTwo63 = 9223372036854775808.0;

struct OpName {
    std::string_view name;
    Kind kind;
};

// Names match exactly, including case. The words true, false, if and ifelse are absent because
// parse_token gives them extra handling of its own.
constexpr OpName kOperators[] = {
    {"add", Kind::Add},           {"sub", Kind::Sub},     {"mul", Kind::Mul},
    {"div", Kind::Div},           {"idiv", Kind::Idiv},   {"mod", Kind::Mod},
    {"neg", Kind::Neg},           {"abs", Kind::Abs},     {"ceiling", Kind::Ceiling},
    {"floor", Kind::Floor},       {"round", Kind::Round}, {"truncate", Kind::Truncate},
    {"sqrt", Kind::Sqrt},         {"exp", Kind::Exp},     {"ln", Kind::Ln},
    {"log", Kind::Log},           {"sin", Kind::Sin},     {"cos", Kind::Cos},
    {"atan", Kind::Atan},         {"eq", Kind::Eq},       {"ne", Kind::Ne},
    {"gt", Kind::Gt},             {"ge", Kind::Ge},       {"lt", Kind::Lt},
    {"le", Kind::Le},             {"and", Kind::And},     {"or", Kind::Or},
    {"xor", Kind::Xor},           {"not", Kind::Not},     {"bitshift", Kind::Bitshift},
    {"cvi", Kind::Cvi},           {"cvr", Kind::Cvr},     {"dup", Kind::Dup},
    {"exch", Kind::Exch},         {"pop", Kind::Pop},     {"copy", Kind::Copy},
    {"index", Kind::Index},       {"roll", Kind::Roll},
};

// Decides both what is trimmed around the function and what separates tokens. A zero byte does not
// count as space, so it becomes part of a token, which then fails to parse.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

PdfError parse_error(std::string text) {
    return PdfError::invalid_pdf(std::move(text));
}

Type4Op literal_integer(int64_t v) {
    Type4Op op;
    op.kind = Kind::Integer;
    op.integer = v;
    return op;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Setting bit 0x20 folds ASCII upper case to lower case. That is exact only when one side consists
// of letters, as in the words parse_float compares with.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// The decimal float syntax: digits with an optional point (at least one digit in all) and an
// optional exponent, or the words for infinity and not-a-number; an optional sign first.
std::optional<double> parse_float(std::string_view token) {
    // The sign is taken off here and applied to the result at the end, since from_chars accepts no
    // leading plus.
    std::string_view body = token;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "inf") || iequals(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    size_t i = 0, digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    }
    // At least one digit is needed before or after the point: "5." and ".5" pass, while "." and
    // "e5" stop here.
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        const size_t start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
        // An exponent mark needs digits after it, so "1e" and "1e+" are not numbers.
        if (i == start) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc::result_out_of_range)
        v = std::numeric_limits<double>::infinity(); // only overflow can land here for our syntax
    else if (ec != std::errc() || ptr != body.data() + body.size())
        return std::nullopt;
    return negative ? -v : v;
}

// Tries operator names first, then the Boolean and conditional words, then integers, then reals. A
// conditional comes back without its bodies; resolve_conditionals fills them in once the whole
// level has been read.
Result<Type4Op> parse_token(std::string_view token) {
    for (const OpName& op : kOperators)
        if (op.name == token) {
            Type4Op out;
            out.kind = op.kind;
            return out;
        }
    if (token == "true" || token == "false") {
        Type4Op out;
        out.kind = Kind::Boolean;
        out.boolean = token == "true";
        return out;
    }
    if (token == "if" || token == "ifelse") {
        Type4Op out;
        out.kind = token == "if" ? Kind::If : Kind::IfElse;
        return out;
    }
    std::string_view digits = token;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (all_digits(digits)) {
        int64_t v = 0;
        // from_chars takes a leading minus but not a plus.
        const std::string_view text = token[0] == '+' ? token.substr(1) : token;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // Digits that do not fit an int64_t fall through to the real syntax: 9223372036854775807
        // is an Integer, but 9223372036854775808 becomes a Real.
        if (ec == std::errc() && ptr == text.data() + text.size()) return literal_integer(v);
    }
    if (auto f = parse_float(token)) {
        // The words for infinity and not-a-number are recognised by parse_float only to be refused
        // here, with a clearer message than that for an unknown token.
        if (!std::isfinite(*f))
            return fail(parse_error(
                fmt::format("Type 4 numeric literal must be finite, got: {}", token)));
        Type4Op out;
        out.kind = Kind::Real;
        out.real = *f;
        return out;
    }
    return fail(parse_error(fmt::format("Unknown Type 4 token: {}", token)));
}

// Moves each procedure body into the conditional that directly follows it. Deeper levels are
// already resolved, because parse_type4_procedure calls this for every level before returning it.
// For `true {1} if` the list Boolean, ProcedureBody, If shrinks to Boolean, If, with the body now
// inside the If.
Status resolve_conditionals(Type4Program& level) {
    for (size_t i = 0; i < level.size(); ++i) {
        if (level[i].kind == Kind::If) {
            if (i == 0) return fail(parse_error("Type 4 `if` without preceding procedure body"));
            if (level[i - 1].kind != Kind::ProcedureBody)
                return fail(parse_error("Type 4 `if` requires a procedure body"));
            level[i].body = std::move(level[i - 1].body);
            level.erase(level.begin() + static_cast<ptrdiff_t>(i - 1));
            // The erase shifted the `if` down one place, so the index follows it; otherwise the
            // loop would skip the next operation.
            --i;
        } else if (level[i].kind == Kind::IfElse) {
            if (i < 2)
                return fail(parse_error("Type 4 `ifelse` without two preceding procedure bodies"));
            if (level[i - 1].kind != Kind::ProcedureBody ||
                level[i - 2].kind != Kind::ProcedureBody)
                return fail(parse_error("Type 4 `ifelse` requires two procedure bodies"));
            // The body further back is the one for true, the nearer one for false. Both are moved
            // out before the erase, which shifts this element down to i - 2.
            level[i].body = std::move(level[i - 2].body);
            level[i].else_body = std::move(level[i - 1].body);
            level.erase(level.begin() + static_cast<ptrdiff_t>(i - 2),
                        level.begin() + static_cast<ptrdiff_t>(i));
            i -= 2;
        }
    }
    // A body still in the list has no conditional to run it. Refusing it here means a parsed
    // program never holds a bare ProcedureBody when it is executed.
    for (const Type4Op& op : level)
        if (op.kind == Kind::ProcedureBody)
            return fail(
                parse_error("Type 4 orphan procedure body: { ... } not consumed by if/ifelse"));
    return {};
}

// ---- running --------------------------------------------------------------------------------

PdfError runtime(std::string text) {
    return PdfError::type4_runtime(std::move(text));
}

PdfError typecheck(std::string_view detail) {
    return runtime(fmt::format("Type 4 typecheck: {}", detail));
}

PdfError underflow() {
    return runtime("Type 4 stack underflow");
}

// Only for numbers: callers rule out Booleans first. Integers beyond 2^53 may be rounded by the
// conversion.
double as_double(const Type4Value& v) {
    return v.tag == Tag::Integer ? static_cast<double>(v.integer) : v.real;
}

bool is_number(const Type4Value& v) {
    return v.tag != Tag::Boolean;
}

// Casting a double outside the int64_t range is undefined, so both ends are cut off first. NaN
// would pass both tests, and the caller must exclude it.
int64_t saturate_i64(double v) {
    if (v >= kTwo63) return std::numeric_limits<int64_t>::max();
    if (v <= -kTwo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// The result of an arithmetic operation on two numbers: Integer again when both were Integers
// and the value is whole and in range.
Type4Value integer_preserving(const Type4Value& a, const Type4Value& b, double r) {
    // Thus `6 2 div` gives Integer 3, while `7 2 div` gives Real 3.5. The bound includes 2^63
    // itself, which saturate_i64 turns into the largest int64_t instead of an undefined cast.
    if (a.tag == Tag::Integer && b.tag == Tag::Integer && std::isfinite(r) && r == std::trunc(r) &&
        std::fabs(r) <= kTwo63)
        return Type4Value::of_integer(saturate_i64(r));
    return Type4Value::of_real(r);
}

Type4Value input_value(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && v >= -kTwo63 && v < kTwo63)
        return Type4Value::of_integer(static_cast<int64_t>(v));
    return Type4Value::of_real(v);
}

// Runs operations on a stack and a budget that it only borrows, so both must outlive it. When an
// operation fails, operands it has already popped are not put back.
class Machine {
public:
    Machine(std::vector<Type4Value>& stack, uint32_t& budget) : s_(stack), budget_(budget) {}

    Status run(const Type4Program& program) {
        for (const Type4Op& op : program) {
            // Tested before the decrement, since the unsigned counter would wrap at zero. Literals
            // and conditionals cost one each, and every operation in a body that is taken costs
            // one more.
            if (budget_ == 0)
                return fail(runtime(fmt::format("Type 4 instruction budget exceeded (max {})",
                                                kType4InstructionBudget)));
            --budget_;
            if (auto ok = step(op); !ok) return ok;
        }
        return {};
    }

private:
    std::vector<Type4Value>& s_;
    uint32_t& budget_;

    // Holds the stack to its limit for every operation except copy, which adds several values and
    // makes its own check beforehand.
    Status push(Type4Value v) {
        if (s_.size() >= kType4MaxStack)
            return fail(runtime(fmt::format("Type 4 stack overflow (max {})", kType4MaxStack)));
        s_.push_back(v);
        return {};
    }
    Result<Type4Value> pop() {
        if (s_.empty()) return fail(underflow());
        Type4Value v = s_.back();
        s_.pop_back();
        return v;
    }
    // The value has left the stack even when the type check fails; the caller supplies the wording
    // of that error.
    Result<Type4Value> pop_number(std::string_view detail) {
        auto v = pop();
        if (!v) return v;
        if (!is_number(*v)) return fail(typecheck(detail));
        return v;
    }
    // A Real is refused even when it is whole: 4.0 has to go through cvi before an integer
    // operator takes it.
    Result<int64_t> pop_integer() {
        auto v = pop();
        if (!v) return fail(v.error());
        if (v->tag == Tag::Real) return fail(typecheck("expected integer, got real"));
        if (v->tag == Tag::Boolean) return fail(typecheck("expected integer, got boolean"));
        return v->integer;
    }

    // Two numbers, checked after both are known to be there.
    Status binary_numeric(Kind kind) {
        // Both operands are inspected in place, so a missing one is reported before a wrong type,
        // and either failure leaves the stack as it was.
        if (s_.size() < 2) return fail(underflow());
        const Type4Value b = s_.back();
        const Type4Value a = s_[s_.size() - 2];
        if (!is_number(a) || !is_number(b)) return fail(typecheck("expected numeric, got boolean"));
        s_.resize(s_.size() - 2);
        const double x = as_double(a), y = as_double(b);
        double r = 0;
        switch (kind) {
        case Kind::Add: r = x + y; break;
        case Kind::Sub: r = x - y; break;
        case Kind::Mul: r = x * y; break;
        // No test for zero: `1 0 div` gives infinity, which stays a Real because
        // integer_preserving asks for a finite value. Only idiv and mod refuse a zero divisor.
        case Kind::Div: r = x / y; break;
        // The lower operand is the base: `2 10 exp` gives Integer 1024 and `2 -1 exp` gives Real
        // 0.5.
        default: r = std::pow(x, y); break; // exp
        }
        return push(integer_preserving(a, b, r));
    }

    // The divisor is on top and so comes off first. C++ division truncates toward zero and the
    // remainder takes the sign of the dividend: `-7 2 idiv` gives -3 and `-7 2 mod` gives -1.
    Status integer_division(bool remainder) {
        auto b = pop_integer();
        if (!b) return fail(b.error());
        auto a = pop_integer();
        if (!a) return fail(a.error());
        const char* name = remainder ? "mod" : "idiv";
        if (*b == 0) return fail(runtime(fmt::format("Type 4 {} by zero", name)));
        // The quotient would be 2^63, one more than an int64_t holds. The remainder is equally
        // undefined in C++, so mod is refused too.
        if (*a == std::numeric_limits<int64_t>::min() && *b == -1)
            return fail(runtime(fmt::format("Type 4 {} integer overflow", name)));
        return push(Type4Value::of_integer(remainder ? *a % *b : *a / *b));
    }

    Status unary_sign(bool negate) {
        auto a = pop();
        if (!a) return fail(a.error());
        if (a->tag == Tag::Boolean)
            return fail(typecheck(negate ? "neg expects a number" : "abs expects a number"));
        if (a->tag == Tag::Real)
            return push(Type4Value::of_real(negate ? -a->real : std::fabs(a->real)));
        // The smallest int64_t has no positive counterpart, so negating it would overflow. A Real
        // has no such limit.
        if (a->integer == std::numeric_limits<int64_t>::min())
            return fail(runtime(negate ? "Type 4 integer overflow in neg"
                                       : "Type 4 integer overflow in abs"));
        return push(Type4Value::of_integer(negate ? -a->integer
                                                  : (a->integer < 0 ? -a->integer : a->integer)));
    }

    // An Integer passes through unchanged and a Real stays a Real: `3.7 floor` gives 3.0, which
    // still needs cvi before an integer operator accepts it.
    Status rounding(Kind kind) {
        auto a = pop_number("expected number, got boolean");
        if (!a) return fail(a.error());
        if (a->tag == Tag::Integer) return push(*a);
        double r = a->real;
        switch (kind) {
        case Kind::Ceiling: r = std::ceil(r); break;
        case Kind::Floor: r = std::floor(r); break;
        // Halves go up, toward positive infinity: 2.5 becomes 3 and -2.5 becomes -2, where
        // std::round would give -3.
        case Kind::Round: r = std::floor(r + 0.5); break;
        default: r = std::trunc(r); break;
        }
        return push(Type4Value::of_real(r));
    }

    Status unary_real(Kind kind) {
        auto a = pop_number("expected numeric, got boolean");
        if (!a) return fail(a.error());
        const double x = as_double(*a);
        switch (kind) {
        case Kind::Sqrt:
            // Written as a negated comparison so that NaN fails as well; `x < 0` would let it
            // through. The tests for ln and log below do the same.
            if (!(x >= 0)) return fail(runtime("Type 4 sqrt of negative"));
            return push(Type4Value::of_real(std::sqrt(x)));
        case Kind::Ln:
            if (!(x > 0)) return fail(runtime("Type 4 ln of non-positive"));
            return push(Type4Value::of_real(std::log(x)));
        case Kind::Log:
            if (!(x > 0)) return fail(runtime("Type 4 log of non-positive"));
            return push(Type4Value::of_real(std::log10(x)));
        // Angles are in degrees, hence the conversion before the call: `90 sin` gives 1.
        case Kind::Sin: return push(Type4Value::of_real(std::sin(x * std::numbers::pi / 180.0)));
        default: return push(Type4Value::of_real(std::cos(x * std::numbers::pi / 180.0)));
        }
    }

    // The denominator is on top, the numerator below it. The quadrant comes from both signs, and
    // the result is in degrees from 0 up to but not including 360: `1 0 atan` gives 90, and `-1 0
    // atan` gives -90 + 360 = 270.
    Status atan() {
        auto den = pop_number("expected numeric, got boolean");
        if (!den) return fail(den.error());
        auto num = pop_number("expected numeric, got boolean");
        if (!num) return fail(num.error());
        const double n = as_double(*num), d = as_double(*den);
        if (n == 0 && d == 0) return fail(runtime("Type 4 atan undefined for (0, 0)"));
        double deg = std::atan2(n, d) * 180.0 / std::numbers::pi;
        if (deg < 0) deg += 360.0;
        // A tiny negative angle plus 360 can round to exactly 360, which has to wrap to 0 to stay
        // in the interval.
        if (deg >= 360.0) deg -= 360.0;
        return push(Type4Value::of_real(deg));
    }

    // Unlike the ordering operators, this takes operands of different kinds: a number and a
    // Boolean are simply unequal, so eq gives false and ne gives true. Integer 1 and Real 1.0 are
    // equal, since numbers are compared as doubles.
    Status equality(bool equal) {
        if (s_.size() < 2) return fail(underflow());
        const Type4Value b = s_.back();
        const Type4Value a = s_[s_.size() - 2];
        s_.resize(s_.size() - 2);
        bool same = false;
        if (is_number(a) && is_number(b))
            same = as_double(a) == as_double(b);
        else if (a.tag == Tag::Boolean && b.tag == Tag::Boolean)
            same = a.boolean == b.boolean;
        return push(Type4Value::of_boolean(equal ? same : !same));
    }

    Status ordering(Kind kind) {
        auto b = pop_number("expected numeric, got boolean");
        if (!b) return fail(b.error());
        auto a = pop_number("expected numeric, got boolean");
        if (!a) return fail(a.error());
        const double x = as_double(*a), y = as_double(*b);
        // Every comparison with NaN would be false, so it is reported as an error rather than
        // silently choosing a branch.
        if (std::isnan(x) || std::isnan(y)) return fail(runtime("Type 4 comparison with NaN"));
        bool r = false;
        switch (kind) {
        case Kind::Gt: r = x > y; break;
        case Kind::Ge: r = x >= y; break;
        case Kind::Lt: r = x < y; break;
        default: r = x <= y; break;
        }
        return push(Type4Value::of_boolean(r));
    }

    // Two Integers are combined bit by bit, two Booleans logically: `6 3 and` gives 2. A mixed
    // pair fails, even for 0 or 1 with a Boolean.
    Status logical(Kind kind) {
        if (s_.size() < 2) return fail(underflow());
        const Type4Value b = s_.back();
        const Type4Value a = s_[s_.size() - 2];
        s_.resize(s_.size() - 2);
        if (a.tag == Tag::Integer && b.tag == Tag::Integer) {
            const int64_t r = kind == Kind::And  ? (a.integer & b.integer)
                              : kind == Kind::Or ? (a.integer | b.integer)
                                                 : (a.integer ^ b.integer);
            return push(Type4Value::of_integer(r));
        }
        if (a.tag == Tag::Boolean && b.tag == Tag::Boolean) {
            const bool r = kind == Kind::And  ? (a.boolean && b.boolean)
                           : kind == Kind::Or ? (a.boolean || b.boolean)
                                              : (a.boolean != b.boolean);
            return push(Type4Value::of_boolean(r));
        }
        return fail(typecheck("and/or/xor require matching boolean or integer operands"));
    }

    Status bitshift() {
        auto shift = pop_integer();
        if (!shift) return fail(shift.error());
        auto value = pop_integer();
        if (!value) return fail(value.error());
        // Shifting is done on unsigned bits, so a right shift fills with zeros instead of copying
        // the sign: `-1 -1 bitshift` gives the largest int64_t. A positive amount shifts left: `1
        // 3 bitshift` gives 8.
        const uint64_t bits = static_cast<uint64_t>(*value);
        // Stays 0 for amounts beyond 63 either way, because C++ leaves a shift by the full width
        // or more undefined.
        uint64_t r = 0;
        if (*shift == 0)
            r = bits;
        else if (*shift >= 1 && *shift <= 63)
            r = bits << *shift;
        else if (*shift >= -63 && *shift <= -1)
            r = bits >> -*shift;
        return push(Type4Value::of_integer(static_cast<int64_t>(r)));
    }

    Status cvi() {
        auto a = pop();
        if (!a) return fail(a.error());
        if (a->tag == Tag::Boolean) return fail(typecheck("cvi expects a number"));
        if (a->tag == Tag::Integer) return push(*a);
        if (!std::isfinite(a->real)) return fail(runtime("Type 4 cvi: input is not finite"));
        // The fraction is dropped toward zero before the range test: -3.7 gives -3. Here -2^63 is
        // still accepted, but 2^63 is not.
        const double t = std::trunc(a->real);
        if (t < -kTwo63 || t >= kTwo63) return fail(runtime("Type 4 cvi: integer overflow"));
        return push(Type4Value::of_integer(static_cast<int64_t>(t)));
    }

    Status copy() {
        auto n = pop_count(s_, "copy");
        if (!n) return fail(n.error());
        // The count itself is already off the stack, so it is not among the values available.
        // Checking this first also keeps the sum in the next test from wrapping for a huge count.
        if (*n > s_.size()) return fail(underflow());
        if (*n + s_.size() > kType4MaxStack)
            return fail(runtime(
                fmt::format("Type 4 stack overflow during copy (max {})", kType4MaxStack)));
        // The start is fixed before the stack grows, so the loop reads only the original values:
        // `a b 2 copy` leaves a b a b.
        const size_t start = s_.size() - *n;
        for (size_t i = 0; i < *n; ++i) s_.push_back(s_[start + i]);
        return {};
    }

    Status index() {
        auto n = pop_count(s_, "index");
        if (!n) return fail(n.error());
        // Counting starts at 0 for the top value, so n must be strictly less than the size. With a
        // b c on the stack, `0 index` pushes c and `2 index` pushes a.
        if (*n >= s_.size()) return fail(underflow());
        return push(s_[s_.size() - 1 - *n]);
    }

    Status roll() {
        auto j = pop_integer();
        if (!j) return fail(j.error());
        auto n = pop_count(s_, "roll");
        if (!n) return fail(n.error());
        if (*n > s_.size()) return fail(underflow());
        // Returns before the modulo below, which would otherwise divide by zero.
        if (*n == 0) return {};
        const int64_t count = static_cast<int64_t>(*n);
        // Brings any j, negative or larger than n, into 0 to n - 1: for n = 3, j = -1 becomes 2
        // and j = 4 becomes 1.
        const int64_t shift = ((*j % count) + count) % count;
        auto first = s_.end() - count;
        // The top `shift` values move below the rest of the group: `a b c 3 1 roll` gives c a b.
        // Values under the group are not touched.
        std::rotate(first, s_.end() - shift, s_.end());
        return {};
    }

    // The condition is consumed whichever way it goes. The chosen body runs through run again on
    // the same stack and budget, so it sees the values beneath the condition and leaves its
    // results there.
    Status conditional(const Type4Op& op) {
        auto cond = pop();
        if (!cond) return fail(cond.error());
        if (cond->tag != Tag::Boolean) return fail(typecheck("expected boolean"));
        if (op.kind == Kind::If) return cond->boolean ? run(op.body) : Status{};
        return run(cond->boolean ? op.body : op.else_body);
    }

    // Runs a single operation; each case pops its own operands and pushes its own result.
    Status step(const Type4Op& op) {
        switch (op.kind) {
        case Kind::Real: return push(Type4Value::of_real(op.real));
        case Kind::Integer: return push(Type4Value::of_integer(op.integer));
        case Kind::Boolean: return push(Type4Value::of_boolean(op.boolean));
        case Kind::Add:
        case Kind::Sub:
        case Kind::Mul:
        case Kind::Div:
        case Kind::Exp: return binary_numeric(op.kind);
        case Kind::Idiv: return integer_division(false);
        case Kind::Mod: return integer_division(true);
        case Kind::Neg: return unary_sign(true);
        case Kind::Abs: return unary_sign(false);
        case Kind::Ceiling:
        case Kind::Floor:
        case Kind::Round:
        case Kind::Truncate: return rounding(op.kind);
        case Kind::Sqrt:
        case Kind::Ln:
        case Kind::Log:
        case Kind::Sin:
        case Kind::Cos: return unary_real(op.kind);
        case Kind::Atan: return atan();
        case Kind::Eq: return equality(true);
        case Kind::Ne: return equality(false);
        case Kind::Gt:
        case Kind::Ge:
        case Kind::Lt:
        case Kind::Le: return ordering(op.kind);
        case Kind::And:
        case Kind::Or:
        case Kind::Xor: return logical(op.kind);
        case Kind::Not: {
            auto a = pop();
            if (!a) return fail(a.error());
            // For an Integer all bits are flipped, not just its truth value: `5 not` gives -6.
            if (a->tag == Tag::Integer) return push(Type4Value::of_integer(~a->integer));
            if (a->tag == Tag::Boolean) return push(Type4Value::of_boolean(!a->boolean));
            return fail(typecheck("not expects boolean or integer"));
        }
        case Kind::Bitshift: return bitshift();
        case Kind::Cvi: return cvi();
        case Kind::Cvr: {
            auto a = pop();
            if (!a) return fail(a.error());
            if (a->tag == Tag::Boolean) return fail(typecheck("cvr expects a number"));
            // The tag changes even for a whole number, so after `4 cvr` an integer operator
            // refuses the value.
            return push(Type4Value::of_real(as_double(*a)));
        }
        case Kind::Dup:
            if (s_.empty()) return fail(underflow());
            return push(s_.back());
        case Kind::Exch:
            if (s_.size() < 2) return fail(underflow());
            std::swap(s_[s_.size() - 1], s_[s_.size() - 2]);
            return {};
        case Kind::Pop:
            if (s_.empty()) return fail(underflow());
            s_.pop_back();
            return {};
        case Kind::Copy: return copy();
        case Kind::Index: return index();
        case Kind::Roll: return roll();
        case Kind::If:
        case Kind::IfElse: return conditional(op);
        // resolve_conditionals leaves no such operation in a parsed program; this answers for a
        // program put together some other way.
        case Kind::ProcedureBody:
            return fail(runtime("Type 4 internal error: ProcedureBody reached execute"));
        }
        return {};
    }
};

// Pairs apply by position, and values without a pair stay as they are. A pair may be given in
// reverse order, so the bounds are sorted first, as std::clamp requires. NaN in a value or bound
// leaves that value alone.
void clamp_to(std::vector<double>& values, const Type4Pairs& pairs) {
    for (size_t i = 0; i < values.size() && i < pairs.size(); ++i) {
        const auto [a, b] = pairs[i];
        if (std::isnan(a) || std::isnan(b) || std::isnan(values[i])) continue;
        values[i] = std::clamp(values[i], std::min(a, b), std::max(a, b));
    }
}

} // namespace

Result<Type4Program> parse_type4_function(std::span<const uint8_t> bytes) {
    // Checked before anything else, because the trimming and the tokenizer both read the text by
    // code points.
    if (auto bad = util::validate_utf8(bytes)) {
        const std::string why =
            bad->error_len
                ? fmt::format("invalid utf-8 sequence of {} bytes from index {}", *bad->error_len,
                              bad->valid_up_to)
                : fmt::format("incomplete utf-8 byte sequence from index {}", bad->valid_up_to);
        return fail(parse_error(fmt::format("Type 4 function is not valid UTF-8: {}", why)));
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Trim Unicode white space at both ends, code point by code point.
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!is_unicode_space(util::next_code_point(text, next))) break;
        begin = next;
    }
    size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes, which have the form 10xxxxxx, to the first byte of
        // the last code point. For U+2028, stored as E2 80 A8, it moves from A8 to E2.
        size_t start = end - 1;
        while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        size_t pos = start;
        if (!is_unicode_space(util::next_code_point(text, pos))) break;
        end = start;
    }
    text = text.substr(begin, end - begin);
    // The length test matters for a lone brace, which would otherwise be asked to serve as both
    // first and last character.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return fail(parse_error("Type 4 function must be enclosed in { }"));
    // Only the text between the outer braces is passed on, as depth 1. An empty pair gives an
    // empty program, which returns its inputs as outputs.
    return parse_type4_procedure(text.substr(1, text.size() - 2), 1);
}

// Parses the text between one pair of braces and calls itself for each pair inside it. The depth
// limit bounds this recursion, and with it the nesting of bodies that a parsed program can reach
// when it runs.
Result<Type4Program> parse_type4_procedure(std::string_view text, uint32_t depth) {
    if (depth > kType4MaxDepth)
        return fail(
            parse_error(fmt::format("Type 4 parse depth limit exceeded (max {})", kType4MaxDepth)));
    Type4Program level;
    // Start of the token being read, or npos between tokens. White space, either brace and the end
    // of the text close a token.
    size_t token_start = std::string_view::npos;
    auto end_token = [&](size_t at) -> Status {
        if (token_start == std::string_view::npos) return {};
        auto op = parse_token(text.substr(token_start, at - token_start));
        // Cleared before the result is checked, so the next character that is not a delimiter
        // starts a new token.
        token_start = std::string_view::npos;
        if (!op) return fail(op.error());
        level.push_back(std::move(*op));
        return {};
    };
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t here = pos;
        const char32_t c = util::next_code_point(text, pos);
        if (is_unicode_space(c)) {
            if (auto ok = end_token(here); !ok) return fail(ok.error());
        } else if (c == '{') {
            if (auto ok = end_token(here); !ok) return fail(ok.error());
            // Finds the matching brace by counting: in `{a {b}}` the count goes 1, 2, 1, 0 and
            // stops at the last one. Looking at single bytes is enough, since UTF-8 never uses
            // ASCII values inside a longer sequence.
            size_t nesting = 1, close = pos;
            for (; close < text.size(); ++close) {
                if (text[close] == '{') ++nesting;
                if (text[close] == '}' && --nesting == 0) break;
            }
            if (close >= text.size()) return fail(parse_error("Unclosed brace in Type 4 function"));
            auto inner = parse_type4_procedure(text.substr(pos, close - pos), depth + 1);
            if (!inner) return fail(inner.error());
            Type4Op body;
            // Kept as a separate entry for now, because the `if` or `ifelse` that owns it comes
            // later in the text.
            body.kind = Kind::ProcedureBody;
            body.body = std::move(*inner);
            level.push_back(std::move(body));
            pos = close + 1;
        } else if (c == '}') {
            // Matched closing braces are skipped by the scan above, so one met here has no
            // partner. A token in front of it is parsed first, and its error takes precedence.
            if (auto ok = end_token(here); !ok) return fail(ok.error());
            return fail(parse_error("Unknown Type 4 token: "));
        } else if (token_start == std::string_view::npos) {
            token_start = here;
        }
    }
    // The last token may run right up to the end, as in `{1 2 add}`. It has to be added before the
    // conditionals are resolved, since it may itself be an `if`.
    if (auto ok = end_token(text.size()); !ok) return fail(ok.error());
    if (auto ok = resolve_conditionals(level); !ok) return fail(ok.error());
    return level;
}

// The stack holds the operands on entry and the results afterwards. The caller owns the budget
// too, and what is left of it can be read after the call.
Status execute_type4(const Type4Program& program, std::vector<Type4Value>& stack,
                     uint32_t& budget) {
    return Machine(stack, budget).run(program);
}

Result<std::vector<double>> run_type4_program(const Type4Program& program,
                                              std::span<const double> inputs) {
    if (inputs.size() > kType4MaxInputs)
        return fail(runtime(fmt::format("Type 4 stack overflow: {} inputs exceeds max {}",
                                        inputs.size(), kType4MaxInputs)));
    std::vector<Type4Value> stack;
    stack.reserve(kType4MaxStack);
    // Pushed in order, so the last input is on top when the program starts.
    for (double v : inputs) stack.push_back(input_value(v));
    uint32_t budget = kType4InstructionBudget;
    if (auto ok = execute_type4(program, stack, budget); !ok) return fail(ok.error());
    std::vector<double> out;
    out.reserve(stack.size());
    // The whole stack is returned from the bottom up, so inputs the program never consumed are
    // among the outputs. Booleans become 1 or 0.
    for (const Type4Value& v : stack)
        out.push_back(v.tag == Tag::Boolean ? (v.boolean ? 1.0 : 0.0) : as_double(v));
    return out;
}

// Clamps a copy of the inputs to the domain and the outputs to the range. The number of outputs is
// not compared with the number of range pairs, so a caller that needs an exact count has to check
// it.
Result<std::vector<double>> evaluate_type4(const Type4Program& program,
                                           std::span<const double> inputs,
                                           const Type4Pairs& domain, const Type4Pairs& range) {
    std::vector<double> in(inputs.begin(), inputs.end());
    clamp_to(in, domain);
    auto out = run_type4_program(program, in);
    if (!out) return out;
    clamp_to(*out, range);
    return out;
}

// Parses the text anew on every call. For repeated evaluation, keep the parsed program and use
// evaluate_type4.
Result<std::vector<double>> evaluate_type4_bytes(std::span<const uint8_t> bytes,
                                                 std::span<const double> inputs,
                                                 const Type4Pairs& domain,
                                                 const Type4Pairs& range) {
    auto program = parse_type4_function(bytes);
    if (!program) return fail(program.error());
    return evaluate_type4(*program, inputs, domain, range);
}

Result<size_t> pop_count(std::vector<Type4Value>& stack, std::string_view op_name) {
    if (stack.empty()) return fail(underflow());
    const Type4Value v = stack.back();
    stack.pop_back();
    if (v.tag == Tag::Real) return fail(typecheck("expected integer, got real"));
    if (v.tag == Tag::Boolean) return fail(typecheck("expected integer, got boolean"));
    // A negative count must stop here, because the cast to size_t would turn it into a huge one.
    // The upper limit depends on the operator, so copy, index and roll each test it against the
    // stack themselves.
    if (v.integer < 0)
        return fail(runtime(fmt::format("Type 4 {}: negative count {}", op_name, v.integer)));
    return static_cast<size_t>(v.integer);
}

} // namespace pdf_kiln::functions
