// A worksheet part: rows and cells as written (values not resolved or formatted), merged
// ranges, hyperlinks, the dimension and the page set-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/relationships.hpp"
#include "core/xml/reader.hpp"
#include "lib/errors.hpp"
#include "xlsx/model.hpp"

namespace office_kiln::xlsx {

// Everything of the part but the drawing's pictures and text boxes; `rels` are the sheet's
// relationships, used to resolve hyperlink targets.
CoreResult<SheetContent> parse_worksheet_content(std::string_view xml,
                                                 const core::Relationships& rels);
CoreResult<Worksheet> parse_worksheet_xml(std::string_view xml, std::string name,
                                          const core::Relationships& rels);

// A hyperlink with a usable target, or nothing (no ref, an unknown r:id, no target at all).
CoreResult<std::optional<SheetHyperlink>> read_hyperlink(const core::xml::StartTag& tag,
                                                         const core::Relationships& rels);

} // namespace office_kiln::xlsx
