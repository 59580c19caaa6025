#include "document/page_refs.hpp"

#include <unordered_set>
#include <utility>

#include "document/document.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

Result<std::vector<ObjectRef>> collect_page_refs(const PdfDocument& document) {
    Result<Object> catalog = document.catalog();
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    std::vector<ObjectRef> pages;
    const Dictionary* cat = catalog->as_dict();
    const std::optional<ObjectRef> root = cat ? cat->get_reference("Pages") : std::nullopt;
    if (!root) return pages;

    // An explicit stack keeps a deep tree off the thread's stack; kids are pushed in reverse
    // so that they pop in order.
    std::vector<std::pair<ObjectRef, uint32_t>> stack{{*root, 0}};
    std::unordered_set<ObjectRef, util::RefHash> visited;
    while (!stack.empty()) {
        const auto [ref, depth] = stack.back();
        stack.pop_back();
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
            if (const Array* kids = d->get_array("Kids"))
                for (auto it = kids->rbegin(); it != kids->rend(); ++it)
                    if (const auto kid = it->as_reference())
                        if (!visited.contains(*kid)) stack.emplace_back(*kid, depth + 1);
        }
    }
    return pages;
}

} // namespace pdf_kiln
