// Which optional-content groups a render hides: those the document's default configuration
// turns off. Groups are identified by the text of their /Name, so two groups with one name are
// hidden or shown together and a caller hides a group by naming it.
#pragma once

#include <set>
#include <string>

#include "object.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::rendering {

// The name texts of the group dictionaries in an array (a reference to one is loaded).
std::set<std::string> ocg_names(const PdfDocument& doc, const Object* groups);
// The names hidden by /OCProperties /D; every failure gives an empty set.
std::set<std::string> hidden_ocg_names(const PdfDocument& doc);

} // namespace pdf_kiln::rendering
