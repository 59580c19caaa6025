#include "editor/content_elements.hpp"

#include "writer/structure_tree.hpp"

namespace pdf_kiln::editor {

namespace {

// Emits the node's children; nested nodes recurse until the structure depth limit, below
// which their elements are emitted into the current sequence without structure of their own
// (nothing drawn is lost, only the deeper tagging).
std::vector<writer::StructItem> emit_children(writer::WriterPage& page,
                                              const writer::StructureNode& node, size_t depth);

writer::StructItem emit_node(writer::WriterPage& page, const writer::StructureNode& node,
                             size_t depth) {
    const uint32_t mcid = page.next_mcid++;
    page.ops.push_back(writer::op::BeginMarkedContent{node.struct_type, mcid});
    std::vector<writer::StructItem> children = emit_children(page, node, depth);
    page.ops.push_back(writer::op::EndMarkedContent{});
    return writer::StructItem{node.struct_type, std::move(children), node.alt_text, node.lang,
                              mcid};
}

void emit_flat(writer::WriterPage& page, const writer::StructureNode& node) {
    std::vector<std::pair<const writer::StructureNode*, size_t>> stack{{&node, 0}};
    while (!stack.empty()) {
        auto& [current, next] = stack.back();
        if (next == current->children.size()) {
            stack.pop_back();
            continue;
        }
        const writer::ContentElement& child = current->children[next++];
        if (const auto* nested = std::get_if<writer::StructureNode>(&child.value))
            stack.emplace_back(nested, 0);
        else
            page.emit_element(child);
    }
}

std::vector<writer::StructItem> emit_children(writer::WriterPage& page,
                                              const writer::StructureNode& node, size_t depth) {
    std::vector<writer::StructItem> children;
    for (const writer::ContentElement& child : node.children) {
        const auto* nested = std::get_if<writer::StructureNode>(&child.value);
        if (!nested)
            page.emit_element(child);
        else if (depth + 1 < writer::kMaxStructureDepth)
            children.push_back(emit_node(page, *nested, depth + 1));
        else
            emit_flat(page, *nested);
    }
    return children;
}

} // namespace

writer::StructItem emit_content_elements(writer::WriterPage& page,
                                         const writer::StructureNode& node) {
    return emit_node(page, node, 0);
}

} // namespace pdf_kiln::editor
