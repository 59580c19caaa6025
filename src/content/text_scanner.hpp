// The text routes: text extraction needs the text objects of a page and the few operators
// outside them that change where or how text lands (q, Q, cm, gs, Do, marked content...).
// These scanners step over path and colour operators by byte class without building objects,
// and fall back on the general parser whenever they cannot decide.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "content/function_ref.hpp"
#include "content/operator.hpp"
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

// The operator callback of the streaming routes; an error ends the loop and is passed back.
using OperatorCallback = FunctionRef<Status(Operator)>;

// String scanners: the decoded bytes and the position after the closing byte, or nothing when
// the string does not close. `open` is the position of the opening byte.
std::optional<std::pair<Bytes, size_t>> scan_literal_string(ByteView bytes, size_t open);
std::optional<std::pair<Bytes, size_t>> scan_hex_string(ByteView bytes, size_t open);

// The first `count` (1 to 6) whitespace-separated numbers of `text`, or nothing when one of
// them is missing or is not a number.
std::optional<std::array<float, 6>> parse_number_run(ByteView text, int count);
// One number in the general float form (sign, digits, point, exponent).
std::optional<float> parse_float(std::string_view piece);

// Construct skippers, each from the position of its opening byte to the position after its
// end, or nothing when the construct does not close.
std::optional<size_t> skip_literal_string(ByteView bytes, size_t open);
std::optional<size_t> skip_hex_string(ByteView bytes, size_t open);
std::optional<size_t> skip_dictionary(ByteView bytes, size_t open);
std::optional<size_t> skip_array(ByteView bytes, size_t open);
// Whichever of the above starts at `open`: "(", "[", "<<" or "<".
std::optional<size_t> skip_construct(ByteView bytes, size_t open);
// Position of the first name delimiter (whitespace or delimiter byte) at or after `pos`.
size_t skip_name_body(ByteView bytes, size_t pos);

// Work spent in vain on content that never closes. A string, array or dictionary that is not
// closed is scanned to the end of the content before the scan gives up, and lenient recovery
// retries the bytes after it, so a stream of unclosed strings between operators would cost
// time quadratic in its length. Every scan that ran to the end is charged; once the budget
// (a few times the content length) is spent, an unclosed construct is taken to run to the end.
class UnclosedBudget {
public:
    explicit UnclosedBudget(size_t content_size)
        : left_(8 * static_cast<uint64_t>(content_size) + (1u << 20)) {}
    // Charges `bytes`; false once the budget is spent.
    bool charge(size_t bytes) {
        if (bytes > left_) {
            left_ = 0;
            return false;
        }
        left_ -= bytes;
        return true;
    }

private:
    uint64_t left_;
};

// The bytes an operand run starting at `pos` spans when it runs to the end of the content
// without reaching an operator (through an unclosed construct or plain operands), else 0.
size_t runaway_length(ByteView content, size_t pos);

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
};

// Outside text objects: walks from `start` to the next operator of interest. `errors` is the
// consecutive-error counter, carried between calls.
// With a budget, an unclosed construct met after the budget is spent ends the scan.
ScanOutcome scan_to_operator(ByteView content, size_t start, uint32_t& errors,
                             UnclosedBudget* budget = nullptr);

// Inside text objects: decodes the operator at `pos` from up to 8 operand slots without the
// object parser. Nothing when it cannot (another operator, a dictionary operand, a malformed
// operand): the caller then uses the general parser at the same position.
std::optional<std::pair<size_t, Operator>> parse_operand_stack(ByteView content, size_t pos);

// The streaming loop over one byte range: every kept operator goes to `callback` in stream
// order. Stops at `operator_limit` operators without a warning.
Status parse_region_streaming(ByteView content, OperatorCallback callback);
// The same, telling whether it stopped at the limit with content left over.
Status parse_region_streaming(ByteView content, OperatorCallback callback, bool& limit_reached);

// The operator list for the character-level text run.
std::vector<Operator> parse_text_operators(ByteView content);

} // namespace pdf_kiln::content
