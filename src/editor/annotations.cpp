/*
 * Reads annotation dictionaries into Annotation records. read_page_annotations loads the page and
 * its /Annots array, then passes indirect entries to read_annotation and in-place ones to
 * annotation_of, where both ways meet. For a widget, annotation_of takes the field entries from
 * the dictionary itself and climbs the /Parent chain for those still missing, so the nearest
 * holder of an entry wins.
 */
#include "editor/annotations.hpp"

#include <charconv>
#include <cmath>

#include "text_string.hpp"

namespace pdf_kiln {

namespace {

// Whole values below 1e15 go through int64_t, where the bound keeps the cast in range: 12.0 gives
// 12, and a negative zero gives 0.
std::string shortest_real(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        return std::string(buf, end);
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    // Fixed notation writes out all digits, so 1e100 with its 101 digits does not fit the buffer
    // and reads 0.
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

// Fills only what is still empty, so calling it on the widget first and then on its ancestors
// keeps the closest value. A /V that value_to_text cannot express leaves v empty, and the search
// for it goes on upward.
void take_field_entries(const Dictionary& d, std::optional<std::string>& ft,
                        std::optional<int64_t>& ff, std::optional<std::string>& v) {
    if (!ft)
        if (const std::string* n = d.get_name("FT")) ft = *n;
    if (!ff)
        if (const Object* o = d.get("Ff"))
            if (auto i = o->as_integer()) ff = *i;
    if (!v)
        if (const Object* o = d.get("V")) v = value_to_text(*o);
}

} // namespace

std::optional<std::string> value_to_text(const Object& value) {
    switch (value.kind()) {
    case ObjectKind::Integer: return std::to_string(*value.as_integer());
    case ObjectKind::Real: return shortest_real(*value.as_number());
    case ObjectKind::String: return decode_text_string(*value.as_string());
    case ObjectKind::Name: return *value.as_name();
    default: return std::nullopt;
    }
}

void walk_field_ancestors(const PdfDocument& doc, const Dictionary& widget,
                          const std::function<bool(const Dictionary&)>& visit) {
    std::optional<ObjectRef> parent = widget.get_reference("Parent");
    for (int walk = 0; parent && walk < kMaxParentWalk; ++walk) {
        auto p = doc.load_object(*parent);
        // An empty dictionary ends the chain as well, before visit sees it.
        if (!p || !p->as_dict() || p->as_dict()->empty()) return;
        if (visit(*p->as_dict())) return;
        parent = p->as_dict()->get_reference("Parent");
    }
}

Result<Annotation> read_annotation(const PdfDocument& doc, ObjectRef ref) {
    auto loaded = doc.load_object(ref);
    if (!loaded) return fail(loaded.error());
    const Dictionary* d = loaded->as_dict();
    if (!d) return fail(PdfError::invalid_pdf("Annotation is not a dictionary"));
    return annotation_of(doc, *d);
}

Annotation annotation_of(const PdfDocument& doc, const Dictionary& dict) {
    const Dictionary* d = &dict;
    Annotation a;
    if (const std::string* s = d->get_name("Subtype")) a.subtype_name = *s;
    if (const Object* r = d->get("Rect"))
        if (const Array* arr = r->as_array(); arr && arr->size() == 4) {
            std::array<double, 4> v{};
            for (size_t i = 0; i < 4; ++i) v[i] = (*arr)[i].as_number().value_or(0.0);
            a.rect = v;
        }
    if (a.is_widget()) {
        std::optional<std::string> ft;
        take_field_entries(*d, ft, a.field_flags, a.value);
        // Each step up loads an object, so the climb starts only when an entry is missing and
        // stops as soon as all three are found.
        if (!ft || !a.field_flags || !a.value)
            walk_field_ancestors(doc, *d, [&](const Dictionary& field) {
                take_field_entries(field, ft, a.field_flags, a.value);
                return ft && a.field_flags && a.value;
            });
        // /AS comes from the widget alone; the climb above does not look for it.
        if (const std::string* as = d->get_name("AS")) a.appearance_state = *as;
        // With no /FT on the chain the kind stays absent, though flags and value may be set.
        if (ft) {
            // Missing flags count as 0, which makes a button a check box. The push button bit is
            // tested first and wins when both are set: 0x18000 gives PushButton.
            const int64_t flags = a.field_flags.value_or(0);
            if (*ft == "Tx")
                a.widget_kind = WidgetKind::Text;
            else if (*ft == "Ch")
                a.widget_kind = WidgetKind::Choice;
            else if (*ft == "Sig")
                a.widget_kind = WidgetKind::Signature;
            else if (*ft == "Btn")
                a.widget_kind = (flags & 0x10000)  ? WidgetKind::PushButton
                                : (flags & 0x8000) ? WidgetKind::RadioButton
                                                   : WidgetKind::Checkbox;
        }
    }
    a.dictionary = *d;
    return a;
}

Result<std::vector<Annotation>> read_page_annotations(const PdfDocument& doc, uint64_t page_index,
                                                      AnnotEntries entries) {
    auto ref = doc.page_ref(page_index);
    if (!ref) return fail(ref.error());
    auto page = doc.load_object(*ref);
    if (!page) return fail(page.error());
    std::vector<Annotation> out;
    const Dictionary* pd = page->as_dict();
    // From here on, an absent /Annots or one that is no array gives an empty list, not a failure.
    if (!pd || pd->empty()) return out;
    const Object* annots = pd->get("Annots");
    if (!annots) return out;
    Object list;
    // Both forms of /Annots end up in list, which owns the array that arr points into during the
    // loop.
    if (auto r = annots->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        list = std::move(*loaded);
    } else {
        list = *annots;
    }
    const Array* arr = list.as_array();
    if (!arr) return out;
    for (const Object& entry : *arr) {
        if (auto r = entry.as_reference()) {
            // A failed entry is dropped, so an index into the result need not be the index in
            // /Annots.
            if (auto a = read_annotation(doc, *r)) out.push_back(std::move(*a));
        } else if (const Dictionary* d = entry.as_dict(); d && entries == AnnotEntries::All) {
            out.push_back(annotation_of(doc, *d));
        }
    }
    return out;
}

} // namespace pdf_kiln
