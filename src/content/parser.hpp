// The general content-stream parser: decoded content bytes to a list of operators, leniently.
// Damage costs operators, never the call: an unparsable operator is retried one byte further,
// and a run of 1024 failures in a row ends the stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "content/function_ref.hpp"
#include "content/operator.hpp"
#include "lexer.hpp"
#include "object.hpp"

namespace pdf_kiln::content {

inline constexpr std::string_view kParserTarget = "pdf_kiln::content::parser";

// Operators kept per stream unless the process-wide override holds another non-zero value.
inline constexpr size_t kDefaultOperatorLimit = 1'000'000;
// Consecutive parse failures after which the rest of a stream is given up.
inline constexpr uint32_t kMaxConsecutiveErrors = 1024;
// Operands stored per operator. No operator of the standard takes more than a DeviceN colour
// with its 32 components and pattern name; extra operands are still parsed, so a run of numbers
// without an operator cannot fill memory: the first ones are kept, and the last slot always
// holds the latest operand, which scn and SCN read as the pattern name.
inline constexpr size_t kMaxStoredOperands = 64;

// Index of the whitespace byte before the EI that ends inline-image data.
std::optional<size_t> find_inline_image_end(ByteView data);

// What recovery learns about one content buffer while it retries damaged bytes, so that the
// retries stay linear in the buffer's length: the literal strings that never close, and from
// where no inline image can end. Belongs to one parse of one buffer.
class ContentHints {
public:
    explicit ContentHints(ByteView content) : strings(content), content_(content) {}

    UnclosedStrings strings;
    // find_inline_image_end, answered at once for data that is known to hold no end.
    std::optional<size_t> find_image_end(ByteView data);
    // False when no ">" follows `open` in the buffer, so that a hex string opening there never
    // closes; true for positions outside the buffer. The same answer as
    // `!strings.hex_never_closes(open)`, inline for the text routes, which ask it per string.
    bool hex_can_close(const uint8_t* open) {
        const uint8_t* const begin = content_.data();
        if (open < begin || open >= begin + content_.size()) return true;
        if (!last_gt_known_) {
            last_gt_ = static_cast<const uint8_t*>(memrchr(begin, '>', content_.size()));
            last_gt_known_ = true;
        }
        return last_gt_ && open < last_gt_;
    }

private:
    ByteView content_;
    const uint8_t* no_image_end_from_ = nullptr; // data from here to the end holds no end
    const uint8_t* last_gt_ = nullptr;           // the buffer's last ">", once looked for
    bool last_gt_known_ = false;
};

// The work one stream's recovery may spend on attempts that fail: each failed attempt is
// charged the bytes it walked. While the budget (a few times the stream's length) lasts, the
// retry starts one byte further, as lenient parsing asks; once it is spent, the retry starts at
// the point where the attempt failed. Either way parsing goes on to the end of the stream: the
// bytes skipped are operands of the failed attempt, where a retry could only find words inside
// its strings and names.
class RecoveryBudget {
public:
    explicit RecoveryBudget(size_t content_size)
        : left_(8 * static_cast<uint64_t>(content_size) + (1u << 20)) {}
    // Where to retry after the attempt that began at `start` failed at `failed_at`.
    size_t resume(size_t start, size_t failed_at) {
        const uint64_t walked = failed_at > start ? failed_at - start : 0;
        if (walked <= left_) {
            left_ -= walked;
            return start + 1;
        }
        left_ = 0;
        return std::max(start + 1, failed_at);
    }

private:
    uint64_t left_;
};

// Where a failed parse of `content` (or of a slice of it) stopped, as a position in `content`.
size_t failure_position(ByteView content, const ParseFailure& failure);

// The whole stream. Never fails.
std::vector<Operator> parse_content_stream(ByteView content);
// The same, telling whether it stopped at `operator_limit` with content left over.
std::vector<Operator> parse_content_stream(ByteView content, bool& limit_reached);

// The numbers of one operator of number payload as the stream wrote them, at double precision
// (zeros for other payloads). A 32-bit payload rounds a coordinate past its seventh digit
// (762.12 becomes 762.119995); drawing the content again from it moves text and images by that
// much, and renderers snap glyphs and image edges to pixels, so the rounding shows.
using ExactNumbers = std::array<double, 6>;
// The whole stream as above, with `exact` receiving one entry per operator.
std::vector<Operator> parse_content_stream(ByteView content, bool& limit_reached,
                                           std::vector<ExactNumbers>& exact);

// Parses the stream's operators in order, as parse_content_stream does, until `wanted` answers
// true for one; whether one did. Checks that look for one kind of operator stop at the first.
bool any_content_operator(ByteView content, FunctionRef<bool(const Operator&)> wanted);

// One operator with its operands from the start of `input`, with the rest after it. Fails with
// the object parser's failure, or an Eof failure when nothing but whitespace is left. With
// hints, `input` lies inside their buffer.
ParseResult<Operator> parse_operator(ByteView input);
ParseResult<Operator> parse_operator(ByteView input, ContentHints* hints);
// The same with the caller's operand list, reused from one operator to the next so that a loop
// over many operators does not allocate for each.
ParseResult<Operator> parse_operator(ByteView input, ContentHints* hints,
                                     std::vector<Object>& operands);

// Path construction, painting, clipping and line width: operators no text step reads.
bool draws_path_only(OperatorKind kind);
// Whether parse_operator gives such operators their operands.
enum class PathOperands : uint8_t { Kept, Dropped };
// The same, giving a path operator whose operands are all plain numbers as its kind alone,
// without building them: readers of text pass over such operators.
ParseResult<Operator> parse_operator(ByteView input, ContentHints* hints,
                                     std::vector<Object>& operands, PathOperands paths);

// An inline image; `input` starts right after BI. Fails when the dictionary is unparsable or
// no end marker follows the data.
ParseResult<Operator> parse_inline_image(ByteView input);
ParseResult<Operator> parse_inline_image(ByteView input, ContentHints* hints);

// Logs "Content stream exceeded {} operators, truncating" and records the violation.
void warn_operator_limit();

// The process-wide operator limit (1,000,000 unless overridden with a non-zero value).
size_t operator_limit();
// Sets the override; 0 restores the default. Nothing in the engine calls it; tests do.
void set_operator_limit_override(size_t limit);

// The kind an operator text names (Other for texts outside the table).
OperatorKind operator_kind(std::string_view text);

// Operand helpers shared by the routes.
std::optional<Bytes> string_operand(std::span<const Object> operands, size_t index);
std::vector<float> collect_numbers(std::span<const Object> objects);
std::vector<TextArrayElement> text_array_elements(std::span<const Object> elements);

// Bytes that separate content tokens for the general parser: only these four, plus comments.
inline constexpr bool is_content_space(uint8_t c) {
    return c == 9 || c == 10 || c == 13 || c == 32;
}
// Operator text: ASCII letters, digits, ", ' and *.
inline constexpr bool is_operator_char(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '"' ||
           c == '\'' || c == '*';
}
inline constexpr bool is_operator_start(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '"' || c == '\'' || c == '*';
}

// Skips the four content whitespace bytes and comments.
size_t skip_content_space(ByteView in, size_t pos);

} // namespace pdf_kiln::content
