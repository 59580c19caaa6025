// The secondary parts of a workbook: a sheet's drawing (pictures and text boxes), text
// summaries of chart parts, and the entry-name arithmetic that finds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml/reader.hpp"
#include "lib/errors.hpp"
#include "xlsx/model.hpp"

namespace office_kiln::xlsx {

// A picture anchor of a drawing; position and size in EMU.
struct DrawingPicture {
    std::string embed_id; // relationship id of the image
    std::optional<std::string> descr;
    int64_t x = 0, y = 0, cx = 0, cy = 0;
    bool operator==(const DrawingPicture&) const = default;
};

// A chart frame (xdr:graphicFrame) of a drawing: its chart's relationship id and its anchor.
struct DrawingChartFrame {
    std::string chart_id;
    SheetAnchor anchor;
    bool operator==(const DrawingChartFrame&) const = default;
};

struct DrawingContents {
    std::vector<DrawingPicture> pictures;
    std::vector<DrawingTextShape> text_shapes;
    std::vector<DrawingChartFrame> charts;
};

// "xl/worksheets/sheet1.xml" gives "xl/worksheets/_rels/sheet1.xml.rels".
std::string rels_entry_name(std::string_view entry);
// The entry that a relationship target of `source` names: absolute from the root, else
// relative to the source's folder with "." and ".." applied.
std::string resolve_entry_target(std::string_view source, std::string_view target);

CoreResult<DrawingContents> parse_drawing_xml(std::string_view xml);

// Title, categories and series of a chart part as lines; empty when it has none of them.
// Never fails: an XML error ends the reading with what was read.
std::string chart_xml_to_text(std::string_view xml);

bool is_chart_entry_name(std::string_view entry);
bool is_font_entry_name(std::string_view entry);

} // namespace office_kiln::xlsx
