// Legacy text encodings for XML parts that are not UTF-8: the label lookup of the WHATWG
// Encoding Standard and strict decoding to UTF-8 (ICU for the multi-byte and most single-byte
// encodings; windows-1252, UTF-16 and x-user-defined here, where WHATWG's mapping is short and
// ICU's differs).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace office_kiln::core::xml {

// The canonical name of the encoding that a label names ("latin1" gives "windows-1252"),
// matched without regard to ASCII case and with surrounding white space ignored; nothing for
// an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes all of `bytes` with the named encoding (a canonical name from encoding_for_label);
// nothing when any sequence is malformed for it or the encoding cannot be used.
std::optional<std::string> decode_to_utf8(std::string_view encoding, std::string_view bytes);

} // namespace office_kiln::core::xml
