// A spreadsheet's sheet on paper as a spreadsheet program prints it: the columns keep their
// widths (scaled only where the sheet asks for a scale or a number of pages), the columns that
// do not fit across the page go on further pages, the rows that do not fit down it too, and
// those pages come down the rows first, then over (or over first where the sheet says so).
// Manual page breaks start new pages; rows keep the height the sheet sets them to (at least)
// and hidden rows do not print; the print titles' rows and columns are repeated atop and left
// of every page past them. A page whose cells show no text or border is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "converters/office/layout_options.hpp"
#include "ir.hpp"
#include "writer/document_builder.hpp"

namespace pdf_kiln::converters {

// The width a column without one of its own prints at, in points.
inline constexpr float kDefaultSheetColumn = 48;
// The smallest scale fitting to pages goes down to, as a spreadsheet program's.
inline constexpr float kSmallestSheetScale = 0.1f;

// Splits columns of these widths into bands, each as many columns as fit `room` side by side
// (at least one); returns the index each band starts at.
std::vector<size_t> sheet_column_bands(const std::vector<float>& widths, float room);
// The same for rows of these heights, the first band in `first_room` and the others in
// `room`.
std::vector<size_t> sheet_row_bands(const std::vector<float>& heights, float first_room,
                                    float room);
// Where the band of rows that starts at row `start` (below their number) in `room` ends: the
// second start `sheet_row_bands` gives the rows from `start` on, without planning the rest.
size_t sheet_row_band_end(const std::vector<float>& heights, size_t start, float room);

// Lays the sheet's table out from the cursor on, as above; where the sheet asks for headings,
// its column letters print atop and its row numbers left of every page, each in a box. The
// cursor ends below its last page of cells.
void layout_sheet_table(writer::PageBuilder& pb, const office_kiln::IrTable& table,
                        const OfficePdfOptions& options);

} // namespace pdf_kiln::converters
