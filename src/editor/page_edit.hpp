// Page edits: an edit of one page gathers the page's element tree and its complete annotation
// list, changes them, and commits them back into the editor's per-page records. The stamp edit
// and the watermark's annotation layer are built on it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "editor/document_editor.hpp"
#include "error.hpp"

namespace pdf_kiln {

using ElementPath = std::vector<size_t>;
using ElementIdMap = std::map<AnnotationId, ElementPath>;

struct PageEdit {
    writer::StructureNode elements; // root: the page's elements in order
    bool append_only = true;
    size_t baseline = 0; // root children when the edit began
    std::vector<EditorAnnotation> annotations;
    ElementIdMap element_ids;
    float width = 0, height = 0;
    uint64_t position = 0;
    bool annotations_changed = false;
};

// Records for annotations read from a file: each with a fresh id, unchanged.
std::vector<EditorAnnotation> assign_annotation_ids(std::vector<Annotation> annotations);

// Gives every element of `elements` (and of nested groups) a fresh id under its index path.
void index_element_ids(ElementIdMap& ids, const std::vector<writer::ContentElement>& elements,
                       const ElementPath& path);

// The page's current annotation list: the pending one when an edit stored one, else the file's.
// A page whose annotations cannot be read is an error: starting from an empty list would make
// the save drop every annotation the page had.
Result<std::vector<EditorAnnotation>> current_page_annotations(const DocumentEditor& editor,
                                                               uint64_t position);

// Opens an edit of the page at a display position; changes nothing.
Result<PageEdit> begin_page_edit(const DocumentEditor& editor, uint64_t position);
// Stores what the edit changed under the page's key.
Status commit_page_edit(DocumentEditor& editor, PageEdit edit);
Status store_page_elements(DocumentEditor& editor, uint64_t position,
                           writer::StructureNode elements);

// Adds a new annotation to the page at a display position.
Status add_page_annotation(DocumentEditor& editor, uint64_t position,
                           writer::WriterAnnotation annotation);

// A rubber stamp at x, y of the given size (a negative size moves the corner); the opacity is
// kept only strictly between 0 and 1.
Status add_stamp_annotation(DocumentEditor& editor, uint64_t position, writer::StampType type,
                            float x, float y, float width, float height, float opacity);
// `stamp_code` below 14 names a standard stamp, anything else Draft.
Status add_stamp(DocumentEditor& editor, uint64_t position, uint32_t stamp_code, float x, float y,
                 float width, float height, float opacity);

} // namespace pdf_kiln
