// In-place text replacement in the slide parts of a PPTX package.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/editable.hpp"
#include "lib/errors.hpp"

namespace office_kiln::pptx {

class PptxEditor {
public:
    static std::expected<PptxEditor, PptxError> open(const std::filesystem::path& path);
    static std::expected<PptxEditor, PptxError> open_from_bytes(std::vector<uint8_t> bytes);
    explicit PptxEditor(core::EditablePackage p) : package(std::move(p)) {}

    // Replaces in the a:t elements of "/ppt/slides/slide1.xml", "slide2.xml", ... up to 100,
    // stopping at the first missing number; returns the total count. A replacement that XML
    // cannot hold is refused and nothing changes.
    std::expected<uint64_t, PptxError> replace_text(std::string_view find,
                                                    std::string_view replace);

    std::expected<void, PptxError> save(const std::filesystem::path& path) const;
    std::expected<std::vector<uint8_t>, PptxError> save_to_bytes() const;

    core::EditablePackage package;
};

} // namespace office_kiln::pptx
