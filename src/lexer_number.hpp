// The lexer's number scanner, for the parser's fast paths that read plain values straight from
// the bytes and must read numbers exactly as the lexer does.
#pragma once

#include <expected>

#include "lexer.hpp"

namespace pdf_kiln {

// sign? digits* ('.' digits*)? with at least a sign, a digit or a dot: an Integer or Real token
// in `tok`, `rest` after it. False when `in` does not start a number; Digit when it is too large.
std::expected<bool, ParseFailureKind> lex_number(ByteView in, ByteView& rest, Token& tok);

} // namespace pdf_kiln
