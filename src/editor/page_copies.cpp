/*
 * Builds the objects a repeated page needs for annotations of its own. One pass over the
 * annotation array gives each referenced annotation a new number, a second loads the annotations
 * and points their references through the finished number map, and a last one completes the fields
 * gathered on the way. The caller's set of field names is shared by these steps, so names taken by
 * one copy are avoided by the next. Results go back in a PageCopy; an error from `next` ends the
 * whole copy.
 */
#include "editor/page_copies.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "editor/document_editor.hpp"
#include "text_string.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln {

namespace {

// Bounds a chain of distinct parents; a chain that loops already ends at the `seen` set.
constexpr int kMaxFieldDepth = 32;

// Field attributes a kid takes from its ancestors; a copy standing alone carries them itself.
constexpr std::string_view kInheritedFieldKeys[] = {"FT", "Ff", "V",   "DV",
                                                    "DA", "Q",  "Opt", "MaxLen"};

// Calls `visit` with each ancestor of `field` (its /Parent, that node's /Parent, ...), nearest
// first, until one cannot be read, a node repeats, or the depth bound is reached.
void for_each_ancestor(const Dictionary& field, const std::function<Object(ObjectRef)>& load,
                       const std::function<void(const Dictionary&)>& visit) {
    std::optional<ObjectRef> parent = field.get_reference("Parent");
    // The starting field has no known number, so a loop through it visits it once as its own
    // ancestor before the walk stops.
    std::unordered_set<uint32_t> seen;
    for (int depth = 0; parent && depth < kMaxFieldDepth; ++depth) {
        if (!seen.insert(parent->id).second) break;
        const Object node = load(*parent);
        const Dictionary* d = node.as_dict();
        if (!d) break;
        visit(*d);
        parent = d->get_reference("Parent");
    }
}

// `field` as a field of its own: what it inherits written in, no parent, a name of its own.
void stand_alone(Dictionary& field, const std::function<Object(ObjectRef)>& load,
                 std::unordered_set<std::string>& names) {
    // The name must be built before /Parent is removed below, because it is read by walking that
    // chain.
    std::string base = qualified_field_name(field, load);
    std::replace(base.begin(), base.end(), '.', '_'); // a partial name holds no period
    // Ancestors come nearest first and a key already present is kept, so the field's own value
    // wins, then its parent's, then the grandparent's.
    for_each_ancestor(field, load, [&](const Dictionary& node) {
        for (const std::string_view key : kInheritedFieldKeys)
            if (!field.contains(key))
                if (const Object* v = node.get(key)) field.insert(std::string(key), *v);
    });
    field.remove("Parent");
    // The insertion both tests and reserves the name: "form.city" becomes "form_city+1", or
    // "form_city+2" when the first is taken.
    for (uint64_t n = 1;; ++n) {
        std::string name = fmt::format("{}+{}", base, n);
        if (names.insert(name).second) {
            field.insert("T", Object::string(writer::encode_pdf_text_string(name)));
            return;
        }
    }
}

} // namespace

std::string qualified_field_name(const Dictionary& field,
                                 const std::function<Object(ObjectRef)>& load) {
    std::vector<std::string> parts;
    if (const Bytes* t = field.get("T") ? field.get("T")->as_string() : nullptr)
        parts.push_back(decode_text_string(*t));
    // Ancestors without a /T add no part, so they leave no empty step in the name.
    for_each_ancestor(field, load, [&](const Dictionary& node) {
        if (const Bytes* t = node.get("T") ? node.get("T")->as_string() : nullptr)
            parts.push_back(decode_text_string(*t));
    });
    std::string out;
    // Parts were gathered from the field upwards, so they are joined backwards: "city", "address"
    // gives "address.city".
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty()) out += '.';
        out += *it;
    }
    return out;
}

Result<PageCopy> copy_page_annotations(const Array& annots, uint32_t page_number,
                                       uint32_t copy_number,
                                       const std::function<Object(ObjectRef)>& load,
                                       const std::function<Result<uint32_t>()>& next,
                                       std::unordered_set<std::string>& names, bool with_fields) {
    PageCopy copy;
    // Starting with the page itself makes each /P that names the source page follow to the copy.
    std::unordered_map<uint32_t, uint32_t> map{{page_number, copy_number}};
    std::vector<std::pair<uint32_t, uint32_t>> copied; // source number, copy number
    for (const Object& entry : annots) {
        const auto ref = entry.as_reference();
        if (!ref) {
            copy.annots.push_back(entry); // a direct annotation is copied with the array
            continue;
        }
        // An annotation listed twice finds its number on the second visit, so both entries refer
        // to one copy.
        auto [it, fresh] = map.try_emplace(ref->id, 0);
        if (fresh) {
            auto n = next();
            if (!n) return fail(std::move(n.error()));
            it->second = *n;
            copied.emplace_back(ref->id, *n);
        }
        copy.annots.push_back(Object::reference(it->second, 0));
    }
    // The fields made for the copied widgets, by the number of the field they copy.
    struct FieldCopy {
        uint32_t number;
        Dictionary dict;
        Array kids;
    };
    std::vector<std::pair<uint32_t, FieldCopy>> fields;
    // Rewriting waits until all numbers are given, since an annotation may refer to one listed
    // after it.
    for (const auto& [source, number] : copied) {
        Object annotation = load(ObjectRef{source, 0});
        if (!annotation.as_dict()) continue;
        Dictionary& d = *annotation.as_dict_mut();
        const std::string* subtype = d.get_name("Subtype");
        const bool widget = with_fields && subtype && *subtype == "Widget";
        const std::optional<ObjectRef> parent = d.get_reference("Parent");
        // A widget with a /T is field and widget in one, and one without a parent has no field to
        // share. Only a nameless kid goes on to the branch below, which copies its parent field.
        if (widget && (d.contains("T") || !parent)) {
            // The widget is its own field.
            stand_alone(d, load, names);
            copy.fields.push_back(number);
        } else if (widget) {
            // Three buttons of one field make one new field: the first creates the entry, the
            // other two find it and only add themselves as kids.
            auto at = std::find_if(fields.begin(), fields.end(),
                                   [&](const auto& f) { return f.first == parent->id; });
            if (at == fields.end()) {
                auto n = next();
                if (!n) return fail(std::move(n.error()));
                Object field = load(*parent);
                Dictionary fd = field.as_dict() ? *field.as_dict() : Dictionary{};
                // The old /Kids names the source's widgets, perhaps on other pages; the new list
                // holds only the copies made here.
                fd.remove("Kids");
                stand_alone(fd, load, names);
                fields.emplace_back(parent->id, FieldCopy{*n, std::move(fd), {}});
                copy.fields.push_back(*n);
                at = fields.end() - 1;
            }
            d.insert("Parent", Object::reference(at->second.number, 0));
            at->second.kids.push_back(Object::reference(number, 0));
        }
        // The /Parent set above already holds a new number, so `next` must not return a number
        // that is a key in `map`. References not in the map stay as they are and keep pointing at
        // the source's objects.
        rewrite_references(annotation, [&](ObjectRef r) {
            const auto it = map.find(r.id);
            return it == map.end() ? Object::reference(r) : Object::reference(it->second, 0);
        });
        copy.objects.emplace_back(number, std::move(annotation));
    }
    // The kids are complete only after the last widget has been seen, so the fields are finished
    // here.
    for (auto& [source, field] : fields) {
        field.dict.insert("Kids", Object::array(std::move(field.kids)));
        copy.objects.emplace_back(field.number, Object::dictionary(std::move(field.dict)));
    }
    return copy;
}

} // namespace pdf_kiln
