// The text routes: text extraction needs the text objects of a page and the few operators
// outside them that change where or how text lands (q, Q, cm, gs, Do, marked content...).
// These scanners step over path and colour operators by byte class without building objects,
// and fall back on the general parser whenever they cannot decide.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "content/function_ref.hpp"
#include "content/operator.hpp"
#include "content/parser.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::content {

// Byte classes shared by the text routes and the path fast parser.
enum ByteClass : uint8_t {
    kClassPass = 0,     // whitespace and number characters
    kClassOperator = 1, // " ' * A-Z a-z
    kClassLiteral = 2,  // (
    kClassAngle = 3,    // < (hex string or dictionary)
    kClassArray = 4,    // [
    kClassName = 5,     // /
    kClassComment = 6,  // %
    kClassStray = 7,    // anything else: an error outside a construct
};

uint8_t byte_class(uint8_t c);

// Path construction and painting, clipping, colour, line style, rendering intent, flatness,
// shading: operators text extraction never needs outside text objects.
bool is_graphics_only_operator(std::string_view text);

// The operator callback of the streaming routes; an error ends the loop and is passed back. A
// callback that leaves the operator's payload where it is (taking it by reference) lets the
// route reuse its room for the operators after it; one that takes it by value moves it out.
using OperatorCallback = FunctionRef<Status(Operator&&)>;

// String scanners: the decoded bytes and the position after the closing byte, or nothing when
// the string does not close. `open` is the position of the opening byte. With `strings`, a
// string that they know never closes is refused at once.
std::optional<std::pair<Bytes, size_t>> scan_literal_string(ByteView bytes, size_t open,
                                                            UnclosedStrings* strings = nullptr);
std::optional<std::pair<Bytes, size_t>> scan_hex_string(ByteView bytes, size_t open,
                                                        UnclosedStrings* strings = nullptr);

// The first `count` (1 to 6) whitespace-separated numbers of `text`, or nothing when one of
// them is missing or is not a number.
std::optional<std::array<float, 6>> parse_number_run(ByteView text, int count);
// Whether parse_number_run(text, count) reads, found without working out the numbers: true only
// where it surely does (short numbers of digits and a point), so a false sends the caller to
// parse_number_run itself.
bool number_run_reads(ByteView text, int count);
// One number in the general float form (sign, digits, point, exponent).
std::optional<float> parse_float(std::string_view piece);

// The double nearest to mantissa / 10^frac_digits where both are exact doubles (a mantissa up to
// 2^53, at most 22 fractional digits): one correctly rounded division of exact operands is the
// correctly rounded value of the decimal, the double a general conversion returns. Nothing
// otherwise.
inline std::optional<double> exact_decimal(uint64_t mantissa, size_t frac_digits) {
    static constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (mantissa > (uint64_t{1} << 53) || frac_digits >= std::size(kExactPow10))
        return std::nullopt;
    return static_cast<double>(mantissa) / kExactPow10[frac_digits];
}

// Skips the strings, arrays and dictionaries of one content buffer for the fast routes, each
// from the position of its opening byte to the position after its end, or nothing when it does
// not close. A literal string the hints know never closes is refused at once; an array or
// dictionary gives up where the object parser would (at a word that is no operand, or nested
// deeper than the parser allows), so it never swells over the operators after it. After a
// failed skip, `failed_at` tells where it gave up.
class ConstructSkipper {
public:
    // `hints`, when given, belong to a buffer that holds `bytes` up to its end.
    ConstructSkipper(ByteView bytes, ContentHints* hints) : b_(bytes), hints_(hints) {}

    std::optional<size_t> literal(size_t open);
    std::optional<size_t> hex(size_t open);
    std::optional<size_t> dictionary(size_t open);
    std::optional<size_t> array(size_t open);
    // Whichever of the above starts at `open`: "(", "[", "<<" or "<".
    std::optional<size_t> construct(size_t open);
    size_t failed_at() const { return failed_at_; }

private:
    std::optional<size_t> fail(size_t at) {
        failed_at_ = at;
        return std::nullopt;
    }
    // An operand word inside an array or dictionary: the position after it, or nothing (and
    // failed_at set) when the word is not one.
    std::optional<size_t> operand_word(size_t at);

    ByteView b_;
    ContentHints* hints_;
    size_t failed_at_ = 0;
};

// The same skippers for one-off use, without hints.
std::optional<size_t> skip_literal_string(ByteView bytes, size_t open);
std::optional<size_t> skip_hex_string(ByteView bytes, size_t open);
std::optional<size_t> skip_dictionary(ByteView bytes, size_t open);
std::optional<size_t> skip_array(ByteView bytes, size_t open);
std::optional<size_t> skip_construct(ByteView bytes, size_t open);
// Position of the first name delimiter (whitespace or delimiter byte) at or after `pos`.
size_t skip_name_body(ByteView bytes, size_t pos);

struct ScanOutcome {
    enum class Kind : uint8_t {
        Ready,
        End,
        TextStart,
        InlineImageStart,
        ParseHere,
        ReparseBlock,
        TooManyErrors
    };
    Kind kind = Kind::End;
    std::optional<Operator> op; // Ready
    // Ready, TextStart, InlineImageStart: the rest. ParseHere: the operand start.
    // ReparseBlock: the block start. TooManyErrors: the position.
    size_t first = 0;
    // ParseHere: the position after the operator. ReparseBlock: the current operand start.
    size_t second = 0;
    // The fill colour in effect at the page's own level before the outcome, which the text
    // that follows is drawn in: the byte ranges (operands to operator end) of the last
    // operator that chose a fill colour space (cs, g, rg, k) and of the last sc or scn after
    // it, or empty ranges. Parse and hand them on before the outcome's own operators.
    struct Range {
        size_t start = 0, end = 0;
        bool empty() const { return end == start; }
    };
    Range fill_space;
    Range fill_value;
};

// Outside text objects: walks from `start` to the next operator of interest, noting the fill
// colour operators met at the page's own level on the way. `errors` is the
// consecutive-error counter, carried between calls. A route passes its skipper and recovery
// budget for the whole content; without them a one-off skipper is used.
ScanOutcome scan_to_operator(ByteView content, size_t start, uint32_t& errors,
                             ConstructSkipper* skipper = nullptr, RecoveryBudget* budget = nullptr);

// Inside text objects: decodes the operator at `pos` from up to 8 operand slots without the
// object parser. Nothing when it cannot (another operator, a dictionary operand, a malformed
// operand, more operands than slots): the caller then uses the general parser at the same
// position.
std::optional<std::pair<size_t, Operator>> parse_operand_stack(ByteView content, size_t pos,
                                                               ContentHints* hints = nullptr);

// The streaming loop over one byte range: every kept operator goes to `callback` in stream
// order. Stops at `operator_limit` operators without a warning.
Status parse_region_streaming(ByteView content, OperatorCallback callback);
// The same, telling whether it stopped at the limit with content left over.
Status parse_region_streaming(ByteView content, OperatorCallback callback, bool& limit_reached);

// The operator list for the character-level text run.
std::vector<Operator> parse_text_operators(ByteView content);
// The same, telling whether it stopped at `operator_limit` with content left over.
std::vector<Operator> parse_text_operators(ByteView content, bool& limit_reached);

} // namespace pdf_kiln::content
