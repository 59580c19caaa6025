/*
 * Hands each call to the editor held in the variant and turns its error into an OfficeError.
 * Saving reaches whichever editor is held through std::visit, while replace_text and set_cell ask
 * for particular editors with std::get_if. A further editor type in the variant would therefore
 * need its own branch in replace_text, or it would answer 0.
 */
#include "core/editable_document.hpp"

namespace office_kiln::core {

OfficeResult<uint64_t> EditableDocument::replace_text(std::string_view find,
                                                      std::string_view replace) {
    auto forward = [](auto r) -> OfficeResult<uint64_t> {
        if (!r) return std::unexpected(OfficeError(std::move(r.error())));
        return *r;
    };
    if (auto* d = std::get_if<docx::DocxEditor>(&editor_))
        return forward(d->replace_text(find, replace));
    if (auto* p = std::get_if<pptx::PptxEditor>(&editor_))
        return forward(p->replace_text(find, replace));
    // A workbook ends here with success and a count of 0, whereas set_cell answers the wrong kind
    // of document with an error.
    return 0;
}

OfficeResult<void> EditableDocument::set_cell(uint32_t sheet_index, std::string_view reference,
                                              xlsx::EditCellValue value) {
    auto* x = std::get_if<xlsx::XlsxEditor>(&editor_);
    if (!x)
        return std::unexpected(
            OfficeError::unsupported_format("set_cell is only supported for XLSX"));
    auto r = x->set_cell(sheet_index, reference, std::move(value));
    if (!r) return std::unexpected(OfficeError(std::move(r.error())));
    return {};
}

OfficeResult<void> EditableDocument::save(const std::filesystem::path& path) const {
    // The lambda names its return type because its two returns differ in type.
    return std::visit(
        [&](const auto& e) -> OfficeResult<void> {
            auto r = e.save(path);
            if (!r) return std::unexpected(OfficeError(std::move(r.error())));
            return {};
        },
        editor_);
}

OfficeResult<std::vector<uint8_t>> EditableDocument::save_to_bytes() const {
    return std::visit(
        [&](const auto& e) -> OfficeResult<std::vector<uint8_t>> {
            auto r = e.save_to_bytes();
            if (!r) return std::unexpected(OfficeError(std::move(r.error())));
            // r is local, so its bytes can be moved out, which spares a copy of the whole package.
            return std::move(*r);
        },
        editor_);
}

} // namespace office_kiln::core
