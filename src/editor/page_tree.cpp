// The editor's page-tree walks, the page tree written back from the page order, page overrides
// and the reachability marking of a garbage-collecting save.
#include <algorithm>

#include "editor/document_editor.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

namespace {

// Bounds the walk of a tree whose nodes are shared many times over (each level naming the same
// node twice doubles the leaves): a real document stays far below it.
constexpr uint64_t kMaxPageTreeSteps = uint64_t{1} << 24;

// Ancestors followed upward from a page when its inherited attributes are written into it.
constexpr uint32_t kMaxParentDepth = 64;

} // namespace

Result<std::vector<ObjectRef>> DocumentEditor::source_page_refs() const {
    if (leaf_cache_) return *leaf_cache_;
    Result<Object> catalog = source->catalog();
    if (!catalog) return fail(std::move(catalog.error()));
    const Dictionary* cat = catalog->as_dict();
    if (!cat) return fail(PdfError::invalid_pdf("Catalog is not a dictionary"));
    const Object* pages = cat->get("Pages");
    if (!pages) return fail(PdfError::invalid_pdf("Catalog missing /Pages"));
    const std::optional<ObjectRef> root_ref = pages->as_reference();
    if (!root_ref) return fail(PdfError::invalid_pdf("/Pages is not a reference"));
    auto root = source->load_object(*root_ref);
    if (!root) return fail(std::move(root.error()));
    const Dictionary* root_dict = root->as_dict();
    if (!root_dict) return fail(PdfError::invalid_pdf("Pages is not a dictionary"));
    const Object* kids = root_dict->get("Kids");
    if (!kids) return fail(PdfError::invalid_pdf("Pages missing /Kids"));
    if (!kids->as_array()) return fail(PdfError::invalid_pdf("/Kids is not an array"));

    // Depth first with an explicit stack; `on_path` holds the nodes being walked, so a /Kids
    // that leads back to one of them is passed over while a node shared by two branches is
    // still walked under each.
    struct Frame {
        ObjectRef node;
        Array kids;
        size_t next = 0;
    };
    std::vector<ObjectRef> leaves;
    std::unordered_set<ObjectRef, util::RefHash> on_path{*root_ref};
    std::vector<Frame> stack;
    stack.push_back(Frame{*root_ref, *kids->as_array(), 0});
    uint64_t steps = 0;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.kids.size()) {
            on_path.erase(top.node);
            stack.pop_back();
            continue;
        }
        const std::optional<ObjectRef> kid = top.kids[top.next++].as_reference();
        if (!kid || on_path.contains(*kid)) continue;
        if (++steps > kMaxPageTreeSteps)
            return fail(PdfError::invalid_pdf("Page tree is too large"));
        auto node = source->load_object(*kid);
        if (!node) return fail(std::move(node.error()));
        const Dictionary* d = node->as_dict();
        if (!d || d->empty()) continue;
        // A node without /Type is taken by its shape, as other readers take it: with /Kids an
        // inner node, else a page.
        const std::string* type = d->get_name("Type");
        const bool inner = type ? *type == "Pages" : d->get_array("Kids") != nullptr;
        if (type && *type != "Page" && *type != "Pages") continue;
        if (!inner) {
            leaves.push_back(*kid);
        } else {
            if (const Array* sub = d->get_array("Kids")) {
                on_path.insert(*kid);
                stack.push_back(Frame{*kid, *sub, 0});
            }
        }
    }
    leaf_cache_ = leaves;
    return leaves;
}

Result<std::optional<ObjectRef>> DocumentEditor::source_page_ref(uint64_t index) const {
    if (!leaf_cache_)
        if (auto leaves = source_page_refs(); !leaves) return fail(std::move(leaves.error()));
    if (!leaf_cache_ || index >= leaf_cache_->size()) return std::optional<ObjectRef>();
    return std::optional<ObjectRef>((*leaf_cache_)[index]);
}

std::optional<std::pair<uint32_t, std::optional<Object>>> DocumentEditor::flatten_page_tree() {
    const Dictionary* trailer = source->trailer().as_dict();
    if (!trailer) return std::nullopt;
    const std::optional<ObjectRef> root_ref = trailer->get_reference("Root");
    if (!root_ref) return std::nullopt;
    auto root = source->load_object(*root_ref);
    if (!root || !root->as_dict() || root->as_dict()->empty()) return std::nullopt;
    const std::optional<ObjectRef> pages_ref = root->as_dict()->get_reference("Pages");
    if (!pages_ref) return std::nullopt;
    const std::vector<ObjectRef> leaves = source_page_refs().value_or(std::vector<ObjectRef>{});
    auto pages = source->load_object(*pages_ref);
    if (!pages || !pages->as_dict()) return std::nullopt;

    Array kids;
    kids.reserve(page_order.size());
    for (const int32_t e : page_order)
        if (e >= 0 && static_cast<size_t>(e) < leaves.size())
            kids.push_back(Object::reference(leaves[static_cast<size_t>(e)]));
    Dictionary flat = *pages->as_dict();
    flat.insert("Count", Object::integer(static_cast<int64_t>(kids.size())));
    flat.insert("Kids", Object::array(std::move(kids)));

    std::optional<Object> previous;
    if (auto it = modified_objects.find(pages_ref->id); it != modified_objects.end())
        previous = std::move(it->second);
    modified_objects.insert_or_assign(pages_ref->id, Object::dictionary(std::move(flat)));
    return std::make_pair(pages_ref->id, std::move(previous));
}

void DocumentEditor::undo_page_tree_flattening(
    const std::pair<uint32_t, std::optional<Object>>& undo) {
    if (undo.second)
        modified_objects.insert_or_assign(undo.first, *undo.second);
    else
        modified_objects.erase(undo.first);
}

Object page_with_inherited(const PdfDocument& document, Object page) {
    Dictionary* d = page.as_dict_mut();
    if (!d) return page;
    std::optional<ObjectRef> parent = d->get_reference("Parent");
    std::unordered_set<uint32_t, util::IntHash> seen;
    for (uint32_t depth = 0; parent && depth < kMaxParentDepth; ++depth) {
        if (!seen.insert(parent->id).second) break;
        auto node = document.load_object(*parent);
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

Result<Object> apply_page_overrides(const Object& page, const PageOverride& override_) {
    const Dictionary* d = page.as_dict();
    if (!d) return fail(PdfError::invalid_pdf("Page is not a dictionary"));
    Dictionary out = *d;
    auto box = [](const PageBox& b) {
        Array a;
        for (const float v : b) a.push_back(Object::real(static_cast<double>(v)));
        return Object::array(std::move(a));
    };
    if (override_.rotation) out.insert("Rotate", Object::integer(*override_.rotation));
    if (override_.media_box) out.insert("MediaBox", box(*override_.media_box));
    if (override_.crop_box) out.insert("CropBox", box(*override_.crop_box));
    return Object::dictionary(std::move(out));
}

void rewrite_references(Object& object, const std::function<Object(ObjectRef)>& replace) {
    switch (object.kind()) {
    case ObjectKind::Reference: object = replace(*object.as_reference()); break;
    case ObjectKind::Array:
        for (Object& e : *object.as_array_mut()) rewrite_references(e, replace);
        break;
    case ObjectKind::Dictionary:
    case ObjectKind::Stream:
        for (auto& [key, value] : *object.as_dict_mut()) rewrite_references(value, replace);
        break;
    default: break;
    }
}

void collect_references(const Object& object, std::vector<uint32_t>& out) {
    switch (object.kind()) {
    case ObjectKind::Reference: out.push_back(object.as_reference()->id); break;
    case ObjectKind::Array:
        for (const Object& e : *object.as_array()) collect_references(e, out);
        break;
    case ObjectKind::Dictionary:
    case ObjectKind::Stream:
        for (const auto& [key, value] : *object.as_dict()) collect_references(value, out);
        break;
    default: break;
    }
}

std::unordered_set<uint32_t> DocumentEditor::mark_reachable_objects() const {
    // Nothing is numbered at or beyond the counter, unless it has run through every number
    // (0). The set, not a table of every number, records what was seen: the counter comes
    // from the file's /Size and may be far beyond the objects the file holds.
    const uint32_t n = next_object_number == 0 ? UINT32_MAX : next_object_number;
    std::vector<uint32_t> stack;
    stack.reserve(256);
    std::vector<uint32_t> found;
    found.reserve(32);
    std::unordered_set<uint32_t> reachable;
    const Dictionary* trailer = source->trailer().as_dict();
    if (!trailer) return reachable;
    if (const auto r = trailer->get_reference("Root")) stack.push_back(r->id);
    if (const auto r = trailer->get_reference("Info")) stack.push_back(r->id);
    while (!stack.empty()) {
        const uint32_t p = stack.back();
        stack.pop_back();
        if (p > n || !reachable.insert(p).second) continue;
        found.clear();
        if (auto it = modified_objects.find(p); it != modified_objects.end()) {
            collect_references(it->second, found);
        } else if (!source->xref().get(p)) {
            // A number the source does not have (a merged object, a dangling reference): loading
            // it would only scan the file for it and warn.
            continue;
        } else if (auto loaded = load_source_object(p)) {
            collect_references(*loaded, found);
        }
        stack.insert(stack.end(), found.begin(), found.end());
    }
    return reachable;
}

Result<Object> DocumentEditor::load_source_object(uint32_t number) const {
    uint16_t generation = 0;
    if (const XrefEntry* e = source->xref().get(number);
        e && e->in_use && e->entry_type == XrefEntryType::Uncompressed)
        generation = e->generation;
    return source->load_object(number, generation);
}

std::vector<uint32_t> all_object_numbers(const PdfDocument& document) {
    std::vector<uint32_t> numbers;
    numbers.reserve(document.xref().size());
    for (const auto& [number, entry] : document.xref())
        if (entry.in_use) numbers.push_back(number);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

} // namespace pdf_kiln
