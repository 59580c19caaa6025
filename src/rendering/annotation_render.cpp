// Annotation appearances drawn over the page content: each annotation's normal appearance (or,
// for form widgets in a document whose appearances are stale, one generated from the field's
// value) placed at its rectangle's first corner and run like a form XObject.
#include "document/annotations.hpp"
#include "extractors/optional_content.hpp"
#include "form_regen.hpp"
#include "rendering/field_appearance.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/resolved_object.hpp"
#include "rendering/shaped_field_text.hpp"

namespace pdf_kiln::rendering {

namespace {

// The form's /DA and /DR fonts, read once per document: reading them copies the form's whole
// field list, and every stale widget on every page asks for them.
std::shared_ptr<const FormDefaults> document_form_defaults(const PdfDocument& doc) {
    if (auto kept = *doc.font_caches.form_defaults.lock()) return kept;
    // Read without the lock: two threads at once may both read, and the first kept serves.
    auto made = std::make_shared<const FormDefaults>(read_form_defaults(doc));
    auto kept = doc.font_caches.form_defaults.lock();
    if (!*kept) *kept = std::move(made);
    return *kept;
}

struct Appearance {
    Dictionary form;
    Bytes content;
};

// The stored normal appearance: /AP /N, or the first entry of /AP when there is no /N, put in
// `out`. False (skip) for a missing or empty /AP or an entry that is not a stream (a dictionary
// of states).
Result<bool> stored_appearance(const PdfDocument& doc, const Dictionary& annotation,
                               Appearance& out) {
    const Object* ap_entry = annotation.get("AP");
    if (!ap_entry) return false;
    Object ap = *ap_entry;
    if (auto r = ap_entry->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        ap = std::move(*loaded);
    }
    if (!ap.is_dictionary() || ap.as_dict()->empty()) return false;
    const Dictionary& apd = *ap.as_dict();
    const Object* chosen = apd.get("N");
    if (!chosen) chosen = &apd.begin()->second;
    Object stream = *chosen;
    std::optional<ObjectRef> ref = chosen->as_reference();
    if (ref) {
        auto loaded = doc.load_object(*ref);
        if (!loaded) return fail(loaded.error());
        stream = std::move(*loaded);
    }
    if (!stream.as_stream()) return false;
    auto content =
        ref ? doc.decode_stream(stream, ref->id, ref->gen) : stream.decode_stream_data({}, 0, 0);
    if (!content) return fail(content.error());
    out.form = stream.as_stream()->dict;
    out.content = std::move(*content);
    return true;
}

} // namespace

bool catalog_need_appearances(const PdfDocument& doc) {
    auto catalog = doc.catalog();
    if (!catalog || !catalog->as_dict()) return false;
    const Object* entry = catalog->as_dict()->get("AcroForm");
    if (!entry) return false;
    auto form = resolve_object_owned(doc, *entry);
    if (!form || !form->as_dict()) return false;
    const Object* need = form->as_dict()->get("NeedAppearances");
    return need && need->as_bool().value_or(false);
}

bool annotation_hidden_by_oc(const Object& oc, const PdfDocument& doc,
                             const extractors::HiddenNames& hidden) {
    if (hidden.empty()) return false;
    auto value = resolve_object_owned(doc, oc);
    if (!value || !value->as_dict()) return false;
    return extractors::is_marked_content_hidden(*value->as_dict(), &doc, hidden);
}

Status PageRenderer::render_annotations(Pixmap& target, const Matrix& base, const PdfDocument& doc,
                                        uint64_t page_index) {
    auto annotations = read_page_annotations(doc, page_index);
    if (!annotations) return fail(annotations.error());
    const HiddenGroups hidden = hidden_ocgs_;
    const bool need_appearances = catalog_need_appearances(doc);
    static const Object kNoResources = Object::dictionary({});

    auto draw_from = [&](const PdfDocument& from, const Annotation& a, const Dictionary& form,
                         std::span<const uint8_t> content) -> Status {
        const auto& rect = *a.rect;
        const Matrix placed = Matrix{1, 0, 0, 1, float(rect[0]), float(rect[1])}.multiply(base);
        ResourceTables saved = resource_tables();
        if (const Object* res = form.get("Resources"))
            if (auto loaded = resolve_object_owned(from, *res))
                if (auto ok = load_resources(from, *loaded); !ok) {
                    set_resource_tables(std::move(saved));
                    return ok;
                }
        auto ok = render_form_xobject(target, form, content, placed, from, kNoResources);
        set_resource_tables(std::move(saved));
        return ok;
    };
    auto draw = [&](const Annotation& a, const Dictionary& form,
                    std::span<const uint8_t> content) -> Status {
        return draw_from(doc, a, form, content);
    };

    // The form's /DA and /DR fonts, taken at the first widget that needs them.
    std::shared_ptr<const FormDefaults> form_defaults;
    // Draws a face generated from the widget's value and default appearance; nothing when none
    // is generated for it. A value the standard fonts cannot show is drawn shaped in installed
    // faces over the face generated without it (its background and border). `shown`: the
    // widget's field_shown_text, when the caller has it already.
    auto draw_generated = [&](const Annotation& a,
                              std::optional<std::string> shown) -> std::optional<Status> {
        if (!form_defaults) form_defaults = document_form_defaults(doc);
        const DefaultAppearance da = widget_default_appearance(doc, a, form_defaults.get());
        if (!shown) shown = field_shown_text(doc, a);
        std::shared_ptr<const ShapedFieldText> shaped;
        if (const auto place = field_text_placement(a, da))
            shaped = cached_shaped_field_text(doc, *shown, *place);
        auto generated =
            generate_field_appearance(doc, a, da, form_defaults.get(),
                                      shaped ? std::string_view() : std::string_view(*shown));
        if (!generated) return std::nullopt;
        if (!a.rect) return Status{};
        Dictionary form;
        Array bbox;
        for (float v : generated->bbox) bbox.push_back(Object::real(double(v)));
        form.insert("BBox", Object::array(std::move(bbox)));
        if (shaped) {
            if (auto ok = draw(a, form, as_bytes(generated->content)); !ok) return ok;
            form.insert("Resources", shaped->resources);
            return draw_from(*shaped->doc, a, form, shaped->content);
        }
        if (generated->resources) form.insert("Resources", *generated->resources);
        return draw(a, form, as_bytes(generated->content));
    };

    for (const Annotation& a : *annotations) {
        const Dictionary* dict = a.dictionary && !a.dictionary->empty() ? &*a.dictionary : nullptr;
        if (hidden && dict)
            if (const Object* oc = dict->get("OC");
                oc && annotation_hidden_by_oc(*oc, doc, *hidden))
                continue;
        if (need_appearances && a.is_widget())
            if (auto drawn = draw_generated(a, std::nullopt)) {
                if (!*drawn) return *drawn;
                continue;
            }
        if (!dict) continue;
        Appearance stored;
        auto found = stored_appearance(doc, *dict, stored);
        if (!found) return fail(found.error());
        if (!*found) {
            // A text or choice field that holds a value, or a push button with a caption, but
            // has no face of its own shows that text, as viewers draw it.
            const std::optional<WidgetKind> kind = a.widget_kind();
            if (!a.is_widget() || !(kind == WidgetKind::Text || kind == WidgetKind::Choice ||
                                    kind == WidgetKind::PushButton))
                continue;
            std::string shown = field_shown_text(doc, a);
            if (!shown.empty())
                if (auto drawn = draw_generated(a, std::move(shown)); drawn && !*drawn)
                    return *drawn;
            continue;
        }
        if (!a.rect) continue;
        if (auto ok = draw(a, stored.form, stored.content); !ok) return ok;
    }
    return {};
}

} // namespace pdf_kiln::rendering
