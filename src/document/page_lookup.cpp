#include "document/page_lookup.hpp"

#include <algorithm>

#include "document/document.hpp"

namespace pdf_kiln {

Result<ObjectRef> lookup_page_dict(const PdfDocument& document, uint64_t page_index) {
    Result<Object> catalog = document.catalog();
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    Result<ObjectRef> root = pages_root_of(*catalog);
    if (!root) return root;
    uint64_t passed = 0;
    VisitedSet visited;
    return document.find_page_ref(*root, page_index, passed, visited);
}

namespace {

// The highest object number that the cross-reference data or the object cache knows, if any.
// The cache holds objects found beyond the table (members of object streams swept up during
// recovery), which a new number must not meet either; the null objects it keeps for numbers
// that nothing defines do not count.
std::optional<uint32_t> highest_object_number(const PdfDocument& document) {
    std::optional<uint32_t> highest;
    auto note = [&](uint32_t n) { highest = highest ? std::max(*highest, n) : n; };
    for (const auto& [number, entry] : document.xref()) note(number);
    {
        auto cache = document.object_cache.lock();
        for (const auto& [ref, object] : *cache)
            if (!object.is_null()) note(ref.id);
    }
    return highest;
}

} // namespace

uint32_t trailer_size(const PdfDocument& document) {
    const std::optional<uint32_t> highest = highest_object_number(document);
    const uint32_t floor = !highest ? 1 : *highest == UINT32_MAX ? UINT32_MAX : *highest + 1;
    const Dictionary* trailer = document.trailer().as_dict();
    const std::optional<int64_t> size = trailer ? trailer->get_integer("Size") : std::nullopt;
    if (!size || *size < 0 || *size > int64_t{UINT32_MAX}) return floor;
    return std::max(static_cast<uint32_t>(*size), floor);
}

} // namespace pdf_kiln
