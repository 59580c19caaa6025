// What PDF/A forbids, taken out of an edited document: JavaScript wherever the PDF/A checks look
// for it, embedded files below PDF/A-3, and encryption (which the conversion's commit drops).
#include <algorithm>
#include <unordered_set>

#include "compliance/pdfa_conversion.hpp"
#include "document/document.hpp"
#include "document/page_refs.hpp"
#include "editor/document_editor.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln::compliance {

namespace {

// Chains of /Next and trees of /Kids are a few levels deep; the bound ends a hostile loop.
constexpr uint32_t kMaxChainDepth = 32;
// Form fields visited at most, so a huge or cyclic /Kids structure ends.
constexpr size_t kMaxFields = 1'000'000;

// The /Names dictionary and its number (0 when it is written in the catalog).
struct NamesDict {
    Dictionary dict;
    uint32_t number = 0;
};

Result<std::optional<NamesDict>> editor_names_dict(const DocumentEditor& editor) {
    auto catalog = editor_catalog(editor);
    if (!catalog) return fail(std::move(catalog.error()));
    const Object* names = catalog->get("Names");
    if (!names) return std::optional<NamesDict>();
    if (names->is_dictionary()) return std::optional(NamesDict{*names->as_dict(), 0});
    const auto ref = names->as_reference();
    if (!ref) return std::optional<NamesDict>();
    if (auto it = editor.modified_objects.find(ref->id); it != editor.modified_objects.end())
        if (const Dictionary* d = it->second.as_dict())
            return std::optional(NamesDict{*d, ref->id});
    auto loaded = editor.source->load_object(*ref);
    if (!loaded || !loaded->is_dictionary()) return std::optional<NamesDict>();
    return std::optional(NamesDict{*loaded->as_dict(), ref->id});
}

Status store_names_dict(DocumentEditor& editor, NamesDict names) {
    if (names.number != 0 && !names.dict.empty()) {
        store_modified_object(editor, names.number, Object::dictionary(std::move(names.dict)));
        return {};
    }
    auto catalog = editor_catalog(editor);
    if (!catalog) return fail(std::move(catalog.error()));
    if (names.number == 0 && !names.dict.empty())
        catalog->insert("Names", Object::dictionary(std::move(names.dict)));
    else
        catalog->remove("Names");
    return store_catalog(editor, std::move(*catalog));
}

// A reference loaded as the editor would save it (a failed load reads as null); other values
// as they are.
Object resolved(const DocumentEditor& editor, const Object& value) {
    const auto ref = value.as_reference();
    if (!ref) return value;
    return editor_object(editor, ref->id).value_or(Object());
}

bool is_javascript_action(const Object& value) {
    const Dictionary* d = value.as_dict();
    const Object* s = d ? d->get("S") : nullptr;
    return s && s->is_name("JavaScript");
}

// An action (or array of actions) with every JavaScript action of its /Next chain taken out:
// nothing when the action itself is JavaScript. `changed` tells whether anything went; an
// unchanged action is returned as it was given (a reference stays a reference).
std::optional<Object> without_javascript(const DocumentEditor& editor, const Object& value,
                                         bool& changed, uint32_t depth = 0) {
    const Object action = resolved(editor, value);
    if (depth >= kMaxChainDepth) {
        // Too deep to follow: drop the rest of the chain rather than keep what was not seen.
        changed = true;
        return std::nullopt;
    }
    if (const Array* list = action.as_array()) {
        Array kept;
        bool any = false;
        for (const Object& element : *list) {
            if (auto e = without_javascript(editor, element, any, depth + 1)) kept.push_back(*e);
        }
        if (!any) return value;
        changed = true;
        if (kept.empty()) return std::nullopt;
        return Object::array(std::move(kept));
    }
    if (is_javascript_action(action)) {
        changed = true;
        return std::nullopt;
    }
    const Dictionary* d = action.as_dict();
    const Object* next = d ? d->get("Next") : nullptr;
    if (!next) return value;
    bool next_changed = false;
    std::optional<Object> pruned = without_javascript(editor, *next, next_changed, depth + 1);
    if (!next_changed) return value;
    changed = true;
    // The pruned chain is written into the action itself, which goes in directly.
    Dictionary copy = *d;
    if (pruned)
        copy.insert("Next", std::move(*pruned));
    else
        copy.remove("Next");
    return Object::dictionary(std::move(copy));
}

// An additional-actions dictionary without its JavaScript; nothing when nothing changed.
std::optional<Dictionary> filtered_additional_actions(const DocumentEditor& editor,
                                                      const Object& value) {
    const Object aa = resolved(editor, value);
    const Dictionary* d = aa.as_dict();
    if (!d) return std::nullopt;
    Dictionary copy;
    bool changed = false;
    for (const auto& [key, action] : *d)
        if (auto kept = without_javascript(editor, action, changed)) copy.insert(key, *kept);
    if (!changed) return std::nullopt;
    return copy;
}

// Takes the JavaScript out of /A and /AA of `dict`; true when anything changed.
bool strip_actions(const DocumentEditor& editor, Dictionary& dict) {
    bool changed = false;
    if (const Object* a = dict.get("A")) {
        bool a_changed = false;
        std::optional<Object> kept = without_javascript(editor, *a, a_changed);
        if (a_changed) {
            changed = true;
            if (kept)
                dict.insert("A", std::move(*kept));
            else
                dict.remove("A");
        }
    }
    if (const Object* aa = dict.get("AA")) {
        if (auto filtered = filtered_additional_actions(editor, *aa)) {
            changed = true;
            if (filtered->empty())
                dict.remove("AA");
            else
                dict.insert("AA", Object::dictionary(std::move(*filtered)));
        }
    }
    return changed;
}

// Strips the actions of the indirect object `number` and stores it when anything changed.
bool strip_object_actions(DocumentEditor& editor, uint32_t number) {
    auto object = editor_object(editor, number);
    if (!object || !object->is_dictionary()) return false;
    Dictionary d = *object->as_dict();
    if (!strip_actions(editor, d)) return false;
    store_modified_object(editor, number, Object::dictionary(std::move(d)));
    return true;
}

// The catalog: /OpenAction, /AA and an XFA form; stores it when anything changed.
Result<bool> strip_catalog(DocumentEditor& editor) {
    auto catalog = editor_catalog(editor);
    if (!catalog) return fail(std::move(catalog.error()));
    bool changed = false;
    if (const Object* open = catalog->get("OpenAction")) {
        bool open_changed = false;
        std::optional<Object> kept = without_javascript(editor, *open, open_changed);
        if (open_changed) {
            changed = true;
            if (kept)
                catalog->insert("OpenAction", std::move(*kept));
            else
                catalog->remove("OpenAction");
        }
    }
    if (const Object* aa = catalog->get("AA")) {
        if (auto filtered = filtered_additional_actions(editor, *aa)) {
            changed = true;
            if (filtered->empty())
                catalog->remove("AA");
            else
                catalog->insert("AA", Object::dictionary(std::move(*filtered)));
        }
    }
    // An XFA form is a script-driven form: the AcroForm fields stay and carry the content.
    if (const Object* form_value = catalog->get("AcroForm")) {
        const Object form = resolved(editor, *form_value);
        if (const Dictionary* f = form.as_dict(); f && f->contains("XFA")) {
            Dictionary copy = *f;
            copy.remove("XFA");
            changed = true;
            if (const auto ref = form_value->as_reference())
                store_modified_object(editor, ref->id, Object::dictionary(std::move(copy)));
            else
                catalog->insert("AcroForm", Object::dictionary(std::move(copy)));
        }
    }
    if (!changed) return false;
    if (auto ok = store_catalog(editor, std::move(*catalog)); !ok) return fail(ok.error());
    return true;
}

// Every form field of the AcroForm tree (references only; a direct field has no number under
// which a changed copy could be stored, and its actions are checked as the page's widget).
bool strip_fields(DocumentEditor& editor) {
    auto catalog = editor_catalog(editor);
    if (!catalog) return false;
    const Object* form_value = catalog->get("AcroForm");
    if (!form_value) return false;
    const Object form = resolved(editor, *form_value);
    const Dictionary* f = form.as_dict();
    if (!f || !f->get("Fields")) return false;
    std::vector<std::pair<Object, uint32_t>> pending;
    const Object fields = resolved(editor, *f->get("Fields"));
    if (const Array* a = fields.as_array())
        for (const Object& field : *a) pending.emplace_back(field, 0);
    std::unordered_set<uint32_t, util::IntHash> seen;
    bool changed = false;
    while (!pending.empty() && seen.size() < kMaxFields) {
        auto [value, depth] = std::move(pending.back());
        pending.pop_back();
        const auto ref = value.as_reference();
        if (!ref || !seen.insert(ref->id).second) continue;
        changed |= strip_object_actions(editor, ref->id);
        if (depth >= kMaxChainDepth) continue;
        auto field = editor_object(editor, ref->id);
        if (!field || !field->as_dict()) continue;
        if (const Object* kids = field->as_dict()->get("Kids")) {
            const Object list = resolved(editor, *kids);
            if (const Array* k = list.as_array())
                for (const Object& kid : *k) pending.emplace_back(kid, depth + 1);
        }
    }
    return changed;
}

// The page dictionaries by their numbers, in page order; none when the tree cannot be listed.
std::vector<ObjectRef> page_refs(const DocumentEditor& editor) {
    auto refs = collect_page_refs(*editor.source);
    return refs ? std::move(*refs) : std::vector<ObjectRef>{};
}

// The pages' own /AA and the actions of their annotations.
bool strip_pages(DocumentEditor& editor) {
    bool changed = false;
    std::unordered_set<uint32_t, util::IntHash> annotations;
    for (const ObjectRef ref : page_refs(editor)) {
        auto page = editor_object(editor, ref.id);
        if (!page || !page->is_dictionary()) continue;
        Dictionary d = *page->as_dict();
        if (const Object* aa = d.get("AA")) {
            if (auto filtered = filtered_additional_actions(editor, *aa)) {
                if (filtered->empty())
                    d.remove("AA");
                else
                    d.insert("AA", Object::dictionary(std::move(*filtered)));
                store_modified_object(editor, ref.id, Object::dictionary(d));
                changed = true;
            }
        }
        const Object* annots = d.get("Annots");
        if (!annots) continue;
        const Object list = resolved(editor, *annots);
        const Array* a = list.as_array();
        if (!a) continue;
        for (const Object& annot : *a)
            if (const auto r = annot.as_reference(); r && annotations.insert(r->id).second)
                changed |= strip_object_actions(editor, r->id);
    }
    return changed;
}

} // namespace

namespace {

// A file attachment annotation without its file: a stamp showing its normal appearance, so a
// drawing that the annotation carries (a figure whose source file is attached) stays on the
// page. Nothing when it has no single normal appearance stream to show.
std::optional<Object> stamp_of_attachment(DocumentEditor& editor, const Dictionary& annot) {
    const Object* ap_value = annot.get("AP");
    if (!ap_value) return std::nullopt;
    const Object ap = resolved(editor, *ap_value);
    const Object* normal_value = ap.as_dict() ? ap.as_dict()->get("N") : nullptr;
    if (!normal_value || !resolved(editor, *normal_value).as_stream()) return std::nullopt;
    Object normal = *normal_value;
    // Some writers put the stream inside the annotation, which no reader accepts: it becomes an
    // object of its own.
    if (!normal.as_reference()) {
        auto number = take_object_number(editor);
        if (!number) return std::nullopt;
        store_modified_object(editor, *number, std::move(normal));
        normal = Object::reference(*number, 0);
    }
    Dictionary stamp = annot;
    for (const char* key : {"FS", "Name", "AP"}) stamp.remove(key);
    stamp.insert("Subtype", Object::name("Stamp"));
    Dictionary faces;
    faces.insert("N", std::move(normal));
    stamp.insert("AP", Object::dictionary(std::move(faces)));
    return Object::dictionary(std::move(stamp));
}

} // namespace

uint64_t remove_file_attachment_annotations(DocumentEditor& editor) {
    uint64_t removed = 0;
    for (const ObjectRef ref : page_refs(editor)) {
        auto page = editor_object(editor, ref.id);
        if (!page || !page->is_dictionary()) continue;
        Dictionary d = *page->as_dict();
        const Object* annots = d.get("Annots");
        if (!annots) continue;
        const Object list = resolved(editor, *annots);
        const Array* a = list.as_array();
        if (!a) continue;
        Array kept;
        uint64_t changed = 0;
        for (const Object& annot : *a) {
            const Object value = resolved(editor, annot);
            const Dictionary* ad = value.as_dict();
            if (!ad || !ad->get("Subtype") || !ad->get("Subtype")->is_name("FileAttachment")) {
                kept.push_back(annot);
                continue;
            }
            ++changed;
            auto stamp = stamp_of_attachment(editor, *ad);
            if (!stamp) continue;
            if (const auto own = annot.as_reference()) {
                store_modified_object(editor, own->id, std::move(*stamp));
                kept.push_back(annot);
            } else {
                kept.push_back(std::move(*stamp));
            }
        }
        if (changed == 0) continue;
        removed += changed;
        if (kept.empty())
            d.remove("Annots");
        else
            d.insert("Annots", Object::array(std::move(kept)));
        store_modified_object(editor, ref.id, Object::dictionary(std::move(d)));
    }
    return removed;
}

Status remove_javascript(DocumentEditor& editor, PdfAConversionReport& report) {
    bool changed = false;
    auto names = editor_names_dict(editor);
    if (!names) return fail(std::move(names.error()));
    if (*names && (*names)->dict.remove("JavaScript")) {
        if (auto ok = store_names_dict(editor, std::move(**names)); !ok) return ok;
        changed = true;
    }
    auto catalog_changed = strip_catalog(editor);
    if (!catalog_changed) return fail(std::move(catalog_changed.error()));
    changed |= *catalog_changed;
    changed |= strip_pages(editor);
    changed |= strip_fields(editor);
    if (changed)
        report.add_action(PdfAActionKind::JavaScriptRemoved, 19,
                          "Removed JavaScript from /Names, /OpenAction, and /AA entries");
    return {};
}

Status remove_embedded_files(DocumentEditor& editor, PdfAConversionReport& report) {
    // Attachments shown on pages are embedded files too.
    remove_file_attachment_annotations(editor);
    auto names = editor_names_dict(editor);
    if (!names) return fail(std::move(names.error()));
    if (!*names || !(*names)->dict.remove("EmbeddedFiles")) return {};
    if (auto ok = store_names_dict(editor, std::move(**names)); !ok) return ok;
    report.add_action(PdfAActionKind::EmbeddedFilesRemoved, 27,
                      "Removed /EmbeddedFiles from /Names");
    return {};
}

namespace {

// One node of the embedded-files name tree with every /Filespec dictionary of its /Names given
// an /AFRelationship; `related` collects the references of those dictionaries. Answers the
// changed node, or nothing when nothing changed.
std::optional<Object> relate_node(DocumentEditor& editor, const Object& node_value,
                                  std::vector<Object>& related, uint32_t depth) {
    const Object node = resolved(editor, node_value);
    const Dictionary* d = node.as_dict();
    if (!d || depth >= kMaxChainDepth) return std::nullopt;
    Dictionary copy = *d;
    bool changed = false;
    if (const Object* names_value = d->get("Names")) {
        Array pairs = resolved(editor, *names_value).as_array()
                          ? *resolved(editor, *names_value).as_array()
                          : Array{};
        bool pairs_changed = false;
        for (size_t i = 1; i < pairs.size(); i += 2) {
            Object spec = resolved(editor, pairs[i]);
            Dictionary* sd = spec.as_dict_mut();
            if (!sd) continue;
            if (const auto ref = pairs[i].as_reference()) related.push_back(pairs[i]);
            if (sd->contains("AFRelationship")) continue;
            sd->insert("AFRelationship", Object::name("Unspecified"));
            if (const auto ref = pairs[i].as_reference()) {
                store_modified_object(editor, ref->id, std::move(spec));
            } else {
                pairs[i] = std::move(spec);
                pairs_changed = true;
            }
        }
        if (pairs_changed) {
            changed = true;
            copy.insert("Names", Object::array(std::move(pairs)));
        }
    }
    if (const Object* kids_value = d->get("Kids")) {
        const Object kids = resolved(editor, *kids_value);
        if (const Array* k = kids.as_array()) {
            Array out = *k;
            bool kids_changed = false;
            for (Object& kid : out) {
                auto changed_kid = relate_node(editor, kid, related, depth + 1);
                if (!changed_kid) continue;
                if (const auto ref = kid.as_reference()) {
                    store_modified_object(editor, ref->id, std::move(*changed_kid));
                } else {
                    kid = std::move(*changed_kid);
                    kids_changed = true;
                }
            }
            if (kids_changed) {
                changed = true;
                copy.insert("Kids", Object::array(std::move(out)));
            }
        }
    }
    if (!changed) return std::nullopt;
    return Object::dictionary(std::move(copy));
}

} // namespace

Status relate_embedded_files(DocumentEditor& editor, PdfAConversionReport& report) {
    auto names = editor_names_dict(editor);
    if (!names) return fail(std::move(names.error()));
    if (!*names) return {};
    const Object* tree = (*names)->dict.get("EmbeddedFiles");
    if (!tree) return {};
    std::vector<Object> related;
    const Object tree_value = *tree;
    if (auto changed = relate_node(editor, tree_value, related, 0)) {
        if (const auto ref = tree_value.as_reference()) {
            store_modified_object(editor, ref->id, std::move(*changed));
        } else {
            (*names)->dict.insert("EmbeddedFiles", std::move(*changed));
            if (auto ok = store_names_dict(editor, std::move(**names)); !ok) return ok;
        }
    }
    // PDF/A-3 wants each attachment listed as an associated file of the document.
    auto catalog = editor_catalog(editor);
    if (!catalog) return fail(std::move(catalog.error()));
    Array af;
    if (const Object* existing = catalog->get("AF"))
        if (const Array* a = resolved(editor, *existing).as_array()) af = *a;
    const size_t before = af.size();
    for (const Object& ref : related)
        if (std::find(af.begin(), af.end(), ref) == af.end()) af.push_back(ref);
    if (af.size() != before) {
        catalog->insert("AF", Object::array(std::move(af)));
        if (auto ok = store_catalog(editor, std::move(*catalog)); !ok) return ok;
    }
    report.add_action(PdfAActionKind::EmbeddedFilesRemoved, 27,
                      "Marked embedded files with /AFRelationship as associated files");
    return {};
}

Status strip_encryption(DocumentEditor& editor, PdfAConversionReport& report) {
    if (editor.source->decode_page_contents(0))
        report.add_action(PdfAActionKind::EncryptionRemoved, 22,
                          "Encryption marker will be absent from the saved output");
    else
        push_conversion_error(report,
                              PdfAConversionError{"Document content is inaccessible; cannot strip "
                                                  "encryption safely",
                                                  22});
    return {};
}

} // namespace pdf_kiln::compliance
