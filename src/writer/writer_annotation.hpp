// Annotations and form fields placed on writer pages, and the pieces of the page pass that deal
// with them: one annotation as its dictionary, and the move of inline appearance streams into
// objects of their own (which the editor's full-rewrite save uses too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "object.hpp"
#include "writer/annotation_model.hpp"
#include "writer/content_stream.hpp"

namespace pdf_kiln::writer {

// The complete dictionary of one annotation, made by the writer of its kind. `page_refs` are the
// references of all pages of the file in page order (in-document link destinations resolve
// through them); `page_ref` is the page whose /Annots holds the annotation. Never fails.
Dictionary annotation_to_dict(const WriterAnnotation& annotation,
                              const std::vector<ObjectRef>& page_refs, ObjectRef page_ref);

// Moves every stream under /AP /N, /D and /R (directly or one level down in an appearance-state
// dictionary) into an object of its own numbered from `next_object_number`, leaving a reference
// in its place. The caller writes the returned objects.
std::vector<std::pair<uint32_t, Object>>
externalize_appearance_streams(Dictionary& annotation, uint32_t& next_object_number);

// A form field placed on a page: the field dictionary and its single widget's dictionary, as
// the field's producer made them; the page pass merges the two into one object.
struct WriterFormField {
    std::string qualified_name;
    std::string field_type; // "Tx", "Btn", "Ch", "Sig"
    Dictionary field_entries;
    Dictionary widget_entries;
    // A field with kids (a radio group) is written as a field object only: no widget of its
    // own, /Kids listing the records that name it as their parent.
    bool has_kids = false;
    // Index, in the same page's field list, of the record this one is a kid of: it is written
    // with /Parent and reached through the parent, not through the form's /Fields.
    std::optional<size_t> parent;
    // A face whose text names glyphs of the writer's embedded fonts: glyph numbers are known
    // only once the fonts are subset, so the writer makes it the widget's normal appearance
    // then, with the fonts its operations set as resources.
    struct PendingFace {
        std::vector<ContentOp> ops;
        float width = 0, height = 0;
    };
    std::optional<PendingFace> pending_face;
};

} // namespace pdf_kiln::writer
