/*
 * Writes a tree of structure nodes into a writer page as tagged marked content, and builds image
 * XObjects from the writer's image data. emit_node and emit_children call each other down the
 * tree, so the returned items repeat the nesting of the sequences; emit_flat takes over at the
 * depth limit. render_content_elements runs this on a scratch page and hands out the serialized
 * operations with the images and font names gathered there.
 */
#include "editor/content_elements.hpp"

#include "writer/image_handler.hpp"
#include "writer/structure_tree.hpp"

namespace pdf_kiln::editor {

namespace {

// Emits the node's children; nested nodes recurse until the structure depth limit, below
// which their elements are emitted into the current sequence without structure of their own
// (nothing drawn is lost, only the deeper tagging).
std::vector<writer::StructItem> emit_children(writer::WriterPage& page,
                                              const writer::StructureNode& node, size_t depth);

// The MCID is taken before the children are emitted, so numbers follow document order: with
// next_mcid at 0, a node gets 0 and its two nested nodes 1 and 2.
writer::StructItem emit_node(writer::WriterPage& page, const writer::StructureNode& node,
                             size_t depth) {
    const uint32_t mcid = page.next_mcid++;
    page.ops.push_back(writer::op::BeginMarkedContent{node.struct_type, mcid});
    std::vector<writer::StructItem> children = emit_children(page, node, depth);
    page.ops.push_back(writer::op::EndMarkedContent{});
    return writer::StructItem{node.struct_type, std::move(children), node.alt_text, node.lang,
                              mcid};
}

// Keeps its own stack of a node and the index of its next child, so depth costs heap and not call
// stack, and the drawing order is preserved.
void emit_flat(writer::WriterPage& page, const writer::StructureNode& node) {
    std::vector<std::pair<const writer::StructureNode*, size_t>> stack{{&node, 0}};
    while (!stack.empty()) {
        auto& [current, next] = stack.back();
        if (next == current->children.size()) {
            stack.pop_back();
            continue;
        }
        // The child is fetched and next advanced before emplace_back, which may move the vector's
        // storage and leave current and next dangling.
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
    // The root has depth 0. With a limit of 3, a node at depth 2 still gets structure and the
    // nodes nested in it are flattened.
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

Result<RenderedElements> render_content_elements(const writer::StructureNode& root) {
    writer::WriterPage page(0, 0);
    emit_content_elements(page, root);
    // The emit functions close no text object, so one still open after the last element has to end
    // before the operations are serialized.
    page.end_text();
    auto bytes = writer::serialize_content_ops(page.ops, {});
    if (!bytes) return fail(std::move(bytes.error()));
    RenderedElements out;
    out.content = std::move(*bytes);
    out.images = std::move(page.images);
    for (const writer::ContentOp& op : page.ops)
        if (const auto* f = std::get_if<writer::op::SetFont>(&op)) out.fonts.insert(f->name);
    return out;
}

ImageXObject build_image_xobject(const writer::ImageContent& image) {
    const writer::ImageXObjectData data = writer::image_content_to_xobject_stream(image);
    ImageXObject out;
    // Copied, because as_dict points into a temporary that is gone after this statement.
    Dictionary dict = *writer::build_image_xobject_dict(data).as_dict();
    out.image = Object::stream(std::move(dict), data.data ? data.data : make_shared_bytes({}));
    // A dictionary here is taken to mean that data.smask is set, as its samples are dereferenced
    // next.
    if (auto smask = writer::build_smask_xobject_dict(data))
        out.smask = Object::stream(*smask->as_dict(), *data.smask);
    return out;
}

} // namespace pdf_kiln::editor
