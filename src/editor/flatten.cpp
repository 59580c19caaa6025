#include "editor/flatten.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "document/load_scope.hpp"
#include "editor/embedded_font_appearance.hpp"
#include "form_regen.hpp"
#include "rendering/field_appearance.hpp"
#include "rendering/page_renderer.hpp"
#include "text_string.hpp"

namespace pdf_kiln {

namespace {

// How a failure to load part of /AP is treated: widgets drop silently, annotation flattening
// fails the save (a referenced appearance that cannot be read is a broken file).
enum class LoadRules { Widget, Annotation };

struct Selected {
    std::optional<FlattenedAppearance> appearance;
    bool load_failed = false;
};

std::optional<Object> load_value(const PdfDocument& doc, const Object& value,
                                 std::optional<ObjectRef>* ref, Result<Object>* error) {
    if (const auto r = value.as_reference()) {
        if (ref) *ref = *r;
        auto loaded = doc.load_object(*r);
        if (!loaded) {
            if (error) *error = fail(loaded.error());
            return std::nullopt;
        }
        return std::move(*loaded);
    }
    return value;
}

std::array<float, 4> to_rect(const std::optional<std::array<double, 4>>& rect) {
    if (!rect) return {0, 0, 0, 0};
    return {static_cast<float>((*rect)[0]), static_cast<float>((*rect)[1]),
            static_cast<float>((*rect)[2]), static_cast<float>((*rect)[3])};
}

// The normal appearance of an annotation: /AP /N, a state of it, or nothing. An Err result is
// a load failure that the annotation rules turn into an error of the whole call.
Result<Selected> select_normal_appearance(const PdfDocument& doc, const Annotation& annotation,
                                          LoadRules rules) {
    Selected none;
    if (!annotation.dictionary) return none;
    const Object* ap_value = annotation.dictionary->get("AP");
    if (!ap_value) return none;
    Result<Object> error = Object();
    const auto failed = [&]() -> Result<Selected> {
        if (rules == LoadRules::Annotation) return fail(error.error());
        return Selected{std::nullopt, true};
    };
    auto ap = load_value(doc, *ap_value, nullptr, &error);
    if (!ap) return failed();
    const Dictionary* ap_dict = ap->as_dict();
    if (!ap_dict || ap_dict->empty()) return none;
    const Object* n = ap_dict->get("N");
    if (!n) return none;

    std::optional<ObjectRef> ref;
    Object appearance;
    // Each widget's face is read for its widget alone: kept in the object cache, the faces of
    // a large form would fill it, and every later insert would evict.
    const ObjectCacheBypass read_once;
    if (n->is_reference()) {
        auto loaded = load_value(doc, *n, &ref, &error);
        if (!loaded) return failed();
        appearance = std::move(*loaded);
    } else if (const Dictionary* d = n->as_dict(); d && !n->is_stream()) {
        if (const std::string* type = d->get_name("Type"); type && *type == "XObject") {
            appearance = *n;
        } else {
            const std::string key = annotation.appearance_state.value_or("Off");
            const Object* entry = d->get(key);
            if (!entry && rules == LoadRules::Widget && key != "Off") entry = d->get("Yes");
            if (!entry) return none;
            auto loaded = load_value(doc, *entry, &ref, &error);
            if (!loaded) return failed();
            appearance = std::move(*loaded);
        }
    } else if (n->is_stream()) {
        appearance = *n;
    } else {
        return none;
    }

    const Dictionary* dict = appearance.as_dict();
    if (!dict || dict->empty()) return none;
    const Array* bbox = dict->get_array("BBox");
    if (!bbox || bbox->size() < 4) return none;
    const std::vector<double> box = array_numbers(*bbox);
    if (box.size() < 4) return none;

    FlattenedAppearance out;
    for (size_t i = 0; i < 4; ++i) out.bbox[i] = static_cast<float>(box[i]);
    if (const Array* m = dict->get_array("Matrix"); m && m->size() >= 6) {
        const std::vector<double> values = array_numbers(*m);
        if (values.size() >= 6) {
            std::array<float, 6> matrix{};
            for (size_t i = 0; i < 6; ++i) matrix[i] = static_cast<float>(values[i]);
            out.matrix = matrix;
        }
    }
    if (const Object* res = dict->get("Resources")) out.resources = *res;
    out.rect = to_rect(annotation.rect);

    if (!appearance.is_stream()) return Selected{std::move(out), false};
    const ObjectRef id = ref.value_or(ObjectRef{0, 0});
    auto decoded = doc.decode_stream(appearance, id.id, id.gen);
    if (!decoded) return none;
    out.content = std::move(*decoded);
    return Selected{std::move(out), false};
}

FlattenedAppearance from_generated(rendering::FieldAppearance generated, const Annotation& widget) {
    FlattenedAppearance out;
    out.content.assign(generated.content.begin(), generated.content.end());
    out.resources = std::move(generated.resources);
    out.bbox = generated.bbox;
    out.rect = to_rect(widget.rect);
    return out;
}

// The current value of a matched field as text (Text and Name values only).
std::optional<std::string> field_text(const FormField& field) {
    const FieldValue* value = field.value  ? &*field.value
                              : field.info ? &field.info->value
                                           : nullptr;
    if (!value) return std::nullopt;
    if (const std::string* text = std::get_if<std::string>(value)) return *text;
    if (const FieldValueName* name = std::get_if<FieldValueName>(value)) return name->bytes;
    return std::nullopt;
}

std::string_view last_component(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// The edited field a widget belongs to: its full name, else the one field whose last name
// component is the widget's name. Two such fields leave the widget unmatched rather than
// drawing one field's value into the other's widget.
const FormField* match_field(const DocumentEditor& editor, const std::string& name) {
    if (auto it = editor.form_fields.find(name); it != editor.form_fields.end()) return &it->second;
    return editor.edited_field_by_last_component(name);
}

// The name a widget's value is found under: its own /T, or for a widget without one (a kid
// of a field with several widgets, such as a radio button) the qualified name of its field.
std::optional<std::string> widget_field_name(const PdfDocument& doc, const Annotation& widget) {
    if (widget.field_name) return widget.field_name;
    if (!widget.dictionary) return std::nullopt;
    std::vector<std::string> parts;
    walk_field_ancestors(doc, *widget.dictionary, [&](const Dictionary& field) {
        if (const Object* t = field.get("T"))
            if (const Bytes* s = t->as_string()) parts.push_back(decode_text_string(*s));
        return false;
    });
    if (parts.empty()) return std::nullopt;
    std::string name;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        name += (name.empty() ? "" : ".") + *it;
    return name;
}

bool has_wide_char(std::string_view text) {
    for (const unsigned char c : text)
        if (c >= 0xC4) return true; // a UTF-8 lead byte of a character above U+00FF
    return false;
}

// A face in the embedded fallback fonts for text of a text, choice, radio or push-button widget
// that the field's own font cannot show; nothing for other text or widgets, or when no fallback
// font draws it (then the generated face shows what WinAnsi can).
Result<std::optional<FlattenedAppearance>>
embedded_font_face(DocumentEditor& editor, const Annotation& widget, std::string_view text) {
    const auto kind = widget.widget_kind();
    const bool textual = kind == WidgetKind::Text || kind == WidgetKind::RadioButton ||
                         kind == WidgetKind::Choice || kind == WidgetKind::PushButton;
    if (!textual || text.empty() || !has_wide_char(text))
        return std::optional<FlattenedAppearance>();
    return build_embedded_font_appearance(editor, widget, text);
}

// The names of the on-states a widget's normal appearance offers; a reference that does not
// load offers none.
std::vector<std::string> widget_on_states(const PdfDocument& doc, const Annotation& widget) {
    std::vector<std::string> out;
    const Object* ap_value = widget.dictionary ? widget.dictionary->get("AP") : nullptr;
    auto ap = ap_value ? load_value(doc, *ap_value, nullptr, nullptr) : std::nullopt;
    const Object* n = ap && ap->as_dict() ? ap->as_dict()->get("N") : nullptr;
    auto states = n ? load_value(doc, *n, nullptr, nullptr) : std::nullopt;
    if (!states || !states->as_dict() || states->is_stream()) return out;
    for (const auto& [key, value] : *states->as_dict())
        if (key != "Off") out.push_back(key);
    return out;
}

// Sets a check box's or radio button's state (and checked flag) to the one `value` selects,
// as the save writes it into /AS when the form is kept.
void show_state_of_value(const PdfDocument& doc, Annotation& widget, const std::string& value) {
    constexpr uint32_t kRadioFlag = 1u << 15;
    const bool radio = (widget.field_flags.value_or(0) & kRadioFlag) != 0;
    std::string state = button_state_for(widget_on_states(doc, widget), value, radio);
    if (widget.widget_value) widget.widget_value->checked = state != "Off";
    widget.appearance_state = std::move(state);
}

std::string widget_label(const Annotation& widget, uint64_t page_index) {
    if (widget.dictionary)
        if (const Object* t = widget.dictionary->get("T"))
            if (const Bytes* s = t->as_string()) return decode_text_string(*s);
    return fmt::format("widget@page{}", page_index);
}

// One annotation of a page with where /Annots keeps it: its reference, or its position among
// the dictionaries written in place.
struct PageAnnotation {
    std::optional<ObjectRef> ref;
    size_t in_place = 0;
    Annotation annotation;
};

// An annotation of the page, read for that page alone: an annotation belongs to one page, so
// caching it only crowds the object cache (a large form's widgets would fill it). Its parent
// fields are read outside the bypass, since a field's widgets share them.
Result<Object> load_annotation(const DocumentEditor& editor, ObjectRef ref) {
    const ObjectCacheBypass read_once;
    return editor.held_object(ref);
}

Result<std::vector<PageAnnotation>> page_annotation_entries(const DocumentEditor& editor,
                                                            uint64_t key) {
    std::vector<PageAnnotation> out;
    auto leaf = editor.source_page_ref(key);
    if (!leaf) return fail(std::move(leaf.error()));
    if (!*leaf) return out;
    auto page = editor.held_object(**leaf);
    if (!page) return fail(std::move(page.error()));
    const Dictionary* pd = page->as_dict();
    const Object* annots = pd ? pd->get("Annots") : nullptr;
    if (!annots) return out;
    Object list = *annots;
    if (const auto r = annots->as_reference()) {
        auto loaded = editor.held_object(*r);
        if (!loaded) return fail(std::move(loaded.error()));
        list = std::move(*loaded);
    }
    const Array* entries = list.as_array();
    if (!entries) return out;
    out.reserve(entries->size());
    size_t in_place = 0;
    for (const Object& entry : *entries) {
        const auto r = entry.as_reference();
        if (!r) {
            // Written in place, as some producers do for links: a viewer shows it all the same.
            if (const Dictionary* d = entry.as_dict())
                out.push_back({std::nullopt, in_place++, annotation_of(*editor.source, *d)});
            continue;
        }
        // An annotation an edit dropped (one under a redaction, say) is gone from the page.
        if (editor.dropped_objects.contains(r->id)) continue;
        auto annotation = load_annotation(editor, *r);
        if (!annotation || !annotation->as_dict()) continue;
        out.push_back(
            {*r, 0, annotation_of(*editor.source, std::move(*annotation->as_dict_mut()))});
    }
    return out;
}

} // namespace

bool DocumentEditor::source_needs_appearances() const {
    if (!need_appearances_cache_)
        need_appearances_cache_ = rendering::catalog_need_appearances(*source);
    return *need_appearances_cache_;
}

const FormDefaults& DocumentEditor::source_form_defaults() const {
    if (!form_defaults_cache_)
        form_defaults_cache_ = std::make_shared<const FormDefaults>(read_form_defaults(*source));
    return *form_defaults_cache_;
}

const FormField* DocumentEditor::edited_field_by_last_component(const std::string& name) const {
    if (field_tails_size_ != form_fields.size()) {
        field_tails_.clear();
        for (const auto& [key, field] : form_fields) {
            auto [it, added] = field_tails_.try_emplace(std::string(last_component(key)), key);
            if (!added) it->second.clear();
        }
        field_tails_size_ = form_fields.size();
    }
    const auto it = field_tails_.find(name);
    if (it == field_tails_.end() || it->second.empty()) return nullptr;
    const auto field = form_fields.find(it->second);
    return field == form_fields.end() ? nullptr : &field->second;
}

Result<std::vector<Annotation>> current_page_annotations_of(const DocumentEditor& editor,
                                                            uint64_t key) {
    auto entries = page_annotation_entries(editor, key);
    if (!entries) return fail(std::move(entries.error()));
    std::vector<Annotation> out;
    out.reserve(entries->size());
    for (PageAnnotation& e : *entries) out.push_back(std::move(e.annotation));
    return out;
}

std::vector<double> array_numbers(const Array& entries) {
    std::vector<double> out;
    for (const Object& e : entries) {
        if (const auto v = e.as_number()) out.push_back(*v);
    }
    return out;
}

bool annotation_is_drawn(const Annotation& annotation) {
    if (annotation.subtype == AnnotationSubtype::Popup) return false;
    return (annotation.flags & (kAnnotHidden | kAnnotNoView)) == 0;
}

Result<std::vector<FlattenedAppearance>>
flatten_page_form_fields(DocumentEditor& editor, uint64_t page_index,
                         std::unordered_set<uint32_t>* widgets) {
    const PdfDocument& doc = *editor.source;
    auto entries = page_annotation_entries(editor, page_index);
    if (!entries) return fail(entries.error());
    const bool need_appearances = editor.source_needs_appearances();
    std::vector<FlattenedAppearance> out;
    // Makes the face of `widget` showing what `shown` (the widget, or a copy carrying its edited
    // value) shows, onto `out`: the value, or a push button's caption when that is empty, in the
    // fallback faces where the standard fonts cannot show it, else the generated face. False when
    // neither could be made.
    const auto make_face = [&](const Annotation& widget, const Annotation& shown) -> Result<bool> {
        auto embedded = embedded_font_face(editor, widget, rendering::field_shown_text(doc, shown));
        if (!embedded) return fail(embedded.error());
        if (*embedded) {
            out.push_back(std::move(**embedded));
            return true;
        }
        if (auto generated =
                rendering::generate_field_appearance(doc, shown, &editor.source_form_defaults())) {
            out.push_back(from_generated(std::move(*generated), widget));
            return true;
        }
        return false;
    };
    for (PageAnnotation& entry : *entries) {
        Annotation& widget = entry.annotation;
        if (!widget.is_widget()) continue;
        if (widgets && entry.ref) widgets->insert(entry.ref->id);
        if (!annotation_is_drawn(widget)) continue;
        std::optional<std::string> text;
        const std::optional<std::string> name =
            editor.form_fields.empty() ? std::nullopt : widget_field_name(doc, widget);
        if (const FormField* field = name ? match_field(editor, *name) : nullptr) {
            text = field_text(*field);
        } else if ((!widget.field_name || editor.form_fields.empty()) && need_appearances) {
            // The value, or a push button's caption when it has none.
            if (std::string shown = rendering::field_shown_text(doc, widget); !shown.empty())
                text = std::move(shown);
        }
        // A check box or radio button shows the stored face of its state (/AS picks it, as the
        // generated face would): its own design, where a generated one is a generic tick. The
        // state is the one the value gives, which an edit may have changed since /AS was written.
        const auto button = widget.widget_kind();
        if (text && (button == WidgetKind::Checkbox || button == WidgetKind::RadioButton)) {
            show_state_of_value(doc, widget, *text);
            auto stored = select_normal_appearance(doc, widget, LoadRules::Widget);
            if (stored && stored->appearance) {
                out.push_back(std::move(*stored->appearance));
                continue;
            }
        }
        if (text) {
            const auto kind = widget.widget_kind();
            // A choice shows its value as a text field does: both carry the new one, so the
            // face drawn is the edited value rather than the one stored.
            Annotation copy = widget;
            if (kind == WidgetKind::Choice) copy.widget_value->selected = *text;
            copy.value = *text;
            auto made = make_face(widget, copy);
            if (!made) return fail(made.error());
            if (*made) continue;
        }
        auto selected = select_normal_appearance(doc, widget, LoadRules::Widget);
        if (!selected) return fail(selected.error());
        if (selected->load_failed) continue;
        if (selected->appearance) {
            out.push_back(std::move(*selected->appearance));
            continue;
        }
        // No face stored: the value, or a push button's caption, gets a face made as an edited
        // value's is.
        auto made = make_face(widget, widget);
        if (!made) return fail(made.error());
        if (*made) continue;
        editor.warnings.push_back(
            fmt::format("field '{}' has no /AP appearance stream — flattening produces blank "
                        "rectangle",
                        widget_label(widget, page_index)));
    }
    return out;
}

Result<std::vector<FlattenedAppearance>> flatten_page_annotations(const DocumentEditor& editor,
                                                                  uint64_t page_index,
                                                                  DrawnAnnotations* drawn) {
    const PdfDocument& doc = *editor.source;
    auto entries = page_annotation_entries(editor, page_index);
    if (!entries) return fail(entries.error());
    std::vector<FlattenedAppearance> out;
    for (const PageAnnotation& entry : *entries) {
        const Annotation& annotation = entry.annotation;
        if (!annotation.dictionary || annotation.dictionary->empty()) continue;
        if (!annotation_is_drawn(annotation)) continue;
        // A redaction mark not yet applied covers text that is still in the file: painting it
        // would pass off hidden text as removed. It stays a mark.
        if (annotation.subtype == AnnotationSubtype::Redact) continue;
        auto selected = select_normal_appearance(doc, annotation, LoadRules::Annotation);
        if (!selected) return fail(selected.error());
        if (!selected->appearance) continue;
        out.push_back(std::move(*selected->appearance));
        if (drawn && entry.ref)
            drawn->numbers.insert(entry.ref->id);
        else if (drawn)
            drawn->in_place.insert(entry.in_place);
    }
    return out;
}

std::array<float, 4> flattened_placement(const FlattenedAppearance& a) {
    const std::array<float, 6> m = a.matrix.value_or(std::array<float, 6>{1, 0, 0, 1, 0, 0});
    float min_x = std::numeric_limits<float>::infinity(), min_y = min_x;
    float max_x = -min_x, max_y = -min_x;
    const float xs[2] = {a.bbox[0], a.bbox[2]};
    const float ys[2] = {a.bbox[1], a.bbox[3]};
    for (const float x : xs)
        for (const float y : ys) {
            const float tx = m[0] * x + m[2] * y + m[4];
            const float ty = m[1] * x + m[3] * y + m[5];
            if (!std::isnan(tx)) min_x = std::min(min_x, tx), max_x = std::max(max_x, tx);
            if (!std::isnan(ty)) min_y = std::min(min_y, ty), max_y = std::max(max_y, ty);
        }
    if (!std::isfinite(min_x)) min_x = max_x = 0;
    if (!std::isfinite(min_y)) min_y = max_y = 0;
    const float w = max_x - min_x, h = max_y - min_y;
    // The rectangle upright whichever corners it names first, as readers place a face: one
    // named top first does not turn its face upside down.
    const float left = std::min(a.rect[0], a.rect[2]), bottom = std::min(a.rect[1], a.rect[3]);
    const float sx = w == 0 ? 1.0f : (std::max(a.rect[0], a.rect[2]) - left) / w;
    const float sy = h == 0 ? 1.0f : (std::max(a.rect[1], a.rect[3]) - bottom) / h;
    return {sx, sy, left - min_x * sx, bottom - min_y * sy};
}

namespace {

// Six digits after the point of the shortest decimal that reads back as the float: the float
// nearest 600.421 is written 600.421000 rather than its binary value's 600.421021, so the
// appearance lands exactly where the /Rect's own digits put it.
std::string six_places(float v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return fmt::format("{:.6f}", v);
    return fmt::format("{:.6f}", std::strtod(std::string(buf, end).c_str(), nullptr));
}

} // namespace

Bytes flattened_placement_content(const std::vector<FlattenedAppearance>& appearances,
                                  std::string_view prefix) {
    std::string text;
    for (size_t i = 0; i < appearances.size(); ++i) {
        const auto p = flattened_placement(appearances[i]);
        fmt::format_to(std::back_inserter(text), "q\n{} 0 0 {} {} {} cm\n/{}{} Do\nQ\n",
                       six_places(p[0]), six_places(p[1]), six_places(p[2]), six_places(p[3]),
                       prefix, i);
    }
    return Bytes(text.begin(), text.end());
}

Object flattened_xobject(const FlattenedAppearance& a) {
    Dictionary d;
    d.insert("Type", Object::name("XObject"));
    d.insert("Subtype", Object::name("Form"));
    d.insert("FormType", Object::integer(1));
    Array bbox;
    for (const float v : a.bbox) bbox.push_back(Object::real(v));
    d.insert("BBox", Object::array(std::move(bbox)));
    if (a.matrix) {
        Array m;
        for (const float v : *a.matrix) m.push_back(Object::real(v));
        d.insert("Matrix", Object::array(std::move(m)));
    }
    if (a.resources) d.insert("Resources", *a.resources);
    return Object::stream(std::move(d), a.content);
}

} // namespace pdf_kiln
