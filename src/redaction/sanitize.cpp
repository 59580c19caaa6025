/*
 * Strips metadata in two phases: it first edits dictionaries and stores the changed copies in the
 * editor, then works out which objects those edits orphaned. Every reference held by a removed
 * /Metadata entry goes into one candidate list, which seeds a breadth-first walk once all edits
 * are stored. The source document is only read; replacements, dropped numbers and flags all land
 * in the editor. Objects are read through the editor's replacements first, so earlier edits are
 * kept.
 */
#include "redaction/sanitize.hpp"

#include <deque>
#include <unordered_set>

namespace pdf_kiln {

namespace {

// The object as the editor holds it: its replacement, else the source's.
Result<Object> current_object(const DocumentEditor& editor, uint32_t number) {
    if (auto it = editor.modified_objects.find(number); it != editor.modified_objects.end())
        return it->second;
    return editor.load_source_object(number);
}

// A rough figure, not a file size: a stream with 1000 stored bytes counts as 1064, any other
// object as 48 whatever its length.
uint64_t size_estimate(const Object& object) {
    if (const Stream* s = object.as_stream()) return s->data->size() + 64;
    return 48;
}

// An annotation dictionary that is not a widget: its /T names the author, not a field.
bool is_markup_author(const Dictionary& d) {
    const std::string* subtype = d.get_name("Subtype");
    if (!subtype || *subtype == "Widget" || !d.contains("T")) return false;
    const std::string* type = d.get_name("Type");
    // /Type may be absent from an annotation, so a /Rect beside the /Subtype is accepted in its
    // place.
    return (type && *type == "Annot") || d.contains("Rect");
}

} // namespace

Result<SanitizeReport> sanitize_document(DocumentEditor& editor, const ScrubOptions& options) {
    const Dictionary* trailer = editor.source->trailer().as_dict();
    const std::optional<ObjectRef> root = trailer ? trailer->get_reference("Root") : std::nullopt;
    if (!root) return fail(PdfError::invalid_pdf("Missing catalog reference"));
    const std::optional<ObjectRef> info = trailer->get_reference("Info");

    Object catalog;
    if (auto it = editor.modified_objects.find(root->id); it != editor.modified_objects.end()) {
        catalog = it->second;
    } else {
        auto loaded = editor.source->catalog();
        if (!loaded) return fail(std::move(loaded.error()));
        catalog = std::move(*loaded);
    }
    if (!catalog.as_dict()) return fail(PdfError::invalid_pdf("Catalog is not a dictionary"));
    Object copy = Object::dictionary(*catalog.as_dict());

    SanitizeReport report;
    std::vector<uint32_t> candidates;
    if (options.remove_metadata) {
        if (const Object* m = copy.as_dict()->get("Metadata")) {
            // References must be gathered before the entry is removed, since afterwards nothing
            // here leads to them.
            collect_references(*m, candidates);
            copy.as_dict_mut()->remove("Metadata");
            report.items_removed = 1;
        }
    }
    editor.modified_objects.insert_or_assign(root->id, std::move(copy));

    if (options.remove_metadata) {
        editor.metadata = DocumentMetadata{};
        editor.metadata_replaces_info = true;
        // XMP attached to pages, images, fonts and other objects, and the authors of markup
        // annotations, describe the document as much as its information dictionary does.
        std::vector<uint32_t> numbers = all_object_numbers(*editor.source);
        // Adds objects that may exist only in the editor; the visited set drops the duplicates.
        // Taking a list first also lets the loop insert into modified_objects while it runs.
        for (const auto& [number, object] : editor.modified_objects) numbers.push_back(number);
        std::unordered_set<uint32_t> visited;
        for (const uint32_t n : numbers) {
            if (n == 0 || n == root->id || !visited.insert(n).second) continue;
            auto object = current_object(editor, n);
            if (!object) continue;
            const Dictionary* d = object->as_dict();
            if (!d) continue;
            const bool has_metadata = d->contains("Metadata");
            const bool has_author = is_markup_author(*d);
            if (!has_metadata && !has_author) continue;
            Object changed = *object;
            Dictionary& cd = *changed.as_dict_mut();
            if (has_metadata) {
                collect_references(*cd.get("Metadata"), candidates);
                cd.remove("Metadata");
                ++report.items_removed;
            }
            if (has_author) cd.remove("T");
            editor.modified_objects.insert_or_assign(n, std::move(changed));
        }
    }

    const std::unordered_set<uint32_t> reachable = editor.mark_reachable_objects();
    std::unordered_set<uint32_t> marked;
    std::deque<uint32_t> queue(candidates.begin(), candidates.end());
    while (!queue.empty()) {
        const uint32_t n = queue.front();
        queue.pop_front();
        // Reachable objects are neither dropped nor followed. If removed stream 7 refers to 8 and
        // 9, and a page still uses 9, then 7 and 8 go and 9 stays. Marking before loading ends
        // reference cycles, and an object that fails to load is still dropped, adding no bytes.
        if (n == 0 || reachable.contains(n) || !marked.insert(n).second) continue;
        auto object = current_object(editor, n);
        if (!object) continue;
        std::vector<uint32_t> refs;
        collect_references(*object, refs);
        queue.insert(queue.end(), refs.begin(), refs.end());
        report.bytes_removed_estimate += size_estimate(*object);
    }
    // The information dictionary is dropped without the reachability test; the insert keeps its
    // size from being counted twice.
    if (options.remove_metadata && info && marked.insert(info->id).second)
        if (auto object = current_object(editor, info->id))
            report.bytes_removed_estimate += size_estimate(*object);
    for (const uint32_t n : marked) editor.dropped_objects.insert(n);
    editor.modified = true;
    return report;
}

} // namespace pdf_kiln
