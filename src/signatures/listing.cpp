#include "signatures/listing.hpp"

#include <set>

#include "document/page_refs.hpp"
#include "text_string.hpp"

namespace pdf_kiln::signatures {

namespace {

// The walk of one form's field tree. A /Kids array that leads back to a field already on the
// walk, or that nests too deep, is not followed: a hostile file cannot make it run forever.
struct FieldWalk {
    const PdfDocument& doc;
    std::vector<SignatureInfo>& out;
    std::set<ObjectRef> visited;

    Status collect(const Object& element, size_t depth) {
        if (depth > kMaxFieldDepth) return {};
        if (auto ref = element.as_reference(); ref && !visited.insert(*ref).second) return {};
        auto field = resolve_or_clone(doc, element);
        if (!field) return fail(field.error());
        const Dictionary* dict = field->as_dict();
        if (!dict) return {};
        if (const std::string* type = dict->get_name("FT"); type && *type == "Sig") {
            if (const Object* value = dict->get("V")) {
                auto signature = resolve_or_clone(doc, *value);
                if (!signature) return fail(signature.error());
                if (signature->is_null()) return {};
                auto info = SignatureInfo::from_dict(*signature);
                if (!info) return fail(info.error());
                out.push_back(std::move(*info));
            }
        }
        const Object* kids = dict->get("Kids");
        if (!kids) return {};
        auto array = resolve_or_clone(doc, *kids);
        if (!array) return fail(array.error());
        if (const Array* list = array->as_array())
            for (const Object& kid : *list)
                if (auto s = collect(kid, depth + 1); !s) return s;
        return {};
    }
};

// The signature fields that only a page's /Annots reaches: a widget that is a field itself, or
// a kid widget whose nearest ancestor with a /FT is. Another tool that signs after us may add
// its field there alone (a form held directly in the catalog is not rewritten), and a signature
// left out of the listing would also be left out of the verdict. Whatever cannot be loaded is
// passed over; fields the /Fields walk met are not listed twice.
Status collect_annotation_fields(const PdfDocument& doc, FieldWalk& walk) {
    auto pages = collect_page_refs(doc);
    if (!pages) return {};
    for (const ObjectRef page_ref : *pages) {
        auto page = doc.load_object(page_ref);
        const Dictionary* pd = page ? page->as_dict() : nullptr;
        const Object* annots_entry = pd ? pd->get("Annots") : nullptr;
        if (!annots_entry) continue;
        auto annots = resolve_or_clone(doc, *annots_entry);
        const Array* list = annots ? annots->as_array() : nullptr;
        if (!list) continue;
        for (const Object& entry : *list) {
            Object node = entry.clone();
            std::optional<ObjectRef> node_ref = entry.as_reference();
            for (size_t depth = 0; depth <= kMaxFieldDepth; ++depth) {
                if (node_ref && walk.visited.contains(*node_ref)) break;
                auto loaded = resolve_or_clone(doc, node);
                const Dictionary* d = loaded ? loaded->as_dict() : nullptr;
                if (!d) break;
                if (const std::string* type = d->get_name("FT")) {
                    if (*type == "Sig")
                        if (auto s = walk.collect(node, 0); !s) return s;
                    break;
                }
                const auto parent = d->get_reference("Parent");
                if (!parent) break;
                node = Object::reference(parent->id, parent->gen);
                node_ref = parent;
            }
        }
    }
    return {};
}

std::optional<std::string> text_entry(const Dictionary& dict, std::string_view key) {
    const Object* value = dict.get(key);
    if (!value || !value->as_string()) return std::nullopt;
    return decode_text_string(*value->as_string());
}

} // namespace

Result<Object> resolve_or_clone(const PdfDocument& doc, const Object& object) {
    if (auto ref = object.as_reference()) return doc.load_object(*ref);
    return object.clone();
}

Result<SignatureInfo> SignatureInfo::from_dict(const Object& object) {
    const Dictionary* dict = object.is_dictionary() ? object.as_dict() : nullptr;
    if (!dict) return fail(PdfError::invalid_pdf("Signature must be a dictionary"));
    SignatureInfo info;
    info.name = text_entry(*dict, "Name");
    info.signing_time = text_entry(*dict, "M");
    info.reason = text_entry(*dict, "Reason");
    info.location = text_entry(*dict, "Location");
    info.contact_info = text_entry(*dict, "ContactInfo");
    if (const std::string* filter = dict->get_name("SubFilter"))
        info.sub_filter = sub_filter_from_name(*filter);
    if (const Array* range = dict->get_array("ByteRange")) {
        for (const Object& v : *range)
            if (auto i = v.as_integer()) info.byte_range.push_back(*i);
        info.byte_range_complete = info.byte_range.size() == 4;
    }
    if (const Object* contents = dict->get("Contents"); contents && contents->as_string())
        info.contents = *contents->as_string();
    return info;
}

Result<std::vector<SignatureInfo>> list_signature_infos(const PdfDocument& doc) {
    auto catalog = doc.catalog();
    if (!catalog) return fail(catalog.error());
    const Dictionary* root = catalog->as_dict();
    if (!root) return fail(PdfError::invalid_pdf("Catalog is not a dictionary"));
    std::vector<SignatureInfo> out;
    FieldWalk walk{doc, out, {}};
    if (const Object* form_entry = root->get("AcroForm")) {
        auto form = resolve_or_clone(doc, *form_entry);
        if (!form) return fail(form.error());
        const Object* fields_entry = form->as_dict() ? form->as_dict()->get("Fields") : nullptr;
        if (fields_entry) {
            auto fields = resolve_or_clone(doc, *fields_entry);
            if (!fields) return fail(fields.error());
            if (const Array* list = fields->as_array())
                for (const Object& field : *list)
                    if (auto s = walk.collect(field, 0); !s) return fail(s.error());
        }
    }
    if (auto s = collect_annotation_fields(doc, walk); !s) return fail(s.error());
    return out;
}

Result<std::vector<SignatureSummary>> summarize_signatures(const PdfDocument& doc) {
    auto infos = list_signature_infos(doc);
    if (!infos) return fail(infos.error());
    std::vector<SignatureSummary> out;
    out.reserve(infos->size());
    for (SignatureInfo& info : *infos)
        out.push_back(
            {info.name.value_or(""), info.reason.value_or(""), info.location.value_or("")});
    return out;
}

} // namespace pdf_kiln::signatures
