// What form-field widgets show in extracted text: the field type, flags, value and default
// appearance a widget inherits from its ancestor fields, and its display value by type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "object.hpp"

namespace pdf_kiln {

class PdfDocument;

// /FT, /Ff, /V (as text) and /DA from the widget's ancestors, when the widget has none of its
// own (`own` is returned unchanged when present). /DA falls back to the form's own /DA.
std::optional<std::string> inherited_field_type(const PdfDocument& doc,
                                                std::optional<std::string> own,
                                                const Dictionary& widget);
std::optional<uint32_t> inherited_field_flags(const PdfDocument& doc, std::optional<uint32_t> own,
                                              const Dictionary& widget);
std::optional<std::string> inherited_field_value_text(const PdfDocument& doc,
                                                      const Dictionary& widget);
std::optional<std::string> inherited_default_appearance(const PdfDocument& doc,
                                                        std::optional<std::string> own,
                                                        const Dictionary& widget);

// Integers, reals, strings and names as text; nothing for other kinds.
std::optional<std::string> object_to_text(const Object* object);
std::vector<std::string> array_item_texts(const Array& items);
// A push button's caption: the /CA of its appearance characteristics.
std::optional<std::string> caption_from_mk(const Dictionary& mk);
std::optional<std::string> non_empty_trimmed(std::string_view text);
// The text cut to what a box of that size can show: 0.0175 characters a square point, plus 64.
std::string limit_text_to_box(std::string_view text, float width, float height);
std::optional<std::string> trimmed_limited_text(std::string_view text, float width, float height);
// The font size a default appearance string names; 10 when it names none.
float font_size_from_da(std::string_view da);

// Appends the visible text of the page's annotations other than form fields to `text`, one
// per line: /Contents of stamps, free text, links and popups (a popup speaks for its parent),
// the appearance text of comments and shapes. Never fails.
void annotation_text_spans(const PdfDocument& doc, uint64_t index, std::string& text);

// The widget's display value by field type, before the appearance-text fall-back.
std::optional<std::string> widget_display_value(const PdfDocument& doc, const Dictionary& widget,
                                                const std::optional<std::string>& field_type,
                                                uint32_t flags, float width, float height);

} // namespace pdf_kiln
