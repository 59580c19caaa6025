// PDF tokens (ISO 32000-1, 7.2): a small hand-written scanner over a byte slice. Every
// function takes the remaining input and hands back what is left after what it consumed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "object.hpp"

namespace pdf_kiln {

enum class TokenKind : uint8_t {
    Integer,
    Real,
    LiteralString, // raw bytes between the outer parentheses, escapes unresolved
    HexString,     // raw bytes between < and >
    Name,          // decoded text without the slash
    True,
    False,
    Null,
    ArrayStart,
    ArrayEnd,
    DictStart,
    DictEnd,
    ObjStart,
    ObjEnd,
    StreamStart,
    StreamEnd,
    R,
};

struct Token {
    TokenKind kind = TokenKind::Null;
    int64_t integer = 0;
    double real = 0.0;
    ByteView raw;     // LiteralString, HexString: points into the input
    std::string name; // Name
};

enum class ParseFailureKind : uint8_t {
    Char,       // an expected opening character is missing
    Tag,        // no keyword matches, unbalanced string, a token that cannot start an object
    Digit,      // a number without digits, or too large
    Alt,        // a dictionary value is a token that cannot be a value
    TakeWhile1, // a dictionary value is not even a bare word
    Eof,        // stream data without endstream
    TooLarge,   // arrays and dictionaries nested beyond the parser's depth limit
};

std::string_view failure_kind_name(ParseFailureKind kind);

// The failure of the lexer and the parser: where it happened and why.
struct ParseFailure {
    ByteView input; // the remaining input at the point of failure
    ParseFailureKind kind = ParseFailureKind::Tag;

    // "Parsing Error: Error { input: [..], code: Kind }". Only a short prefix of the
    // remaining bytes is listed.
    std::string display() const;
};

template <class T> using ParseResult = std::expected<std::pair<ByteView, T>, ParseFailure>;

inline constexpr bool is_pdf_whitespace(uint8_t c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
inline constexpr bool is_pdf_delimiter(uint8_t c) {
    return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
           c == ']' || c == '{' || c == '}';
}
inline constexpr bool is_name_terminator(uint8_t c) { return is_pdf_whitespace(c) || is_pdf_delimiter(c); }

ByteView skip_whitespace_and_comments(ByteView input);
ParseResult<Token> next_token(ByteView input);

Bytes decode_literal_string(ByteView raw);
Bytes decode_hex_string(ByteView raw);
std::string decode_name_escapes(std::string_view text);

} // namespace pdf_kiln
