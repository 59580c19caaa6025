// The JSON form of the IR: compact, members in field order, absent values as null (a few are
// left out instead), enumerations by name, image bytes as arrays of numbers. Output only.
#pragma once

#include <string>

#include "ir.hpp"

namespace office_kiln {

// The JSON text, without a terminating NUL. Element lists nested deeper than kMaxIrDepth are
// written as empty arrays, so the text stays valid whatever tree it is given.
std::string ir_to_json(const DocumentIR& doc);

} // namespace office_kiln
