// What the render entry learns about a page before drawing it, to decide on the spot-ink side
// output: whether its resources can produce overprint or transparency effects, and which spot
// inks its colour spaces (and those of the forms it draws) name.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "content/operator.hpp"
#include "error.hpp"
#include "object.hpp"
#include "object_ref.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::rendering {

using ColorSpaceMap = std::map<std::string, Object, std::less<>>;

// Scans resources, and recursively the XObjects they name, without running any content.
bool uses_overprint_or_transparency(const PdfDocument& doc, const Object& resources,
                                    std::set<ObjectRef>& visited, uint32_t depth);
bool ext_gstate_uses_overprint_or_transparency(const PdfDocument& doc, const Dictionary& ext);

// The sorted, distinct spot-ink names of a page's colour spaces and of the forms its content
// draws.
Result<std::vector<std::string>> discover_spot_inks(const PdfDocument& doc, uint64_t page_index);
Status collect_colorspace_inks(const PdfDocument& doc, const Object& resources,
                               std::vector<std::string>& inks);
void collect_inks_from_colorspaces(const ColorSpaceMap& spaces, const PdfDocument& doc,
                                   std::vector<std::string>& inks);
Status collect_form_inks(const PdfDocument& doc, const std::vector<content::Operator>& operators,
                         const Object& resources, std::vector<std::string>& inks,
                         std::set<ObjectRef>& visited, uint32_t depth);

} // namespace pdf_kiln::rendering
