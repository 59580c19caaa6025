// A structure node of content elements emitted into a writer page: one marked-content sequence
// tagged with the node's structure type around its children, and the structure item that records
// it for the structure tree.
#pragma once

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

} // namespace pdf_kiln::editor
