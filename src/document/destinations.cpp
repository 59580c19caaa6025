/*
 * Turns a destination into a zero-based page index. The resolver branches on the kind of object:
 * an explicit array is matched against the document's page references, a reference is loaded and
 * resolved again, and a name or string goes through a lookup in the catalog. That lookup hands the
 * value it finds back to the resolver, so the two recurse into each other, and a chain counter
 * passed along bounds the loop. The name tree search is a separate recursion with its own depth
 * limit and a set of visited nodes.
 */
#include "document/destinations.hpp"

#include <algorithm>
#include <unordered_set>

#include "document/document.hpp"
#include "document/page_refs.hpp"
#include "util/int_hash.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

// A reference loaded, anything else copied; nothing when the load fails.
std::optional<Object> loaded(const PdfDocument& doc, const Object& value) {
    // Makes a single load: if the loaded object is itself a reference, it is returned unfollowed.
    if (auto r = value.as_reference()) {
        auto o = doc.load_object(*r);
        if (!o) return std::nullopt;
        return std::move(*o);
    }
    return value;
}

// An empty dictionary counts as no dictionary. The result points into `o`, so callers keep the
// loaded object in a local while they use it.
const Dictionary* entries_of(const Object& o) {
    const Dictionary* d = o.as_dict();
    return d && !d->empty() ? d : nullptr;
}

// Byte order with a shorter string before every longer one it begins.
int compare_bytes(ByteView a, ByteView b) {
    // Bytes compare as unsigned values, so 0x80 sorts after 0x7F.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// False only when the kid's /Limits is a pair of strings that leaves the key outside.
bool limits_admit(const PdfDocument& doc, const Dictionary& kid, ByteView key) {
    // Limits serve only to skip kids, so missing or malformed ones admit the key and cost a search
    // instead of hiding an entry. With limits "b" and "d", key "c" is admitted, but "da" is not,
    // since it sorts after "d".
    const Object* l = kid.get("Limits");
    if (!l) return true;
    const std::optional<Object> limits = loaded(doc, *l);
    if (!limits) return true;
    const Array* a = limits->as_array();
    if (!a || a->size() != 2) return true;
    const Bytes* low = (*a)[0].as_string();
    const Bytes* high = (*a)[1].as_string();
    if (!low || !high) return true;
    return compare_bytes(*low, key) <= 0 && compare_bytes(key, *high) <= 0;
}

Result<ResolvedDestination> resolve_at(const PdfDocument& doc, const Object& dest, uint32_t chain);

Result<std::optional<uint64_t>> lookup_at(const PdfDocument& doc, ByteView name, uint32_t chain) {
    auto catalog = doc.catalog();
    if (!catalog) return fail(std::move(catalog.error()));
    const Dictionary* cat = entries_of(*catalog);
    if (!cat) return std::optional<uint64_t>{};

    // /Dests is tried first. An entry there that yields no usable value leaves `found` empty, and
    // the name tree still gets its turn.
    std::optional<Object> found;
    if (const Object* dests_entry = cat->get("Dests"))
        if (auto dests = loaded(doc, *dests_entry))
            if (const Dictionary* d = entries_of(*dests))
                if (const Object* v = d->get(util::utf8_lossy(name)))
                    found = named_destination_value(doc, *v);
    if (!found) {
        const Object* names_entry = cat->get("Names");
        if (!names_entry) return std::optional<uint64_t>{};
        const std::optional<Object> names = loaded(doc, *names_entry);
        const Dictionary* nd = names ? entries_of(*names) : nullptr;
        if (!nd) return std::optional<uint64_t>{};
        const Object* root_entry = nd->get("Dests");
        if (!root_entry) return std::optional<uint64_t>{};
        const std::optional<Object> root = loaded(doc, *root_entry);
        if (!root) return std::optional<uint64_t>{};
        found = name_tree_lookup(doc, *root, name, 0);
        if (!found) return std::optional<uint64_t>{};
    }
    // The entry may hold another name, so the chain grows here; without that, a name leading back
    // to itself would recurse without end.
    auto resolved = resolve_at(doc, *found, chain + 1);
    if (!resolved) return fail(std::move(resolved.error()));
    if (resolved->kind != ResolvedDestination::Kind::Page) return std::optional<uint64_t>{};
    return std::optional<uint64_t>(resolved->page);
}

// The name asked for is the one reported on failure: if A's entry names B and B is found nowhere,
// B's result is not a page, A's lookup comes back empty, and the answer is Named with A.
Result<ResolvedDestination> resolve_named(const PdfDocument& doc, std::string text,
                                          uint32_t chain) {
    const ByteView bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    auto page = lookup_at(doc, bytes, chain);
    if (!page) return fail(std::move(page.error()));
    if (*page) return ResolvedDestination::at_page(**page);
    return ResolvedDestination::named(std::move(text));
}

Result<ResolvedDestination> resolve_at(const PdfDocument& doc, const Object& dest, uint32_t chain) {
    if (chain > kMaxDestinationChain) return ResolvedDestination::none();
    switch (dest.kind()) {
    case ObjectKind::String: return resolve_named(doc, util::utf8_lossy(*dest.as_string()), chain);
    case ObjectKind::Name: return resolve_named(doc, *dest.as_name(), chain);
    case ObjectKind::Array: {
        const Array& a = *dest.as_array();
        if (a.empty()) return ResolvedDestination::none();
        // The page must be given as a reference; an array that starts with a page number resolves
        // to None.
        const std::optional<ObjectRef> page = a[0].as_reference();
        if (!page) return ResolvedDestination::none();
        auto refs = collect_page_refs(doc);
        if (!refs) return ResolvedDestination::none();
        // The position in the list becomes the page index, so the list has to be in page order.
        const auto it = std::find(refs->begin(), refs->end(), *page);
        if (it == refs->end()) return ResolvedDestination::none();
        return ResolvedDestination::at_page(uint64_t(it - refs->begin()));
    }
    case ObjectKind::Reference: {
        // Loaded directly and not through loaded(), which would drop the error that the caller is
        // to receive.
        auto target = doc.load_object(*dest.as_reference());
        if (!target) return fail(std::move(target.error()));
        return resolve_at(doc, *target, chain + 1);
    }
    default: return ResolvedDestination::none();
    }
}

} // namespace

std::optional<Object> named_destination_value(const PdfDocument& doc, const Object& value) {
    const std::optional<Object> v = loaded(doc, value);
    if (!v) return std::nullopt;
    if (v->as_array()) return v;
    if (const Dictionary* d = entries_of(*v)) {
        // The kind of /D is not checked here, so a name or string can come back, which resolve_at
        // then follows.
        const Object* dest = d->get("D");
        if (!dest) return std::nullopt;
        return loaded(doc, *dest);
    }
    return std::nullopt;
}

namespace {

// A node already searched in this lookup did not hold the key, so it is not searched again:
// a tree whose kids share or repeat nodes costs no more than the nodes it has.
std::optional<Object> search_node(const PdfDocument& doc, const Object& node_value, ByteView key,
                                  uint32_t depth,
                                  std::unordered_set<ObjectRef, util::RefHash>& searched) {
    if (depth > kMaxNameTreeDepth) return std::nullopt;
    // Marked before its kids are visited, so a cycle of references ends here. Nodes written inline
    // have no reference to record and are bounded by depth alone.
    if (auto r = node_value.as_reference(); r && !searched.insert(*r).second) return std::nullopt;
    const std::optional<Object> node = loaded(doc, node_value);
    const Dictionary* d = node ? entries_of(*node) : nullptr;
    if (!d) return std::nullopt;
    // Keys and values alternate, and a trailing key without a value is ignored: with 5 elements,
    // only 0 and 2 are read as keys. The scan is linear, so unsorted names are still found.
    if (const Object* names_entry = d->get("Names"))
        if (const std::optional<Object> names = loaded(doc, *names_entry))
            if (const Array* a = names->as_array())
                for (size_t i = 0; i + 1 < a->size(); i += 2)
                    if (const Bytes* k = (*a)[i].as_string();
                        k && k->size() == key.size() &&
                        std::equal(k->begin(), k->end(), key.begin()))
                        return named_destination_value(doc, (*a)[i + 1]);
    const Object* kids_entry = d->get("Kids");
    if (!kids_entry) return std::nullopt;
    const std::optional<Object> kids = loaded(doc, *kids_entry);
    const Array* list = kids ? kids->as_array() : nullptr;
    if (!list) return std::nullopt;
    for (const Object& kid_entry : *list) {
        const std::optional<Object> kid = loaded(doc, kid_entry);
        if (!kid) continue;
        if (const Dictionary* kd = entries_of(*kid); kd && !limits_admit(doc, *kd, key)) continue;
        // An inline kid is passed on as loaded, while a kid given by reference is passed as that
        // reference, so that the call can record it in `searched`.
        if (!kid_entry.as_reference()) {
            if (auto found = search_node(doc, *kid, key, depth + 1, searched)) return found;
            continue;
        }
        if (auto found = search_node(doc, kid_entry, key, depth + 1, searched)) return found;
    }
    return std::nullopt;
}

} // namespace

std::optional<Object> name_tree_lookup(const PdfDocument& doc, const Object& node, ByteView key,
                                       uint32_t depth) {
    // The set is fresh for each lookup, because a node that lacks one key may hold the next.
    std::unordered_set<ObjectRef, util::RefHash> searched;
    return search_node(doc, node, key, depth, searched);
}

Result<ResolvedDestination> resolve_destination(const PdfDocument& doc, const Object& destination) {
    return resolve_at(doc, destination, 0);
}

Result<std::optional<uint64_t>> lookup_named_destination(const PdfDocument& doc, ByteView name) {
    return lookup_at(doc, name, 0);
}

} // namespace pdf_kiln
