// The name-tree reader of embedded_files.hpp; a template, so that callers load objects their own
// way (the editor reads replacements before the source).
#pragma once

#include <unordered_set>

namespace pdf_kiln {

namespace name_tree_detail {

inline constexpr uint32_t kMaxDepth = 32;
inline constexpr size_t kMaxEntries = size_t(1) << 20;

template <class Load>
void walk(const Object& node, Load& load, uint32_t depth, std::unordered_set<uint32_t>& seen,
          std::vector<std::pair<Bytes, Object>>& out) {
    if (depth > kMaxDepth || out.size() >= kMaxEntries) return;
    Object held;
    const Object* n = &node;
    if (const auto ref = node.as_reference()) {
        if (!seen.insert(ref->id).second) return;
        held = load(*ref);
        n = &held;
    }
    const Dictionary* d = n->as_dict();
    if (!d) return;
    if (const Object* names = d->get("Names")) {
        Object names_held = names->is_reference() ? load(*names->as_reference()) : *names;
        if (const Array* a = names_held.as_array())
            for (size_t i = 0; i + 1 < a->size() && out.size() < kMaxEntries; i += 2)
                if (const Bytes* key = (*a)[i].as_string()) out.emplace_back(*key, (*a)[i + 1]);
    }
    if (const Object* kids = d->get("Kids")) {
        Object kids_held = kids->is_reference() ? load(*kids->as_reference()) : *kids;
        if (const Array* a = kids_held.as_array())
            for (const Object& kid : *a) walk(kid, load, depth + 1, seen, out);
    }
}

} // namespace name_tree_detail

template <class Load>
std::vector<std::pair<Bytes, Object>> read_name_tree(const Object& root, Load&& load) {
    std::vector<std::pair<Bytes, Object>> out;
    std::unordered_set<uint32_t> seen;
    name_tree_detail::walk(root, load, 0, seen, out);
    return out;
}

} // namespace pdf_kiln
