// A read XLSX workbook: the package read into memory at once (workbook, worksheets, shared
// strings, styles, theme, drawings, chart summaries, embedded fonts), with each cell's display
// text and the workbook as plain text and Markdown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/opc_writer.hpp"
#include "core/zip.hpp"
#include "lib/errors.hpp"
#include "xlsx/model.hpp"
#include "xlsx/shared_strings.hpp"
#include "xlsx/styles.hpp"

namespace office_kiln::xlsx {

// How much of one shared string a cell shows at most: longer ones are cut there, on a
// character boundary.
inline constexpr size_t kMaxSharedStringDisplayBytes = 32768;

// A calendar date and time of day made from a serial number.
struct CellDateTime {
    int32_t year = 0;
    uint32_t month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
    bool operator==(const CellDateTime&) const = default;
};

// The cell-format indexes whose number format shows dates.
using DateStyleSet = std::unordered_set<uint32_t>;

class XlsxDocument {
public:
    // Reads the workbook from the archive, which is released before the call returns.
    static std::expected<XlsxDocument, XlsxError> from_archive(core::ZipArchive archive);

    // Appends the text a spreadsheet user sees in the cell.
    void cell_display_text(const SheetCell& cell, std::string& out) const;
    // As cell_display_text, with the date test taken from a precomputed set.
    void write_cell_text(const SheetCell& cell, std::string& out,
                         const DateStyleSet& date_styles) const;
    // As write_cell_text, with dates shown through their number format ("9/15/2011 15:22",
    // "29-Mar-1940") as the sheet shows them on screen and in print, rather than in the one
    // calendar form the text outputs keep.
    void write_cell_shown_text(const SheetCell& cell, std::string& out,
                               const DateStyleSet& date_styles) const;
    DateStyleSet date_style_indices() const;

    // Cells separated by tabs, rows by newlines, sheets by blank lines.
    std::string plain_text() const;
    // One heading and pipe table per sheet, then the chart summaries.
    std::string to_markdown() const;
    std::optional<std::string> sheet_text(size_t index) const;
    std::optional<std::string> sheet_markdown(size_t index) const;

    WorkbookInfo workbook;
    std::vector<Worksheet> worksheets;
    std::vector<SharedStringItem> shared_strings;
    std::vector<std::string> charts;
    // The entry each of `charts` was read from.
    std::vector<std::string> chart_entries;
    std::vector<core::EmbeddedFont> embedded_fonts;
    std::optional<StyleSheet> styles;
    std::optional<std::vector<uint8_t>> theme_xml;

private:
    static std::expected<XlsxDocument, XlsxError> read_archive(core::ZipArchive& archive);
    std::string sheet_text_with(size_t index, const DateStyleSet& dates) const;
    std::string sheet_markdown_with(size_t index, const DateStyleSet& dates) const;
    void write_number(double value, const std::optional<uint32_t>& style, bool date_styled,
                      std::string& out, bool dates_as_shown = false) const;
    // A date-styled number through its date code; false when it has none or is no date.
    bool write_shown_date(double value, uint32_t style, std::string& out) const;
};

// An entry's bytes; ".xml" and ".rels" entries converted to UTF-8 when they are not.
CoreResult<std::vector<uint8_t>> read_entry_utf8(core::ZipArchive& archive, std::string_view name);

// The column each cell of a sheet is shown in, counted from the sheet's first used column,
// and the width of the widest row. A cell follows the cell before it when it has no readable
// reference or its reference does not lie to the right of that cell; when the gaps would add
// far more empty cells than the sheet has, every row is laid out in stored order.
struct SheetLayout {
    std::vector<std::vector<uint32_t>> columns; // per row, per cell
    size_t width = 0;
    // The sheet column (zero-based) that column 0 stands for; none in stored order.
    std::optional<uint32_t> origin;
};
SheetLayout layout_sheet(const std::vector<SheetRow>& rows);

// The custom code stored for the number format of cell format `index`, if any.
std::optional<std::string_view> custom_format_code(const StyleSheet& styles, uint32_t index);
// Nothing for a negative serial, and in the 1900 system for one below 1.
std::optional<CellDateTime> serial_to_datetime(double serial, bool date1904);
// "2025-01-01", or "2025-01-01 13:30:00" when the time of day is not midnight.
std::string format_cell_datetime(const CellDateTime& dt);
// A serial date through a date code, as a spreadsheet shows it; false for a serial that is no
// date (negative, not finite, before the first day).
bool append_shown_date(std::string_view code, double serial, bool date1904, std::string& out);

} // namespace office_kiln::xlsx
