// The path route: path extraction and the form-XObject walk need the path, clip, colour,
// line-style and q/Q/cm operators of a page, not its text. Common path operators are decoded
// straight from their operand bytes; everything else goes through the general parser.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "content/function_ref.hpp"
#include "content/operator.hpp"
#include "object.hpp"

namespace pdf_kiln::content {

// The path operators of `content`. Never fails.
std::vector<Operator> parse_content_stream_fast(ByteView content);

// The operators of `content` that can shape a table's rules, as parse_content_stream_fast
// gives them: the outline, its painting, the CTM and forms. Colours, line styles and marked
// content are left out, and so are the segments added to a path once it can no longer be a
// line or an axis-aligned box (it stays one that is painted and then dropped). Never fails.
std::vector<Operator> parse_rule_operators(ByteView content);

// The same operators handed to `sink` one at a time as they are read, so that a page of
// hundreds of thousands of path operators is never held whole.
void for_each_path_operator(ByteView content, FunctionRef<void(Operator&&)> sink);
void for_each_rule_operator(ByteView content, FunctionRef<void(Operator&&)> sink);

// The position of the first byte from `pos` on that is neither a number byte nor a space (the
// digits, point, signs, zero byte and white space between operators), the numbers with their
// exponents stepped over whole, as the path routes step over operands. `plain` turns false
// when an exponent, a form feed or a zero byte is passed: operands that only the general
// parser reads as the fast reading does.
size_t skip_operand_numbers(ByteView bytes, size_t pos, bool& plain);

// The position after the ET that closes the text object starting in `bytes`.
std::optional<size_t> find_text_object_end(ByteView bytes);

} // namespace pdf_kiln::content
