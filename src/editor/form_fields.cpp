/*
 * Reads the form field tree of a PDF into a flat list and records new field values on the editor.
 * read_acroform_fields finds the /Fields array and has one FieldReader walk each top-level entry;
 * the reader carries its path and node count from call to call and lists a node after its kids. A
 * record holds the node's reference or, for a node given directly, the holder and steps that lead
 * to it when known, so a value can be written back. set_form_field_value needs this list only for
 * a field's first edit; later ones replace the value in form_fields, which the flattening code
 * reads.
 */
#include "editor/form_fields.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "document/load_scope.hpp"
#include "editor/document_editor.hpp"
#include "text_string.hpp"
#include "util/int_hash.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln {

namespace {

// A /Kids chain deeper than this is refused; real forms nest a few levels.
constexpr uint32_t kMaxFieldDepth = 64;
// Nodes visited by one read at most: a node shared by two parents is read under each, so a
// hostile tree of shared nodes would otherwise double its work with every level.
constexpr uint64_t kMaxFieldNodes = uint64_t{1} << 20;

// Keeps the low 32 bits rather than refusing a value out of range: -1 gives 4294967295 and
// 4294967301 gives 5. What is not an integer gives nothing.
std::optional<uint32_t> low_32(const Object& v) {
    if (const auto i = v.as_integer()) return static_cast<uint32_t>(static_cast<uint64_t>(*i));
    return std::nullopt;
}
// Takes the result of a dictionary lookup as it is: a missing key (null) gives nothing.
std::optional<uint32_t> low_32(const Object* v) {
    return v ? low_32(*v) : std::nullopt;
}

// Takes an array of exactly three numbers, so a one-entry or four-entry colour counts as none.
// Components are not clamped to 0..1.
std::optional<Rgb> rgb_of(const Object* v) {
    if (!v) return std::nullopt;
    const Array* a = v->as_array();
    if (!a || a->size() != 3) return std::nullopt;
    Rgb out{};
    for (size_t i = 0; i < 3; ++i) {
        const auto n = (*a)[i].as_number();
        if (!n) return std::nullopt;
        out[i] = static_cast<float>(*n);
    }
    return out;
}

// What /BS leaves out stays at FieldBorder's own defaults. A /D array without integers still sets
// `dash`, to an empty list, which keeps it apart from a missing /D.
FieldBorder read_border(const Dictionary& bs) {
    FieldBorder b;
    if (const Array* d = bs.get_array("D")) {
        std::vector<int32_t> dash;
        for (const Object& e : *d)
            if (const auto i = e.as_integer())
                dash.push_back(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*i))));
        b.dash = std::move(dash);
    }
    if (const auto w = bs.get_number("W")) b.width = static_cast<float>(*w);
    // An unknown single letter means solid, while a longer name leaves the default style
    // untouched.
    if (const std::string* s = bs.get_name("S"); s && s->size() == 1) {
        switch ((*s)[0]) {
        case 'B': b.style = BorderStyle::Beveled; break;
        case 'D': b.style = BorderStyle::Dashed; break;
        case 'I': b.style = BorderStyle::Inset; break;
        case 'U': b.style = BorderStyle::Underline; break;
        default: b.style = BorderStyle::Solid; break;
        }
    }
    return b;
}

// Serves one read of the form: the node count runs on across the top-level fields, so a new read
// needs a new reader. It keeps a reference to the document, which must outlive it.
class FieldReader {
public:
    explicit FieldReader(const PdfDocument& doc) : doc_(doc) {}

    // A value as found, a reference loaded; a failed load counts as absent.
    Object resolved(const Dictionary& d, std::string_view key) const {
        const Object* v = d.get(key);
        if (!v) return Object();
        // One reference is followed. Absent and unreadable both end as an empty Object, so callers
        // need to test only for the type they want.
        if (const auto ref = v->as_reference()) return doc_.load_object(*ref).value_or(Object());
        return *v;
    }

    std::optional<std::string> text(const Dictionary& d, std::string_view key) const {
        const Object v = resolved(d, key);
        if (const Bytes* s = v.as_string()) return decode_text_string(*s);
        return std::nullopt;
    }

    // Nothing only when /MK is not a dictionary; an empty dictionary gives a value with its
    // members unset.
    std::optional<AppearanceCharacteristics> appearance(const Object& object) const {
        const Dictionary* d = object.as_dict();
        if (!d) return std::nullopt;
        AppearanceCharacteristics mk;
        mk.normal_caption = text(*d, "CA");
        mk.rollover_caption = text(*d, "RC");
        mk.down_caption = text(*d, "AC");
        const Object bg = resolved(*d, "BG");
        mk.background = rgb_of(&bg);
        const Object bc = resolved(*d, "BC");
        mk.border_color = rgb_of(&bc);
        // The cast back to signed restores what low_32 wrapped: -90 becomes 4294967206 there and
        // -90 again here.
        if (const auto r = low_32(d->get("R"))) mk.rotation = static_cast<int32_t>(*r);
        return mk;
    }

    // Appends the node's kids, then the node itself, to `out`, so a field follows its widgets.
    // `location` matters only for a node given directly. A non-dictionary node is passed over, but
    // a node or /Kids reference that fails to load ends the whole read.
    Status walk(const Object& node, const std::string& parent_name,
                const std::optional<FieldLocation>& location, uint32_t depth,
                std::vector<FieldInfo>& out) {
        // Top-level fields are at depth 0, so depth 64 is still read and 65 fails.
        if (depth > kMaxFieldDepth)
            return fail(PdfError::invalid_pdf("Form field tree is too deep"));
        // Counted before the cycle check, so repeated references use up the allowance too.
        if (++visited_ > kMaxFieldNodes)
            return fail(PdfError::invalid_pdf("Form field tree is too large"));
        // Owns the node for the rest of the call: `d` points into it, so it must not be reassigned
        // once `d` is taken.
        Object held;
        std::optional<ObjectRef> ref = node.as_reference();
        if (ref) {
            // A node that is its own ancestor (a cyclic /Kids) is passed over.
            if (on_path_.contains(*ref)) return {};
            // The walk reads each node once: cached, a large form's nodes would fill the
            // object cache, each later insert would evict, and whether a later reader finds
            // a widget there would hang on the form's size.
            auto loaded = [&] {
                const ObjectCacheBypass read_once;
                return doc_.load_object(*ref);
            }();
            if (!loaded) return fail(std::move(loaded.error()));
            held = std::move(*loaded);
        } else {
            held = node;
        }
        const Dictionary* d = held.as_dict();
        if (!d) return {};

        FieldInfo info;
        info.object_ref = ref;
        // A node with its own object is written through its reference and needs no location.
        if (!ref) info.location = location;
        const Object t = resolved(*d, "T");
        if (const Bytes* s = t.as_string()) info.partial_name = decode_text_string(*s);
        // Under parent "a", a /T of "b" gives "a.b" and a missing /T gives "a"; a top-level node
        // without /T has an empty name.
        info.name = parent_name.empty()          ? info.partial_name
                    : info.partial_name.empty() ? parent_name
                                                : parent_name + "." + info.partial_name;

        if (const Object* kids_entry = d->get("Kids")) {
            Object kids = *kids_entry;
            if (const auto kref = kids_entry->as_reference()) {
                auto loaded = doc_.load_object(*kref);
                if (!loaded) return fail(std::move(loaded.error()));
                kids = std::move(*loaded);
            }
            if (const Array* a = kids.as_array(); a && !a->empty()) {
                // Only nodes held by reference go on the path, since a cycle has to pass through a
                // reference. The entry is removed once the kids are done, so a node shared by two
                // parents is still read under each.
                if (ref) on_path_.insert(*ref);
                for (size_t i = 0; i < a->size(); ++i) {
                    // Where a kid given directly lives: in this node's own object when it has
                    // one, else wherever this node lives.
                    std::optional<FieldLocation> kid_location;
                    // For kid 2: a /Kids array that is object 12 gives 12 with step 2; one inside
                    // object 7 gives 7 with steps Kids, 2; a node given directly at Fields, 0
                    // gives its holder with steps Fields, 0, Kids, 2.
                    if (const auto kref = kids_entry->as_reference()) {
                        kid_location = FieldLocation{*kref, {i}};
                    } else if (ref) {
                        kid_location = FieldLocation{*ref, {std::string("Kids"), i}};
                    } else if (location) {
                        kid_location = location;
                        kid_location->steps.emplace_back(std::string("Kids"));
                        kid_location->steps.emplace_back(i);
                    }
                    auto ok = walk((*a)[i], info.name, kid_location, depth + 1, out);
                    if (!ok) {
                        // The path is restored on failure too, so it holds just the ancestors
                        // still being walked.
                        if (ref) on_path_.erase(*ref);
                        return ok;
                    }
                }
                if (ref) on_path_.erase(*ref);
            }
        }

        // The type comes from this node alone; a parent's /FT is not passed down.
        const Object ft = resolved(*d, "FT");
        bool typed = false;
        if (const std::string* n = ft.as_name(); n && !n->empty()) {
            typed = true;
            if (*n == "Btn") info.field_type.kind = FieldKind::Button;
            else if (*n == "Tx") info.field_type.kind = FieldKind::Text;
            else if (*n == "Ch") info.field_type.kind = FieldKind::Choice;
            else if (*n == "Sig") info.field_type.kind = FieldKind::Signature;
            else info.field_type.other = *n;
        }
        // A node with neither a type nor a name of its own, such as a plain widget kid, is not
        // listed. Its kids were already walked above, so they are kept.
        if (!typed && info.partial_name.empty()) return {};

        // Must come after the type is set: read_field_value turns names such as /Yes into booleans
        // for buttons only.
        info.value = read_field_value(resolved(*d, "V"), info.field_type);
        info.tooltip = text(*d, "TU");
        // All four entries must be numbers, or the field has no rectangle; a partly read one is
        // never stored.
        if (const Array* r = d->get_array("Rect"); r && r->size() == 4) {
            std::array<double, 4> rect{};
            bool ok = true;
            for (size_t i = 0; i < 4 && ok; ++i) {
                const auto n = (*r)[i].as_number();
                ok = n.has_value();
                if (n) rect[i] = *n;
            }
            if (ok) info.rect = rect;
        }
        info.flags = low_32(resolved(*d, "Ff"));
        // Testing for the key keeps a missing /DV (unset) apart from one that is present but
        // unreadable, which is stored as an empty value.
        if (const Object dv = resolved(*d, "DV"); d->contains("DV"))
            info.default_value = read_field_value(dv, info.field_type);
        info.max_len = low_32(resolved(*d, "MaxLen"));
        info.quadding = low_32(resolved(*d, "Q"));
        info.default_appearance = text(*d, "DA");
        if (const Object bs = resolved(*d, "BS"); bs.as_dict()) info.border = read_border(*bs.as_dict());
        info.appearance = appearance(resolved(*d, "MK"));
        out.push_back(std::move(info));
        return {};
    }

private:
    const PdfDocument& doc_;
    // The nodes whose kids are being walked at this moment, not all those seen.
    std::unordered_set<ObjectRef, util::RefHash> on_path_;
    uint64_t visited_ = 0;
};

} // namespace

// For a button, /On and /Yes become true and /No and /Off false; another name, such as /Choice1,
// stays a name so that its state is not lost. Numbers, dictionaries and null give the empty value.
FieldValue read_field_value(const Object& object, const FieldType& field_type) {
    if (const auto b = object.as_bool()) return *b;
    if (const Bytes* s = object.as_string()) return decode_text_string(*s);
    if (const std::string* n = object.as_name()) {
        if (field_type.kind == FieldKind::Button) {
            if (*n == "On" || *n == "Yes") return true;
            if (*n == "No" || *n == "Off") return false;
        }
        return FieldValueName{*n};
    }
    if (const Array* a = object.as_array()) {
        std::vector<std::string> list;
        // Entries that are neither strings nor names are left out, so a list position may differ
        // from the array's.
        for (const Object& e : *a) {
            if (const Bytes* s = e.as_string()) list.push_back(decode_text_string(*s));
            else if (const std::string* n = e.as_name()) list.push_back(*n);
        }
        return list;
    }
    return FieldValueEmpty{};
}

// Reads the source document, not the editor's pending values. A missing /AcroForm or /Fields gives
// an empty list, while one of the wrong type is an error.
Result<std::vector<FieldInfo>> read_acroform_fields(const DocumentEditor& editor) {
    const PdfDocument& doc = *editor.source;
    auto catalog = doc.catalog();
    if (!catalog) return fail(std::move(catalog.error()));
    const Dictionary* cat = catalog->as_dict();
    if (!cat) return fail(PdfError::invalid_pdf("Catalog is not a dictionary"));
    const Object* form_entry = cat->get("AcroForm");
    if (!form_entry) return std::vector<FieldInfo>{};
    Object form = *form_entry;
    if (const auto ref = form_entry->as_reference()) {
        auto loaded = doc.load_object(*ref);
        if (!loaded) return fail(std::move(loaded.error()));
        form = std::move(*loaded);
    }
    const Dictionary* f = form.as_dict();
    if (!f) return fail(PdfError::invalid_pdf("AcroForm is not a dictionary"));
    const Object* fields_entry = f->get("Fields");
    if (!fields_entry) return std::vector<FieldInfo>{};
    Object fields = *fields_entry;
    if (const auto ref = fields_entry->as_reference()) {
        auto loaded = doc.load_object(*ref);
        if (!loaded) return fail(std::move(loaded.error()));
        fields = std::move(*loaded);
    }
    const Array* list = fields.as_array();
    if (!list) return fail(PdfError::invalid_pdf("AcroForm /Fields is not an array"));

    // Where a top-level field given directly lives, so that a value set on it can be written.
    std::optional<FieldLocation> base;
    // The catalog's reference is needed only when both the form and its /Fields are written
    // directly inside the catalog.
    const Dictionary* trailer = doc.trailer().as_dict();
    const std::optional<ObjectRef> root = trailer ? trailer->get_reference("Root") : std::nullopt;
    if (const auto ref = fields_entry->as_reference())
        base = FieldLocation{*ref, {}};
    else if (const auto ref = form_entry->as_reference())
        base = FieldLocation{*ref, {std::string("Fields")}};
    else if (root)
        base = FieldLocation{*root, {std::string("AcroForm"), std::string("Fields")}};

    std::vector<FieldInfo> out;
    FieldReader reader(doc);
    for (size_t i = 0; i < list->size(); ++i) {
        // A fresh copy of the base for each field, so that steps do not pile up from one to the
        // next.
        std::optional<FieldLocation> location = base;
        if (location) location->steps.emplace_back(i);
        if (auto ok = reader.walk((*list)[i], std::string(), location, 0, out); !ok)
            return fail(std::move(ok.error()));
    }
    return out;
}

// A name comes out as a text string, not as a name object; an empty value becomes an empty Object.
Object field_value_to_object(const FieldValue& value) {
    struct Visitor {
        Object operator()(const std::string& t) const {
            return Object::string(writer::encode_pdf_text_string(t));
        }
        Object operator()(bool b) const { return Object::name(b ? "Yes" : "Off"); }
        Object operator()(const FieldValueName& n) const {
            return Object::string(writer::encode_pdf_text_string(n.bytes));
        }
        Object operator()(const std::vector<std::string>& list) const {
            Array a;
            for (const std::string& t : list) a.push_back(Object::string(writer::encode_pdf_text_string(t)));
            return Object::array(std::move(a));
        }
        Object operator()(const FieldValueEmpty&) const { return Object(); }
    };
    return std::visit(Visitor{}, value);
}

// ---- The edit ----------------------------------------------------------------------------------

std::string button_state_for(const std::vector<std::string>& on_states, const std::string& value,
                             bool radio) {
    // "Off" holds whatever states exist, and with no known states the value is taken as it stands.
    if (value == "Off") return "Off";
    if (on_states.empty()) return value;
    if (std::find(on_states.begin(), on_states.end(), value) != on_states.end()) return value;
    // A check box often names its on-state otherwise: with the single state "1", "Yes" selects
    // "1". A radio button gets "Off" instead, since its value names one button of a group.
    if (!radio && (value == "Yes" || value == "On") && on_states.size() == 1) return on_states[0];
    return "Off";
}

Status DocumentEditor::set_form_field_value(const std::string& name, FieldValue value) {
    // A field edited before keeps the info read the first time, so the form is not walked again.
    if (auto it = form_fields.find(name); it != form_fields.end()) {
        it->second.value = std::move(value);
        it->second.value_changed = true;
        modified = true;
        forms_dirty = true;
        return {};
    }
    auto fields = read_acroform_fields(*this);
    if (!fields) return fail(std::move(fields.error()));
    // A widget kid with /FT but no /T shares its field's name and comes first in walk order;
    // the value belongs to the field itself, whose widgets then all show it, so the node that
    // carries the name is preferred.
    auto match = std::find_if(fields->begin(), fields->end(), [&](const FieldInfo& f) {
        return f.name == name && !f.partial_name.empty();
    });
    // Falls back to a node that only inherits the name from its parent.
    if (match == fields->end())
        match = std::find_if(fields->begin(), fields->end(),
                             [&](const FieldInfo& f) { return f.name == name; });
    if (match == fields->end())
        return fail(PdfError::invalid_pdf(fmt::format("Form field not found: {}", name)));
    // A node with neither an object nor a holder could never be written: refused now rather
    // than accepted and lost at save.
    if (!match->object_ref && !match->location)
        return fail(PdfError::invalid_pdf(
            fmt::format("Form field {} has no object its value can be written to", name)));
    FormField field;
    field.name = match->name;
    field.object_ref = match->object_ref;
    field.value = std::move(value);
    field.value_changed = true;
    // Moved last, because the name and reference above are still read from `match`.
    field.info = std::move(*match);
    // Nothing on the editor changes before this point, so a failed call leaves it as it was.
    form_fields.insert_or_assign(name, std::move(field));
    modified = true;
    forms_dirty = true;
    return {};
}

} // namespace pdf_kiln
