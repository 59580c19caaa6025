/*
 * Flattens a catalog's /Pages tree into a list of page references, in two ways. One walk trusts
 * each node's /Type and steps over nodes it cannot read; the other looks at /Kids alone and stops
 * at the first load error. Both read the catalog first and pass its error on, then run a loop over
 * their own stack and visited set, so no state outlives a call.
 */
#include "document/page_refs.hpp"

#include <unordered_set>
#include <utility>

#include "document/document.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

Result<std::vector<ObjectRef>> collect_page_refs_by_type(const PdfDocument& document) {
    Result<Object> catalog = document.catalog();
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    std::vector<ObjectRef> pages;
    const Dictionary* cat = catalog->as_dict();
    const std::optional<ObjectRef> root = cat ? cat->get_reference("Pages") : std::nullopt;
    // A catalog without a /Pages reference yields an empty list here, where collect_page_refs
    // fails.
    if (!root) return pages;

    // An explicit stack keeps a deep tree off the thread's stack; kids are pushed in reverse
    // so that they pop in order.
    std::vector<std::pair<ObjectRef, uint32_t>> stack{{*root, 0}};
    std::unordered_set<ObjectRef, util::RefHash> visited;
    while (!stack.empty()) {
        const auto [ref, depth] = stack.back();
        stack.pop_back();
        // A kid listed twice in one /Kids is pushed twice, as neither copy is visited yet; this
        // insert drops the second.
        if (!visited.insert(ref).second) continue;
        Result<Object> node = document.load_object(ref);
        if (!node) continue;
        const Dictionary* d = node->as_dict();
        if (!d) continue;
        const std::string* type = d->get_name("Type");
        if (!type) continue;
        if (*type == "Page") {
            pages.push_back(ref);
        } else if (*type == "Pages" && depth < kMaxPageTreeDepth) {
            // Depth limits expansion alone: a page at kMaxPageTreeDepth is still listed, a /Pages
            // node there adds no kids.
            if (const Array* kids = d->get_array("Kids"))
                for (auto it = kids->rbegin(); it != kids->rend(); ++it)
                    if (const auto kid = it->as_reference())
                        if (!visited.contains(*kid)) stack.emplace_back(*kid, depth + 1);
        }
    }
    return pages;
}

Result<std::vector<ObjectRef>> collect_page_refs(const PdfDocument& document) {
    Result<Object> catalog = document.catalog();
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    const Dictionary* cat = catalog->as_dict();
    if (!cat) return fail(catalog->type_error(ObjectKind::Dictionary));
    const std::optional<ObjectRef> root = cat->get_reference("Pages");
    if (!root) return fail(PdfError::invalid_pdf("Catalog missing /Pages entry"));

    // Depth first with an explicit stack of (kids array, next index), so a deep tree costs no
    // recursion; the visited set cuts cycles and lists a shared node once.
    std::vector<ObjectRef> pages;
    VisitedSet visited;
    // Holds its own Array because the node it came from is a local of visit and ends with that
    // call.
    struct Frame {
        Array kids;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    auto visit = [&](ObjectRef ref) -> Status {
        if (!visited.insert(ref)) return {};
        Result<Object> node = document.load_object(ref);
        if (!node) return fail(std::move(node.error()));
        const Dictionary* d = node->as_dict();
        if (!d) return {};
        const Array* kids = d->get_array("Kids");
        if (!kids) {
            pages.push_back(ref);
            return {};
        }
        const std::optional<int64_t> count = d->get_integer("Count");
        // /Count 3 with three kids lists them at once; /Count 12 with three kids means inner
        // nodes, so a frame is pushed. The sign test keeps a negative count out of the unsigned
        // cast.
        if (count && *count >= 0 && static_cast<uint64_t>(*count) == kids->size()) {
            for (const Object& kid : *kids)
                if (const auto r = kid.as_reference()) pages.push_back(*r);
            return {};
        }
        stack.push_back(Frame{*kids, 0});
        return {};
    };
    if (auto ok = visit(*root); !ok) return fail(std::move(ok.error()));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.kids.size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before visit runs: visit may grow the stack, which invalidates both
        // top and kid, so neither may be used after that call.
        const Object& kid = top.kids[top.next++];
        if (const auto r = kid.as_reference())
            if (auto ok = visit(*r); !ok) return fail(std::move(ok.error()));
    }
    return pages;
}

} // namespace pdf_kiln
