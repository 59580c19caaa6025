#include "editor/content_elements.hpp"

namespace pdf_kiln::editor {

writer::StructItem emit_content_elements(writer::WriterPage& page,
                                         const writer::StructureNode& node) {
    const uint32_t mcid = page.next_mcid++;
    page.ops.push_back(writer::op::BeginMarkedContent{node.struct_type, mcid});
    std::vector<writer::StructItem> children;
    for (const writer::ContentElement& child : node.children) {
        if (const auto* nested = std::get_if<writer::StructureNode>(&child.value))
            children.push_back(emit_content_elements(page, *nested));
        else
            page.emit_element(child);
    }
    page.ops.push_back(writer::op::EndMarkedContent{});
    return writer::StructItem{node.struct_type, std::move(children), node.alt_text, node.lang,
                              mcid};
}

} // namespace pdf_kiln::editor
