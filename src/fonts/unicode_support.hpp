// The Unicode services the code-to-Unicode chain takes from ICU: decoders of the legacy CJK
// encodings named by predefined CMaps (with an error flag rather than silent replacement),
// compatibility normalisation, and the Alphabetic property.
#pragma once

#include <string>

#include "fonts/predefined_cidfont.hpp"
#include "object.hpp"

namespace pdf_kiln::fonts {

struct LegacyDecoded {
    std::string text;        // UTF-8
    bool had_errors = false; // malformed or unmappable input was met
};

// Decodes `bytes` in a legacy encoding. A leading byte-order mark FE FF or FF FE selects UTF-16
// (big- or little-endian) for the rest, so those two bytes alone decode to empty text.
LegacyDecoded decode_legacy(LegacyEncoding encoding, ByteView bytes);

// The NFKC form of one character, as UTF-8.
std::string nfkc_of(char32_t c);

// The Unicode Alphabetic, Uppercase and Lowercase properties, and whether the general category
// is a number (Nd, Nl, No) or a mark (Mn, Me). Characters of the Basic Multilingual Plane are
// answered without loading the Unicode library.
bool is_alphabetic(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);
bool is_number(char32_t c);
bool is_nonspacing_or_enclosing_mark(char32_t c);

} // namespace pdf_kiln::fonts
