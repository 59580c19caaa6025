// The lenient object parser (ISO 32000-1, 7.3): one object from the front of a byte slice,
// including the raw data of a stream that follows a dictionary.
#pragma once

#include <optional>
#include <span>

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

// Reads a dictionary the way parse_object does but builds only the entries whose keys are in
// `keys`; the other values are stepped over without being built. Nothing when the input is not
// a plain, well-formed dictionary (a stream, another object, a value the full parser would
// read differently): the caller then parses the object in full. A key written "K/a/b" keeps
// K, but when K's value is a direct dictionary only its entries a and b.
// Gives the input left after the dictionary with it.
std::optional<std::pair<ByteView, Dictionary>>
parse_dictionary_subset(ByteView input, std::span<const std::string_view> keys);

} // namespace pdf_kiln
