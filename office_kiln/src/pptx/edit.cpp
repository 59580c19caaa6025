/*
 * Rewrites text in the slide parts of a package held in memory. An editor comes from one of the
 * open calls, replace_text alters its parts in place and can run repeatedly, and a save call
 * writes out the result. A failure in the package layer comes back wrapped in a PptxError.
 */
#include "pptx/edit.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace office_kiln::pptx {

std::expected<PptxEditor, PptxError> PptxEditor::open(const std::filesystem::path& path) {
    auto p = core::EditablePackage::open(path);
    if (!p) return std::unexpected(PptxError(std::move(p.error())));
    return PptxEditor(std::move(*p));
}

std::expected<PptxEditor, PptxError> PptxEditor::open_from_bytes(std::vector<uint8_t> bytes) {
    auto p = core::EditablePackage::open_from_bytes(std::move(bytes));
    if (!p) return std::unexpected(PptxError(std::move(p.error())));
    return PptxEditor(std::move(*p));
}

std::expected<uint64_t, PptxError> PptxEditor::replace_text(std::string_view find,
                                                            std::string_view replace) {
    // Comes ahead of the loop so that a refused replacement leaves every part as it was.
    if (auto ok = core::check_replacement_text(replace); !ok)
        return std::unexpected(PptxError(std::move(ok.error())));
    uint64_t total = 0;
    for (int n = 1; n <= 100; ++n) {
        const core::PartName slide =
            *core::PartName::create(fmt::format("/ppt/slides/slide{}.xml", n));
        const std::vector<uint8_t>* bytes = package.get_part(slide);
        if (!bytes) break;
        const std::string text = pdf_kiln::util::utf8_lossy(*bytes);
        if (text.empty()) continue;
        auto [out, count] = core::replace_run_text(text, "a:t", find, replace);
        // A slide without a match is not written back and keeps its original bytes; set_part would
        // store text re-encoded from the lossy UTF-8 decoding.
        if (count == 0) continue;
        package.set_part(slide, std::vector<uint8_t>(out.begin(), out.end()));
        total += count;
    }
    return total;
}

std::expected<void, PptxError> PptxEditor::save(const std::filesystem::path& path) const {
    auto r = package.save(path);
    if (!r) return std::unexpected(PptxError(std::move(r.error())));
    return {};
}

std::expected<std::vector<uint8_t>, PptxError> PptxEditor::save_to_bytes() const {
    auto r = package.save_to_bytes();
    if (!r) return std::unexpected(PptxError(std::move(r.error())));
    return std::move(*r);
}

} // namespace office_kiln::pptx
