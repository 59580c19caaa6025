// The JSON form of the IR: compact, members in field order, absent values as null (a few are
// left out instead), enumerations by name, image bytes as arrays of numbers. Output only.
//
// Image elements are counted from 0 in the order they are written. An image whose bytes are
// those an earlier image already wrote (the same picture drawn again) has as its "data" the
// object {"same_as":N} instead, N being that earlier image's count.
#pragma once

#include <memory>
#include <string>

#include "core/text_buffer.hpp"
#include "ir.hpp"
#include "ir_sink.hpp"

namespace office_kiln {

// The JSON text, without a terminating NUL. Element lists nested deeper than kMaxIrDepth are
// written as empty arrays, so the text stays valid whatever tree it is given.
std::string ir_to_json(const DocumentIR& doc);
// A sink that writes the JSON text of what it is given into `out` as it comes: the same text
// ir_to_json gives for the whole IR.
std::unique_ptr<IrSink> json_writer(core::TextBuffer& out);

} // namespace office_kiln
