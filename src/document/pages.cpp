// The catalog and the page tree: the catalog dictionary, the page count, and the walks that find
// the n-th page (with its inherited attributes) or do without the tree when it is broken.
#include <algorithm>

#include "document/document.hpp"
#include "log.hpp"

namespace pdf_kiln {

namespace {

// Answers how many pages there are and which object is page n, starting from the catalog's /Pages
// reference. The tree walks share two pieces of state passed by reference: a counter of leaves
// already passed and a set of visited nodes. A leaf that is not the target advances the counter
// and returns an error, which its parent takes as a cue to try the next kid. The counting walk
// instead sums its branches and treats unreadable ones as empty. The scan for a page leaves the
// tree aside and goes through objects in number order, so its indices follow object numbers rather
// than reading order.
constexpr std::string_view kTarget = "pdf_kiln::document";
// Bounds the search for a catalog when the trailer has no /Root: that many of the lowest object
// numbers in use are tried.
constexpr size_t kCatalogSearchObjects = 4096;
constexpr int64_t kMaxTrustedCount = 8388607; // 2^23 - 1
// The root is level 0, so a node at level 50 is still counted and one at level 51 adds 0.
constexpr uint32_t kMaxCountLevel = 50;

// Null both for a non-dictionary and for a dictionary without a /Type name, so a caller that needs
// to tell the two apart must check as_dict itself.
const std::string* node_type(const Object& node) {
    const Dictionary* d = node.as_dict();
    return d ? d->get_name("Type") : nullptr;
}

// Puts a Pages node's inheritable entries in force for its subtree and takes them back when the
// walk leaves the node, however it leaves.
class InheritScope {
public:
    // The old value is saved before it is overwritten. A nullopt records that the key was absent,
    // so that leaving the node erases it rather than restoring something. The map is held by
    // reference and must outlive the scope.
    InheritScope(InheritedAttributes& map, const Dictionary& node) : map_(map) {
        for (const std::string_view key : kInheritableKeys) {
            const Object* value = node.get(key);
            if (!value) continue;
            auto it = map_.find(key);
            saved_.push_back({std::string(key),
                              it == map_.end() ? std::nullopt : std::optional<Object>(it->second)});
            map_.insert_or_assign(std::string(key), *value);
        }
    }
    // Without this, a /Rotate set on one branch would leak into its sibling branches, which are
    // walked later with the same map.
    ~InheritScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                map_.insert_or_assign(it->first, std::move(*it->second));
            else
                map_.erase(it->first);
        }
    }
    // A copy would restore the saved values a second time, possibly after the map had moved on to
    // another node.
    InheritScope(const InheritScope&) = delete;
    InheritScope& operator=(const InheritScope&) = delete;

private:
    InheritedAttributes& map_;
    std::vector<std::pair<std::string, std::optional<Object>>> saved_;
};

// The page-tree walks recurse once per level; what they build or report goes through these
// out-of-line helpers so that each level's stack frame stays small.
[[gnu::noinline]] PdfError depth_exceeded() {
    return PdfError::invalid_pdf(
        fmt::format("Page tree depth exceeded {} levels", kMaxPageTreeDepth));
}

// The format is chosen at run time, so fmt cannot check it at compile time: it must have no
// placeholder beyond the one that `value` fills, or formatting throws.
[[gnu::noinline]] PdfError tree_error(std::string_view format, uint64_t value) {
    return PdfError::invalid_pdf(fmt::format(fmt::runtime(format), value));
}

[[gnu::noinline]] PdfError not_a_dictionary(ObjectRef node, const Object& obj) {
    log::warn(kTarget, "Page tree node {} is {} (expected Dictionary), skipping", node.id,
              obj.type_name());
    return PdfError::invalid_pdf(fmt::format("Page tree node {} is not a dictionary", node.id));
}

[[gnu::noinline]] PdfError unknown_type(std::string_view format, const std::string& type) {
    return PdfError::invalid_pdf(fmt::format(fmt::runtime(format), type));
}

// The page's own entry wins over an inherited one. The result is a copy, complete by the time the
// walk unwinds and the enclosing scopes take their entries out of the map.
[[gnu::noinline]] Object page_with_inherited(const Dictionary& d, uint64_t target,
                                             const InheritedAttributes& inherited) {
    Dictionary page = d;
    for (const std::string_view key : kInheritableKeys) {
        if (page.contains(key)) continue;
        auto it = inherited.find(key);
        if (it == inherited.end()) continue;
        log::debug(kTarget, "Page {} inheriting /{} from ancestor Pages node", target, key);
        page.insert(std::string(key), it->second);
    }
    return Object::dictionary(std::move(page));
}

// Stays silent for other kinds, above all for the ordinary "not found" answer that a branch
// without the target gives. The depth error is also an invalid_pdf one and was logged where it
// arose.
[[gnu::noinline]] void log_kid_failure(const PdfError& e) {
    if (e.kind() == PdfErrorKind::CircularReference)
        log::warn(kTarget, "Circular reference in page tree at object {}, skipping", e.reference());
    else if (e.kind() == PdfErrorKind::RecursionLimitExceeded)
        log::warn(kTarget, "Recursion limit exceeded in page tree, skipping branch");
}

} // namespace

// The root must be an indirect reference because the walks identify nodes by reference, both for
// loading and for spotting cycles.
Result<ObjectRef> pages_root_of(const Object& catalog) {
    const Dictionary* d = catalog.as_dict();
    if (!d) return fail(catalog.type_error(ObjectKind::Dictionary));
    const Object* pages = d->get("Pages");
    if (!pages) return fail(PdfError::invalid_pdf("Catalog missing /Pages entry"));
    auto ref = pages->as_reference();
    if (!ref) return fail(PdfError::invalid_pdf("/Pages is not a reference"));
    return *ref;
}

// The object search runs only when the trailer lacks /Root. A /Root that is present but is not a
// reference, or fails to load, gives an error at once.
Result<Object> PdfDocument::catalog() const {
    const Dictionary* trailer = trailer_.as_dict();
    if (!trailer) return fail(PdfError::invalid_pdf("Trailer is not a dictionary"));
    if (const Object* root = trailer->get("Root")) {
        auto ref = root->as_reference();
        if (!ref) return fail(PdfError::invalid_pdf("/Root is not a reference"));
        return load_object(*ref);
    }
    // Lowest numbers first, so with several catalogs in the file the one with the smallest object
    // number is taken.
    for (const uint32_t number : xref_.lowest_in_use(kCatalogSearchObjects)) {
        const XrefEntry* entry = xref_.get(number);
        if (!entry || !entry->in_use) continue;
        auto obj = load_object(number, entry->generation);
        if (!obj) continue;
        const std::string* type = node_type(*obj);
        if (obj->as_dict() && type && *type == "Catalog") {
            log::info(kTarget, "Catalog discovered by object scan: {} {} obj", number,
                      entry->generation);
            return obj;
        }
    }
    return fail(PdfError::invalid_pdf(
        "Trailer omits /Root and no /Type /Catalog object could be found by scanning"));
}

// Prefers the cheap /Count and walks the tree when the value is implausible or cannot be had. A
// count that passes the checks is returned without comparing it to the actual number of leaves.
Result<uint64_t> PdfDocument::page_count() const {
    auto by_count = [&]() -> Result<uint64_t> {
        auto cat = catalog();
        if (!cat) return fail(cat.error());
        auto root_ref = pages_root_of(*cat);
        if (!root_ref) return fail(root_ref.error());
        // Only /Count is read: a flat tree's root lists every page in /Kids, and the page walk
        // that usually follows reads those itself.
        static constexpr std::string_view kCountKey[] = {"Count"};
        auto root = load_object_keys(*root_ref, kCountKey);
        if (!root) return fail(root.error());
        const Dictionary* d = root->as_dict();
        if (!d) {
            // A null root in an encrypted document is reported as encryption; other non-dictionary
            // roots give a successful 0, which also keeps the fallback below from running.
            if (root->is_null() && is_encrypted()) return fail(PdfError::encrypted_pdf());
            log::warn(kTarget, "Page tree root is {} (expected Dictionary), treating as 0 pages",
                      root->type_name());
            return uint64_t{0};
        }
        const Object* count = d->get("Count");
        if (!count) return fail(PdfError::invalid_pdf("Page tree missing /Count entry"));
        auto n = count->as_integer();
        if (!n) return fail(PdfError::invalid_pdf("/Count is not an integer"));
        if (*n < 0 || *n > kMaxTrustedCount) {
            log::warn(kTarget,
                      "/Count value {} is unreasonable (max {}), falling back to tree scan", *n,
                      kMaxTrustedCount);
            return count_pages_by_tree_scan();
        }
        // Pages reached through /Kids references are objects of their own, so a count above the
        // number of xref entries cannot be right: /Count 500 with 40 entries leads to the walk,
        // while 40 with 40 is accepted.
        if (static_cast<uint64_t>(*n) > xref_.size()) {
            log::warn(kTarget, "/Count {} exceeds total objects {}, falling back to tree scan", *n,
                      xref_.size());
            return count_pages_by_tree_scan();
        }
        return static_cast<uint64_t>(*n);
    };
    auto result = by_count();
    if (result) {
        log::debug(kTarget, "Page count from /Count: {}", *result);
        return result;
    }
    const PdfError& e = result.error();
    if (e.kind() == PdfErrorKind::EncryptedPdf) return fail(PdfError::encrypted_pdf());
    // With encryption in play, whatever went wrong is reported as the encryption error, and no
    // tree scan is tried.
    if (is_encrypted()) {
        log::warn(kTarget, "Page count failed for encrypted PDF: {}", e);
        return fail(PdfError::encrypted_pdf());
    }
    log::warn(kTarget, "Failed to get page count from /Count: {}", e);
    log::info(kTarget, "Falling back to scanning page tree");
    auto scanned = count_pages_by_tree_scan();
    if (scanned) {
        log::info(kTarget, "Page count from scanning: {}", *scanned);
        return scanned;
    }
    log::error(kTarget, "Both methods failed. Standard: {}, Scan: {}", e, scanned.error());
    // The caller gets the first error, from the /Count route; the scan's error appears only in the
    // log.
    return fail(e);
}

Result<uint64_t> PdfDocument::count_pages_by_tree_scan() const {
    auto cat = catalog();
    if (!cat) return fail(cat.error());
    auto root = pages_root_of(*cat);
    if (!root) return fail(root.error());
    VisitedSet visited;
    return count_pages_in_branch(*root, 0, visited);
}

// Fails only when `node` was visited before; a node that cannot be loaded, is not a dictionary or
// has an unknown type counts as 0. The loop over the kids relies on this when it logs every
// failure as a circular reference.
Result<uint64_t> PdfDocument::count_pages_in_branch(ObjectRef node, uint32_t level,
                                                    VisitedSet& visited) const {
    if (level > kMaxCountLevel) {
        log::warn(kTarget, "Page tree depth exceeded {} levels, stopping", kMaxCountLevel);
        return uint64_t{0};
    }
    // Nodes stay in the set after their branch is done, so a repeated kid is caught as well as a
    // true cycle: /Kids listing objects 5, 6 and 5 counts two pages.
    if (!visited.insert(node)) return fail(PdfError::circular_reference(node));
    auto obj = load_object(node);
    if (!obj) {
        log::warn(kTarget, "Failed to load page tree node {}: {}", node, obj.error());
        return uint64_t{0};
    }
    const Dictionary* d = obj->as_dict();
    if (!d) {
        log::warn(kTarget, "Page tree node {} is not a dictionary", node);
        return uint64_t{0};
    }
    const std::string* type = d->get_name("Type");
    if (type && *type == "Page") return uint64_t{1};
    if (type && *type == "Pages") {
        const Array* kids = d->get_array("Kids");
        if (!kids) {
            log::warn(kTarget, "Pages node {} missing /Kids array", node);
            return uint64_t{0};
        }
        uint64_t total = 0;
        for (const Object& kid : *kids) {
            auto ref = kid.as_reference();
            if (!ref) continue;
            auto n = count_pages_in_branch(*ref, level + 1, visited);
            if (n)
                total += *n;
            else
                log::warn(kTarget, "Circular reference in page tree at object {}, skipping",
                          n.error().reference());
        }
        return total;
    }
    log::warn(kTarget, "Unknown page tree node type: {}", type ? *type : std::string("(none)"));
    return uint64_t{0};
}

// `counter` is the number of pages already passed, so a search of the whole tree starts it at 0
// with an empty visited set. On return `inherited` is back to what the caller passed in.
Result<Object> PdfDocument::find_page_in_tree(ObjectRef node, uint64_t target, uint64_t& counter,
                                              InheritedAttributes& inherited,
                                              VisitedSet& visited) const {
    return find_page_in_tree_at(node, target, counter, inherited, visited, 0);
}

Result<Object> PdfDocument::find_page_in_tree_at(ObjectRef node, uint64_t target, uint64_t& counter,
                                                 InheritedAttributes& inherited,
                                                 VisitedSet& visited, uint32_t depth) const {
    if (!visited.insert(node)) return fail(PdfError::circular_reference(node));
    if (depth > kMaxPageTreeDepth) {
        log::warn(kTarget, "Page tree depth exceeded {} levels, stopping", kMaxPageTreeDepth);
        return fail(depth_exceeded());
    }
    auto obj = load_object(node);
    if (!obj) return obj;
    const Dictionary* d = obj->as_dict();
    if (!d) return fail(not_a_dictionary(node, *obj));
    const std::string* type = d->get_name("Type");
    if (!type) return fail(PdfError::invalid_pdf("Page tree node missing /Type"));
    if (*type == "Page") {
        // `counter` equals this leaf's own index here, as earlier leaves were either stepped over
        // one by one or skipped by their branch's /Count.
        if (counter == target) return page_with_inherited(*d, target, inherited);
        ++counter;
        return fail(tree_error("Page index {} not found in tree", target));
    }
    if (*type != "Pages") return fail(unknown_type("Unknown page tree node type: {}", *type));

    // Skips a whole branch by its /Count when the target lies beyond it. With counter 10 and
    // target 25, a count of 12 moves the counter to 22 and a count of 15 to 25, the target then
    // being the next page; a count of 16 would reach past 25, so the branch is entered. A missing,
    // zero, negative or overflowing count also means entering it.
    if (auto c = d->get_integer("Count"); counter < target && c && *c > 0) {
        uint64_t after = 0;
        if (!__builtin_add_overflow(counter, static_cast<uint64_t>(*c), &after) &&
            after <= target) {
            counter = after;
            return fail(tree_error("Page index {} not found in tree", target));
        }
    }
    // Opened after the skip above, so a skipped branch costs no copying of attributes, and before
    // the kids, which need this node's entries in force.
    InheritScope scope(inherited, *d);
    const Array* kids = d->get_array("Kids");
    if (!kids) {
        log::warn(kTarget, "Malformed PDF: Pages node missing /Kids array");
        return fail(PdfError::invalid_pdf("Pages node missing /Kids array - try fallback method"));
    }
    for (const Object& kid : *kids) {
        auto ref = kid.as_reference();
        if (!ref) return fail(PdfError::invalid_pdf("Kid in /Kids array is not a reference"));
        // A failed kid does not end the search: the counter keeps the pages that branch passed,
        // and the next kid carries on from there.
        auto found = find_page_in_tree_at(*ref, target, counter, inherited, visited, depth + 1);
        if (found) return found;
        log_kid_failure(found.error());
    }
    return fail(tree_error("Page index {} not found", target));
}

// Typed pages are numbered first, by ascending object number: pages stored as objects 12, 4 and 9
// make object 4 page 0. The dictionary comes back with its own entries only, since no ancestors
// are walked.
Result<Object> PdfDocument::find_page_by_scan(uint64_t target) const {
    sweep_object_streams();
    std::vector<uint32_t> candidates;
    candidates.reserve(xref_.size());
    for (const auto& entry : xref_) candidates.push_back(entry.first);
    {
        // The block ends the cache lock before the loading loops begin.
        auto cache = object_cache.lock();
        for (const auto& [key, object] : *cache) candidates.push_back(key.id);
    }
    std::sort(candidates.begin(), candidates.end());
    // A number found in both the xref table and the cache would otherwise be counted as two pages.
    // Removing duplicates this way depends on the sort before it.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    uint64_t count = 0;
    bool any = false;
    for (const uint32_t number : candidates) {
        auto obj = load_object(number, 0);
        if (!obj) continue;
        const std::string* type = node_type(*obj);
        if (!obj->as_dict() || !type || *type != "Page") continue;
        any = true;
        if (count == target) return obj;
        ++count;
    }
    // Untyped candidates continue the same count. With three typed pages, target 4 is the second
    // object accepted here.
    for (const uint32_t number : candidates) {
        auto obj = load_object(number, 0);
        if (!obj) continue;
        const Dictionary* d = obj->as_dict();
        if (!d || d->empty()) continue;
        const Object* type = d->get("Type");
        if (type && !type->is_null()) continue;
        // /MediaBox or /Contents is enough alone, but /Resources needs /Parent beside it, because
        // form XObjects carry /Resources too.
        if (!d->contains("MediaBox") && !d->contains("Contents") &&
            !(d->contains("Resources") && d->contains("Parent")))
            continue;
        any = true;
        log::debug(kTarget,
                   "Heuristic page candidate: object {} (page-like keys without valid /Type)",
                   number);
        if (count == target) return obj;
        ++count;
    }
    // Tried only when neither pass met a candidate; a target past the end of the pages that were
    // found goes straight to the error.
    if (!any) {
        auto direct = [&]() -> std::optional<Object> {
            auto cat = catalog();
            if (!cat) return std::nullopt;
            auto root_ref = pages_root_of(*cat);
            if (!root_ref) return std::nullopt;
            auto root = load_object(*root_ref);
            if (!root || !root->as_dict()) return std::nullopt;
            const Array* kids = root->as_dict()->get_array("Kids");
            if (!kids || kids->empty()) return std::nullopt;
            uint64_t k = 0;
            for (const Object& kid : *kids) {
                auto ref = kid.as_reference();
                // Looks one level down only, so a kid pointing back at the root is passed over
                // instead of being taken for a page.
                if (!ref || *ref == *root_ref) continue;
                auto obj = load_object(*ref);
                if (!obj || !obj->as_dict()) continue;
                const std::string* type = node_type(*obj);
                // Any other dictionary is accepted as a page here, whatever its /Type, and takes
                // the next index.
                if (type && *type == "Pages") continue;
                if (k == target) {
                    log::debug(kTarget, "Found page {} via direct /Kids resolution of object {}",
                               target, ref->id);
                    return std::move(*obj);
                }
                ++k;
            }
            return std::nullopt;
        }();
        if (direct) return std::move(*direct);
    }
    return fail(PdfError::invalid_pdf(fmt::format("Page index {} not found by scanning", target)));
}

Result<ObjectRef> PdfDocument::find_page_ref(ObjectRef node, uint64_t target, uint64_t& counter,
                                             VisitedSet& visited) const {
    return find_page_ref_at(node, target, counter, visited, 0);
}

// Gives the leaf's reference instead of its dictionary, so no attributes are gathered. /Count is
// not consulted either: leaves before the target are loaded and counted one by one.
Result<ObjectRef> PdfDocument::find_page_ref_at(ObjectRef node, uint64_t target, uint64_t& counter,
                                                VisitedSet& visited, uint32_t depth) const {
    if (!visited.insert(node)) return fail(PdfError::circular_reference(node));
    if (depth > kMaxPageTreeDepth) return fail(depth_exceeded());
    auto obj = load_object(node);
    if (!obj) return fail(obj.error());
    const Dictionary* d = obj->as_dict();
    if (!d) return fail(not_a_dictionary(node, *obj));
    const std::string* type = d->get_name("Type");
    if (!type) return fail(PdfError::invalid_pdf("Node missing Type"));
    if (*type == "Page") {
        if (counter == target) return node;
        ++counter;
        return fail(tree_error("Page {} not found", target));
    }
    if (*type != "Pages") return fail(unknown_type("Unknown node type: {}", *type));
    const Array* kids = d->get_array("Kids");
    if (!kids) return fail(PdfError::invalid_pdf("Pages node missing Kids"));
    for (const Object& kid : *kids) {
        auto ref = kid.as_reference();
        if (!ref) continue;
        // The kid's error is dropped; the progress it made survives in `counter`.
        if (auto found = find_page_ref_at(*ref, target, counter, visited, depth + 1)) return found;
    }
    return fail(tree_error("Page {} not found", target));
}

Result<ObjectRef> PdfDocument::page_ref(uint64_t index) const {
    auto cat = catalog();
    if (!cat) return fail(cat.error());
    auto root = pages_root_of(*cat);
    if (!root) return fail(root.error());
    uint64_t counter = 0;
    // Must be fresh for each search: nodes left from an earlier walk would be refused as circular,
    // starting with the root.
    VisitedSet visited;
    return find_page_ref(*root, index, counter, visited);
}

} // namespace pdf_kiln
