/*
 * Works out which layer names start hidden by walking from the catalog to /OCProperties and on to
 * its /D configuration. A missing or mistyped step ends the walk with an empty set. The group
 * arrays found there go through one collector, which loads each element and gathers name texts
 * into a set, so order and duplicates are lost.
 */
#include "rendering/optional_content.hpp"

#include "document/document.hpp"
#include "extractors/optional_content.hpp"
#include "rendering/resolved_object.hpp"

namespace pdf_kiln::rendering {

namespace {

// A PDF name is taken as it stands and a string is decoded first, so both forms compare as text.
std::optional<std::string> name_text(const Dictionary& group) {
    const Object* name = group.get("Name");
    if (!name) return std::nullopt;
    if (const std::string* n = name->as_name()) return *n;
    if (const Bytes* s = name->as_string()) return extractors::decode_bom_text(*s);
    return std::nullopt;
}

// A dictionary entry: a reference is loaded (nothing when that fails), anything else copied.
std::optional<Object> entry(const PdfDocument& doc, const Dictionary& d, std::string_view key) {
    const Object* v = d.get(key);
    if (!v) return std::nullopt;
    return resolve_object_owned(doc, *v);
}

} // namespace

std::set<std::string> ocg_names(const PdfDocument& doc, const Object* groups) {
    std::set<std::string> out;
    if (!groups) return out;
    auto list = resolve_object_owned(doc, *groups);
    const Array* arr = list ? list->as_array() : nullptr;
    if (!arr) return out;
    for (const Object& element : *arr) {
        auto group = resolve_object_owned(doc, element);
        if (!group) continue;
        const Dictionary* d = group->as_dict();
        if (!d || d->empty()) continue;
        if (auto name = name_text(*d)) out.insert(std::move(*name));
    }
    return out;
}

std::set<std::string> hidden_ocg_names(const PdfDocument& doc) {
    auto catalog = doc.catalog();
    if (!catalog || !catalog->as_dict()) return {};
    auto properties = entry(doc, *catalog->as_dict(), "OCProperties");
    const Dictionary* props = properties ? properties->as_dict() : nullptr;
    if (!props || props->empty()) return {};
    auto config = entry(doc, *props, "D");
    const Dictionary* d = config ? config->as_dict() : nullptr;
    if (!d) return {};
    if (const std::string* base = d->get_name("BaseState"); base && *base == "OFF") {
        // With everything off by default, the hidden set is /OCGs minus /ON: groups A, B and C
        // with B on leave A and C hidden. An unreadable /ON counts as empty.
        const std::set<std::string> on = ocg_names(doc, d->get("ON"));
        std::set<std::string> hidden;
        for (const std::string& name : ocg_names(doc, props->get("OCGs")))
            if (!on.contains(name)) hidden.insert(name);
        return hidden;
    }
    // Any other /BaseState, or none, is taken as on, so /OFF alone decides.
    return ocg_names(doc, d->get("OFF"));
}

} // namespace pdf_kiln::rendering
