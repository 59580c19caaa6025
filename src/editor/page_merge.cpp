// Pages taken from another document: each page and everything it references copied into the
// editor's object numbers, held as merged pages until a save writes them.
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "document/open_from_bytes.hpp"
#include "document/page_lookup.hpp"
#include "document/page_refs.hpp"
#include "editor/document_editor.hpp"
#include "encryption/handler.hpp"
#include "log.hpp"
#include "text_string.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::editor::document_editor";

// The copy state of one merge. The number map serves every page of the merge, so an object
// that several pages share (a font, an image) is copied once.
class MergeCopier {
public:
    MergeCopier(DocumentEditor& editor, const PdfDocument& other,
                std::shared_ptr<SecurityHandler> handler)
        : editor_(editor), other_(other), handler_(std::move(handler)) {}

    Result<uint32_t> new_number() {
        if (editor_.next_object_number == 0)
            return fail(PdfError::invalid_pdf("No object numbers left for new objects"));
        return editor_.next_object_number++;
    }

    // Gives a source number its new number before anything refers to it (the pages of the
    // merge), so references to it resolve to that page instead of copying it again.
    void premap(uint32_t source, uint32_t target) { map_.try_emplace(source, target); }
    bool mapped(uint32_t source) const { return map_.contains(source); }
    std::optional<uint32_t> target(uint32_t source) const {
        if (auto it = map_.find(source); it != map_.end()) return it->second;
        return std::nullopt;
    }

    // Copies `object`, then every object it reaches that is not copied yet; the copies of the
    // reached objects go to `out`. Iterative, so a long chain of references cannot exhaust the
    // stack.
    Result<Object> copy(const Object& object, std::vector<std::pair<uint32_t, Object>>& out) {
        auto top = rewrite(object);
        if (!top) return top;
        while (!pending_.empty()) {
            const Pending p = pending_.back();
            pending_.pop_back();
            auto loaded = other_.load_object(p.source);
            if (!loaded) return fail(std::move(loaded.error()));
            auto copied = rewrite(decrypted(std::move(*loaded), p.source));
            if (!copied) return copied;
            out.emplace_back(p.target, std::move(*copied));
        }
        return top;
    }

private:
    struct Pending {
        ObjectRef source;
        uint32_t target;
    };

    // A copy with every reference replaced by its new number; unmapped targets are queued.
    Result<Object> rewrite(const Object& object) {
        switch (object.kind()) {
        case ObjectKind::Reference: {
            const ObjectRef r = *object.as_reference();
            if (auto it = map_.find(r.id); it != map_.end())
                return Object::reference(it->second, 0);
            auto t = new_number();
            if (!t) return fail(std::move(t.error()));
            map_.emplace(r.id, *t);
            pending_.push_back(Pending{r, *t});
            return Object::reference(*t, 0);
        }
        case ObjectKind::Array: {
            Array out;
            out.reserve(object.as_array()->size());
            for (const Object& e : *object.as_array()) {
                auto c = rewrite(e);
                if (!c) return c;
                out.push_back(std::move(*c));
            }
            return Object::array(std::move(out));
        }
        case ObjectKind::Dictionary:
        case ObjectKind::Stream: {
            Dictionary d;
            d.reserve(object.as_dict()->size());
            for (const auto& [key, value] : *object.as_dict()) {
                auto c = rewrite(value);
                if (!c) return c;
                d.insert(key, std::move(*c));
            }
            // Stream data is shared with the other document, not copied.
            if (const Stream* s = object.as_stream()) return Object::stream(std::move(d), s->data);
            return Object::dictionary(std::move(d));
        }
        default: return object;
        }
    }

    // Strings come decrypted from loading; stream data is decrypted here, as the copy is
    // written under the editor's own protection or none.
    Object decrypted(Object object, ObjectRef ref) const {
        if (!handler_ || !handler_->key) return object;
        Stream* s = object.as_stream_mut();
        if (!s || !handler_->stream_is_encrypted(s->dict)) return object;
        auto plain = handler_->decrypt(*s->data, ref.id, ref.gen);
        if (!plain) {
            log::warn(kTarget, "Merged stream {} could not be decrypted ({})", ref, plain.error());
            return object;
        }
        Object out = encryption::without_crypt_filter(object);
        out.as_stream_mut()->data = make_shared_bytes(std::move(*plain));
        return out;
    }

    DocumentEditor& editor_;
    const PdfDocument& other_;
    std::shared_ptr<SecurityHandler> handler_;
    std::unordered_map<uint32_t, uint32_t> map_;
    std::vector<Pending> pending_;
};

// `value`, loaded from `doc` when it is a reference; null when absent or unloadable.
Object resolved(const PdfDocument& doc, const Object* value) {
    if (!value) return Object();
    if (const auto ref = value->as_reference()) return doc.load_object(*ref).value_or(Object());
    return *value;
}

// The dictionary held under `key`, directly or by reference; empty when there is none.
Dictionary held_dictionary(const PdfDocument& doc, const Dictionary& in, std::string_view key) {
    Object held = resolved(doc, in.get(key));
    if (const Dictionary* d = held.as_dict()) return *d;
    return {};
}

std::string field_name(const Dictionary& field) {
    const Object* t = field.get("T");
    const Bytes* bytes = t ? t->as_string() : nullptr;
    return bytes ? decode_text_string(*bytes) : std::string();
}

// The top-level field names of the form the editor would save now: its own fields (none once
// the forms are flattened) and those of earlier merges.
std::unordered_set<std::string> form_names(const DocumentEditor& editor) {
    std::unordered_set<std::string> names = editor.merged_form.names;
    if (editor.forms_flattened) return names;
    auto current = [&](const Object* value) -> Object {
        if (!value) return Object();
        const auto ref = value->as_reference();
        return ref ? editor.held_object(*ref).value_or(Object()) : *value;
    };
    const Dictionary* trailer = editor.source->trailer().as_dict();
    const Object catalog = current(trailer ? trailer->get("Root") : nullptr);
    const Dictionary* cat = catalog.as_dict();
    const Object form = current(cat ? cat->get("AcroForm") : nullptr);
    const Dictionary* f = form.as_dict();
    const Object fields = current(f ? f->get("Fields") : nullptr);
    if (const Array* list = fields.as_array())
        for (const Object& entry : *list)
            if (const Object field = current(&entry); const Dictionary* d = field.as_dict())
                names.insert(field_name(*d));
    return names;
}

// The other document's fields whose widgets came with the merged pages join the editor's
// form. A top-level name the form already has takes the first free "+N" suffix: fields of one
// name share one value, and the two documents' fields are meant to keep their own. The widgets
// keep the appearance the other form gave them by default (/DA), and its fonts join the
// form's resources. A damaged form in the other document only means that no field joins.
void join_merged_fields(DocumentEditor& editor, const PdfDocument& other, MergeCopier& copier,
                        size_t first_page) {
    auto catalog = other.catalog();
    if (!catalog || !catalog->as_dict()) return;
    const Dictionary form = held_dictionary(other, *catalog->as_dict(), "AcroForm");
    const Object fields = resolved(other, form.get("Fields"));
    const Array* list = fields.as_array();
    if (!list) return;

    std::unordered_map<uint32_t, Object*> copies;
    for (size_t i = first_page; i < editor.merged_pages.size(); ++i)
        for (auto& [number, object] : editor.merged_pages[i].objects)
            copies.emplace(number, &object);

    struct Joined {
        Dictionary* field;
        std::string name;
    };
    std::vector<Joined> joined;
    std::unordered_set<uint32_t> seen;
    std::unordered_set<std::string> taken = form_names(editor);
    const std::unordered_set<std::string> own = taken;
    for (const Object& entry : *list) {
        const auto ref = entry.as_reference();
        const auto number = ref ? copier.target(ref->id) : std::nullopt;
        if (!number || !seen.insert(*number).second) continue;
        auto it = copies.find(*number);
        Dictionary* field = it != copies.end() ? it->second->as_dict_mut() : nullptr;
        if (!field) continue;
        joined.push_back(Joined{field, field_name(*field)});
        editor.merged_form.fields.push_back(*number);
        taken.insert(joined.back().name);
    }
    if (joined.empty()) return;

    const Object da = resolved(other, form.get("DA"));
    std::unordered_map<std::string, std::string> renamed;
    for (Joined& j : joined) {
        if (!j.name.empty() && own.contains(j.name)) {
            auto [at, fresh] = renamed.try_emplace(j.name);
            if (fresh) {
                for (uint64_t n = 1;; ++n) {
                    std::string candidate = fmt::format("{}+{}", j.name, n);
                    if (taken.insert(candidate).second) {
                        at->second = std::move(candidate);
                        break;
                    }
                }
            }
            j.name = at->second;
            j.field->insert("T", Object::string(writer::encode_pdf_text_string(j.name)));
        }
        if (da.as_string() && !j.field->contains("DA")) j.field->insert("DA", da);
        editor.merged_form.names.insert(j.name);
    }

    const Dictionary resources = held_dictionary(other, form, "DR");
    for (const auto& [key, value] : held_dictionary(other, resources, "Font")) {
        if (editor.merged_form.fonts.contains(key)) continue;
        auto copied = copier.copy(value, editor.merged_form.objects);
        if (!copied) {
            log::warn(kTarget, "Form font /{} of a merged document not copied ({})", key,
                      copied.error());
            continue;
        }
        editor.merged_form.fonts.insert(key, std::move(*copied));
    }
    if (form.get("NeedAppearances") && form.get("NeedAppearances")->as_bool().value_or(false))
        editor.merged_form.need_appearances = true;
}

} // namespace

Result<uint64_t> DocumentEditor::merge_from(const PdfDocument& other) {
    auto count = other.page_count();
    if (!count) return fail(std::move(count.error()));
    if (*count == 0) return 0;

    std::shared_ptr<SecurityHandler> handler;
    if (other.is_encrypted()) {
        if (auto ok = other.ensure_encryption(); !ok) return fail(std::move(ok.error()));
        handler = *other.security_handler.lock();
        if (!handler || !handler->key)
            return fail(PdfError::invalid_pdf("cannot merge an encrypted document: no password"));
    }

    // One listing of the leaves serves every page; a tree that lists fewer leaves than its
    // count (a shared or unreachable page) is looked up page by page.
    std::vector<ObjectRef> refs;
    if (auto listed = collect_page_refs(other); listed && listed->size() == *count)
        refs = std::move(*listed);
    else
        for (uint64_t i = 0; i < *count; ++i) {
            auto ref = lookup_page_dict(other, i);
            if (!ref) return fail(std::move(ref.error()));
            refs.push_back(*ref);
        }

    MergeCopier copier(*this, other, handler);
    // Every page gets its number first: a page's annotations (/P) and links to the other pages
    // then point at the merged pages themselves.
    std::vector<uint32_t> numbers;
    numbers.reserve(refs.size());
    for (const ObjectRef ref : refs) {
        auto n = copier.new_number();
        if (!n) return fail(std::move(n.error()));
        numbers.push_back(*n);
        copier.premap(ref.id, *n);
    }
    const size_t first_page = merged_pages.size();
    uint64_t appended = 0;
    for (size_t i = 0; i < refs.size(); ++i) {
        auto page = other.load_object(refs[i]);
        if (!page) return fail(std::move(page.error()));
        MergedPage merged;
        merged.number = numbers[i];
        auto copied = copier.copy(page_with_inherited(other, std::move(*page)), merged.objects);
        if (!copied) return fail(std::move(copied.error()));
        merged.page = std::move(*copied);
        merged_pages.push_back(std::move(merged));
        ++appended;
        modified = true;
    }
    join_merged_fields(*this, other, copier, first_page);
    return appended;
}

Result<uint64_t> DocumentEditor::merge_from_bytes(ByteView bytes) {
    auto other = open_document_from_bytes(Bytes(bytes.begin(), bytes.end()));
    if (!other) return fail(std::move(other.error()));
    return merge_from(**other);
}

} // namespace pdf_kiln
