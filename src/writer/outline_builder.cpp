/*
 * Walks the item tree depth-first, giving each item the next free object number and storing its
 * dictionary in a map keyed by that number. Links need numbers that are known only after a subtree
 * is written, so each dictionary is stored early and completed later: first the children, then the
 * sibling links, then the parent's /First, /Last and /Count. The outline root takes the first
 * number but is stored last. Page targets are indexes into the list of page references, so that
 * list must be in page order.
 */
#include "writer/outline_builder.hpp"

#include "log.hpp"
#include "util/overloaded.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln::writer {

namespace {

// In a destination, null tells the viewer to keep its current value for that coordinate or zoom.
Object opt_real(const std::optional<float>& v) {
    return v ? Object::real(*v) : Object::null();
}

Object text(std::string_view s) {
    return Object::string(encode_pdf_text_string(s));
}

int64_t visible_count(const OutlineItem& item, size_t depth) {
    // The depth test matches the one in the builder: children that are not written must not be
    // counted. An open item with three children, one of them open with two closed children of its
    // own, gives 3 + 2 = 5.
    if (!item.open || depth + 1 >= kMaxOutlineDepth) return 0;
    int64_t n = 0;
    for (const OutlineItem& child : item.children) n += 1 + visible_count(child, depth + 1);
    return n;
}

// Sets /Prev and /Next on consecutive siblings.
void link_siblings(std::map<uint32_t, Object>& objects, const std::vector<uint32_t>& numbers) {
    for (size_t k = 0; k < numbers.size(); ++k) {
        // Every number must already be in the map, since at() throws otherwise. Siblings need not
        // have adjacent numbers: if item 5 has two childless children, its next sibling is 8.
        Dictionary& d = *objects.at(numbers[k]).as_dict_mut();
        if (k > 0) d.insert("Prev", Object::reference(numbers[k - 1], 0));
        if (k + 1 < numbers.size()) d.insert("Next", Object::reference(numbers[k + 1], 0));
    }
}

struct Builder {
    const std::vector<ObjectRef>& page_refs;
    std::map<uint32_t, Object>& objects;
    // Shared by the whole walk, so one build warns at most once however many items are cut.
    bool warned = false;

    // Writes the item under `number` and its subtree after it; returns the next free number.
    uint32_t item(const OutlineItem& it, uint32_t parent, uint32_t number, size_t depth) {
        DictEntries e = {{"Title", text(it.title)}, {"Parent", Object::reference(parent, 0)}};
        std::visit(
            util::Overloaded{
                [&](const outline_target::Page& t) {
                    // An index past the last page leaves the item without /Dest: its title still
                    // shows, but it leads nowhere.
                    if (t.index < page_refs.size())
                        e.emplace_back("Dest",
                                       Object::array(Array{Object::reference(page_refs[t.index]),
                                                           Object::name("Fit")}));
                },
                [&](const outline_target::Explicit& t) {
                    if (t.index < page_refs.size())
                        e.emplace_back("Dest", build_destination_array(page_refs[t.index], t.view));
                },
                [&](const outline_target::Named& t) { e.emplace_back("Dest", text(t.name)); },
                [&](const outline_target::Uri& t) {
                    e.emplace_back(
                        "A", dict_from_entries({{"S", Object::name("URI")}, {"URI", text(t.uri)}}));
                },
            },
            it.target);
        // Italic is bit value 1 and bold 2, so both together give 3. Zero is the default in PDF
        // and is left out.
        const int64_t flags = (it.italic ? 1 : 0) + (it.bold ? 2 : 0);
        if (flags != 0) e.emplace_back("F", Object::integer(flags));
        if (it.color)
            e.emplace_back(
                "C", Object::array(Array{Object::real((*it.color)[0]), Object::real((*it.color)[1]),
                                         Object::real((*it.color)[2])}));
        // Stored before the children are visited; the keys that depend on them are added to this
        // stored dictionary at the end.
        objects.insert_or_assign(number, dict_from_entries(std::move(e)));

        uint32_t next = number + 1;
        if (it.children.empty()) return next;
        // Top-level items have depth 0, so those at depth 511 are the last ones written, and their
        // children are dropped.
        if (depth + 1 >= kMaxOutlineDepth) {
            if (!warned)
                log::warn("pdf_kiln::writer::outline_builder",
                          "outline nested deeper than {} levels; deeper items are left out",
                          kMaxOutlineDepth);
            warned = true;
            return next;
        }
        std::vector<uint32_t> kids;
        kids.reserve(it.children.size());
        for (const OutlineItem& child : it.children) {
            kids.push_back(next);
            // The call returns the number after the child's whole subtree, which becomes the next
            // sibling's number.
            next = item(child, number, next, depth + 1);
        }
        link_siblings(objects, kids);
        // Counts as though the item were open, because visible_count would give 0 for a closed
        // one.
        const int64_t m = static_cast<int64_t>(it.children.size()) + [&] {
            int64_t s = 0;
            for (const OutlineItem& c : it.children) s += visible_count(c, depth + 1);
            return s;
        }();
        Dictionary& d = *objects.at(number).as_dict_mut();
        d.insert("First", Object::reference(kids.front(), 0));
        d.insert("Last", Object::reference(kids.back(), 0));
        // A negative count marks a closed item, and its size is how many items opening it would
        // reveal. A closed item with two children, one of them open with three closed children,
        // gets -(2 + 3) = -5.
        d.insert("Count", Object::integer(it.open ? m : -m));
        return next;
    }
};

} // namespace

std::vector<ObjectRef>
collect_page_object_refs(std::span<const std::pair<uint32_t, Object>> objects) {
    std::vector<ObjectRef> refs;
    for (const auto& [number, object] : objects) {
        // Objects of other kinds and dictionaries without a matching /Type are skipped, so a
        // reference's position in the result is its page index.
        if (!object.is_dictionary()) continue;
        const Object* type = object.as_dict()->get("Type");
        if (type && type->is_name("Page")) refs.push_back(ObjectRef{number, 0});
    }
    return refs;
}

Object build_destination_array(ObjectRef page, const Destination& view) {
    Array a{Object::reference(page)};
    std::visit(util::Overloaded{
                   [&](const dest::XYZ& v) {
                       a.push_back(Object::name("XYZ"));
                       a.push_back(opt_real(v.left));
                       a.push_back(opt_real(v.top));
                       a.push_back(opt_real(v.zoom));
                   },
                   [&](const dest::Fit&) { a.push_back(Object::name("Fit")); },
                   [&](const dest::FitH& v) {
                       a.push_back(Object::name("FitH"));
                       a.push_back(opt_real(v.top));
                   },
                   [&](const dest::FitV& v) {
                       a.push_back(Object::name("FitV"));
                       a.push_back(opt_real(v.left));
                   },
                   [&](const dest::FitR& v) {
                       a.push_back(Object::name("FitR"));
                       // A reader tells these four numbers apart by position alone, so the order
                       // left, bottom, right, top must stay.
                       for (const float f : {v.left, v.bottom, v.right, v.top})
                           a.push_back(Object::real(f));
                   },
                   [&](const dest::FitB&) { a.push_back(Object::name("FitB")); },
                   [&](const dest::FitBH& v) {
                       a.push_back(Object::name("FitBH"));
                       a.push_back(opt_real(v.top));
                   },
                   [&](const dest::FitBV& v) {
                       a.push_back(Object::name("FitBV"));
                       a.push_back(opt_real(v.left));
                   },
               },
               view);
    return Object::array(std::move(a));
}

int64_t visible_descendant_count(const OutlineItem& item) {
    // Treats the item as a top-level one, so the depth limit is measured from it.
    return visible_count(item, 0);
}

std::optional<OutlineObjects> build_outlines(const std::vector<OutlineItem>& items,
                                             const std::vector<ObjectRef>& page_refs,
                                             uint32_t first_number) {
    if (items.empty()) return std::nullopt;
    OutlineObjects out;
    Builder b{page_refs, out.objects};
    // The root reserves first_number. With 10 given, the items start at 11, and three items in all
    // make 14 the next free number.
    uint32_t next = first_number + 1;
    std::vector<uint32_t> top;
    top.reserve(items.size());
    int64_t count = 0;
    for (const OutlineItem& it : items) {
        top.push_back(next);
        next = b.item(it, first_number, next, 0);
        // Each top-level item counts itself plus what shows beneath it, so the root's count is
        // positive even when everything is closed.
        count += 1 + visible_count(it, 0);
    }
    link_siblings(out.objects, top);
    out.objects.insert_or_assign(first_number,
                                 dict_from_entries({{"Type", Object::name("Outlines")},
                                                    {"First", Object::reference(top.front(), 0)},
                                                    {"Last", Object::reference(top.back(), 0)},
                                                    {"Count", Object::integer(count)}}));
    out.root = ObjectRef{first_number, 0};
    out.next_number = next;
    return out;
}

} // namespace pdf_kiln::writer
