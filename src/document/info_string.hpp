// One text of the document information dictionary (the trailer's /Info).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pdf_kiln {

class PdfDocument;

// The entry `key` of /Info as text: references resolved, the PDF text string decoded and
// trimmed of Unicode white space at both ends. Nothing when /Info or the entry is missing, the
// entry is not a string, or the text is empty.
std::optional<std::string> info_string(const PdfDocument& doc, std::string_view key);

} // namespace pdf_kiln
