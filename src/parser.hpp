// The lenient object parser (ISO 32000-1, 7.3): one object from the front of a byte slice,
// including the raw data of a stream that follows a dictionary.
#pragma once

#include "lexer.hpp"
#include "object.hpp"

namespace pdf_kiln {

// Arrays and dictionaries nested deeper than this fail with ParseFailureKind::TooLarge, so a
// hostile file cannot exhaust a lane thread's stack.
inline constexpr int kMaxObjectNesting = 256;

// One object; the rest begins right after its last token.
ParseResult<Object> parse_object(ByteView input);
// The same, refusing at once the strings `strings` knows never close within its buffer.
ParseResult<Object> parse_object(ByteView input, UnclosedStrings* strings);

// The data of a stream, given the input right after the stream keyword and its dictionary.
ParseResult<Object> parse_stream_body(ByteView input, Dictionary dict);

} // namespace pdf_kiln
