/*
 * Carries out page edits in three steps: gather, change, commit. Opening an edit copies the page's
 * elements and annotation list into a PageEdit and leaves the editor untouched, so a failure
 * before the commit changes nothing. Committing files the changed parts in the editor's records
 * and marks it modified. Callers give display positions, while the records are filed under page
 * keys, so each function that touches them translates first.
 */
#include "editor/page_edit.hpp"

#include <fmt/format.h>

#include "compliance/page_text_elements.hpp"
#include "encryption/algorithms.hpp"

namespace pdf_kiln {

AnnotationId new_annotation_id() {
    AnnotationId id{};
    if (auto bytes = encryption::random_bytes(id.size()); bytes && bytes->size() == id.size())
        std::copy(bytes->begin(), bytes->end(), id.begin());
    // The masks keep the other random bits: 0xAB becomes 0x4B here.
    id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40); // version 4
    id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80); // RFC 4122 variant
    return id;
}

std::vector<EditorAnnotation> assign_annotation_ids(std::vector<Annotation> annotations) {
    std::vector<EditorAnnotation> out;
    out.reserve(annotations.size());
    // An entry from the file fills only the source side; entries made by edits fill only the
    // writer side and are marked changed.
    for (Annotation& a : annotations)
        out.push_back(EditorAnnotation{std::move(a), std::nullopt, new_annotation_id(), false});
    return out;
}

void index_element_ids(ElementIdMap& ids, const std::vector<writer::ContentElement>& elements,
                       const ElementPath& path) {
    for (size_t i = 0; i < elements.size(); ++i) {
        // A path lists child indexes from the root: the second child of the third element is {2,
        // 1}. Paths are positions, so inserting or removing an earlier sibling makes them stale.
        ElementPath here = path;
        here.push_back(i);
        ids.insert_or_assign(new_annotation_id(), here);
        if (const auto* group = std::get_if<writer::StructureNode>(&elements[i].value))
            index_element_ids(ids, group->children, here);
    }
}

Result<std::vector<EditorAnnotation>> current_page_annotations(const DocumentEditor& editor,
                                                               uint64_t position) {
    const uint64_t key = editor.page_key(position);
    // A stored list is already complete, file annotations included, so it replaces the file's list
    // even when it is empty.
    if (auto it = editor.page_annotations.find(key); it != editor.page_annotations.end())
        return it->second;
    auto read = read_page_annotations(*editor.source, key);
    if (!read)
        return fail(PdfError::invalid_pdf(fmt::format(
            "Cannot read the annotations of page {}: {}", position, read.error().message())));
    // Ids are drawn anew on each read, so an annotation keeps a stable id only once its list has
    // been stored.
    return assign_annotation_ids(std::move(*read));
}

Result<PageEdit> begin_page_edit(const DocumentEditor& editor, uint64_t position) {
    auto info = editor.page_info(position);
    if (!info) return fail(std::move(info.error()));
    PageEdit edit;
    edit.width = info->width;
    edit.height = info->height;
    edit.position = position;
    auto tree = compliance::page_text_elements(*editor.source, editor.page_key(position));
    if (!tree) return fail(std::move(tree.error()));
    // The edit needs a root with children; a page that yields a single other element gets it
    // wrapped as the only child.
    if (auto* node = std::get_if<writer::StructureNode>(&tree->value))
        edit.elements = std::move(*node);
    else
        edit.elements.children.push_back(std::move(*tree));
    if (edit.elements.struct_type.empty()) edit.elements.struct_type = "Document";
    auto annotations = current_page_annotations(editor, position);
    if (!annotations) return fail(std::move(annotations.error()));
    edit.annotations = std::move(*annotations);
    // Taken before the caller can add anything, as an append-only commit treats every child from
    // this index on as new.
    edit.baseline = edit.elements.children.size();
    index_element_ids(edit.element_ids, edit.elements.children, {});
    return edit;
}

Status store_page_elements(DocumentEditor& editor, uint64_t position,
                           writer::StructureNode elements) {
    // Valid positions run from 0 to count - 1, so a document without pages refuses every one.
    const uint64_t count = editor.page_count();
    if (position >= count)
        return fail(PdfError::invalid_pdf(fmt::format(
            "Page index {} out of range (document has {} pages)", position, count)));
    editor.page_elements.insert_or_assign(editor.page_key(position), std::move(elements));
    editor.modified = true;
    // Set only when a whole tree is stored; appended elements are recorded without it.
    editor.elements_changed = true;
    return {};
}

Status commit_page_edit(DocumentEditor& editor, PageEdit edit) {
    const uint64_t key = editor.page_key(edit.position);
    if (edit.append_only) {
        editor.modified = true;
        auto& children = edit.elements.children;
        // The clamp keeps the iterator below within the vector if children were removed. With a
        // baseline of 5, seven children store the last two, and three children store none.
        const size_t from = std::min(edit.baseline, children.size());
        if (from < children.size())
            editor.appended_elements.insert_or_assign(
                key, std::vector<writer::ContentElement>(children.begin() + from, children.end()));
    } else if (auto ok = store_page_elements(editor, edit.position, std::move(edit.elements));
               !ok) {
        return ok;
    }
    // An unflagged list is dropped, so the page goes on using its earlier record or the file. A
    // failed element store has returned by now, leaving the annotations unrecorded too.
    if (edit.annotations_changed) {
        editor.page_annotations.insert_or_assign(key, std::move(edit.annotations));
        editor.modified = true;
    }
    return {};
}

Status add_page_annotation(DocumentEditor& editor, uint64_t position,
                           writer::WriterAnnotation annotation) {
    // The new entry must join the full current list, because what is stored replaces the file's
    // annotations.
    auto list = current_page_annotations(editor, position);
    if (!list) return fail(std::move(list.error()));
    list->push_back(EditorAnnotation{std::nullopt, std::move(annotation), new_annotation_id(), true});
    editor.page_annotations.insert_or_assign(editor.page_key(position), std::move(*list));
    editor.modified = true;
    return {};
}

Status add_stamp(DocumentEditor& editor, uint64_t position, uint32_t stamp_code, float x, float y,
                 float width, float height, float opacity) {
    writer::StampType type;
    // Codes 0 to 13 are cast directly, so they depend on the order of the Kind enumerators; 14 and
    // above become Draft.
    type.kind = stamp_code < 14 ? static_cast<writer::StampType::Kind>(stamp_code)
                                : writer::StampType::Kind::Draft;
    return add_stamp_annotation(editor, position, std::move(type), x, y, width, height, opacity);
}

Status add_stamp_annotation(DocumentEditor& editor, uint64_t position, writer::StampType type,
                            float x, float y, float width, float height, float opacity) {
    writer::StampAnnotation stamp;
    stamp.stamp_type = std::move(type);
    // The rectangle covers the same area with a positive size: x 100 and width -30 become x 70 and
    // width 30.
    if (width < 0) x += width, width = -width;
    if (height < 0) y += height, height = -height;
    stamp.rect = writer::AnnotRect{x, y, width, height};
    // Other values, NaN included, leave the stamp's opacity as it was constructed.
    if (opacity > 0 && opacity < 1) stamp.opacity = opacity;
    stamp.flags = 4;
    auto edit = begin_page_edit(editor, position);
    if (!edit) return fail(std::move(edit.error()));
    edit->annotations.push_back(
        EditorAnnotation{std::nullopt, writer::WriterAnnotation(std::move(stamp)),
                         new_annotation_id(), true});
    // Without this flag the commit would discard the stamp. The edit stays append-only with no new
    // children, so no elements are stored.
    edit->annotations_changed = true;
    return commit_page_edit(editor, std::move(*edit));
}

} // namespace pdf_kiln
