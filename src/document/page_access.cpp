// Page access: pages by index through the page cache, the tree search and the tree-less lookup,
// the one-time bulk walk that fills the cache, and the media box and rotation readers.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "document/document.hpp"
#include "document/load_scope.hpp"
#include "log.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";
constexpr size_t kBulkWalkThreshold = 64;

std::string key_list(const Dictionary& d) {
    std::string out = "[";
    bool first = true;
    for (const auto& [key, value] : d) {
        if (!first) out += ", ";
        first = false;
        out += '"';
        out += key;
        out += '"';
    }
    return out + "]";
}

void log_collected(uint64_t index, const Dictionary& page) {
    if (!log::enabled(log::Level::Debug)) return;
    log::debug(kTarget, "Collected page {}, keys: {}", index, key_list(page));
    if (const Object* c = page.get("Contents"))
        log::debug(kTarget, "  -> /Contents: {}", c->debug());
    if (const Object* r = page.get("Rotate")) log::debug(kTarget, "  -> /Rotate: {}", r->debug());
}

std::optional<Object> cached_page(const PdfDocument& doc, uint64_t index) {
    auto cache = doc.page_cache.lock();
    auto it = cache->find(index);
    if (it == cache->end()) return std::nullopt;
    return it->second;
}

bool allows_scan(PdfErrorKind k) {
    return k == PdfErrorKind::ObjectNotFound || k == PdfErrorKind::InvalidObjectType ||
           k == PdfErrorKind::InvalidPdf || k == PdfErrorKind::CircularReference;
}

const Object* page_attribute(const Dictionary& page, const InheritedAttributes& inherited,
                             std::string_view key) {
    if (const Object* own = page.get(key)) return own;
    auto it = inherited.find(key);
    return it == inherited.end() ? nullptr : &it->second;
}

float to_float(const Object& o) {
    if (auto v = o.as_number()) return static_cast<float>(*v);
    return 0.0f;
}

// The number of pages under `node`, read with one load of each node, and when `pages` is given
// the pages themselves in order, each with what it inherits. Fails on any node that is not a
// page or a node with its kids, a kid given directly, a node met twice, a count the pages do
// not match; on a tree it accepts, the pages are those the bulk walk would collect, and a
// search that skips subtrees by /Count finds each page where a full walk counts it.
Result<uint64_t> collect_exact_pages(const PdfDocument& doc, ObjectRef node, VisitedSet& visited,
                                     uint32_t depth, InheritedAttributes& inherited,
                                     std::vector<Dictionary>* pages) {
    if (!visited.insert(node)) return fail(PdfError::circular_reference(node));
    if (depth > kMaxPageTreeDepth) return fail(PdfError::invalid_pdf("Page tree too deep"));
    auto obj = doc.load_object(node);
    if (!obj) return fail(obj.error());
    const Dictionary* d = obj->as_dict();
    const std::string* type = d ? d->get_name("Type") : nullptr;
    if (!type) return fail(PdfError::invalid_pdf("Page tree node without /Type"));
    if (*type == "Page") {
        if (!pages) return uint64_t{1};
        Dictionary page = *d;
        for (const std::string_view key : kInheritableKeys) {
            if (page.contains(key)) continue;
            auto it = inherited.find(key);
            if (it == inherited.end()) continue;
            page.insert(std::string(key), it->second);
        }
        pages->push_back(std::move(page));
        return uint64_t{1};
    }
    const Array* kids = *type == "Pages" ? d->get_array("Kids") : nullptr;
    if (!kids) return fail(PdfError::invalid_pdf("Page tree node without /Kids"));
    const InheritedAttributes kept = pages ? inherited : InheritedAttributes{};
    if (pages)
        for (const std::string_view key : kInheritableKeys)
            if (const Object* value = d->get(key))
                inherited.insert_or_assign(std::string(key), *value);
    uint64_t count = 0;
    for (const Object& kid : *kids) {
        const auto ref = kid.as_reference();
        if (!ref) return fail(PdfError::invalid_pdf("Kid in /Kids array is not a reference"));
        auto n = collect_exact_pages(doc, *ref, visited, depth + 1, inherited, pages);
        if (!n) return n;
        count += *n;
    }
    if (pages) inherited = kept;
    if (const auto c = d->get_integer("Count"); c && *c > 0 && uint64_t(*c) != count)
        return fail(PdfError::invalid_pdf("Page tree /Count differs from its pages"));
    return count;
}

} // namespace

Result<Object> PdfDocument::get_page(uint64_t index) const {
    if (auto hit = cached_page(*this, index)) return std::move(*hit);
    if (auto hit = walked_page_cache.lock()->get(index)) return std::move(*hit);
    if (auto walked = page_from_walked_refs(index)) {
        walked_page_cache.lock()->insert(index, *walked);
        return std::move(*walked);
    }

    bool expected = false;
    if (page_cache.lock()->size() >= kBulkWalkThreshold &&
        bulk_page_walk_attempted.compare_exchange_strong(expected, true)) {
        auto walked = [&]() -> Result<uint64_t> {
            auto cat = catalog();
            if (!cat) return fail(cat.error());
            auto root = pages_root_of(*cat);
            if (!root) return fail(root.error());
            uint64_t counter = 0;
            InheritedAttributes inherited;
            VisitedSet visited;
            if (auto s = collect_pages_into_cache(*root, counter, inherited, visited); !s)
                return fail(s.error());
            return counter;
        }();
        if (walked)
            log::debug(kTarget, "Populated page cache with {} pages", *walked);
        else
            log::warn(kTarget,
                      "Bulk page tree walk failed ({}), falling back to per-page traversal",
                      walked.error());
        if (auto hit = cached_page(*this, index)) return std::move(*hit);
    }

    auto cat = catalog();
    if (!cat) return fail(cat.error());
    auto root = pages_root_of(*cat);
    if (!root) return fail(root.error());
    uint64_t counter = 0;
    InheritedAttributes inherited;
    VisitedSet visited;
    auto page = find_page_in_tree(*root, index, counter, inherited, visited);
    if (page) {
        if (const Dictionary* d = page->as_dict()) log_collected(index, *d);
        page_cache.lock()->insert_or_assign(index, *page);
        return page;
    }
    if (!allows_scan(page.error().kind())) return page;
    log::warn(kTarget, "Page tree traversal failed ({}), trying fallback scan method",
              page.error());
    auto scanned = find_page_by_scan(index);
    if (!scanned) return scanned;
    page_cache.lock()->insert_or_assign(index, *scanned);
    return scanned;
}

void PdfDocument::cache_all_pages() const {
    if (bulk_page_walk_attempted.load()) return;
    // Pages a walk has found are each loaded by reference, without another walk.
    if (*walked_page_refs.lock()) return;
    auto cat = catalog();
    if (!cat) return;
    auto root = pages_root_of(*cat);
    if (!root) return;
    // The page cache keeps every page collected here: the tree's nodes, each read once while
    // the tree is checked and its pages collected, are not kept a second time in the object
    // cache.
    const ObjectCacheBypass read_once;
    std::vector<Dictionary> pages;
    {
        VisitedSet visited;
        InheritedAttributes inherited;
        if (!collect_exact_pages(*this, *root, visited, 0, inherited, &pages)) return;
    }
    bool expected = false;
    if (!bulk_page_walk_attempted.compare_exchange_strong(expected, true)) return;
    auto cache = page_cache.lock();
    for (uint64_t index = 0; index < pages.size(); ++index) {
        log_collected(index, pages[index]);
        cache->insert_or_assign(index, Object::dictionary(std::move(pages[index])));
    }
}

Status PdfDocument::collect_pages_into_cache(ObjectRef node, uint64_t& counter,
                                             InheritedAttributes& inherited,
                                             VisitedSet& visited) const {
    return collect_pages_at(node, counter, inherited, visited, 0);
}

Status PdfDocument::collect_pages_at(ObjectRef node, uint64_t& counter,
                                     InheritedAttributes& inherited, VisitedSet& visited,
                                     uint32_t depth) const {
    if (!visited.insert(node)) return fail(PdfError::circular_reference(node));
    if (depth > kMaxPageTreeDepth)
        return fail(PdfError::invalid_pdf(
            fmt::format("Page tree depth exceeded {} levels", kMaxPageTreeDepth)));
    auto obj = load_object(node);
    if (!obj) return fail(obj.error());
    const Dictionary* d = obj->as_dict();
    if (!d || d->empty()) return {};
    const std::string* type = d->get_name("Type");
    if (!type) return {};
    if (*type == "Pages") {
        const InheritedAttributes kept = inherited;
        for (const std::string_view key : kInheritableKeys) {
            const Object* value = d->get(key);
            if (!value) continue;
            log::debug(kTarget, "Pages node at {} providing inheritable {}: {}", node.debug(), key,
                       value->debug());
            inherited.insert_or_assign(std::string(key), *value);
        }
        if (const Array* kids = d->get_array("Kids")) {
            for (const Object& kid : *kids) {
                auto ref = kid.as_reference();
                if (!ref) continue;
                if (auto s = collect_pages_at(*ref, counter, inherited, visited, depth + 1); !s)
                    log::warn(kTarget, "Error collecting page from tree: {}, skipping branch",
                              s.error());
            }
        }
        inherited = kept;
        return {};
    }
    if (*type != "Page") return {};
    Dictionary page = *d;
    for (const std::string_view key : kInheritableKeys) {
        if (page.contains(key)) continue;
        auto it = inherited.find(key);
        if (it == inherited.end()) continue;
        log::debug(kTarget, "Page {} inheriting {}: {}", counter, key, it->second.debug());
        page.insert(std::string(key), it->second);
    }
    log_collected(counter, page);
    page_cache.lock()->insert_or_assign(counter, Object::dictionary(std::move(page)));
    ++counter;
    return {};
}

Result<std::array<float, 4>> PdfDocument::page_media_box(uint64_t index) const {
    auto page = get_page(index);
    if (!page) return fail(page.error());
    const Dictionary* d = page->as_dict();
    if (!d) return fail(PdfError::invalid_pdf("Page is not a dictionary"));
    return media_box_of(*d, {});
}

Result<int32_t> PdfDocument::page_rotation(uint64_t index) const {
    auto page = get_page(index);
    if (!page) return fail(page.error());
    const Dictionary* d = page->as_dict();
    if (!d) return fail(PdfError::invalid_pdf("Page is not a dictionary"));
    return rotation_of(*d, {});
}

Result<std::array<float, 4>> PdfDocument::media_box_of(const Dictionary& page,
                                                       const InheritedAttributes& inherited) const {
    const Object* box = page_attribute(page, inherited, "MediaBox");
    if (!box) return fail(PdfError::invalid_pdf("MediaBox not found or not an array"));
    // Boxes are nearly always written in place: only a reference is worth a copy.
    Object loaded;
    if (box->as_reference()) loaded = resolve_or_keep(*box);
    const Array* a = box->as_reference() ? loaded.as_array() : box->as_array();
    if (!a) return fail(PdfError::invalid_pdf("MediaBox not found or not an array"));
    if (a->size() < 4) return fail(PdfError::invalid_pdf("MediaBox must have at least 4 elements"));
    std::array<float, 4> out{};
    for (size_t i = 0; i < 4; ++i) {
        const Object& item = (*a)[i];
        out[i] = item.as_reference() ? to_float(resolve_or_keep(item)) : to_float(item);
    }
    return out;
}

int32_t PdfDocument::rotation_of(const Dictionary& page,
                                 const InheritedAttributes& inherited) const {
    const Object* rotate = page_attribute(page, inherited, "Rotate");
    if (!rotate) return 0;
    const Object value = resolve_or_keep(*rotate);
    int32_t v = 0;
    if (auto i = value.as_integer()) {
        v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*i)));
    } else if (auto r = value.as_number()) {
        const double t = std::trunc(*r);
        if (std::isnan(t))
            v = 0;
        else if (t <= -2147483648.0)
            v = INT32_MIN;
        else if (t >= 2147483647.0)
            v = INT32_MAX;
        else
            v = static_cast<int32_t>(t);
    }
    int32_t m = v % 360;
    if (m < 0) m += 360;
    return m % 90 == 0 ? m : 0;
}

// What walk_pages records as it goes: each page's reference under the Pages nodes it is
// passing through, and whether the tree keeps to the form in which the search by /Count finds
// every page where the walk counts it (the form cache_all_pages checks for).
struct PageRefWalk {
    bool exact = true;
    std::shared_ptr<const WalkedPageRefs::Ancestors> ancestors;
    std::vector<WalkedPageRefs::Page> pages;
};

namespace {

// What the Pages nodes down to `up` hand down, each node read once however many pages share it;
// nothing when one of them cannot be read.
const std::optional<InheritedAttributes>& inherited_from(const PdfDocument& doc,
                                                         const WalkedPageRefs::Ancestors& up) {
    std::call_once(up.read, [&] {
        if (!up.node) {
            up.inherited.emplace();
            return;
        }
        const auto& above = inherited_from(doc, *up.parent);
        if (!above) return;
        auto loaded = doc.load_object(*up.node);
        const Dictionary* nd = loaded ? loaded->as_dict() : nullptr;
        if (!nd) return;
        // The nearest ancestor's value wins, as when the search passes down the tree.
        InheritedAttributes inherited = *above;
        for (const std::string_view key : kInheritableKeys)
            if (const Object* value = nd->get(key))
                inherited.insert_or_assign(std::string(key), *value);
        up.inherited = std::move(inherited);
    });
    return up.inherited;
}

} // namespace

std::optional<Object> PdfDocument::page_from_walked_refs(uint64_t index) const {
    const std::shared_ptr<const WalkedPageRefs> refs = *walked_page_refs.lock();
    if (!refs || index >= refs->pages.size()) return std::nullopt;
    const WalkedPageRefs::Page& entry = refs->pages[index];
    // The page is kept among the walked pages; a second copy in the object cache would only hold
    // memory.
    const ObjectCacheBypass read_once;
    auto obj = load_object(entry.ref);
    if (!obj) return std::nullopt;
    Dictionary* d = obj->as_dict_mut();
    const std::string* type = d ? d->get_name("Type") : nullptr;
    if (!type || *type != "Page") return std::nullopt;
    const auto& inherited = inherited_from(*this, *entry.ancestors);
    if (!inherited) return std::nullopt;
    for (const std::string_view key : kInheritableKeys) {
        if (d->contains(key)) continue;
        auto it = inherited->find(key);
        if (it != inherited->end()) d->insert(std::string(key), it->second);
    }
    return std::move(*obj);
}

Result<uint64_t> PdfDocument::walk_pages(std::span<const std::string_view> keys,
                                         const PageVisitor& visit) const {
    auto cat = catalog();
    if (!cat) return fail(cat.error());
    auto root = pages_root_of(*cat);
    if (!root) return fail(root.error());
    const ObjectCacheBypass bypass; // every page is read once here: keeping it costs memory
    std::vector<std::string_view> wanted = {"Type", "Kids", "Count"};
    wanted.insert(wanted.end(), keys.begin(), keys.end());
    uint64_t counter = 0;
    VisitedSet visited;
    PageRefWalk refs;
    refs.ancestors = std::make_shared<const WalkedPageRefs::Ancestors>();
    if (auto s = walk_pages_at(*root, counter, std::make_shared<const InheritedAttributes>(),
                               visited, 0, wanted, visit, refs);
        !s)
        return fail(s.error());
    // Later lookups by index then load the page the walk found rather than search for it.
    if (refs.exact && refs.pages.size() == counter) {
        auto walked = std::make_shared<WalkedPageRefs>();
        walked->pages = std::move(refs.pages);
        *walked_page_refs.lock() = std::move(walked);
    }
    return counter;
}

Status PdfDocument::walk_pages_at(ObjectRef node, uint64_t& counter,
                                  const std::shared_ptr<const InheritedAttributes>& inherited,
                                  VisitedSet& visited, uint32_t depth,
                                  std::span<const std::string_view> keys, const PageVisitor& visit,
                                  PageRefWalk& refs) const {
    // Every way out but a page, or a Pages node whose kids are all references and whose
    // /Count is right, leaves a tree that the search may number otherwise.
    const bool exact = std::exchange(refs.exact, false);
    if (!visited.insert(node)) return fail(PdfError::circular_reference(node));
    if (depth > kMaxPageTreeDepth)
        return fail(PdfError::invalid_pdf(
            fmt::format("Page tree depth exceeded {} levels", kMaxPageTreeDepth)));
    auto obj = load_object_keys(node, keys);
    if (!obj) return fail(obj.error());
    const Dictionary* d = obj->as_dict();
    if (!d || d->empty()) return {};
    const std::string* type = d->get_name("Type");
    if (!type) return {};
    if (*type == "Pages") {
        // A node that sets inheritable attributes gets a map of its own; the others share
        // their parent's, so the walk copies attributes once per node, not once per page.
        std::shared_ptr<const InheritedAttributes> mine = inherited;
        for (const std::string_view key : kInheritableKeys) {
            const Object* value = d->get(key);
            if (!value || std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
            if (mine == inherited) mine = std::make_shared<InheritedAttributes>(*inherited);
            const_cast<InheritedAttributes&>(*mine).insert_or_assign(std::string(key), *value);
        }
        const Array* kids = d->get_array("Kids");
        bool exact_below = exact && kids;
        if (kids) {
            const uint64_t first = counter;
            auto outer = refs.ancestors;
            if (exact_below) {
                auto here = std::make_shared<WalkedPageRefs::Ancestors>();
                here->parent = outer;
                here->node = node;
                refs.ancestors = std::move(here);
            }
            for (const Object& kid : *kids) {
                auto ref = kid.as_reference();
                if (!ref) {
                    exact_below = false;
                    continue;
                }
                refs.exact = exact_below;
                if (auto s =
                        walk_pages_at(*ref, counter, mine, visited, depth + 1, keys, visit, refs);
                    !s)
                    log::warn(kTarget, "Error collecting page from tree: {}, skipping branch",
                              s.error());
                exact_below = refs.exact;
            }
            refs.ancestors = std::move(outer);
            if (const auto c = d->get_integer("Count");
                c && *c > 0 && uint64_t(*c) != counter - first)
                exact_below = false;
        }
        refs.exact = exact_below;
        return {};
    }
    if (*type != "Page") return {};
    visit(counter, *d, *inherited);
    ++counter;
    refs.exact = exact;
    if (exact) refs.pages.push_back({node, refs.ancestors});
    return {};
}

} // namespace pdf_kiln
