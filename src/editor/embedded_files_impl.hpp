// The name-tree reader of embedded_files.hpp; a template, so that callers load objects their own
// way (the editor reads replacements before the source).
#pragma once

#include <string_view>
#include <unordered_set>

namespace pdf_kiln {

namespace name_tree_detail {

inline constexpr uint32_t kMaxDepth = 32;
// Counts pairs over the whole tree, not per node, because count is passed by reference: 1,048,576
// at most.
inline constexpr size_t kMaxEntries = size_t(1) << 20;

// Visits the pairs of the `leaves` arrays ("Names" or "Nums") in order, following /Kids.
template <class Load, class Add>
void walk(const Object& node, Load& load, std::string_view leaves, uint32_t depth,
          std::unordered_set<uint32_t>& seen, size_t& count, Add& add) {
    // The root is depth 0, so 33 levels are read. This also bounds kids nested directly, which
    // have no object number for seen to catch.
    if (depth > kMaxDepth || count >= kMaxEntries) return;
    // Keeps a loaded node alive while n, d and the pointers taken from d look into it.
    Object held;
    const Object* n = &node;
    if (const auto ref = node.as_reference()) {
        // Numbers are never removed from seen, so a node shared by two parents is read once, at
        // its first place.
        if (!seen.insert(ref->id).second) return;
        held = load(*ref);
        n = &held;
    }
    const Dictionary* d = n->as_dict();
    if (!d) return;
    if (const Object* pairs = d->get(leaves)) {
        Object pairs_held = pairs->is_reference() ? load(*pairs->as_reference()) : *pairs;
        // A trailing key without a value is ignored: five elements give two pairs.
        if (const Array* a = pairs_held.as_array())
            for (size_t i = 0; i + 1 < a->size() && count < kMaxEntries; i += 2, ++count)
                add((*a)[i], (*a)[i + 1]);
    }
    if (const Object* kids = d->get("Kids")) {
        Object kids_held = kids->is_reference() ? load(*kids->as_reference()) : *kids;
        if (const Array* a = kids_held.as_array())
            for (const Object& kid : *a) walk(kid, load, leaves, depth + 1, seen, count, add);
    }
}

} // namespace name_tree_detail

template <class Load>
std::vector<std::pair<Bytes, Object>> read_name_tree(const Object& root, Load&& load) {
    std::vector<std::pair<Bytes, Object>> out;
    std::unordered_set<uint32_t> seen;
    size_t count = 0;
    auto add = [&](const Object& key, const Object& value) {
        // A pair whose key is not a string is dropped but still counts towards the limit. Values
        // are copied as found, so a reference stays unresolved for the caller to load.
        if (const Bytes* k = key.as_string()) out.emplace_back(*k, value);
    };
    name_tree_detail::walk(root, load, "Names", 0, seen, count, add);
    return out;
}

template <class Load>
std::vector<std::pair<int64_t, Object>> read_number_tree(const Object& root, Load&& load) {
    std::vector<std::pair<int64_t, Object>> out;
    std::unordered_set<uint32_t> seen;
    size_t count = 0;
    auto add = [&](const Object& key, const Object& value) {
        // Keys that do not read as integers are dropped in the same way.
        if (const auto k = key.as_integer()) out.emplace_back(*k, value);
    };
    name_tree_detail::walk(root, load, "Nums", 0, seen, count, add);
    return out;
}

} // namespace pdf_kiln
