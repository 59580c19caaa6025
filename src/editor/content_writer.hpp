// Parsed content-stream operators written back as bytes, in one fixed form (six-decimal numbers,
// one operator per line), and the image-placement rewrite that the save runs on pages whose
// images were resized.
#pragma once

#include <map>
#include <string>

#include "content/operator.hpp"
#include "content/parser.hpp"
#include "editor/page_edit_state.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::editor {

// One operator and its operands, ending with a line feed.
void write_operator(Bytes& out, const content::Operator& op);
// The same, an operator of number payload written with the numbers the stream gave it at full
// precision, so content written back draws where the source drew.
void write_operator(Bytes& out, const content::Operator& op, const content::ExactNumbers& exact);
// One object in operand syntax, without a trailing separator.
void write_object_operand(Bytes& out, const Object& object);
// A literal string when every byte is printable ASCII, else hexadecimal.
void write_string_operand(Bytes& out, ByteView bytes);
// Four decimals at most, trailing zeros dropped; "0" for a value without a written form.
std::string format_compact_number(float value);

// The whole content stream re-emitted with the cm of each overridden image replaced. Fails
// rather than drop content the parser could not take in.
Result<Bytes>
rewrite_image_placements(ByteView content,
                         const std::map<std::string, ImagePlacementOverride>& overrides);

} // namespace pdf_kiln::editor
