// The document metadata of a package, serialised as "/docProps/core.xml".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml/writer.hpp"

namespace office_kiln::core {

struct CoreProperties {
    std::optional<std::string> title;
    std::optional<std::string> subject;
    std::optional<std::string> creator;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> keywords; // written joined with ", "
    std::optional<std::string> created;               // W3CDTF text, written as given
    std::optional<std::string> modified;

    std::string to_xml() const;
};

// One simple property element; nothing when the text is absent or empty.
void write_text_property(xml::Writer& w, std::string_view element,
                         const std::optional<std::string>& text);
// One dated property element with xsi:type="dcterms:W3CDTF"; nothing when absent or empty.
void write_w3cdtf_property(xml::Writer& w, std::string_view element,
                           const std::optional<std::string>& text);

} // namespace office_kiln::core
