// A structure node of content elements emitted into a writer page: one marked-content sequence
// tagged with the node's structure type around its children, and the structure item that records
// it for the structure tree.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "error.hpp"
#include "object.hpp"
#include "writer/content_element.hpp"
#include "writer/writer_page.hpp"

namespace pdf_kiln::editor {

// Takes the page's next MCID for the node, wraps the children in BDC … EMC (nested nodes
// recursively, other elements through WriterPage::emit_element) and returns the node's item,
// whose children are the items of the nested nodes. Nodes nested beyond the structure depth
// limit of the writer add their elements to the enclosing sequence without structure of their
// own. Opens and closes no text object itself.
writer::StructItem emit_content_elements(writer::WriterPage& page,
                                         const writer::StructureNode& node);

// A page's element tree as content: the bytes, the images they draw (with their resource
// names, in the order registered) and the standard fonts they select by name.
struct RenderedElements {
    Bytes content;
    std::vector<writer::PageImage> images;
    std::set<std::string> fonts;
};
Result<RenderedElements> render_content_elements(const writer::StructureNode& root);

// One image of a rendered tree as an image XObject, with its soft mask as a second stream when
// it has one (the caller numbers it and refers to it by /SMask). Indexed and Lab samples, which
// the element model carries without their palette or white point, are written as the writer
// writes them for its own pages, never under a bare /Indexed or /Lab name.
struct ImageXObject {
    Object image;
    std::optional<Object> smask;
};
ImageXObject build_image_xobject(const writer::ImageContent& image);

} // namespace pdf_kiln::editor
