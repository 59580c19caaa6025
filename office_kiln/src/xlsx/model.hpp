// The in-memory form of a read workbook: sheet list, worksheets with their rows and cells,
// hyperlinks, page set-up, and the pictures and text boxes of the sheets' drawings. Every text
// and byte buffer is an owned copy; nothing refers back into the package.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/chart.hpp"

namespace office_kiln::xlsx {

struct RichTextRun;

enum class SheetState : uint8_t { Visible, Hidden, VeryHidden };

struct SheetInfo {
    std::string name;
    uint32_t sheet_id = 0;
    std::string rel_id; // empty when the sheet names no relationship
    SheetState state = SheetState::Visible;
    bool operator==(const SheetInfo&) const = default;
};

struct DefinedName {
    std::string name;
    std::optional<uint32_t> local_sheet_id;
    bool hidden = false;
    std::string value; // a formula or a sheet-qualified reference
    bool operator==(const DefinedName&) const = default;
};

struct WorkbookInfo {
    std::vector<SheetInfo> sheets;
    std::vector<DefinedName> defined_names;
    bool date1904 = false; // serial numbers count from 1904-01-01
};

// A cell's value as the sheet part writes it; shared strings are resolved only for display.
struct CellValue {
    enum class Kind : uint8_t { Empty, Number, Text, SharedString, Bool, Error };
    Kind kind = Kind::Empty;
    double number = 0;
    uint32_t shared_string = 0;
    bool boolean = false;
    std::string text; // Text and Error

    static CellValue empty() { return {}; }
    static CellValue of_number(double v) {
        CellValue c;
        c.kind = Kind::Number;
        c.number = v;
        return c;
    }
    static CellValue of_text(std::string t) {
        CellValue c;
        c.kind = Kind::Text;
        c.text = std::move(t);
        return c;
    }
    static CellValue of_shared_string(uint32_t index) {
        CellValue c;
        c.kind = Kind::SharedString;
        c.shared_string = index;
        return c;
    }
    static CellValue of_bool(bool b) {
        CellValue c;
        c.kind = Kind::Bool;
        c.boolean = b;
        return c;
    }
    static CellValue of_error(std::string t) {
        CellValue c;
        c.kind = Kind::Error;
        c.text = std::move(t);
        return c;
    }
};

struct SheetCell {
    uint32_t col = 0; // zero-based; 0 when the cell's reference is absent or unreadable
    uint32_t row = 0;
    CellValue value;
    std::optional<uint32_t> style_index; // into the style sheet's cell formats
    std::optional<std::string> formula;
    bool has_ref = false; // `col` and `row` come from a readable reference
    // The runs of an inline string written as rich text, their texts joined making its text;
    // none for any other cell.
    std::shared_ptr<const std::vector<RichTextRun>> runs;
};

// Cells in document order; they need not be sorted or contiguous.
struct SheetRow {
    uint32_t row_number = 1; // one-based, as the part writes it
    std::vector<SheetCell> cells;
    // The height the sheet sets the row to (points, customHeight), the height a spreadsheet
    // last fitted it to its fonts (points, a height not set by hand), and whether it hides it.
    std::optional<double> custom_height;
    std::optional<double> fitted_height;
    bool hidden = false;
};

struct HyperlinkTarget {
    enum class Kind : uint8_t { Url, Location };
    Kind kind = Kind::Url;
    std::string text; // the relationship's target, or a place inside the workbook
    bool operator==(const HyperlinkTarget&) const = default;
};

struct SheetHyperlink {
    std::string cell_ref; // a cell or a range
    HyperlinkTarget target;
    std::optional<std::string> tooltip;
    bool operator==(const SheetHyperlink&) const = default;
};

// Printed page geometry in twips (1/1440 inch).
struct SheetPageSetup {
    uint32_t paper_width_twips = 0; // not swapped for landscape
    uint32_t paper_height_twips = 0;
    uint32_t margin_top_twips = 1080;
    uint32_t margin_bottom_twips = 1080;
    uint32_t margin_left_twips = 1008;
    uint32_t margin_right_twips = 1008;
    uint32_t margin_header_twips = 432;
    uint32_t margin_footer_twips = 432;
    bool landscape = false;
    bool operator==(const SheetPageSetup&) const = default;
};

// A run of columns the sheet gives a width or hides: `width` in characters of the default
// font's widest digit, padding included, as the part writes it; 0 when it gives none.
struct ColumnFormat {
    uint32_t first = 0, last = 0; // zero-based, inclusive
    double width = 0;
    bool hidden = false;
    bool operator==(const ColumnFormat&) const = default;
};

// How the sheet prints beyond its paper and margins: at a scale, or fitted to a number of
// pages across and down (0: any number), whether its pages go over before down, and whether
// the gridlines and the row and column headings print.
struct SheetPrintSetup {
    uint32_t scale_percent = 100;
    bool fit_to_page = false;
    uint32_t fit_width_pages = 1, fit_height_pages = 1;
    bool over_then_down = false;
    bool gridlines = false;
    bool headings = false;
    // Whether the printed cells stand centred between the side margins, and between the top
    // and bottom ones.
    bool centered_across = false;
    bool centered_down = false;
    // The paper turned, whether or not the sheet names its paper.
    bool landscape = false;
    bool operator==(const SheetPrintSetup&) const = default;
};

// The header and footer codes of a sheet: the ones of every page, and of the first page and
// the even pages where the sheet asks for them to differ.
struct SheetBands {
    std::optional<std::string> odd_header, odd_footer;
    std::optional<std::string> first_header, first_footer;
    std::optional<std::string> even_header, even_footer;
    bool different_first = false, different_odd_even = false;
    bool operator==(const SheetBands&) const = default;
};

// A picture of a sheet's drawing with its image; position and size in EMU.
// Pictures that show the same image share its bytes.
struct DrawingImage {
    std::shared_ptr<const std::vector<uint8_t>> data; // never null
    std::string extension;                            // lower case, without the dot
    std::optional<std::string> descr;
    int64_t x = 0, y = 0, cx = 0, cy = 0;
};

// Where a drawing's object stands on its sheet: a cell corner and an offset into that cell
// (EMU) for its top left and, for a two-cell anchor, for its bottom right; else its size in
// EMU (`cx`, `cy`), from the cell or, for an absolute anchor, from the sheet's corner (`x`, `y`).
struct SheetCellMarker {
    uint32_t column = 0, row = 0;
    int64_t column_offset = 0, row_offset = 0;
    bool operator==(const SheetCellMarker&) const = default;
};
struct SheetAnchor {
    std::optional<SheetCellMarker> from, to;
    int64_t x = 0, y = 0, cx = 0, cy = 0;
    bool operator==(const SheetAnchor&) const = default;
};

// A chart of a sheet's drawing, read from its cached values.
struct SheetChart {
    std::shared_ptr<const core::Chart> chart; // never null
    SheetAnchor anchor;
    std::string entry; // the chart part's
};

// A text box of a sheet's drawing. The formatting is that of the last run properties met.
struct DrawingTextShape {
    std::string text; // never empty
    std::optional<std::string> font;
    std::optional<std::string> color; // upper-case hexadecimal RGB as written
    std::optional<float> size;        // points
    bool bold = false;
    bool italic = false;
    int64_t x = 0, y = 0, cx = 0, cy = 0;
    bool operator==(const DrawingTextShape&) const = default;
};

// Everything read from one worksheet part. Sheets of the workbook that point at the same part
// share one of these.
struct SheetContent {
    std::vector<SheetRow> rows;
    std::vector<std::string> merged_ranges; // as written, such as "A1:C3"
    std::vector<SheetHyperlink> hyperlinks;
    std::vector<DrawingImage> images;
    std::vector<DrawingTextShape> text_shapes;
    std::vector<SheetChart> charts;
    std::optional<std::string> dimension;
    std::optional<SheetPageSetup> page_setup;
    SheetPrintSetup print;
    std::vector<ColumnFormat> columns;
    // Manual page breaks: the zero-based rows and columns that start a new page, ascending.
    std::vector<uint32_t> row_breaks, column_breaks;
    std::optional<double> default_column_width; // characters, as a column's width
    std::optional<double> base_column_width;    // characters, padding left out
    std::optional<double> default_row_height;   // points, of the rows the sheet sizes not
    // The headers and footers in the spreadsheet's code form ("&LText&CPage &P"), as written.
    SheetBands bands;
};

struct Worksheet {
    std::string name;
    std::shared_ptr<const SheetContent> content; // never null

    const std::vector<SheetRow>& rows() const { return content->rows; }
    const std::vector<std::string>& merged_ranges() const { return content->merged_ranges; }
    const std::vector<SheetHyperlink>& hyperlinks() const { return content->hyperlinks; }
    const std::vector<DrawingImage>& images() const { return content->images; }
    const std::vector<DrawingTextShape>& text_shapes() const { return content->text_shapes; }
    const std::vector<SheetChart>& charts() const { return content->charts; }
    const std::optional<std::string>& dimension() const { return content->dimension; }
    const std::optional<SheetPageSetup>& page_setup() const { return content->page_setup; }
    const std::optional<std::string>& odd_header() const { return content->bands.odd_header; }
    const std::optional<std::string>& odd_footer() const { return content->bands.odd_footer; }
    const SheetBands& bands() const { return content->bands; }
    const SheetPrintSetup& print() const { return content->print; }
};

} // namespace office_kiln::xlsx
