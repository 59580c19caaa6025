/*
 * Turns page label ranges and the structure items recorded per page into PDF dictionaries. Both
 * structure functions run ElementBuilder, which draws object numbers from the caller's counter by
 * reference, so numbering continues across elements, pages and calls. A number is logged in the
 * emission list as soon as it is taken, while its dictionary is stored only once its kids are
 * numbered; the two lists therefore differ in order and have to be matched by object number.
 */
#include "writer/structure_tree.hpp"

#include <algorithm>

#include "writer/object_serializer.hpp"

namespace pdf_kiln::writer {

namespace {

Object text(std::string_view s) {
    return Object::string(encode_pdf_text_string(s));
}

struct ElementBuilder {
    ObjectRef page;
    uint32_t& next;
    std::vector<uint32_t>& emission;
    std::vector<std::pair<uint32_t, Object>>& elements;
    // Stays null for build_struct_element, which then collects no parent tree entries.
    std::vector<std::pair<uint32_t, ObjectRef>>* by_mcid = nullptr; // for the parent tree

    ObjectRef build(const StructItem& item, ObjectRef parent, size_t depth) {
        // The number is taken before the recursion because the children need it for their /P
        // entry.
        const uint32_t n = next++;
        emission.push_back(n);
        const ObjectRef self{n, 0};
        if (by_mcid) by_mcid->emplace_back(item.mcid, self);
        std::vector<ObjectRef> kids;
        // Top-level items have depth 0, so with a limit of 256 the items at depth 255 are the
        // first whose descendants are flattened. This bounds the call stack however deep the input
        // nests.
        if (depth + 1 < kMaxStructureDepth) {
            for (const StructItem& child : item.children)
                kids.push_back(build(child, self, depth + 1));
        } else {
            // At the depth limit every descendant becomes a direct child, in pre-order.
            std::vector<const StructItem*> stack;
            // Pushed in reverse so that the first child is popped first. With children A (holding
            // A1) and B, the stack yields A, A1, B.
            for (auto it = item.children.rbegin(); it != item.children.rend(); ++it)
                stack.push_back(&*it);
            while (!stack.empty()) {
                const StructItem* d = stack.back();
                stack.pop_back();
                kids.push_back(leaf(*d, self));
                for (auto it = d->children.rbegin(); it != d->children.rend(); ++it)
                    stack.push_back(&*it);
            }
        }
        finish(n, item, parent, kids);
        return self;
    }

    ObjectRef leaf(const StructItem& item, ObjectRef parent) {
        const uint32_t n = next++;
        emission.push_back(n);
        if (by_mcid) by_mcid->emplace_back(item.mcid, ObjectRef{n, 0});
        finish(n, item, parent, {});
        return ObjectRef{n, 0};
    }

    // An element without kids gets its bare marked-content id as /K. With kids, /K is an array led
    // by that id: id 3 with kids 12 and 13 gives [3 12 0 R 13 0 R]. The id is only meaningful
    // together with the page in /Pg.
    void finish(uint32_t n, const StructItem& item, ObjectRef parent,
                const std::vector<ObjectRef>& kids) {
        Object k = Object::integer(item.mcid);
        if (!kids.empty()) {
            Array a{Object::integer(item.mcid)};
            a.reserve(kids.size() + 1);
            for (const ObjectRef& r : kids) a.push_back(Object::reference(r));
            k = Object::array(std::move(a));
        }
        DictEntries e = {{"Type", Object::name("StructElem")},
                         {"S", Object::name(item.struct_type)},
                         {"P", Object::reference(parent)},
                         {"Pg", Object::reference(page)},
                         {"K", std::move(k)}};
        if (item.alt_text) e.emplace_back("Alt", text(*item.alt_text));
        if (item.lang) e.emplace_back("Lang", text(*item.lang));
        elements.emplace_back(n, dict_from_entries(std::move(e)));
    }
};

} // namespace

Object build_page_labels(std::vector<PageLabelRange> ranges) {
    // A number tree needs its keys in ascending order.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const auto& a, const auto& b) { return a.start_page < b.start_page; });
    // Indexed by the value of PageLabelStyle, so the order must match the enum. None has no entry
    // here and must be kept away from the lookup.
    static constexpr const char* kStyle[] = {"D", "R", "r", "A", "a"};
    Array nums;
    nums.reserve(ranges.size() * 2);
    for (const PageLabelRange& r : ranges) {
        nums.push_back(Object::integer(static_cast<int64_t>(r.start_page)));
        DictEntries e;
        if (r.style != PageLabelStyle::None)
            e.emplace_back("S", Object::name(kStyle[static_cast<size_t>(r.style)]));
        if (r.prefix) e.emplace_back("P", text(*r.prefix));
        if (r.first_number != 1) e.emplace_back("St", Object::integer(r.first_number));
        nums.push_back(dict_from_entries(std::move(e)));
    }
    return dict_from_entries({{"Nums", Object::array(std::move(nums))}});
}

ObjectRef build_struct_element(const StructItem& item, ObjectRef parent, ObjectRef page,
                               uint32_t& next_object_number, std::vector<uint32_t>& emission,
                               std::vector<std::pair<uint32_t, Object>>& elements) {
    ElementBuilder b{page, next_object_number, emission, elements};
    return b.build(item, parent, 0);
}

StructureTreeObjects
build_structure_tree(const std::vector<std::pair<ObjectRef, std::vector<StructItem>>>& pages,
                     const std::vector<std::pair<std::string, std::string>>& role_map,
                     uint32_t& next_object_number) {
    StructureTreeObjects out;
    const uint32_t root = next_object_number;
    // Reserves both numbers before any element is built, since top-level elements name the root as
    // parent. A counter at 10 gives root 10, parent tree 11 and first element 12.
    next_object_number += 2;
    out.root = ObjectRef{root, 0};
    out.emission = {root, root + 1};

    Array kids;
    Array nums;
    nums.reserve(pages.size() * 2);
    // The page's index is its key in the parent tree. A page without items still gets an empty
    // array, which keeps the keys consecutive.
    for (size_t i = 0; i < pages.size(); ++i) {
        const auto& [page, items] = pages[i];
        std::vector<std::pair<uint32_t, ObjectRef>> by_mcid;
        ElementBuilder b{page, next_object_number, out.emission, out.objects, &by_mcid};
        for (const StructItem& item : items)
            kids.push_back(Object::reference(b.build(item, out.root, 0)));
        // Elements were collected in traversal order, but readers use the marked-content id as an
        // index into this array. The ids of a page must run from 0 without gaps or repeats for
        // position and id to agree.
        std::stable_sort(by_mcid.begin(), by_mcid.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        Array parents;
        parents.reserve(by_mcid.size());
        for (const auto& [mcid, ref] : by_mcid) parents.push_back(Object::reference(ref));
        nums.push_back(Object::integer(static_cast<int64_t>(i)));
        nums.push_back(Object::array(std::move(parents)));
    }

    DictEntries e = {{"Type", Object::name("StructTreeRoot")},
                     {"K", Object::array(std::move(kids))},
                     {"ParentTree", Object::reference(root + 1, 0)},
                     {"ParentTreeNextKey", Object::integer(static_cast<int64_t>(pages.size()))}};
    if (!role_map.empty()) {
        DictEntries roles;
        for (const auto& [custom, standard] : role_map)
            roles.emplace_back(custom, Object::name(standard));
        e.emplace_back("RoleMap", dict_from_entries(std::move(roles)));
    }
    // Stored last because /K and /Nums are complete only now, although both numbers lead the
    // emission list.
    out.objects.emplace_back(root, dict_from_entries(std::move(e)));
    out.objects.emplace_back(root + 1,
                             dict_from_entries({{"Nums", Object::array(std::move(nums))}}));
    return out;
}

} // namespace pdf_kiln::writer
