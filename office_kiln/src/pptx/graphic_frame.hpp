// Graphic frames of a slide (p:graphicFrame): tables are read into rows of cells; charts,
// diagrams, embedded objects and other framed content leave a frame with its identity and
// position only.
#pragma once

#include <optional>
#include <string_view>

#include "core/relationships.hpp"
#include "core/xml/reader.hpp"
#include "lib/errors.hpp"
#include "pptx/shapes.hpp"

namespace office_kiln::pptx {

// The graphic data uri that marks a table, compared byte for byte.
inline constexpr std::string_view kTableGraphicDataUri =
    "http://schemas.openxmlformats.org/drawingml/2006/table";

// The frame whose start tag was just read, up to and including its end tag.
CoreResult<SlideShape> parse_graphic_frame(core::xml::Reader& reader,
                                           const core::Relationships& rels);

// The table inside the a:graphicData (table uri) whose start tag was just read, up to and
// including that element's end tag; nothing when it holds no a:tbl.
CoreResult<std::optional<SlideTable>> parse_table(core::xml::Reader& reader,
                                                  const core::Relationships& rels);

} // namespace office_kiln::pptx
