// The lenient object parser (ISO 32000-1, 7.3): one object from the front of a byte slice,
// including the raw data of a stream that follows a dictionary.
#pragma once

#include <optional>
#include <span>
#include <vector>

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

// Looks at the dictionary at `input`, nested `depth` levels down (0 for an object of its own),
// without building anything: `values[i]` gets the bytes of the value of key `keys[i]`, from its
// first byte to its last, or stays empty when the key is absent. Only a dictionary of plain
// values is read: names, numbers, plain references, true, false, null, literal strings, flat
// arrays and dictionaries of such values, a few levels deep, without comments. Nothing for
// any other input, when a key of `keys` is written twice or when an escaped key might spell one
// of them: the caller then reads it the ordinary way. What is read here,
// parse_dictionary_subset reads with the same entries. Gives the input left after it.
//
// `nested`, when given, names one of `keys` whose value, when it is a dictionary, has its own
// entries looked at in the same pass: `nested->values[i]` gets the bytes of `nested->keys[i]`
// there, as a second call on that value would give them (a key written twice there refuses the
// whole). They stay empty when the value is no dictionary.
struct NestedScan {
    size_t key;
    std::span<const std::string_view> keys;
    std::span<ByteView> values;
};
std::optional<ByteView> scan_dictionary_values(ByteView input,
                                               std::span<const std::string_view> keys,
                                               std::span<ByteView> values, int depth = 0,
                                               const NestedScan* nested = nullptr);

// Looks at the array at `input` without building it: when it holds nothing but references in
// their plain form ("[4 0 R 5 0 R]", whitespace between them, no comments), `refs` gets them in
// order and the input left after the array is given, read as parse_object reads it. Nothing for
// any other input: the caller then reads it the ordinary way.
std::optional<ByteView> scan_reference_array(ByteView input, std::vector<ObjectRef>& refs);

} // namespace pdf_kiln
