// The XML parts of a written workbook: workbook, worksheets, styles and drawings. Each is one
// UTF-8 document built in memory with the office XML writer (two-space layout, the five markup
// characters escaped, characters XML 1.0 forbids left out).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xlsx/write_model.hpp"

namespace office_kiln::xlsx {

// ---- Styles -----------------------------------------------------------------------------------

struct FontEntry {
    std::optional<std::string> color;
    std::optional<std::string> name;
    std::optional<uint32_t> size_half_points;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const FontEntry&) const = default;
};

struct XfEntry {
    std::optional<std::string> horizontal; // "left", "center", "right"
    uint32_t font_id = 0;
    uint32_t fill_id = 0;
    uint32_t num_fmt_id = 0;
    bool wrap_text = false;
    bool operator==(const XfEntry&) const = default;
};

struct NumFmtEntry {
    uint32_t id = 0;
    std::string format_code;
};

// The shared font, fill and cell-format tables of a workbook, and the cell format of every
// styled cell. Indexes are handed out in order of first appearance, sheets in order and each
// sheet's cells in row and column order, so a model always numbers its styles the same way.
struct XlsxStyles {
    std::vector<FontEntry> fonts{FontEntry{}};
    std::vector<std::optional<std::string>> fills{std::nullopt, std::nullopt};
    std::vector<NumFmtEntry> num_fmts;
    std::vector<XfEntry> cell_xfs{XfEntry{}};
    // Per sheet object: the cell-format index of each of its distinct styles (UINT32_MAX for a
    // style no cell uses).
    std::unordered_map<const SheetWriter*, std::vector<uint32_t>> sheet_xfs;

    // The cell-format index of a styled cell of `sheet`, looked up by the sheet object.
    std::optional<uint32_t> cell_xf(const SheetWriter& sheet, uint64_t row, uint64_t col) const;
    std::optional<uint32_t> style_xf(const SheetWriter& sheet, uint32_t style) const;
};

XlsxStyles collect_cell_styles(std::span<const SheetWriter> sheets);
XlsxStyles collect_cell_styles(std::span<const SheetWriter* const> sheets);
std::string write_styles_xml(const XlsxStyles& styles);

// True for exactly six hexadecimal digits; other colours are left out of the styles.
bool is_hex_color(std::string_view c);

// ---- Workbook and worksheets ------------------------------------------------------------------

// The letters of a zero-based column: 0 "A", 25 "Z", 26 "AA"; UINT32_MAX gives "".
std::string column_letters(uint32_t column);
// A cell number as written: integral values below 2^63 as integers, others in the shortest
// positional form that reads back as the same double, never with an exponent. Only finite values.
std::string cell_number_text(double v);

// The names the sheets are written under: a name spreadsheet programs refuse (empty, longer than
// 31 characters, holding one of : \ / ? * [ ], "History", or equal to an earlier name ignoring
// case) is replaced by a valid one, its forbidden characters as "_", cut to 31 characters and
// trimmed, or else "Sheet{n}" from the sheet's position on.
std::vector<std::string> written_sheet_names(std::span<const SheetWriter* const> sheets);

std::string write_workbook_xml(const XlsxWriter& writer,
                               std::span<const std::string> sheet_rel_ids);
std::string write_workbook_xml(std::span<const SheetWriter* const> sheets,
                               std::span<const std::string> sheet_rel_ids);
std::string write_worksheet_xml(const SheetWriter& sheet, const XlsxStyles& styles,
                                const std::optional<std::string>& drawing_rel_id);

// ---- Drawings ---------------------------------------------------------------------------------

std::string write_drawing_xml(std::span<const SheetImage> images,
                              std::span<const std::string> rel_ids,
                              std::span<const SheetTextBox> text_boxes);

} // namespace office_kiln::xlsx
