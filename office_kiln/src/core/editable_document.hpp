// An editable document: one of the three in-place editors, as the office C interface holds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <variant>
#include <vector>

#include "docx/edit.hpp"
#include "lib/errors.hpp"
#include "pptx/edit.hpp"
#include "xlsx/edit.hpp"

namespace office_kiln::core {

class EditableDocument {
public:
    using Editor = std::variant<docx::DocxEditor, xlsx::XlsxEditor, pptx::PptxEditor>;
    explicit EditableDocument(Editor e) : editor_(std::move(e)) {}

    // The held editor's count, or its refusal of the replacement; 0 and no change for a
    // workbook.
    OfficeResult<uint64_t> replace_text(std::string_view find, std::string_view replace);
    // Only workbooks have cells: other documents fail with "set_cell is only supported for
    // XLSX" and stay unchanged.
    OfficeResult<void> set_cell(uint32_t sheet_index, std::string_view reference,
                                xlsx::EditCellValue value);
    OfficeResult<void> save(const std::filesystem::path& path) const;
    OfficeResult<std::vector<uint8_t>> save_to_bytes() const;

    Editor& editor() { return editor_; }
    const Editor& editor() const { return editor_; }

private:
    Editor editor_;
};

} // namespace office_kiln::core
