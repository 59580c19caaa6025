// Text for HTML and XML character data and attribute values.
#pragma once

#include <string>
#include <string_view>

namespace pdf_kiln::util {

// & < > and " as entities (the ampersand first, so nothing is escaped twice); the apostrophe
// stays.
std::string escape_html(std::string_view text);

} // namespace pdf_kiln::util
