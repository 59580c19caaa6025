// Setting one cell of an XLSX worksheet in place: the sheet part's text is searched for the
// cell, its row or the end of the sheet data, and one new c element is spliced in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/editable.hpp"
#include "lib/errors.hpp"

namespace office_kiln::xlsx {

// The value to write; the alternatives in the order of the C interface's type codes 0 to 3.
struct EditCellValue {
    struct Empty {};
    std::variant<Empty, std::string, double, bool> value;

    static EditCellValue empty() { return {Empty{}}; }
    static EditCellValue text(std::string t) { return {std::move(t)}; }
    static EditCellValue number(double d) { return {d}; }
    static EditCellValue boolean(bool b) { return {b}; }
};

// The shortest decimal text that reads back as `value`, without exponent ("1e21" gives "1"
// and 21 zeros, "-0" for negative zero).
std::string format_cell_number(double value);
// The c element for a reference and a value.
std::string cell_element(std::string_view reference, const EditCellValue& value);
// Splices the cell into a worksheet part's text; returns the text unchanged when neither the
// cell, its row nor the end of the sheet data can be found.
std::string set_cell_in_sheet(std::string_view sheet, std::string_view reference,
                              const EditCellValue& value);

// A single cell of a worksheet in A1 form: one to three column letters up to XFD (either
// case), then a row from 1 to 1048576 without leading zero.
bool is_sheet_cell_reference(std::string_view reference);

class XlsxEditor {
public:
    static std::expected<XlsxEditor, XlsxError> open(const std::filesystem::path& path);
    static std::expected<XlsxEditor, XlsxError> open_from_bytes(std::vector<uint8_t> bytes);
    explicit XlsxEditor(core::EditablePackage p) : package(std::move(p)) {}

    // Sets the cell of "/xl/worksheets/sheet{index + 1}.xml". A reference that names no cell
    // is an InvalidCellReference error, a missing part a MissingPart error; neither changes
    // anything.
    std::expected<void, XlsxError> set_cell(uint32_t sheet_index, std::string_view reference,
                                            EditCellValue value);

    std::expected<void, XlsxError> save(const std::filesystem::path& path) const;
    std::expected<std::vector<uint8_t>, XlsxError> save_to_bytes() const;

    core::EditablePackage package;
};

} // namespace office_kiln::xlsx
