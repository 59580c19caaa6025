// The words a redaction removed from the pages, taken out of the document's metadata as well:
// the pending document information, the /Info dictionary and every XMP stream. Everything
// else there stays; clearing the metadata as a whole is the sanitising edit's job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "editor/document_editor.hpp"

namespace pdf_kiln {

// `xml` with the whole-word occurrences of `words` removed from its character data, comments
// and attribute values; names, markup and entity references are left as they are.
std::string strip_words_in_xml(std::string_view xml, const std::vector<std::string>& words);

// Stores a replacement for each metadata object that held one of `words`.
void strip_words_from_metadata(DocumentEditor& editor, const std::vector<std::string>& words);

} // namespace pdf_kiln
