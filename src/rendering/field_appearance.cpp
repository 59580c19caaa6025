/*
 * Writes PDF content streams that draw form widgets as text: frames, field text, button captions,
 * check marks and radio dots. The generating function takes the widget's rectangle, default
 * appearance and /MK style, picks a writer by widget kind, and returns the operators with the box
 * and, for kinds that show text, the font resources. The writers append to a string in painting
 * order, so what comes later covers what came before. Coordinates are relative to the widget, with
 * the origin at its lower left corner. Text placement can also be asked for alone, without writing
 * any operators.
 */
#include "rendering/field_appearance.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "fonts/font_dict.hpp"
#include "form_regen.hpp"
#include "rendering/utf8.hpp"
#include "text_string.hpp"

namespace pdf_kiln::rendering {

namespace {

// The shortest decimal that reads back as the same float, never with an exponent.
std::string num(float v) {
    // PDF numbers have no spelling for infinity or NaN, so such a value becomes 0 and the stream
    // stays parseable.
    if (!std::isfinite(v)) return "0";
    // Catches negative zero as well, which to_chars would write as "-0".
    if (v == 0) return "0";
    // Fixed notation needs room at both ends of the range: the largest float has 39 digits, and
    // the smallest ones carry more than 40 decimals.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

// Ends each piece with a newline, which separates it from the next operator. Blocks built this way
// can therefore be joined by plain appending, as framed does.
void line(std::string& out, std::string_view text) {
    out += text;
    out += '\n';
}

void set_fill(std::string& out, const Rgb3& c) {
    line(out, fmt::format("{} {} {} rg", num(c[0]), num(c[1]), num(c[2])));
}

void set_stroke(std::string& out, const Rgb3& c) {
    line(out, fmt::format("{} {} {} RG", num(c[0]), num(c[1]), num(c[2])));
}

// One line of text as a BT ... ET block, or an empty string for empty text, which framed relies on
// to leave out the clip as well. The font name is written as given, so it has to carry its leading
// slash. The colour is set as the fill colour because glyphs are filled by default.
std::string text_lines(float x, const FieldBox& box, std::string_view text,
                       std::string_view font_name, float size, const Rgb3& color) {
    std::string out;
    if (text.empty()) return out;
    // Splits the height left over by the font size evenly: a box 20 high with size 12 puts the
    // baseline at 4.
    const float y = (box.h - size) * 0.5f;
    line(out, "BT");
    set_fill(out, color);
    line(out, fmt::format("{} {} Tf", font_name, num(size)));
    line(out, fmt::format("{} {} Td", num(x), num(y)));
    line(out, fmt::format("({}) Tj", encode_pdf_literal_string(text)));
    line(out, "ET");
    return out;
}

// The dash lengths in brackets with phase 0: {3, 2} gives "[3 2] 0 d".
std::string dash_operator(const std::vector<float>& dash) {
    std::string pattern;
    for (const float d : dash) {
        if (!pattern.empty()) pattern.push_back(' ');
        pattern += num(d);
    }
    return fmt::format("[{}] 0 d", pattern);
}

// Paints the background first so that the border lies over it. The colours and line width set here
// stay in force for whatever is appended next, so later drawing has to set its own.
void box_frame(std::string& out, const AppearanceStyle& style, const FieldBox& box) {
    if (style.background) {
        set_fill(out, *style.background);
        line(out, fmt::format("0 0 {} {} re f", num(box.w), num(box.h)));
    }
    if (style.border && style.border_width > 0) {
        const float bw = style.border_width;
        set_stroke(out, *style.border);
        line(out, fmt::format("{} w", num(bw)));
        if (!style.dash.empty()) line(out, dash_operator(style.dash));
        // A stroke spreads half its width to each side of its path, so the path is moved in by bw
        // / 2 to keep the paint inside the box. In a box of 100 by 20 with width 2 the rectangle
        // is "1 1 98 18 re", and the stroke covers exactly the outermost 2 units.
        if (style.underline)
            line(out, fmt::format("0 {} m {} {} l S", num(bw / 2), num(box.w), num(bw / 2)));
        else
            line(out, fmt::format("{} {} {} {} re S", num(bw / 2), num(bw / 2), num(box.w - bw),
                                  num(box.h - bw)));
        // The dash pattern would otherwise carry over to later strokes, such as the check mark
        // drawn after this frame.
        if (!style.dash.empty()) line(out, "[] 0 d");
    }
}

// The text is drawn inside the frame: the frame first, then the text, clipped to the box so a
// long value does not spill over the neighbouring fields.
std::string framed(const AppearanceStyle& style, const FieldBox& box, std::string text) {
    // The same conditions under which box_frame paints something; the two have to change together.
    // Without a visible frame the text is returned as it is, with no clip around it.
    if (!style.background && !(style.border && style.border_width > 0)) return text;
    std::string out;
    box_frame(out, style, box);
    if (text.empty()) return out;
    line(out, "q");
    // "W n" makes the rectangle the clip without painting it. The clip lasts until the matching Q,
    // so it has to stand inside the q ... Q pair.
    line(out, fmt::format("0 0 {} {} re W n", num(box.w), num(box.h)));
    out += text;
    line(out, "Q");
    return out;
}

// Loads the object when the value is a reference, otherwise copies the value. A missing value and
// a failed load both give none. The result owns its object, so callers keep it in a local variable
// for as long as they use array, dictionary or string pointers taken from it.
std::optional<Object> resolved(const PdfDocument& doc, const Object* value) {
    if (!value) return std::nullopt;
    if (const auto ref = value->as_reference()) {
        auto loaded = doc.load_object(*ref);
        if (!loaded) return std::nullopt;
        return std::move(*loaded);
    }
    return *value;
}

// An /MK colour: no entries is transparent; one is grey, three RGB, four CMYK.
std::optional<Rgb3> mk_colour(const PdfDocument& doc, const Object* value) {
    // Held in a variable because the array pointer below points into it.
    const auto v = resolved(doc, value);
    const Array* a = v ? v->as_array() : nullptr;
    if (!a) return std::nullopt;
    std::vector<float> c;
    for (const Object& e : *a) {
        const auto n = e.as_number();
        // One entry that is not a number discards the whole colour.
        if (!n) return std::nullopt;
        c.push_back(std::clamp(static_cast<float>(*n), 0.0f, 1.0f));
    }
    switch (c.size()) {
    case 1: return Rgb3{c[0], c[0], c[0]};
    case 3: return Rgb3{c[0], c[1], c[2]};
    // Each ink removes its share of the light and black dims all three: 0 1 1 0 gives red (1, 0,
    // 0), and a last entry of 1 gives black whatever the others are.
    case 4: return Rgb3{(1 - c[0]) * (1 - c[3]), (1 - c[1]) * (1 - c[3]), (1 - c[2]) * (1 - c[3])};
    default: return std::nullopt;
    }
}

// The round counterpart of box_frame: a filled disc, then its ring on the same circle. The
// underline flag has no effect here.
void ring_and_disc(std::string& out, const AppearanceStyle& style, const FieldBox& box) {
    const float cx = box.w * 0.5f, cy = box.h * 0.5f;
    // Fits the circle to the shorter side and moves it in by 1, which leaves room for the outer
    // half of a stroke up to 2 wide. A box of 20 by 14 gives radius 6.
    const float r = std::min(box.w, box.h) * 0.5f - 1;
    if (style.background) {
        set_fill(out, *style.background);
        line(out, circle_path(cx, cy, r));
        line(out, "f");
    }
    if (style.border && style.border_width > 0) {
        set_stroke(out, *style.border);
        line(out, fmt::format("{} w", num(style.border_width)));
        if (!style.dash.empty()) line(out, dash_operator(style.dash));
        line(out, circle_path(cx, cy, r));
        line(out, "S");
        if (!style.dash.empty()) line(out, "[] 0 d");
    }
}

} // namespace

// A closed circle of four Bézier curves, starting at the rightmost point and running
// counterclockwise. Only the path is returned, without a painting operator or a newline, so the
// caller chooses to fill or stroke it.
std::string circle_path(float cx, float cy, float r) {
    // The usual distance of the control points from the ends of a quarter arc, at which a cubic
    // curve almost matches the circle.
    const float k = 0.5522847f * r;
    // Thirteen points as x, y pairs: the start, then three for each quarter (two control points
    // and the end). The last point repeats the first.
    const float v[26] = {cx + r, cy,     cx + r, cy + k, cx + k, cy + r, cx,     cy + r, cx - k,
                         cy + r, cx - r, cy + k, cx - r, cy,     cx - r, cy - k, cx - k, cy - r,
                         cx,     cy - r, cx + k, cy - r, cx + r, cy - k, cx + r, cy};
    std::string out = fmt::format("{} {} m", num(v[0]), num(v[1]));
    for (int seg = 0; seg < 4; ++seg) {
        // Skips the start point, then six numbers for each earlier quarter: segment 2 begins at
        // v[14].
        const float* p = v + 2 + seg * 6;
        out += fmt::format(" {} {} {} {} {} {} c", num(p[0]), num(p[1]), num(p[2]), num(p[3]),
                           num(p[4]), num(p[5]));
    }
    return out;
}

std::string write_text_appearance(const AppearanceStyle& style, const FieldBox& box,
                                  std::string_view text, std::string_view font_name, float size,
                                  const Rgb3& color) {
    return framed(style, box, text_lines(2, box, text, font_name, size, color));
}

// The width of the text in the units of `size`, added up code by code. Five codes of 600
// thousandths at size 10 make 5 * 600 * 10 / 1000 = 30.
float caption_width(const PdfDocument& doc, const Object& resources, std::string_view font_name,
                    std::string_view text, float size) {
    std::optional<fonts::FontInfo> font;
    // The content stream writes the font name with a slash but the dictionary keys have none, so
    // the slash is taken off before the lookup.
    const Dictionary* fonts = resources.as_dict() ? resources.as_dict()->get_dict("Font") : nullptr;
    while (font_name.starts_with('/')) font_name.remove_prefix(1);
    if (const Object* f = fonts ? fonts->get(std::string(font_name)) : nullptr)
        if (auto info = fonts::FontInfo::from_dict(*f, doc)) font = std::move(*info);
    float thousandths = 0;
    for (size_t i = 0; i < text.size();) {
        // next_utf8 moves i past the character it reads, which is why the loop has no step of its
        // own.
        const uint8_t code = literal_string_code(next_utf8(text, i));
        // The advance the renderer draws the code with (a font that lists no width for it
        // advances by its missing width); 0.6 em a code in a font that cannot be read.
        const float w = font ? font->glyph_width(code) : -1.0f;
        thousandths += std::isfinite(w) && w >= 0 ? w : 600.0f;
    }
    return thousandths * size / 1000.0f;
}

std::string write_pushbutton_appearance(const AppearanceStyle& style, const FieldBox& box,
                                        std::string_view text, std::string_view font_name,
                                        float size, const Rgb3& color, float text_width) {
    // Centres the caption but never starts left of 2, so a caption too long for its button keeps
    // its beginning visible. In a box 100 wide a caption of 30 starts at 35.
    const float x = std::max((box.w - text_width) * 0.5f, 2.0f);
    return framed(style, box, text_lines(x, box, text, font_name, size, color));
}

std::string write_frame(const AppearanceStyle& style, const FieldBox& box) {
    std::string out;
    box_frame(out, style, box);
    return out;
}

// None means the widget has no /MK dictionary, and the caller then uses its own plain style. An
// /MK without colours still gives a style, one that paints no frame at all.
std::optional<AppearanceStyle> widget_style(const PdfDocument& doc, const Annotation& annotation) {
    if (!annotation.dictionary) return std::nullopt;
    const auto mk = resolved(doc, annotation.dictionary->get("MK"));
    const Dictionary* characteristics = mk ? mk->as_dict() : nullptr;
    if (!characteristics) return std::nullopt;
    AppearanceStyle style;
    style.background = mk_colour(doc, characteristics->get("BG"));
    style.border = mk_colour(doc, characteristics->get("BC"));
    // The width is settled in steps, each overriding the one before: 1 by default, the third
    // number of the annotation's border, then /W of /BS.
    style.border_width = 1;
    if (annotation.border) style.border_width = static_cast<float>((*annotation.border)[2]);
    const auto bs = resolved(doc, annotation.dictionary->get("BS"));
    if (const Dictionary* d = bs ? bs->as_dict() : nullptr) {
        if (const Object* w = d->get("W"))
            if (const auto n = w->as_number()) style.border_width = static_cast<float>(*n);
        const std::string* kind = d->get_name("S");
        if (kind && *kind == "U") style.underline = true;
        if (kind && *kind == "D") {
            // Used when the style names no usable pattern: a single length stands for both dash
            // and gap, so 3 on and 3 off.
            style.dash = {3};
            if (const Array* pattern = d->get_array("D")) {
                std::vector<float> values;
                for (const Object& e : *pattern)
                    if (const auto n = e.as_number(); n && *n >= 0)
                        values.push_back(static_cast<float>(*n));
                // An all-zero pattern would stroke nothing at all in some viewers.
                if (std::any_of(values.begin(), values.end(), [](float v) { return v > 0; }))
                    style.dash = std::move(values);
            }
        }
    }
    // Has to come before the limit below, since std::min would let a NaN in its first argument
    // through.
    if (!std::isfinite(style.border_width) || style.border_width < 0) style.border_width = 0;
    if (annotation.rect) {
        // A border wider than half the box would paint over its whole face.
        const auto& r = *annotation.rect;
        const float side =
            static_cast<float>(std::min(std::fabs(r[2] - r[0]), std::fabs(r[3] - r[1])));
        style.border_width = std::min(style.border_width, 0.5f * side);
    }
    return style;
}

std::string write_checkbox_off_appearance(const AppearanceStyle& style, const FieldBox& box) {
    std::string out;
    box_frame(out, style, box);
    return out;
}

// The off state with the mark stroked over it, so both states share the same frame.
std::string write_checkbox_on_appearance(const AppearanceStyle& style, const FieldBox& box,
                                         const Rgb3& color) {
    std::string out = write_checkbox_off_appearance(style, box);
    const float w = box.w, h = box.h;
    set_stroke(out, color);
    line(out, fmt::format("{} w", num(0.1f * w)));
    line(out, fmt::format("{} {} m {} {} l {} {} l S", num(0.2f * w), num(0.5f * h), num(0.4f * w),
                          num(0.2f * w), num(w - 0.2f * w), num(h - 0.2f * w)));
    return out;
}

std::string write_radio_off_appearance(const AppearanceStyle& style, const FieldBox& box) {
    std::string out;
    ring_and_disc(out, style, box);
    return out;
}

std::string write_radio_on_appearance(const AppearanceStyle& style, const FieldBox& box,
                                      const Rgb3& color) {
    std::string out = write_radio_off_appearance(style, box);
    // The same radius as the ring in ring_and_disc; the dot takes half of it. A box of 20 by 20
    // has a ring of radius 9 and a dot of 4.5.
    const float r = std::min(box.w, box.h) * 0.5f - 1;
    set_fill(out, color);
    line(out, circle_path(box.w * 0.5f, box.h * 0.5f, r * 0.5f));
    line(out, "f");
    return out;
}

// A widget without a default appearance string is parsed as an empty one, so callers get a result
// in every case.
DefaultAppearance widget_default_appearance(const PdfDocument& doc, const Annotation& annotation,
                                            const FormDefaults* defaults) {
    return parse_default_appearance(
        field_default_appearance(doc, annotation, defaults).value_or(""));
}

std::optional<FieldTextPlacement> field_text_placement(const PdfDocument& doc,
                                                       const Annotation& annotation,
                                                       const FormDefaults* defaults) {
    return field_text_placement(annotation, widget_default_appearance(doc, annotation, defaults));
}

std::optional<FieldTextPlacement> field_text_placement(const Annotation& annotation,
                                                       const DefaultAppearance& da) {
    // Only kinds that show text have a placement; check boxes, radio buttons and signatures give
    // none, as does a widget without a rectangle.
    const std::optional<WidgetKind> kind = annotation.widget_kind();
    if (!annotation.rect || !kind ||
        !(*kind == WidgetKind::Text || *kind == WidgetKind::Choice ||
          *kind == WidgetKind::PushButton))
        return std::nullopt;
    const auto& r = *annotation.rect;
    const float height = static_cast<float>(r[3]) - static_cast<float>(r[1]);
    const FieldBox box{std::fabs(static_cast<float>(r[2]) - static_cast<float>(r[0])),
                       std::fabs(height)};
    // A font size of 0 asks for an automatic one: 0.7 of the height, kept between 6 and 12. Height
    // 12 gives 8.4, height 20 gives 12 and height 5 gives 6. generate_field_appearance uses the
    // same rule, and the two have to agree for the text to keep its size.
    const float size =
        da.font_size > 0 ? da.font_size : std::min(std::max(0.7f * height, 6.0f), 12.0f);
    FieldTextPlacement place{box, 2, field_text_baseline(box.h, size), size, da.color, false};
    // With centred set, x is the middle of the text and not its left edge, so the user of the
    // placement has to subtract half the width it measures.
    if (*kind == WidgetKind::PushButton) {
        // A caption stands in the middle of its button, by the width only its faces know.
        place.x = box.w * 0.5f;
        place.centred = true;
    }
    return place;
}

// The baseline that centres the font size in the height, but at least 2: height 20 with size 12
// gives 4, while height 12 with size 12 gives 2 instead of 0.
float field_text_baseline(float height, float size) {
    // A box too tall for a float has no middle to write: the text sits at 2.
    const float centred = (height - size) * 0.5f;
    return std::isfinite(centred) ? std::max(centred, 2.0f) : 2.0f;
}

// A value that is not empty wins for every kind of widget. Only a push button falls back to its
// /MK caption; the others show nothing.
std::string field_shown_text(const PdfDocument& doc, const Annotation& annotation) {
    if (annotation.value && !annotation.value->empty()) return *annotation.value;
    if (annotation.widget_kind() != WidgetKind::PushButton || !annotation.dictionary) return {};
    const auto mk = resolved(doc, annotation.dictionary->get("MK"));
    const Dictionary* characteristics = mk ? mk->as_dict() : nullptr;
    const auto caption = characteristics ? resolved(doc, characteristics->get("CA")) : std::nullopt;
    const auto* bytes = caption ? caption->as_string() : nullptr;
    return bytes ? decode_text_string(*bytes) : std::string();
}

std::optional<FieldAppearance> generate_field_appearance(const PdfDocument& doc,
                                                         const Annotation& annotation,
                                                         const FormDefaults* defaults,
                                                         std::optional<std::string_view> shown) {
    if (!annotation.rect) return std::nullopt;
    return generate_field_appearance(
        doc, annotation, widget_default_appearance(doc, annotation, defaults), defaults, shown);
}

std::optional<FieldAppearance> generate_field_appearance(const PdfDocument& doc,
                                                         const Annotation& annotation,
                                                         const DefaultAppearance& da,
                                                         const FormDefaults* defaults,
                                                         std::optional<std::string_view> shown) {
    if (!annotation.rect) return std::nullopt;
    const auto& r = *annotation.rect;
    const float width = static_cast<float>(r[2]) - static_cast<float>(r[0]);
    const float height = static_cast<float>(r[3]) - static_cast<float>(r[1]);
    const FieldBox box{std::fabs(width), std::fabs(height)};
    if (!annotation.widget_kind() || *annotation.widget_kind() == WidgetKind::Signature)
        return std::nullopt;

    const float size =
        da.font_size > 0 ? da.font_size : std::min(std::max(0.7f * height, 6.0f), 12.0f);

    FieldAppearance out;
    out.bbox = {0, 0, width, height};
    // A given `shown` replaces the field's own text even when it is empty; only an absent one
    // makes the field be asked.
    const std::string text = shown ? std::string(*shown) : field_shown_text(doc, annotation);
    // The widget's own background and border where it names them, as viewers draw them.
    const std::optional<AppearanceStyle> own = widget_style(doc, annotation);
    const AppearanceStyle plain_text{std::nullopt, std::nullopt, 0, {}, false};
    const AppearanceStyle plain_button{Rgb3{0, 0, 0}, Rgb3{1, 1, 1}, 1, {}, false};
    // Push buttons take the text style below, so one without /MK gets no frame. The plain button
    // style serves check boxes and radio buttons only.
    const AppearanceStyle& text_style = own ? *own : plain_text;
    const AppearanceStyle& button_style = own ? *own : plain_button;
    switch (*annotation.widget_kind()) {
    case WidgetKind::Text:
    case WidgetKind::Choice:
        out.resources = resolve_dr_font(doc, da.font_name, defaults);
        out.content = write_text_appearance(text_style, box, text, da.font_name, size, da.color);
        break;
    case WidgetKind::PushButton:
        // Has to be set before the caption is measured, because caption_width looks the font up in
        // these resources.
        out.resources = resolve_dr_font(doc, da.font_name, defaults);
        out.content = write_pushbutton_appearance(
            text_style, box, text, da.font_name, size, da.color,
            caption_width(doc, *out.resources, da.font_name, text, size));
        break;
    case WidgetKind::Checkbox:
        out.content = annotation.state_on()
                          ? write_checkbox_on_appearance(button_style, box, da.color)
                          : write_checkbox_off_appearance(button_style, box);
        break;
    case WidgetKind::RadioButton:
        out.content = annotation.state_on() ? write_radio_on_appearance(button_style, box, da.color)
                                            : write_radio_off_appearance(button_style, box);
        break;
    // Signatures have already returned above; the case keeps the switch complete over the kinds.
    case WidgetKind::Signature: return std::nullopt;
    }
    return out;
}

} // namespace pdf_kiln::rendering
