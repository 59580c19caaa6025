// The workbook model that new XLSX packages are written from: sheets of cells with their
// styles, merged ranges, column widths, page set-up, pictures and text boxes, plus embedded
// fonts and core properties. Callers fill it; writing only reads it, so one model can be written
// any number of times and gives the same bytes each time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/core_properties.hpp"
#include "core/opc_writer.hpp"
#include "ir.hpp"
#include "lib/errors.hpp"

namespace office_kiln::xlsx {

// The SpreadsheetML grid: cells beyond it cannot be addressed by any reader.
inline constexpr uint64_t kMaxSheetRows = 1'048'576;
inline constexpr uint64_t kMaxSheetColumns = 16'384;

struct CellFormula {
    std::string text; // written as stored, a leading "=" included
    bool operator==(const CellFormula&) const = default;
};

// The value of a cell: Empty, Text, Number, Bool or Formula, in that tag order.
struct CellData {
    std::variant<std::monostate, std::string, double, bool, CellFormula> value;

    static CellData empty() { return {}; }
    static CellData text(std::string t) { return {std::move(t)}; }
    static CellData number(double v) { return {v}; }
    static CellData boolean(bool b) { return {b}; }
    static CellData formula(std::string f) { return {CellFormula{std::move(f)}}; }
};

enum class HorizontalAlignment : uint8_t { Left, Center, Right };

// Eight of the number formats SpreadsheetML predefines; only their ids are written.
enum class BuiltinNumberFormat : uint8_t {
    General,
    Integer,
    Decimal2,
    Currency,
    Percent,
    Percent2,
    Date,
    DateTime
};
uint32_t builtin_num_fmt_id(BuiltinNumberFormat f);

// Any other number format: a predefined one by its id (below 164) when `code` is empty, else
// the workbook's own format code, which is given an id of its own when written.
struct NumberFormatRef {
    uint32_t id = 0;
    std::string code;
    bool operator==(const NumberFormatRef&) const = default;
};

struct CellStyle {
    std::optional<std::string> font_color; // RRGGBB
    std::optional<std::string> font_name;  // absent: Calibri
    std::optional<std::string> fill_color; // RRGGBB, solid
    std::optional<float> font_size;        // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool wrap_text = false;
    std::optional<HorizontalAlignment> horizontal;
    BuiltinNumberFormat number_format = BuiltinNumberFormat::General;
    std::optional<NumberFormatRef> other_number_format; // overrides number_format

    // Field by field; font sizes compare by their bits, so a NaN size equals itself.
    bool operator==(const CellStyle& o) const;
};

struct CellStyleHash {
    size_t operator()(const CellStyle& s) const noexcept;
};

// Zero-based top-left cell and size in cells.
struct MergeRange {
    uint64_t row = 0;
    uint64_t col = 0;
    uint64_t rows = 1;
    uint64_t cols = 1;
    bool operator==(const MergeRange&) const = default;
};

struct SheetImage {
    std::vector<uint8_t> data;
    std::string format;                   // file extension; "png" when empty
    int64_t x = 0, y = 0, cx = 0, cy = 0; // EMU
};

// A text box of a sheet's drawing, written as one run.
struct SheetTextBox {
    std::string text;
    std::string font_name; // empty: none
    std::optional<std::string> color;
    int64_t x = 0, y = 0, cx = 0, cy = 0; // EMU
    float font_size = 11.0f;
    bool bold = false;
    bool italic = false;
};

// One stored cell: its column, its value and, when styled, the index of its style among the
// sheet's distinct styles.
struct SheetCellSlot {
    static constexpr uint32_t kNoStyle = UINT32_MAX;
    uint32_t col = 0;
    uint32_t style = kNoStyle;
    CellData value;
};

// One row holding at least one stored cell, its cells in column order.
struct SheetRowSlots {
    uint32_t row = 0;
    std::vector<SheetCellSlot> cells;
};

class SheetWriter {
public:
    explicit SheetWriter(std::string sheet_name) : name(std::move(sheet_name)) {}

    // The cell takes the value; a style it had stays. A cell outside the grid is not stored.
    SheetWriter& set_cell(uint64_t row, uint64_t col, CellData value);
    // The cell takes the value and the style, replacing both.
    SheetWriter& set_cell_styled(uint64_t row, uint64_t col, CellData value, CellStyle style);
    // Any width is kept; one that is not finite is left out when written, and columns beyond
    // the grid are not stored.
    SheetWriter& set_column_width(uint64_t col, double width);
    SheetWriter& add_image(std::vector<uint8_t> data, std::string format, int64_t x, int64_t y,
                           int64_t cx, int64_t cy);

    const CellData* cell(uint64_t row, uint64_t col) const;
    const CellStyle* cell_style(uint64_t row, uint64_t col) const;
    // Rows in row order, each holding only the cells set; storage grows with the cells set,
    // not with their coordinates.
    const std::vector<SheetRowSlots>& rows() const { return rows_; }
    // The sheet's distinct styles; a cell's `style` indexes this list.
    const std::vector<CellStyle>& styles() const { return styles_; }
    size_t cell_count() const { return cell_count_; }

    std::string name; // kept as given; made valid only when written
    std::vector<MergeRange> merges;
    std::vector<SheetImage> images;
    std::vector<SheetTextBox> text_boxes;
    std::map<uint64_t, double> column_widths; // zero-based column -> character widths
    std::optional<PageSetup> page_setup;

private:
    SheetCellSlot* slot(uint64_t row, uint64_t col);
    const SheetCellSlot* find_slot(uint64_t row, uint64_t col) const;
    uint32_t intern_style(CellStyle style);

    std::vector<SheetRowSlots> rows_;
    size_t cell_count_ = 0;
    std::vector<CellStyle> styles_;
    std::unordered_map<CellStyle, uint32_t, CellStyleHash> style_ids_;
};

class XlsxWriter {
public:
    // Appends a sheet of that name (stored unchanged) and returns it.
    SheetWriter& add_sheet(std::string name);
    // Forwards to the sheet; an index past the last sheet drops value and style.
    void set_cell_styled(uint64_t sheet, uint64_t row, uint64_t col, CellData value,
                         CellStyle style);

    // Adds every part and relationship of the workbook; does not finish the package. A writer
    // without sheets is written with one empty sheet "Sheet1", which every workbook needs.
    CoreResult<void> write_package(core::OpcWriter& opc) const;
    // The complete package as bytes.
    CoreResult<std::vector<uint8_t>> write_to() const;
    // The complete package in a file: written beside it and renamed over it, so a failure
    // never leaves a half-written file at `path`.
    CoreResult<void> save(const std::filesystem::path& path) const;

    std::vector<SheetWriter> sheets;
    std::vector<core::EmbeddedFont> fonts;
    std::optional<core::CoreProperties> core_properties;
};

} // namespace office_kiln::xlsx
