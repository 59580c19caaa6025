// XLSX workbooks as IR: one section per worksheet (text boxes, pictures, then the cells as a
// table or, for a sheet that reads like running text, as paragraphs), and the charts last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ir.hpp"
#include "ir_sink.hpp"
#include "xlsx/document.hpp"

namespace office_kiln {

DocumentIR xlsx_to_ir(const xlsx::XlsxDocument& doc);
// The same IR handed to `sink` piece by piece, each sheet's table row by row.
void xlsx_to_sink(const xlsx::XlsxDocument& doc, IrSink& sink);

// The text of a sheet cell as IR, whose one run holds it.
std::string cell_run_text(const IrTableCell& cell);

// A text box's colour text ("#FF0000", "00ff00") as a colour; nothing for any other text.
std::optional<RgbColor> parse_text_box_color(std::string_view text);

// A sheet's header or footer from the code form workbooks keep it in ("&LLeft&CPage &P of &N"):
// its left, centre and right parts on one line, separated by tabs as a header's tab stops place
// them (a lone part takes its alignment). The sheet's name stands for &A and fields for &P, &N,
// &D and &T (page, pages, date and time of printing); font, size, weight, underline, strike,
// raise and colour codes set the runs' looks. The file name, path and picture codes show
// nothing. Nothing when no part holds anything.
std::optional<HeaderFooter> sheet_band_from_codes(std::string_view code,
                                                  const std::string& sheet_name);

// A block of a sheet's cells, zero-based and inclusive; a whole row or column reference spans
// every column or row.
struct SheetArea {
    uint32_t first_row = 0, last_row = UINT32_MAX;
    uint32_t first_column = 0, last_column = UINT32_MAX;
    bool operator==(const SheetArea&) const = default;
};
// The first block of a print area's reference ("'My sheet'!$A$1:$D$20,…", "Sheet1!$B:$C",
// "$2:$5"); nothing when it names no block ("#REF!").
std::optional<SheetArea> parse_sheet_area(std::string_view reference);
// Every block of such a reference that names one, in order ("Sheet1!$1:$2,Sheet1!$A:$A" for
// print titles).
std::vector<SheetArea> parse_sheet_areas(std::string_view reference);

// A column's width given in characters of the default font's widest digit (`digit_pixels`
// wide), as a spreadsheet prints it, in twips.
uint32_t column_width_twips(double characters, double digit_pixels);

// The widest digit of a font in pixels at 96 per inch, the unit a workbook's column widths
// count in: digits are about half an em wide, a little less in Calibri.
double max_digit_pixels(std::string name, double size);
// The height in points a spreadsheet fits a row to for one line of text in a font: the face's
// line (its ascent and descent) in whole pixels at 96 per inch and two pixels of room, so that
// Calibri 11 makes 15 points and Arial 10 12.75.
double fitted_row_points(std::string name, double size);
// The height in points a row without a height of its own takes: the default row's
// (`default_points`), or more where a cell's text or one of its runs is set larger, each cell's
// font being the default one (`face` at `size`) where its text names none.
double fitted_row_points(const IrTableRow& row, const std::string& face, double size,
                         double default_points);
// The width of a column the sheet gives no width of its own: `base_characters` digits with the
// cell padding and a gridline, rounded up to eight pixels as a spreadsheet does, in twips.
uint32_t default_column_width_twips(double base_characters, double digit_pixels);

// One edge of a sheet cell's border from the name a workbook gives its line ("thin",
// "mediumDashed", "double"…) and its colour (none: automatic): the line's look and width.
// Nothing for "none" and any name a spreadsheet does not define.
std::optional<BorderSide> sheet_border_side(std::string_view line, std::optional<RgbColor> color);

// Points as half-points: doubled, rounded half away from zero, clamped to 32 bits.
uint32_t points_to_half_points(double points);

// A sheet cell's rich-text runs as they print: neighbours that look alike joined into one, and
// none left where the whole text has the look of the cell's one run (a single look drawn in
// pieces would only lose what the text shapes across them).
void settle_sheet_runs(std::vector<TextRun>& runs, const IrTableCell& cell);

} // namespace office_kiln
