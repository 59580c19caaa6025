// In-place text replacement in the main document part of a DOCX package.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/editable.hpp"
#include "lib/errors.hpp"

namespace office_kiln::docx {

class DocxEditor {
public:
    static std::expected<DocxEditor, DocxError> open(const std::filesystem::path& path);
    static std::expected<DocxEditor, DocxError> open_from_bytes(std::vector<uint8_t> bytes);
    explicit DocxEditor(core::EditablePackage package);

    // Replaces every occurrence of `find` in the character data of the w:t elements of
    // "/word/document.xml"; returns how many were replaced (0 without that part). A
    // replacement that XML cannot hold is refused and nothing changes.
    std::expected<uint64_t, DocxError> replace_text(std::string_view find,
                                                    std::string_view replace);

    std::expected<void, DocxError> save(const std::filesystem::path& path) const;
    std::expected<std::vector<uint8_t>, DocxError> save_to_bytes() const;

    core::EditablePackage package;
    core::PartName document_part;
};

} // namespace office_kiln::docx
