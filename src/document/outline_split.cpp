/*
 * Reads the document's outline into a tree of entries and turns the page destinations of its top
 * level into consecutive page ranges. Control runs from the catalog to the outline root, then
 * along each sibling chain, with read_chain and read_item calling each other to descend. One
 * visited set serves the whole read, so an entry reachable by two paths appears only where it is
 * met first. The planner sorts, thins and bounds the split points before cutting, because
 * build_split_ranges relies on that order and does not check it.
 */
#include "document/outline_split.hpp"

#include <algorithm>
#include <unordered_set>

#include "document/document.hpp"
#include "extractors/optional_content.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kNoTitle = "(No Title)";

using Visited = std::unordered_set<ObjectRef, util::RefHash>;

// An empty dictionary counts as no dictionary, so callers test a single pointer. The pointer
// refers into `o`, which must outlive it.
const Dictionary* entries_of(const Object& o) {
    const Dictionary* d = o.as_dict();
    return d && !d->empty() ? d : nullptr;
}

// Follows at most one reference. A title that is missing, fails to load or is not a string becomes
// the placeholder and never fails the entry, unlike a destination that fails to resolve.
std::string title_of(const PdfDocument& doc, const Dictionary& d) {
    const Object* t = d.get("Title");
    if (!t) return std::string(kNoTitle);
    if (const Bytes* s = t->as_string()) return extractors::decode_bom_text(*s);
    if (auto r = t->as_reference())
        if (auto loaded = doc.load_object(*r))
            if (const Bytes* s = loaded->as_string()) return extractors::decode_bom_text(*s);
    return std::string(kNoTitle);
}

Result<std::vector<OutlineItem>> read_chain(const PdfDocument& doc, ObjectRef first, uint32_t depth,
                                            Visited& visited);

Result<OutlineItem> read_item(const PdfDocument& doc, ObjectRef ref, uint32_t depth,
                              Visited& visited) {
    auto object = doc.load_object(ref);
    if (!object) return fail(std::move(object.error()));
    OutlineItem item;
    const Dictionary* d = entries_of(*object);
    // An object without entries still yields an item, with the placeholder title and no
    // destination or children, so it keeps its place in the chain.
    if (!d) {
        item.title = kNoTitle;
        return item;
    }
    item.title = title_of(doc, *d);
    // /Dest takes precedence: /A is looked at only when /Dest is absent, not when it resolves to
    // nothing.
    if (const Object* dest = d->get("Dest")) {
        auto resolved = resolve_destination(doc, *dest);
        if (!resolved) return fail(std::move(resolved.error()));
        item.destination = std::move(*resolved);
    } else if (const Object* a = d->get("A")) {
        Object action = *a;
        if (auto r = a->as_reference()) {
            auto loaded = doc.load_object(*r);
            if (!loaded) return fail(std::move(loaded.error()));
            action = std::move(*loaded);
        }
        if (const Dictionary* ad = entries_of(action))
            if (const Object* dest = ad->get("D")) {
                auto resolved = resolve_destination(doc, *dest);
                if (!resolved) return fail(std::move(resolved.error()));
                item.destination = std::move(*resolved);
            }
    }
    // The top level is depth 0, so depths 0 to 63 are read. An entry at depth 63 keeps its title
    // and destination but gets no children.
    if (auto first = d->get_reference("First"); first && depth + 1 < kMaxOutlineDepth) {
        auto children = read_chain(doc, *first, depth + 1, visited);
        // A failed child chain fails this entry too, and the read_chain one level up then leaves
        // it out with its whole subtree.
        if (!children) return fail(std::move(children.error()));
        item.children = std::move(*children);
    }
    return item;
}

// A sibling chain from `first`. Entries that cannot be read are left out; a failed reload for
// /Next fails the chain. An entry met again ends the chain, so a loop is read once.
Result<std::vector<OutlineItem>> read_chain(const PdfDocument& doc, ObjectRef first, uint32_t depth,
                                            Visited& visited) {
    std::vector<OutlineItem> items;
    std::optional<ObjectRef> current = first;
    // The entry is marked before read_item descends, so a child whose /First or /Next leads back
    // to an ancestor stops there instead of recursing.
    while (current && visited.insert(*current).second) {
        if (auto item = read_item(doc, *current, depth, visited)) items.push_back(std::move(*item));
        // read_item hands back only the finished item, so /Next needs the object again. This also
        // carries the chain past an entry whose destination failed.
        auto object = doc.load_object(*current);
        if (!object) return fail(std::move(object.error()));
        const Dictionary* d = object->as_dict();
        current = d ? d->get_reference("Next") : std::nullopt;
    }
    return items;
}

} // namespace

Result<std::optional<std::vector<OutlineItem>>> read_outline(const PdfDocument& doc) {
    using Out = std::optional<std::vector<OutlineItem>>;
    auto catalog = doc.catalog();
    if (!catalog) return fail(std::move(catalog.error()));
    const Dictionary* cat = catalog->as_dict();
    const std::optional<ObjectRef> root_ref = cat ? cat->get_reference("Outlines") : std::nullopt;
    if (!root_ref) return Out{};
    auto root = doc.load_object(*root_ref);
    if (!root) return fail(std::move(root.error()));
    const Dictionary* rd = entries_of(*root);
    const std::optional<ObjectRef> first = rd ? rd->get_reference("First") : std::nullopt;
    if (!first) return Out{};
    Visited visited;
    // With the root marked, a /First or /Next that points back to it ends the chain rather than
    // listing the root as an entry.
    visited.insert(*root_ref);
    auto items = read_chain(doc, *first, 0, visited);
    if (!items) return fail(std::move(items.error()));
    // A list that is returned is never empty: if every entry was left out, the caller sees the
    // same result as for no outline.
    if (items->empty()) return Out{};
    return Out(std::move(*items));
}

// Each range ends where the next point starts, and the last ends at `page_count`. Points at pages
// 2 and 5 of 10 give an untitled 0 to 2, then 2 to 5 and 5 to 10. A first point at page 0 gives no
// untitled range, and no points give no ranges at all.
std::vector<SplitRange> build_split_ranges(const std::vector<SplitPoint>& points,
                                           uint64_t page_count) {
    std::vector<SplitRange> ranges;
    if (points.empty()) return ranges;
    if (points.front().page > 0) ranges.push_back({std::nullopt, 0, points.front().page});
    for (size_t i = 0; i < points.size(); ++i) {
        const uint64_t end = i + 1 < points.size() ? points[i + 1].page : page_count;
        ranges.push_back({points[i].title, points[i].page, end});
    }
    return ranges;
}

Result<std::vector<SplitRange>> plan_split_by_bookmarks(const PdfDocument& doc) {
    auto outline = read_outline(doc);
    if (!outline) return fail(std::move(outline.error()));
    if (!*outline) return fail(PdfError::invalid_operation(std::string(kNoOutlineMessage)));
    std::vector<SplitPoint> points;
    for (const OutlineItem& item : **outline)
        if (item.destination && item.destination->kind == ResolvedDestination::Kind::Page)
            points.push_back({item.destination->page, item.title});
    // Stability matters for the step below: bookmarks on the same page stay in outline order, so
    // the one listed first gives the range its title. B at 5, A at 2 and C at 5 become A at 2 and
    // B at 5.
    std::stable_sort(points.begin(), points.end(),
                     [](const SplitPoint& a, const SplitPoint& b) { return a.page < b.page; });
    points.erase(
        std::unique(points.begin(), points.end(),
                    [](const SplitPoint& a, const SplitPoint& b) { return a.page == b.page; }),
        points.end());
    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    // A point at or past the end would give a range that starts at or after its own end, such as
    // 12 to 10 in a document of 10 pages.
    std::erase_if(points, [&](const SplitPoint& p) { return p.page >= *count; });
    if (points.empty())
        return fail(PdfError::invalid_operation(std::string(kNoSplitPointsMessage)));
    return build_split_ranges(points, *count);
}

} // namespace pdf_kiln
