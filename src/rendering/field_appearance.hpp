// Appearances generated for form-field widgets from their value and default appearance: one
// line of text for text, choice and push-button fields, a ticked box for check boxes, a ring
// and dot for radio buttons. Used when a document says its stored appearances are stale.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/annotations.hpp"
#include "document/document.hpp"
#include "object.hpp"

namespace pdf_kiln {
struct DefaultAppearance;
struct FormDefaults;
} // namespace pdf_kiln

namespace pdf_kiln::rendering {

struct FieldAppearance {
    std::string content;             // content-stream text
    std::optional<Object> resources; // a resources dictionary for the content
    std::array<float, 4> bbox{};     // 0 0 width height (signed)
};

// What the writers paint around their content.
struct AppearanceStyle {
    std::optional<std::array<float, 3>> border;
    std::optional<std::array<float, 3>> background;
    float border_width = 0;
    std::vector<float> dash; // a dashed border's pattern; empty for a solid one
    bool underline = false;  // the border is only a line along the bottom
};

// The box appearances are drawn in: (0, 0) to (w, h).
struct FieldBox {
    float w = 0;
    float h = 0;
};

using Rgb3 = std::array<float, 3>;

// The style a widget asks for itself: the background (/BG) and border colour (/BC) of its
// /MK, the border's width and style from /BS (or the width from /Border). Nothing when the
// widget has no /MK dictionary.
std::optional<AppearanceStyle> widget_style(const PdfDocument& doc, const Annotation& annotation);

// The background and border of a style in a box (nothing for a style without either).
std::string write_frame(const AppearanceStyle& style, const FieldBox& box);

// The text a text, choice or push-button widget shows on its line: its value; a push button
// with no value (or an empty one) shows the caption of its /MK instead, where buttons made by
// form editors keep it. Empty when there is neither.
std::string field_shown_text(const PdfDocument& doc, const Annotation& annotation);

// The font, size and colour the widget's /DA asks for (or the form's, `defaults` standing for
// the form's own when given). A caller that both places a value and generates the widget's
// face reads it once and hands it to both.
DefaultAppearance widget_default_appearance(const PdfDocument& doc, const Annotation& annotation,
                                            const FormDefaults* defaults = nullptr);

// Nothing for a record without a rectangle, a widget without a known field kind, or a
// signature field. Never fails. `defaults`, when given, stands for the form's own; `shown`, when
// given, is the text drawn in place of `field_shown_text`'s (empty for the frame alone).
std::optional<FieldAppearance>
generate_field_appearance(const PdfDocument& doc, const Annotation& annotation,
                          const FormDefaults* defaults = nullptr,
                          std::optional<std::string_view> shown = std::nullopt);
// The same with the widget's default appearance `da` read already.
std::optional<FieldAppearance> generate_field_appearance(const PdfDocument& doc,
                                                         const Annotation& annotation,
                                                         const DefaultAppearance& da,
                                                         const FormDefaults* defaults,
                                                         std::optional<std::string_view> shown);

// The baseline of a value set in installed or embedded faces on a field's one line, `height`
// the box's and `size` the text's: the em box centred in the field, but at least 2 points above
// its bottom edge (at 2 for a box too tall for a float). Both the renderer and the flattener set
// such text here, so a field shows its value at the same height whichever of them draws it.
float field_text_baseline(float height, float size);

// Where a value the standard fonts cannot show is set on a text, choice or push-button field's
// one line: the start of its baseline, its size and colour, and whether it is centred on that
// point (a push button's caption, whose width only its faces know). Nothing for a record without
// a rectangle or another kind of widget.
struct FieldTextPlacement {
    FieldBox box;
    float x = 0, y = 0, size = 0;
    Rgb3 color{0, 0, 0};
    bool centred = false;
};
std::optional<FieldTextPlacement> field_text_placement(const PdfDocument& doc,
                                                       const Annotation& annotation,
                                                       const FormDefaults* defaults = nullptr);
// The same with the widget's default appearance `da` read already.
std::optional<FieldTextPlacement> field_text_placement(const Annotation& annotation,
                                                       const DefaultAppearance& da);

std::string write_text_appearance(const AppearanceStyle& style, const FieldBox& box,
                                  std::string_view text, std::string_view font_name, float size,
                                  const Rgb3& color);
// A caption centred in its box by its width `text_width` in points (caption_width's), but
// never starting left of 2.
std::string write_pushbutton_appearance(const AppearanceStyle& style, const FieldBox& box,
                                        std::string_view text, std::string_view font_name,
                                        float size, const Rgb3& color, float text_width);
// How wide `text` is set at `size` in the font `resources` (resolve_dr_font's) names
// `font_name`, one code a character as the generated faces write it: each code as far as the
// renderer advances it in that font (its /Widths, else its standard face's widths or those of
// the face standing in for it, else the font's missing width); 0.6 em a character when the
// font cannot be read.
float caption_width(const PdfDocument& doc, const Object& resources, std::string_view font_name,
                    std::string_view text, float size);
std::string write_checkbox_on_appearance(const AppearanceStyle& style, const FieldBox& box,
                                         const Rgb3& color);
std::string write_checkbox_off_appearance(const AppearanceStyle& style, const FieldBox& box);
std::string write_radio_on_appearance(const AppearanceStyle& style, const FieldBox& box,
                                      const Rgb3& color);
std::string write_radio_off_appearance(const AppearanceStyle& style, const FieldBox& box);

// A closed circle of four Bézier curves, starting and ending at (cx + r, cy).
std::string circle_path(float cx, float cy, float r);

} // namespace pdf_kiln::rendering
