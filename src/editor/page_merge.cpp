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

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::editor::document_editor";

// Ancestors followed upward from a page when its inherited attributes are written into it.
constexpr uint32_t kMaxParentDepth = 64;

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

// The page with the attributes its ancestors pass down written into it and without /Parent:
// a merged page hangs under the editor's root, which passes nothing down.
Object page_with_inherited(const PdfDocument& other, Object page) {
    Dictionary* d = page.as_dict_mut();
    if (!d) return page;
    std::optional<ObjectRef> parent = d->get_reference("Parent");
    std::unordered_set<uint32_t> seen;
    for (uint32_t depth = 0; parent && depth < kMaxParentDepth; ++depth) {
        if (!seen.insert(parent->id).second) break;
        auto node = other.load_object(*parent);
        if (!node) break;
        const Dictionary* n = node->as_dict();
        if (!n) break;
        for (const std::string_view key : kInheritableKeys)
            if (!d->contains(key))
                if (const Object* v = n->get(key)) d->insert(std::string(key), *v);
        parent = n->get_reference("Parent");
    }
    d->remove("Parent");
    return page;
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
    return appended;
}

Result<uint64_t> DocumentEditor::merge_from_bytes(ByteView bytes) {
    auto other = open_document_from_bytes(Bytes(bytes.begin(), bytes.end()));
    if (!other) return fail(std::move(other.error()));
    return merge_from(**other);
}

} // namespace pdf_kiln
