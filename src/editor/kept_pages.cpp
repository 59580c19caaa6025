/*
 * Works out which catalog entries and annotation links lead to pages a save leaves out, and
 * removes those. Destinations, actions and outline items are all resolved by destination_target to
 * Kept, Gone or None, and only Gone causes a removal. prune_catalog fills `named_` first; the
 * later steps and without_dead_link look names up there, so it must run before annotations are
 * handled. Changed objects are handed back whole: under their number in `replaced` when they were
 * indirect, or written into the catalog when they were direct. Pages are compared by object number
 * alone.
 */
#include "editor/kept_pages.hpp"

#include <functional>
#include <string>

#include "editor/embedded_files.hpp"

namespace pdf_kiln {

namespace {

// Bounds on what a hostile file can make the walks below do.
constexpr int kMaxDepth = 64;
// One hop is spent on each reference followed, each /D unwrapped and each name looked up. A name
// that leads back to itself therefore ends as None instead of recursing forever.
constexpr int kMaxDestinationHops = 8;
// The outline, structure and form walks each start from this value, so a large outline does not
// use up what the form may visit.
constexpr size_t kMaxNodes = size_t(1) << 20;
// Shared by all threads of one prune_threads call, not granted to each thread.
constexpr size_t kMaxBeads = size_t(1) << 16;

// Strings and names give the same key, so a destination written as (ch1) or as /ch1 finds the same
// entry of `named_`.
std::string key_text(const Object& key) {
    if (const Bytes* s = key.as_string()) return std::string(s->begin(), s->end());
    if (const std::string* n = key.as_name()) return *n;
    return {};
}

// Tells marked-content and object references from structure elements. The /Type is optional in
// practice, so an untyped dictionary counts when it has /MCID or /Obj and lacks the /S that a
// structure element carries.
bool is_content_item(const Dictionary& d) {
    const std::string* type = d.get_name("Type");
    return (type && (*type == "MCR" || *type == "OBJR")) ||
           (!d.contains("S") && (d.contains("MCID") || d.contains("Obj")));
}

} // namespace

// With pages 3, 5 and 8 and kept {3, 8}, page 5 sets `leaves_out_`; when every page is kept it
// stays false and the public methods change nothing.
KeptPages::KeptPages(const std::vector<ObjectRef>& pages, std::unordered_set<uint32_t> kept,
                     Loader load)
    : kept_(std::move(kept)), load_(std::move(load)) {
    // The test must read the member `kept_`: the parameter `kept` has already been moved from.
    for (const ObjectRef& page : pages) {
        pages_.insert(page.id);
        if (!kept_.contains(page.id)) leaves_out_ = true;
    }
}

// Follows one reference and passes direct values through. Callers give the result a name of its
// own because the pointers from as_dict and as_array point into it and must not outlive it.
Object KeptPages::held(const Object& value) {
    if (const auto ref = value.as_reference()) return load_(*ref);
    return value;
}

// A destination that names a page not kept, or an object that is no page at all, leads
// nowhere in the new file.
bool KeptPages::is_gone(std::optional<ObjectRef> page) const {
    // No page at all is not gone, so the result of get_reference can be passed straight in and
    // content that names no page stays.
    return page && !kept_.contains(page->id);
}

// Starts from an empty map and adds the /Names tree before the old-style /Dests dictionary.
// try_emplace keeps the first value, so a name found in both resolves as the tree has it.
void KeptPages::read_named_destinations(const Dictionary& catalog) {
    named_.emplace();
    if (const Object* names = catalog.get("Names")) {
        const Object tree = held(*names);
        if (const Dictionary* d = tree.as_dict())
            if (const Object* dests = d->get("Dests"))
                for (auto& [key, value] : read_name_tree(*dests, load_))
                    named_->try_emplace(std::string(key.begin(), key.end()), std::move(value));
    }
    if (const Object* dests = catalog.get("Dests")) {
        const Object held_dests = held(*dests);
        if (const Dictionary* d = held_dests.as_dict())
            for (const auto& [key, value] : *d) named_->try_emplace(key, value);
    }
}

// Peels off references, names and /D dictionaries until an explicit array is reached, whose first
// element decides. For example, name ch2 (depth 0) gives a dictionary (depth 1) whose /D is [7 0 R
// /Fit] (depth 2): Gone if 7 is not in `kept_`, otherwise Kept. Anything that cannot be resolved
// is None, which callers treat as a reason to leave the entry alone.
KeptPages::Target KeptPages::destination_target(const Object& dest, int depth) {
    if (depth > kMaxDestinationHops) return Target::None;
    if (dest.is_reference()) return destination_target(held(dest), depth + 1);
    if (const Array* a = dest.as_array()) {
        if (a->empty()) return Target::None;
        const auto page = (*a)[0].as_reference();
        if (!page) return Target::None; // a page number: another file's page
        return is_gone(page) ? Target::Gone : Target::Kept;
    }
    if (const Dictionary* d = dest.as_dict()) {
        const Object* inner = d->get("D");
        return inner ? destination_target(*inner, depth + 1) : Target::None;
    }
    if (dest.as_string() || dest.as_name()) {
        // Until read_named_destinations has run, a destination given by name cannot be judged and
        // counts as None.
        if (!named_) return Target::None;
        auto it = named_->find(key_text(dest));
        return it == named_->end() ? Target::None : destination_target(it->second, depth + 1);
    }
    return Target::None;
}

// Only GoTo actions lead to a page of this document; other types, such as URI, answer None and are
// left as they are.
KeptPages::Target KeptPages::action_target(const Object& action) {
    const Object a = held(action);
    const Dictionary* d = a.as_dict();
    if (!d) return Target::None;
    const std::string* type = d->get_name("S");
    if (!type || *type != "GoTo") return Target::None;
    const Object* dest = d->get("D");
    return dest ? destination_target(*dest) : Target::None;
}

// /Dest takes precedence: when an item has one, its /A is not looked at, even if the destination
// resolves to None.
KeptPages::Target KeptPages::item_target(const Dictionary& item) {
    if (const Object* dest = item.get("Dest")) return destination_target(*dest);
    if (const Object* action = item.get("A")) return action_target(*action);
    return Target::None;
}

// The steps share `named_`, which stays filled on return so that without_dead_link can still
// resolve names for the annotations written later.
void KeptPages::prune_catalog(Dictionary& catalog, Replacements& replaced) {
    if (!leaves_out_) return;
    read_named_destinations(catalog);
    // The outline is read while the destinations it names are still all known.
    prune_outlines(catalog, replaced);
    // This takes entries out of the catalog, not out of `named_`, so an open action or link that
    // uses a removed name is still recognised as Gone.
    prune_named_destinations(catalog, replaced);
    if (const Object* open = catalog.get("OpenAction")) {
        const Object action = held(*open);
        // An open action may be a bare destination array or an action dictionary; the array form
        // has no /S and must go to destination_target directly.
        const Target t = action.as_array() ? destination_target(action) : action_target(action);
        if (t == Target::Gone) catalog.remove("OpenAction");
    }
    prune_threads(catalog);
    prune_structure(catalog, replaced);
    prune_form(catalog, replaced);
}

// Expects the annotation itself, not a reference to it: a reference is not a dictionary, so it
// would be answered with nothing. /Dest and /A are judged separately, and one that still works is
// kept when the other is removed.
std::optional<Object> KeptPages::without_dead_link(const Object& annotation) {
    if (!leaves_out_) return std::nullopt;
    const Dictionary* d = annotation.as_dict();
    if (!d) return std::nullopt;
    const bool dest = d->contains("Dest") && destination_target(*d->get("Dest")) == Target::Gone;
    const bool action = d->contains("A") && action_target(*d->get("A")) == Target::Gone;
    if (!dest && !action) return std::nullopt;
    Object out = annotation;
    if (dest) out.as_dict_mut()->remove("Dest");
    if (action) out.as_dict_mut()->remove("A");
    return out;
}

// ---- Outline ----------------------------------------------------------------------------------

void KeptPages::prune_outlines(Dictionary& catalog, Replacements& replaced) {
    const Object* outlines = catalog.get("Outlines");
    if (!outlines) return;
    Object root = held(*outlines);
    Dictionary* root_dict = root.as_dict_mut();
    if (!root_dict) return;

    // A surviving outline item. `children` holds indices into `items` rather than pointers, since
    // the vector reallocates as the walk adds to it.
    struct Item {
        uint32_t number;
        Dictionary dict;
        bool open;
        std::vector<size_t> children;
    };
    std::vector<Item> items;
    // Shared by all levels, so a /Next or /First that returns to a visited item ends that chain.
    std::unordered_set<uint32_t> seen;
    size_t budget = kMaxNodes;
    bool changed = false;
    // The kept items of one level; the kept children of an item that goes take its place.
    std::function<void(std::optional<ObjectRef>, int, std::vector<size_t>&)> collect =
        [&](std::optional<ObjectRef> ref, int depth, std::vector<size_t>& out) {
            for (; ref && depth < kMaxDepth && budget > 0; --budget) {
                if (!seen.insert(ref->id).second) break;
                const Object object = load_(*ref);
                const Dictionary* d = object.as_dict();
                if (!d) break;
                std::vector<size_t> children;
                // Children are collected before their parent is judged, because they may survive
                // it. With siblings X, A, Y and A gone, A's kept children B and C are spliced in,
                // giving X, B, C, Y.
                collect(d->get_reference("First"), depth + 1, children);
                if (item_target(*d) == Target::Gone) {
                    changed = true;
                    out.insert(out.end(), children.begin(), children.end());
                } else {
                    const auto count = d->get_integer("Count");
                    // A negative /Count marks a closed item; a missing or non-negative one is
                    // taken as open. The state is saved here because link rewrites /Count.
                    items.push_back(Item{ref->id, *d, !count || *count >= 0, std::move(children)});
                    out.push_back(items.size() - 1);
                }
                ref = d->get_reference("Next");
            }
        };
    std::vector<size_t> top;
    collect(root_dict->get_reference("First"), 0, top);
    // Only an item that goes sets `changed`, so an outline with nothing to remove keeps its
    // original objects.
    if (!changed) return;

    // Links rebuilt for what is left; /Count is the number of items shown when open.
    std::function<int64_t(const std::vector<size_t>&, uint32_t)> link =
        [&](const std::vector<size_t>& list, uint32_t parent) -> int64_t {
        // Counts the rows this list shows. An open item with 3 rows below adds 1 + 3 and gets
        // /Count 3; a closed one with 2 below adds just 1 and gets /Count -2, for a total of 5.
        int64_t visible = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            Item& item = items[list[i]];
            Dictionary& d = item.dict;
            // All links are written with generation 0, since `replaced` is keyed by object number
            // alone.
            d.insert("Parent", Object::reference(parent, 0));
            if (i > 0)
                d.insert("Prev", Object::reference(items[list[i - 1]].number, 0));
            else
                d.remove("Prev");
            if (i + 1 < list.size())
                d.insert("Next", Object::reference(items[list[i + 1]].number, 0));
            else
                d.remove("Next");
            const int64_t below = link(item.children, item.number);
            // An item whose children have all gone must lose these three keys, or /First and /Last
            // would still lead to the removed items.
            if (item.children.empty()) {
                d.remove("First");
                d.remove("Last");
                d.remove("Count");
            } else {
                d.insert("First", Object::reference(items[item.children.front()].number, 0));
                d.insert("Last", Object::reference(items[item.children.back()].number, 0));
                d.insert("Count", Object::integer(item.open ? below : -below));
            }
            visible += 1 + (item.open ? below : 0);
        }
        return visible;
    };
    const std::optional<ObjectRef> root_ref = outlines->as_reference();
    // With no item left the whole entry goes, and nothing is added to `replaced`.
    if (top.empty()) {
        catalog.remove("Outlines");
        return;
    }
    const int64_t visible = link(top, root_ref ? root_ref->id : 0);
    root_dict->insert("First", Object::reference(items[top.front()].number, 0));
    root_dict->insert("Last", Object::reference(items[top.back()].number, 0));
    root_dict->insert("Count", Object::integer(visible));
    // Every surviving item is replaced, not just the neighbours of removed ones, because link has
    // rewritten the links of them all.
    for (Item& item : items) replaced.insert_or_assign(item.number, Object::dictionary(item.dict));
    if (root_ref)
        replaced.insert_or_assign(root_ref->id, std::move(root));
    else
        catalog.insert("Outlines", std::move(root));
}

// ---- Named destinations, threads ---------------------------------------------------------------

void KeptPages::prune_named_destinations(Dictionary& catalog, Replacements& replaced) {
    if (const Object* names = catalog.get("Names")) {
        Object tree = held(*names);
        Dictionary* d = tree.as_dict_mut();
        if (const Object* dests = d ? d->get("Dests") : nullptr) {
            auto entries = read_name_tree(*dests, load_);
            const size_t before = entries.size();
            // None is kept along with Kept: a destination that cannot be resolved is not evidence
            // that its page was left out.
            std::erase_if(entries, [&](const auto& e) {
                return destination_target(e.second) == Target::Gone;
            });
            // Entries are only ever erased, so an equal size means nothing went and the original
            // tree can stay.
            if (entries.size() != before) {
                Dictionary node;
                // The tree is flattened into a single root node holding all remaining pairs.
                // Erasing keeps their relative order, which matters because readers search name
                // trees by sorted key.
                node.insert("Names", Object::array(flat_name_pairs(std::move(entries))));
                d->insert("Dests", Object::dictionary(std::move(node)));
                // The whole /Names dictionary is stored back, so its other entries survive the
                // change to /Dests.
                if (const auto ref = names->as_reference())
                    replaced.insert_or_assign(ref->id, std::move(tree));
                else
                    catalog.insert("Names", std::move(tree));
            }
        }
    }
    if (const Object* dests = catalog.get("Dests")) {
        Object held_dests = held(*dests);
        Dictionary* d = held_dests.as_dict_mut();
        if (!d) return;
        // The old-style dictionary gets the same test, but its entries are filtered into a new
        // dictionary instead of being erased while iterating.
        Dictionary kept;
        for (const auto& [key, value] : *d)
            if (destination_target(value) != Target::Gone) kept.insert(key, value);
        if (kept.size() == d->size()) return;
        if (const auto ref = dests->as_reference())
            replaced.insert_or_assign(ref->id, Object::dictionary(std::move(kept)));
        else
            catalog.insert("Dests", Object::dictionary(std::move(kept)));
    }
}

// Threads run from page to page through their beads; one that visits a page left out would
// keep that page, so the threads go (and with them the pages' bead lists).
void KeptPages::prune_threads(Dictionary& catalog) {
    const Object* threads = catalog.get("Threads");
    if (!threads) return;
    const Object list = held(*threads);
    const Array* a = list.as_array();
    if (!a) return;
    size_t budget = kMaxBeads;
    for (const Object& thread : *a) {
        const Object t = held(thread);
        const Dictionary* td = t.as_dict();
        if (!td) continue;
        const std::optional<ObjectRef> first = td->get_reference("F");
        // Beads form a ring whose last /N returns to the first, so meeting a bead again is the
        // normal end of a thread. The set is fresh for each thread.
        std::unordered_set<uint32_t> seen;
        for (std::optional<ObjectRef> bead = first; bead && budget > 0; --budget) {
            if (!seen.insert(bead->id).second) break;
            const Object b = load_(*bead);
            const Dictionary* bd = b.as_dict();
            if (!bd) break;
            // A single bead on a page left out drops the whole /Threads array, not just its own
            // thread.
            if (is_gone(bd->get_reference("P"))) {
                // The removal invalidates `threads`, so the method returns at once.
                catalog.remove("Threads");
                threads_dropped_ = true;
                return;
            }
            bead = bd->get_reference("N");
        }
    }
}

// ---- Structure tree ---------------------------------------------------------------------------

void KeptPages::prune_structure(Dictionary& catalog, Replacements& replaced) {
    const Object* tree = catalog.get("StructTreeRoot");
    if (!tree) return;
    Object root = held(*tree);
    Dictionary* root_dict = root.as_dict_mut();
    if (!root_dict) return;

    // Numbers of the elements that go. The parent tree and ID tree are cleaned against this set
    // further down, so the walk has to finish first.
    std::unordered_set<uint32_t> removed;
    std::unordered_set<uint32_t> seen;
    size_t budget = kMaxNodes;
    // The kids of one element (or of the root) without the content of pages left out; the
    // element itself goes when it had content and none is left.
    struct Pruned {
        // Set only when `changed` is true; otherwise callers leave /K as it was.
        Object kids;
        // Separates an element that never had content, which stays, from one whose content was all
        // on pages left out, which goes.
        bool had_content = false;
        bool kept_content = false;
        bool changed = false;
    };
    // Declared ahead of its body because prune_kids and element call each other.
    std::function<bool(ObjectRef, std::optional<ObjectRef>, int)> element;
    // `page` is the page inherited from the nearest ancestor with a /Pg. A /K that is a single
    // value is handled as a list of one.
    auto prune_kids = [&](const Object& k, std::optional<ObjectRef> page, int depth) {
        Pruned out;
        std::vector<Object> kids;
        if (const Array* a = k.as_array())
            kids.assign(a->begin(), a->end());
        else
            kids.push_back(k);
        Array left;
        for (const Object& kid : kids) {
            bool keep = true;
            // A bare integer is a marked-content id with no page of its own, so the inherited page
            // decides.
            if (kid.as_integer()) {
                out.had_content = true;
                keep = !is_gone(page);
            } else if (const auto ref = kid.as_reference()) {
                const Object target = load_(*ref);
                const Dictionary* d = target.as_dict();
                if (d && is_content_item(*d)) {
                    out.had_content = true;
                    // A content item's own /Pg overrides the inherited page, so an item on a kept
                    // page survives under an element whose /Pg is gone.
                    const std::optional<ObjectRef> own = d->get_reference("Pg");
                    keep = !is_gone(own ? own : page);
                } else if (d) {
                    // A nested element counts as content of its parent, so removal moves upward: a
                    // section whose paragraphs all go is removed too.
                    out.had_content = true;
                    keep = element(*ref, page, depth + 1);
                }
            } else if (const Dictionary* d = kid.as_dict(); d && is_content_item(*d)) {
                out.had_content = true;
                const std::optional<ObjectRef> own = d->get_reference("Pg");
                keep = !is_gone(own ? own : page);
            }
            if (keep) {
                out.kept_content = true;
                left.push_back(kid);
            } else {
                out.changed = true;
            }
        }
        if (out.changed)
            out.kids = left.size() == 1 && !k.as_array() ? left[0] : Object::array(std::move(left));
        return out;
    };
    // Answers whether the element stays. It records a removed element in `removed` and a changed
    // one in `replaced`.
    element = [&](ObjectRef ref, std::optional<ObjectRef> page, int depth) -> bool {
        // This has to come before the `seen` test, which would answer true for a removed element
        // reached a second time.
        if (removed.contains(ref.id)) return false;
        // Elements beyond the limits or already visited are kept unread, which also ends cycles.
        if (depth > kMaxDepth || budget == 0 || !seen.insert(ref.id).second) return true;
        --budget;
        Object object = load_(ref);
        Dictionary* d = object.as_dict_mut();
        if (!d) return true;
        const std::optional<ObjectRef> own = d->get_reference("Pg");
        // `page` is passed by value, so this affects only the element's own subtree.
        if (own) page = own;
        const Object* k = d->get("K");
        if (!k) return true;
        Pruned pruned = prune_kids(*k, page, depth);
        // An element with an empty /K array has no content to lose and is kept.
        if (pruned.had_content && !pruned.kept_content) {
            removed.insert(ref.id);
            return false;
        }
        if (!pruned.changed && !is_gone(own)) return true;
        if (pruned.changed) d->insert("K", std::move(pruned.kids));
        // The reference would pull the omitted page back into the file. The integer kids that
        // relied on this /Pg have already been dropped, so the ones remaining do not need it.
        if (is_gone(own)) d->remove("Pg");
        replaced.insert_or_assign(ref.id, std::move(object));
        return true;
    };
    if (const Object* k = root_dict->get("K")) {
        Pruned pruned = prune_kids(*k, std::nullopt, 0);
        // The root itself is never removed; if all its kids go, its /K becomes an empty array.
        if (pruned.changed) root_dict->insert("K", std::move(pruned.kids));
    }
    if (removed.empty()) return;

    // The parent tree keeps the entries of the kept pages and their annotations, without the
    // elements that went.
    std::unordered_set<int64_t> keys;
    // Collects the parent tree keys still in use. If a kept page has /StructParents 0 and one of
    // its annotations has /StructParent 5, entries 0 and 5 stay and the rest are dropped.
    for (const uint32_t number : kept_) {
        const Object page = load_(ObjectRef{number, 0});
        const Dictionary* pd = page.as_dict();
        if (!pd) continue;
        if (const auto key = pd->get_integer("StructParents")) keys.insert(*key);
        const Object annots = pd->get("Annots") ? held(*pd->get("Annots")) : Object();
        if (const Array* list = annots.as_array())
            for (const Object& a : *list) {
                const Object annotation = held(a);
                if (const Dictionary* ad = annotation.as_dict())
                    if (const auto key = ad->get_integer("StructParent")) keys.insert(*key);
            }
    }
    auto without_removed = [&](const Object& value) -> Object {
        if (const auto ref = value.as_reference())
            return removed.contains(ref->id) ? Object() : value;
        const Object v = held(value);
        const Array* a = v.as_array();
        if (!a) return value;
        Array out;
        out.reserve(a->size());
        // The position in a page's array is the marked-content id, so a removed element leaves a
        // null rather than a gap closed up: [10 0 R 11 0 R 12 0 R] without 11 becomes [10 0 R null
        // 12 0 R].
        for (const Object& e : *a) {
            const auto r = e.as_reference();
            out.push_back(r && removed.contains(r->id) ? Object() : e);
        }
        return Object::array(std::move(out));
    };
    if (const Object* parents = root_dict->get("ParentTree")) {
        // Keys and values alternate in one flat /Nums array, which replaces whatever hierarchy of
        // nodes the tree had.
        Array nums;
        for (auto& [key, value] : read_number_tree(*parents, load_)) {
            if (!keys.contains(key)) continue;
            nums.push_back(Object::integer(key));
            nums.push_back(without_removed(value));
        }
        Dictionary node;
        node.insert("Nums", Object::array(std::move(nums)));
        root_dict->insert("ParentTree", Object::dictionary(std::move(node)));
    }
    // The ID tree maps ids to elements, so an entry left for a removed element would keep that
    // element reachable.
    if (const Object* ids = root_dict->get("IDTree")) {
        auto entries = read_name_tree(*ids, load_);
        std::erase_if(entries, [&](const auto& e) {
            const auto ref = e.second.as_reference();
            return ref && removed.contains(ref->id);
        });
        Dictionary node;
        node.insert("Names", Object::array(flat_name_pairs(std::move(entries))));
        root_dict->insert("IDTree", Object::dictionary(std::move(node)));
    }
    if (const auto ref = tree->as_reference())
        replaced.insert_or_assign(ref->id, std::move(root));
    else
        catalog.insert("StructTreeRoot", std::move(root));
}

// ---- Form fields ------------------------------------------------------------------------------

void KeptPages::prune_form(Dictionary& catalog, Replacements& replaced) {
    const Object* acroform = catalog.get("AcroForm");
    if (!acroform) return;
    Object form = held(*acroform);
    Dictionary* form_dict = form.as_dict_mut();
    const Object* fields_value = form_dict ? form_dict->get("Fields") : nullptr;
    if (!fields_value) return;
    const Object fields = held(*fields_value);
    const Array* list = fields.as_array();
    if (!list) return;

    // Which widgets sit on which pages: a widget is kept with its page.
    std::unordered_set<uint32_t> on_kept, on_any;
    // All source pages are scanned, not only the kept ones, so that a widget on a page left out
    // can be told from one that no page lists.
    for (const uint32_t number : pages_) {
        const Object page = load_(ObjectRef{number, 0});
        const Dictionary* pd = page.as_dict();
        const Object annots = pd && pd->get("Annots") ? held(*pd->get("Annots")) : Object();
        if (const Array* a = annots.as_array())
            for (const Object& e : *a)
                if (const auto r = e.as_reference()) {
                    on_any.insert(r->id);
                    // A widget listed by both a kept page and an omitted one ends up in `on_kept`
                    // and stays.
                    if (kept_.contains(number)) on_kept.insert(r->id);
                }
    }
    std::unordered_set<uint32_t> seen;
    size_t budget = kMaxNodes;
    bool changed = false;
    // Answers whether the field stays, working from the leaves up. A field with kids 21 and 22,
    // where only 21 sits on a kept page, is rewritten with /Kids [21]; if neither does, it answers
    // false and its parent or the top-level list drops it.
    std::function<bool(ObjectRef, int)> field = [&](ObjectRef ref, int depth) -> bool {
        if (depth > kMaxDepth || budget == 0 || !seen.insert(ref.id).second) return true;
        --budget;
        Object object = load_(ref);
        Dictionary* d = object.as_dict_mut();
        if (!d) return true;
        const Object kids_value = d->get("Kids") ? held(*d->get("Kids")) : Object();
        const Array* kids = kids_value.as_array();
        // A field without kids is its own widget. The pages' /Annots lists decide first; /P is
        // consulted only when no page lists it, and a field with neither stays.
        if (!kids || kids->empty()) {
            if (on_any.contains(ref.id)) return on_kept.contains(ref.id);
            return !is_gone(d->get_reference("P"));
        }
        Array left;
        for (const Object& kid : *kids) {
            // A kid written directly has no number to look up, so it is kept.
            const auto r = kid.as_reference();
            if (!r || field(*r, depth + 1)) left.push_back(kid);
        }
        if (left.empty()) return false;
        // Only a field that stays but lost kids needs rewriting; one that goes has already
        // returned.
        if (left.size() != kids->size()) {
            d->insert("Kids", Object::array(std::move(left)));
            replaced.insert_or_assign(ref.id, std::move(object));
            changed = true;
        }
        return true;
    };
    Array kept_fields;
    std::unordered_set<uint32_t> dropped;
    for (const Object& entry : *list) {
        const auto ref = entry.as_reference();
        if (!ref || field(*ref, 0))
            kept_fields.push_back(entry);
        else
            dropped.insert(ref->id);
    }
    // A dropped top-level field does not set `changed`, so both conditions are needed to know that
    // the form is untouched.
    if (!changed && dropped.empty()) return;
    form_dict->insert("Fields", Object::array(std::move(kept_fields)));
    // /CO lists fields in calculation order and would otherwise still refer to fields that /Fields
    // no longer holds. The order of the remaining ones is preserved.
    if (const Object* co = form_dict->get("CO")) {
        const Object order = held(*co);
        if (const Array* a = order.as_array()) {
            Array left;
            for (const Object& e : *a) {
                const auto r = e.as_reference();
                if (!r || !dropped.contains(r->id)) left.push_back(e);
            }
            form_dict->insert("CO", Object::array(std::move(left)));
        }
    }
    if (const auto ref = acroform->as_reference())
        replaced.insert_or_assign(ref->id, std::move(form));
    else
        catalog.insert("AcroForm", std::move(form));
}

} // namespace pdf_kiln
