// How the Markdown converter reads the annotations of an ordered span: list and heading roles
// from the structure tree, and the style and marker tests shared by its stages.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/converters/converter_utilities.hpp"
#include "pipeline/ordered_span.hpp"
#include "text/char_classes.hpp"

namespace pdf_kiln::pipeline::converters {

// The span belongs to a list item, label or body of the structure tree.
inline bool has_list_role(const OrderedSpan& o) {
    const auto kind = static_cast<uint8_t>(o.struct_role.kind);
    return kind >= 1 && kind <= 254;
}

inline bool is_structure_heading(const OrderedSpan& o) {
    return o.struct_role.kind == StructRole::Kind::Heading;
}

// A bullet alone, a text opening with a bullet, or a numbered-list marker.
inline bool is_list_marker_text(std::string_view text) {
    return is_bullet_glyph_only(text) || starts_with_bullet_glyph(text) ||
           starts_with_ordered_marker(text);
}

// A list item whose text carries its own number, so it takes no "- " in front: an ordered
// marker with text after it, or a label that holds the marker alone ("1.", "iv)"), as tagged
// lists draw the number apart from the item's text.
inline bool opens_with_ordered_marker(std::string_view text) {
    if (starts_with_ordered_marker(text)) return true;
    const std::string_view t = text::trim_white_space(text);
    return !t.empty() && t.size() <= 5 && starts_with_ordered_marker(std::string(t) + " ");
}

inline bool is_list_marker_span(const OrderedSpan& o) {
    return is_list_marker_text(o.span.text);
}

// The weights the writers set in bold.
inline bool is_bold_weight(uint16_t weight) {
    return weight == 600 || weight == 700 || weight == 800 || weight == 900;
}

} // namespace pdf_kiln::pipeline::converters
