/*
 * Edits the main document part inside a package held in memory. Both open functions wrap the
 * loaded package in a DocxEditor, replace_text swaps the part's bytes in that package, and the
 * save functions write the package out, so an edit reaches a file or buffer only through a later
 * save. Package errors come back as DocxError.
 */
#include "docx/edit.hpp"

#include "util/utf8.hpp"

namespace office_kiln::docx {

namespace {
core::PartName main_part() {
    return *core::PartName::create("/word/document.xml");
}
} // namespace

DocxEditor::DocxEditor(core::EditablePackage p)
    : package(std::move(p)), document_part(main_part()) {}

std::expected<DocxEditor, DocxError> DocxEditor::open(const std::filesystem::path& path) {
    auto p = core::EditablePackage::open(path);
    if (!p) return std::unexpected(DocxError(std::move(p.error())));
    return DocxEditor(std::move(*p));
}

std::expected<DocxEditor, DocxError> DocxEditor::open_from_bytes(std::vector<uint8_t> bytes) {
    auto p = core::EditablePackage::open_from_bytes(std::move(bytes));
    if (!p) return std::unexpected(DocxError(std::move(p.error())));
    return DocxEditor(std::move(*p));
}

std::expected<uint64_t, DocxError> DocxEditor::replace_text(std::string_view find,
                                                            std::string_view replace) {
    // Checked before the part is looked up, so a bad replacement is an error even where there is
    // nothing to search.
    if (auto ok = core::check_replacement_text(replace); !ok)
        return std::unexpected(DocxError(std::move(ok.error())));
    const std::vector<uint8_t>* bytes = package.get_part(document_part);
    if (!bytes) return 0;
    const std::string text = pdf_kiln::util::utf8_lossy(*bytes);
    if (text.empty()) return 0;
    auto [out, count] = core::replace_run_text(text, "w:t", find, replace);
    // Written back only after a hit: a search that finds nothing leaves the stored bytes as they
    // were.
    if (count > 0) package.set_part(document_part, std::vector<uint8_t>(out.begin(), out.end()));
    return count;
}

std::expected<void, DocxError> DocxEditor::save(const std::filesystem::path& path) const {
    auto r = package.save(path);
    if (!r) return std::unexpected(DocxError(std::move(r.error())));
    return {};
}

std::expected<std::vector<uint8_t>, DocxError> DocxEditor::save_to_bytes() const {
    auto r = package.save_to_bytes();
    if (!r) return std::unexpected(DocxError(std::move(r.error())));
    return std::move(*r);
}

} // namespace office_kiln::docx
