// PDF tokens (ISO 32000-1, 7.2): a small hand-written scanner over a byte slice. Every
// function takes the remaining input and hands back what is left after what it consumed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The class of every byte, so the scanners' hottest questions cost one load and one test.
inline constexpr uint8_t kPdfSpace = 1;
inline constexpr uint8_t kPdfDelimiter = 2;
inline constexpr std::array<uint8_t, 256> kPdfByteClass = [] {
    std::array<uint8_t, 256> t{};
    for (const uint8_t c : {0, 9, 10, 12, 13, 32}) t[c] = kPdfSpace;
    for (const char c : std::string_view("%()/<>[]{}")) t[static_cast<uint8_t>(c)] = kPdfDelimiter;
    return t;
}();

inline constexpr bool is_pdf_whitespace(uint8_t c) {
    return kPdfByteClass[c] & kPdfSpace;
}
inline constexpr bool is_pdf_delimiter(uint8_t c) {
    return kPdfByteClass[c] & kPdfDelimiter;
}
inline constexpr bool is_name_terminator(uint8_t c) {
    return kPdfByteClass[c] != 0;
}

// Which literal strings of one buffer never close, and whether a hex string can. Lenient
// recovery retries an unparsable operator one byte further, and every retry that meets a
// string without its closing parenthesis would scan to the end of the buffer again. After the
// first such scan the buffer is indexed once (one bit per byte), so that a string that never
// closes is refused at its opening parenthesis; a hex string is refused at once when no ">"
// follows it. Healthy buffers never pay for the index. Not shared between threads.
class UnclosedStrings {
public:
    UnclosedStrings() = default;
    explicit UnclosedStrings(ByteView buffer) : buffer_(buffer) {}

    // True when the literal string opening at `open` (a pointer into the buffer) is known not
    // to close before the end of the buffer; false when it may, or nothing is indexed yet.
    bool literal_never_closes(const uint8_t* open) const;
    // Called when a literal string was scanned to its end in vain: indexes the buffer.
    void note_unclosed_literal();
    // True when no ">" follows `open` in the buffer.
    bool hex_never_closes(const uint8_t* open);

private:
    bool inside(const uint8_t* p) const {
        return p >= buffer_.data() && p < buffer_.data() + buffer_.size();
    }
    void index();

    ByteView buffer_;
    std::vector<uint64_t> never_closes_; // one bit per byte, set at the "(" of such strings
    bool indexed_ = false;
    std::optional<size_t> last_gt_; // position after the last ">", once looked for
};

ByteView skip_whitespace_slow(ByteView input);
// Most calls stand before a token or after one blank: those are answered inline.
inline ByteView skip_whitespace_and_comments(ByteView input) {
    size_t i = 0;
    if (i < input.size() && input[i] == ' ') ++i;
    if (i == input.size() || (!is_pdf_whitespace(input[i]) && input[i] != '%'))
        return input.subspan(i);
    return skip_whitespace_slow(input.subspan(i));
}
ParseResult<Token> next_token(ByteView input);
// The same, refusing at once the strings `strings` knows never close within its buffer.
ParseResult<Token> next_token(ByteView input, UnclosedStrings* strings);

Bytes decode_literal_string(ByteView raw);
Bytes decode_hex_string(ByteView raw);
std::string decode_name_escapes(std::string_view text);

} // namespace pdf_kiln
