#include "document/page_lookup.hpp"

#include "document/document.hpp"

namespace pdf_kiln {

Result<ObjectRef> lookup_page_dict(const PdfDocument& document, uint64_t index) {
    Result<Object> catalog = document.catalog();
    if (!catalog) return fail(std::move(catalog.error()));
    const Dictionary* cat = catalog->as_dict();
    if (!cat) return fail(catalog->type_error(ObjectKind::Dictionary));
    const Object* pages = cat->empty() ? nullptr : cat->get("Pages");
    if (!pages) return fail(PdfError::invalid_pdf("Catalog missing /Pages entry"));
    const std::optional<ObjectRef> root = pages->as_reference();
    if (!root) return fail(PdfError::invalid_pdf("/Pages is not a reference"));
    uint64_t counter = 0;
    VisitedSet visited;
    return document.find_page_ref(*root, index, counter, visited);
}

uint32_t trailer_size(const PdfDocument& document) {
    const Dictionary* trailer = document.trailer().as_dict();
    if (!trailer || trailer->empty()) return 100;
    const std::optional<int64_t> size = trailer->get_integer("Size");
    if (!size) return 100;
    return static_cast<uint32_t>(static_cast<uint64_t>(*size));
}

} // namespace pdf_kiln
