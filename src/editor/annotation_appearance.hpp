// New annotations at save: the editor's created records turned into dictionaries under the
// numbers the save reserved for them, with a generated appearance for stamps (a red rounded
// rectangle with the stamp's name in capitals) so that viewers need not make one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/page_edit_state.hpp"
#include "object.hpp"

namespace pdf_kiln {

// A form appearance under construction.
struct AppearanceStream {
    std::optional<std::array<double, 6>> matrix;
    Bytes content;
    Dictionary resources;
    writer::AnnotRect bbox;

    // Puts a WinAnsi Type 1 font under /Font /`resource_name`.
    AppearanceStream add_type1_font(const std::string& resource_name,
                                    const std::string& base_font) &&;
    Object to_form_xobject() const;
};

// "1 0 0 rg\n" and "1 0 0 RG\n" for red; nothing for the None colour.
std::optional<std::string> fill_color_operator(const writer::AnnotationColor& color);
std::optional<std::string> stroke_color_operator(const writer::AnnotationColor& color);

// The label of a stamp: "NotApproved" becomes "NOT APPROVED".
std::string stamp_label(const std::string& pdf_name);

AppearanceStream stamp_appearance(const writer::AnnotRect& rect, const std::string& label,
                                  const writer::AnnotationColor& color);

// The normal appearance of a created annotation; only stamps get one.
std::optional<Object> generate_appearance(const writer::WriterAnnotation& annotation);

// Pairs the reserved numbers with the page's created records, in order (the k-th created
// record gets the k-th number), and makes each dictionary, adding a generated /AP where it has
// none. A created record without a writer annotation uses up its number and yields nothing.
std::vector<std::pair<uint32_t, Dictionary>>
convert_editor_annotations(const std::vector<uint32_t>& reserved,
                           const std::vector<EditorAnnotation>& records,
                           const std::vector<ObjectRef>& page_refs, ObjectRef page_ref);

} // namespace pdf_kiln
