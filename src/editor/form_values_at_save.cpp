// The save-time step that writes the field values set by edits into replacement objects of the
// fields (and, for buttons, the appearance state of each of their widgets).
#include <algorithm>

#include "editor/document_editor.hpp"
#include "editor/form_fields.hpp"

namespace pdf_kiln {

namespace {

// The radio flag of /Ff: its buttons are exclusive, each widget with its own on-state.
constexpr uint32_t kRadioFlag = 1u << 15;

// The object a value is written as; a button takes names, as its states are names.
Object value_object(const FormField& field, bool button) {
    if (button) {
        if (const std::string* t = std::get_if<std::string>(&*field.value))
            return Object::name(*t);
        if (const FieldValueName* n = std::get_if<FieldValueName>(&*field.value))
            return Object::name(n->bytes);
    }
    return field_value_to_object(*field.value);
}

class FormWriter {
public:
    explicit FormWriter(DocumentEditor& editor) : editor_(editor) {}

    // The object as the save would write it now: an earlier replacement, else the source's.
    Result<Object> current(ObjectRef ref) const {
        if (auto it = editor_.modified_objects.find(ref.id); it != editor_.modified_objects.end())
            return it->second;
        return editor_.source->load_object(ref);
    }

    void store(uint32_t number, Object object) {
        // Field dictionaries are written as dictionaries, whatever kind held them.
        if (const Stream* s = object.as_stream()) object = Object::dictionary(s->dict);
        editor_.modified_objects.insert_or_assign(number, std::move(object));
        editor_.modified = true;
    }

    Status write(const FormField& field) {
        const bool button = field.info && field.info->field_type.kind == FieldKind::Button;
        const bool radio = field.info && field.info->flags && (*field.info->flags & kRadioFlag);
        Object value = value_object(field, button);

        ObjectRef root_ref;
        std::vector<std::variant<std::string, size_t>> steps;
        if (field.object_ref) {
            root_ref = *field.object_ref;
        } else if (field.info && field.info->location) {
            root_ref = field.info->location->holder;
            steps = field.info->location->steps;
        } else {
            return {};
        }
        auto root = current(root_ref);
        if (!root) return fail(std::move(root.error()));
        Dictionary* node = navigate(*root, steps);
        if (!node) return {};
        node->insert("V", value);
        if (button) {
            // Stored after the widgets so that the field's own object gets its final form even
            // when it is one of them.
            write_button_states(*node, root_ref, value, radio);
        }
        store(root_ref.id, std::move(*root));
        return {};
    }

    Status set_need_appearances() {
        const Dictionary* trailer = editor_.source->trailer().as_dict();
        const std::optional<ObjectRef> root =
            trailer ? trailer->get_reference("Root") : std::nullopt;
        Result<Object> catalog = root ? current(*root) : editor_.source->catalog();
        if (!catalog) return fail(std::move(catalog.error()));
        Dictionary* cat = catalog->as_dict_mut();
        if (!cat) return fail(PdfError::invalid_pdf("Catalog is not a dictionary"));
        Object* form = cat->get_mut("AcroForm");
        if (!form) return {};
        if (const auto ref = form->as_reference()) {
            auto loaded = current(*ref);
            if (!loaded) return fail(std::move(loaded.error()));
            Dictionary* d = loaded->as_dict_mut();
            if (!d) return {};
            d->insert("NeedAppearances", Object::boolean(true));
            store(ref->id, std::move(*loaded));
            return {};
        }
        Dictionary* d = form->as_dict_mut();
        if (!d) return {};
        d->insert("NeedAppearances", Object::boolean(true));
        if (root) store(root->id, std::move(*catalog));
        return {};
    }

private:
    static Dictionary* navigate(Object& root, const std::vector<std::variant<std::string, size_t>>& steps) {
        Object* at = &root;
        for (const auto& step : steps) {
            if (const std::string* key = std::get_if<std::string>(&step)) {
                Dictionary* d = at->as_dict_mut();
                at = d ? d->get_mut(*key) : nullptr;
            } else {
                Array* a = at->as_array_mut();
                const size_t i = std::get<size_t>(step);
                at = a && i < a->size() ? &(*a)[i] : nullptr;
            }
            if (!at) return nullptr;
        }
        return at->as_dict_mut();
    }

    // The names of the on-states a widget's normal appearance offers.
    std::vector<std::string> on_states(const Dictionary& widget) const {
        std::vector<std::string> out;
        Object ap = resolve(widget.get("AP"));
        const Dictionary* a = ap.as_dict();
        if (!a) return out;
        Object n = resolve(a->get("N"));
        const Dictionary* states = n.as_dict();
        if (!states || n.as_stream()) return out;
        for (const auto& [key, value] : *states)
            if (key != "Off") out.push_back(key);
        return out;
    }

    Object resolve(const Object* v) const {
        if (!v) return Object();
        if (const auto ref = v->as_reference()) return current(*ref).value_or(Object());
        return *v;
    }

    // The state a widget shows for a value: the value when the widget offers it, a check box's
    // own on-state for Yes or On, else Off. A widget without appearance states takes the value.
    std::string state_for(const Dictionary& widget, const std::string& value, bool radio,
                          std::optional<std::string>& checkbox_on) const {
        std::string state = button_state_for(on_states(widget), value, radio);
        if (state != value && state != "Off") checkbox_on = state;
        return state;
    }

    void write_button_states(Dictionary& field, ObjectRef field_ref, const Object& value,
                             bool radio) {
        const std::string* v = value.as_name();
        if (!v) return;
        std::optional<std::string> checkbox_on;
        Object kids = resolve(field.get("Kids"));
        const Object* kids_entry = field.get("Kids");
        bool any_kid = false;
        if (Array* list = kids.as_array_mut(); list && !list->empty()) {
            const auto kids_ref = kids_entry ? kids_entry->as_reference() : std::nullopt;
            for (Object& kid : *list) {
                if (const auto ref = kid.as_reference()) {
                    if (ref->id == field_ref.id) continue;
                    auto widget = current(*ref);
                    if (!widget) continue;
                    Dictionary* w = widget->as_dict_mut();
                    if (!w || w->contains("T")) continue; // a child field, not a widget
                    w->insert("AS", Object::name(state_for(*w, *v, radio, checkbox_on)));
                    store(ref->id, std::move(*widget));
                    any_kid = true;
                } else if (Dictionary* w = kid.as_dict_mut(); w && !w->contains("T")) {
                    w->insert("AS", Object::name(state_for(*w, *v, radio, checkbox_on)));
                    any_kid = true;
                }
            }
            if (kids_ref)
                store(kids_ref->id, std::move(kids));
            else if (kids_entry)
                field.insert("Kids", std::move(kids));
        }
        // A field merged with its widget carries the state itself.
        if (field.contains("AP") || (!any_kid && !field.contains("Kids")))
            field.insert("AS", Object::name(state_for(field, *v, radio, checkbox_on)));
        // A check box whose on-state has its own name is on under that name.
        if (checkbox_on) field.insert("V", Object::name(*checkbox_on));
    }

    DocumentEditor& editor_;
};

} // namespace

Status DocumentEditor::update_acroform() {
    // By name, so the replacements come out the same whatever order the map keeps.
    std::vector<const FormField*> changed;
    for (const auto& [name, field] : form_fields)
        if (field.value_changed && field.value && (field.object_ref || (field.info && field.info->location)))
            changed.push_back(&field);
    std::sort(changed.begin(), changed.end(),
              [](const FormField* a, const FormField* b) { return a->name < b->name; });
    FormWriter writer(*this);
    for (const FormField* field : changed)
        if (auto ok = writer.write(*field); !ok) return ok;
    return writer.set_need_appearances();
}

} // namespace pdf_kiln
