// Annotations and form fields placed on writer pages, and the pieces of the page pass that deal
// with them: colour components for annotation dictionaries, one page's annotations as
// dictionaries, and the move of inline appearance streams into objects of their own (which the
// editor's full-rewrite save uses too).
//
// The annotation kinds here are the few the writer itself needs; the document builder's
// annotation writers supply the rest through the same `annotation_to_dict`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "object.hpp"

namespace pdf_kiln::writer {

struct AnnotationColor {
    enum class Kind : uint8_t { None, Gray, Rgb, Cmyk };
    Kind kind = Kind::None;
    float c[4] = {0, 0, 0, 0};

    static AnnotationColor gray(float g) { return {Kind::Gray, {g, 0, 0, 0}}; }
    static AnnotationColor rgb(float r, float g, float b) { return {Kind::Rgb, {r, g, b, 0}}; }
    static AnnotationColor cmyk(float c, float m, float y, float k) {
        return {Kind::Cmyk, {c, m, y, k}};
    }
    // 1, 3 or 4 values in the order of the kind; nothing for None.
    std::optional<std::vector<float>> components() const;
};

// x1 y1 x2 y2 in page space.
using AnnotRect = std::array<float, 4>;

// A link to a page of the document being written (index from 0) or to a URI.
struct LinkAnnotation {
    AnnotRect rect{};
    std::variant<size_t, std::string> target;
};

// A sticky note.
struct TextAnnotation {
    AnnotRect rect{};
    std::string contents;
    AnnotationColor color;
};

// A watermark drawn by its own form XObject, held inline until the file is written.
struct WatermarkAnnotation {
    AnnotRect rect{};
    Object appearance; // a Stream
};

using WriterAnnotation = std::variant<LinkAnnotation, TextAnnotation, WatermarkAnnotation>;

// The annotation's dictionary: /Type /Annot, /Subtype, /Rect and the entries of its kind. A
// link to a page index at or beyond `page_count` has no destination.
Dictionary annotation_to_dict(const WriterAnnotation& annotation,
                              const std::vector<ObjectRef>& page_refs, size_t page_count);
// annotation_to_dict for each annotation, in order.
std::vector<Dictionary> page_annotation_dicts(const std::vector<WriterAnnotation>& annotations,
                                              const std::vector<ObjectRef>& page_refs,
                                              size_t page_count);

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
};

} // namespace pdf_kiln::writer
