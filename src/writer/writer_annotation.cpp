/*
 * Converts annotations to PDF dictionaries and prepares their appearances for writing.
 * annotation_to_dict picks the writer for the annotation's kind, and the annotation_entries
 * helpers build common entries, mostly leaving out a key whose value is absent.
 * externalize_appearance_streams is a separate, later step on a finished dictionary: PDF allows
 * streams only as indirect objects, so inline ones must be replaced by references before the
 * dictionary is serialized.
 */
#include "writer/writer_annotation.hpp"

#include "util/overloaded.hpp"
#include "writer/annotation_writers.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln::writer {

namespace {

// Moves the stream at `slot` into a new object and leaves a reference there.
void externalize(Object& slot, uint32_t& next, std::vector<std::pair<uint32_t, Object>>& out) {
    // Anything else, such as a reference already in place, stays as it is and uses up no object
    // number.
    if (!slot.is_stream()) return;
    const uint32_t n = next++;
    out.emplace_back(n, std::move(slot));
    slot = Object::reference(n, 0);
}

} // namespace

// The number of components tells a PDF reader the colour space: one for gray, three for RGB, four
// for CMYK. Kind None gives no value at all, which callers can tell apart from black.
std::optional<std::vector<float>> AnnotationColor::components() const {
    switch (kind) {
    case Kind::None: return std::nullopt;
    case Kind::Gray: return std::vector<float>{c[0]};
    case Kind::Rgb: return std::vector<float>{c[0], c[1], c[2]};
    case Kind::Cmyk: return std::vector<float>{c[0], c[1], c[2], c[3]};
    }
    // Reached only if kind holds a value outside the enumerators.
    return std::nullopt;
}

namespace annotation_entries {

// Widening keeps the float's exact value, so 0.1f arrives as about 0.10000000149 rather than 0.1.
Object real(float v) {
    return Object::real(static_cast<double>(v));
}

Object reals(std::span<const float> values) {
    Array a;
    a.reserve(values.size());
    for (const float v : values) a.push_back(real(v));
    return Object::array(std::move(a));
}

Object reals(std::span<const double> values) {
    Array a;
    a.reserve(values.size());
    for (const double v : values) a.push_back(Object::real(v));
    return Object::array(std::move(a));
}

Object text(std::string_view t) {
    return Object::string(encode_pdf_text_string(t));
}

Dictionary dict(std::initializer_list<std::pair<const char*, Object>> entries) {
    Dictionary d;
    d.reserve(entries.size());
    // Elements of an initializer list are const, so the values cannot be moved out of it.
    for (const auto& [key, value] : entries) d.insert(key, value);
    return d;
}

AnnotationDict::AnnotationDict(std::string_view subtype) {
    dict_.insert("Type", Object::name("Annot"));
    dict_.insert("Subtype", Object::name(std::string(subtype)));
}

// PDF wants two corners instead of a size: x 10, y 20, width 100 and height 50 become [10 20 110
// 70].
void AnnotationDict::rect(const AnnotRect& r) {
    const float right = r.x + r.width, top = r.y + r.height;
    const float values[4] = {r.x, r.y, right, top};
    put("Rect", reals(values));
}

void AnnotationDict::text(std::string key, const std::optional<std::string>& value) {
    // An absent value leaves the key out, while an empty string still writes it. The qualified
    // call is needed because the member functions named text hide the free one.
    if (value) put(std::move(key), annotation_entries::text(*value));
}

void AnnotationDict::text(std::string key, const std::string& value) {
    put(std::move(key), annotation_entries::text(value));
}

void AnnotationDict::flags(uint32_t flags) {
    // Zero is the PDF default for /F, so it is left out.
    if (flags != 0) put("F", Object::integer(flags));
}

// Writes nothing in two cases: no colour given, or a colour of kind None, for which components()
// returns no value.
void AnnotationDict::color(std::string key, const std::optional<AnnotationColor>& color) {
    if (!color) return;
    const auto values = color->components();
    if (values && !values->empty()) put(std::move(key), reals(*values));
}

void AnnotationDict::opacity(const std::optional<float>& opacity) {
    if (opacity) put("CA", real(*opacity));
}

// One given setting is enough to create /BS, and the others are then left out of it. A width of 2
// alone yields /Type and /W 2, and readers fall back to the PDF default of a solid line.
void AnnotationDict::border_style(const std::optional<float>& width,
                                  const std::optional<BorderStyle>& style,
                                  const std::optional<std::vector<float>>& dash) {
    if (!width && !style && !dash) return;
    Dictionary bs;
    bs.insert("Type", Object::name("Border"));
    if (width) bs.insert("W", real(*width));
    if (style) {
        static constexpr const char* kLetters[] = {"S", "D", "B", "I", "U"};
        // The table follows the order of BorderStyle's values. The remainder keeps the index
        // inside the table, so a value of 5 would wrap round to "S".
        bs.insert("S", Object::name(kLetters[static_cast<size_t>(*style) % 5]));
    }
    if (dash) bs.insert("D", reals(*dash));
    put("BS", Object::dictionary(std::move(bs)));
}

void AnnotationDict::border_effect(const std::optional<BorderEffect>& effect) {
    if (!effect) return;
    Dictionary be;
    be.insert("S", Object::name(effect->kind == BorderEffect::Kind::Cloudy ? "C" : "S"));
    // Zero is the default intensity in PDF and needs no entry.
    if (effect->intensity > 0) be.insert("I", real(effect->intensity));
    put("BE", Object::dictionary(std::move(be)));
}

// The view refers to static literals and stays valid after the call. Names are picked by
// enumerator value, wrapped to the ten entries as for border styles.
std::string_view line_ending_name(LineEnding e) {
    static constexpr std::string_view kNames[] = {
        "None",        "Square", "Circle",     "Diamond",      "OpenArrow",
        "ClosedArrow", "Butt",   "ROpenArrow", "RClosedArrow", "Slash"};
    return kNames[static_cast<size_t>(e) % 10];
}

} // namespace annotation_entries

Dictionary annotation_to_dict(const WriterAnnotation& annotation,
                              const std::vector<ObjectRef>& page_refs, ObjectRef page_ref) {
    // std::visit must accept every alternative of the variant, so a new annotation kind with no
    // matching lambda stops the build. Only links and watermarks need page references, hence the
    // two capturing lambdas.
    return std::visit(
        util::Overloaded{
            [&](const LinkAnnotation& a) { return write_link_annotation(a, page_refs); },
            [](const TextMarkupAnnotation& a) { return write_text_markup_annotation(a); },
            [](const TextAnnotation& a) { return write_text_annotation(a); },
            [](const FreeTextAnnotation& a) { return write_free_text_annotation(a); },
            [](const LineAnnotation& a) { return write_line_annotation(a); },
            [](const ShapeAnnotation& a) { return write_shape_annotation(a); },
            [](const PolygonAnnotation& a) { return write_polygon_annotation(a); },
            [](const InkAnnotation& a) { return write_ink_annotation(a); },
            [](const StampAnnotation& a) { return write_stamp_annotation(a); },
            [](const PopupAnnotation& a) { return write_popup_annotation(a); },
            [](const CaretAnnotation& a) { return write_caret_annotation(a); },
            [](const FileAttachmentAnnotation& a) { return write_file_attachment_annotation(a); },
            [](const RedactAnnotation& a) { return write_redact_annotation(a); },
            [&](const TextWatermark& a) { return write_watermark_annotation(a, page_ref); },
            [](const SoundAnnotation& a) { return write_sound_annotation(a); },
            [](const MovieAnnotation& a) { return write_movie_annotation(a); },
            [](const ScreenAnnotation& a) { return write_screen_annotation(a); },
            [](const ThreeDAnnotation& a) { return write_3d_annotation(a); },
            [](const RichMediaAnnotation& a) { return write_rich_media_annotation(a); },
        },
        annotation);
}

std::vector<std::pair<uint32_t, Object>>
externalize_appearance_streams(Dictionary& annotation, uint32_t& next_object_number) {
    std::vector<std::pair<uint32_t, Object>> out;
    Object* ap = annotation.get_mut("AP");
    // With no /AP, or one that is not a direct dictionary, the result is empty and the counter
    // does not move.
    if (!ap || !ap->is_dictionary()) return out;
    Dictionary& states = *ap->as_dict_mut();
    // This order fixes the numbering. With the counter at 20, a stream under /N and two states
    // under /D become 20, 21 and 22, leaving the counter at 23. A second call on the same
    // dictionary finds only references there and changes nothing.
    for (const char* key : {"N", "D", "R"}) {
        Object* slot = states.get_mut(key);
        if (!slot) continue;
        if (slot->is_stream()) {
            externalize(*slot, next_object_number, out);
        } else if (slot->is_dictionary()) {
            // Values are replaced in place and no key is added or removed, so the iteration stays
            // valid.
            for (auto& [name, value] : *slot->as_dict_mut())
                externalize(value, next_object_number, out);
        }
    }
    return out;
}

} // namespace pdf_kiln::writer
