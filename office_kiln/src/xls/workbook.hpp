// An Excel binary (BIFF8) workbook as this reader sees it: the visible worksheets, each a grid
// of cell values, and the pictures stored in the workbook stream.
//
// A sheet's grid is kept sparse: only its non-empty cells are stored, with the grid's size. A
// file naming a cell at the last row and column costs nothing for the empty area, and the area
// of all grids together is capped so that the text outputs stay bounded too.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cfb/compound_file.hpp"
#include "cfb/officeart.hpp"
#include "xls/cells.hpp"

namespace office_kiln::xls {

// One formatting run of a cell's rich text: its first byte in the text's UTF-8 form and its
// font (as a format names fonts).
struct XlsFontRun {
    uint32_t start = 0;
    uint16_t font = 0;
    bool operator==(const XlsFontRun&) const = default;
};

struct XlsSheet {
    std::string name;
    // The grid: row_count rows of column_count cells each; both 0 for a sheet without rows.
    uint32_t row_count = 0;
    uint16_t column_count = 0; // at most 256
    // The grid's non-empty cells, ordered by row then column, one per position.
    std::vector<XlsCell> cells;
    // The header and footer printed on its pages, in the code form they are stored in
    // ("&LLeft&CPage &P"); nothing where the sheet has none.
    std::optional<std::string> header;
    std::optional<std::string> footer;
    // A block of cells, zero-based and inclusive; a whole row reaches column 255, a whole
    // column row 65535.
    struct Area {
        uint32_t first_row = 0, last_row = 0;
        uint16_t first_column = 0, last_column = 0;
        bool operator==(const Area&) const = default;
    };
    // The blocks the workbook's built-in names give as the sheet's print area and print
    // titles, in the order written.
    std::vector<Area> print_area, print_titles;
    // Column widths as stored: the default in characters of the default font's widest digit
    // (without the cell padding), the standard width and each COLINFO span's width in 256ths
    // of such a character (padding included).
    std::optional<uint16_t> default_column_chars;
    std::optional<uint16_t> standard_column_width;
    struct ColumnSpan {
        uint16_t first = 0, last = 0;
        uint16_t width = 0;
        bool hidden = false;
        bool operator==(const ColumnSpan&) const = default;
    };
    std::vector<ColumnSpan> column_spans;
    // Whether the gridlines and the row and column headings print.
    bool print_gridlines = false;
    bool print_headings = false;
    // Whether the printed cells stand centred between the side margins, and between the top
    // and bottom ones (HCENTER, VCENTER).
    bool print_centered_across = false;
    bool print_centered_down = false;
    // The height in twips of the rows no ROW record sizes, and each ROW record's row: its
    // height in twips and whether it is hidden, in the order written.
    std::optional<uint16_t> default_row_height;
    struct RowFormat {
        uint16_t row = 0;
        uint16_t height = 0;
        bool hidden = false;
        bool operator==(const RowFormat&) const = default;
    };
    std::vector<RowFormat> row_formats;
    // How the sheet's pages are set up (SETUP, the margin records and WSBOOL): the paper's
    // number as a spreadsheet numbers them (0 when the sheet names none), turned or upright, the
    // scale or the pages to fit to, the page order, and the margins in inches where given.
    struct PageSetup {
        uint16_t paper = 0;
        bool landscape = false;
        uint16_t scale_percent = 100;
        bool fit_to_pages = false;
        uint16_t fit_width_pages = 1, fit_height_pages = 1;
        bool over_then_down = false;
        std::optional<double> left, right, top, bottom, header, footer;
        bool operator==(const PageSetup&) const = default;
    };
    std::optional<PageSetup> page_setup;
    // Manual page breaks: the rows and the columns that start a new page, ascending, each once.
    std::vector<uint16_t> row_breaks, column_breaks;
    // The empty cells whose format draws a border or fill, with that format (their value is
    // Empty), ordered as written; `cells` keeps only cells with a value.
    std::vector<XlsCell> styled_blanks;
    // The cells that show rich text, in the order their records come: a shared string's index,
    // or the runs of the text the cell's own record holds (an RSTRING, or a LABEL whose string
    // carries runs) where `runs` is not empty. A later record for the same cell may have
    // replaced the value.
    struct RichCell {
        uint16_t row = 0, col = 0;
        uint32_t string = 0;
        std::vector<XlsFontRun> runs;
        bool operator==(const RichCell&) const = default;
    };
    std::vector<RichCell> rich_cells;

    // The value at a position; Empty for every position without a stored cell.
    const XlsCellValue& at(uint32_t row, uint16_t col) const;
    // The stored cells of one row, in column order.
    std::span<const XlsCell> row_cells(uint32_t row) const;
};

struct XlsDocument {
    std::vector<XlsSheet> sheets;
    std::vector<cfb::OfficeArtPicture> images;
    // The number format id of each XF record, in order, and the format codes the workbook
    // defines by id (the ids below 164 it leaves out are the predefined formats).
    std::vector<uint16_t> xf_formats;
    // The look of each FONT record, in order: bold, italic, the colour's palette index (0x7FFF
    // automatic), the face's name (as default_font_name gives it), its height in points (none
    // where the record gives 0), its underline (0 none, 1 single, 2 double, 0x21 and 0x22 the
    // accounting ones) and whether it strikes the text through.
    struct FontLook {
        bool bold = false;
        bool italic = false;
        uint16_t color = 0x7FFF;
        std::string name;
        std::optional<double> points;
        uint8_t underline = 0;
        bool strike = false;
        bool operator==(const FontLook&) const = default;
    };
    std::vector<FontLook> fonts;
    // The formatting runs of the shared strings written as rich text, by their index in the
    // shared-string table, in order.
    using FontRun = XlsFontRun;
    std::map<uint32_t, std::vector<FontRun>> string_runs;
    // The border and fill of each XF record, in order: each edge's line style (0 none, 1 thin,
    // 2 medium, 3 dashed, 4 dotted, 5 thick, 6 double, 7 hair, 8 to 13 the medium and dash-dot
    // kinds) and colour index, left, right, top and bottom; the fill's pattern (0 none, 1
    // solid, above 1 a pattern of the foreground over the background) and its foreground and
    // background colour indices.
    struct XfLook {
        std::array<uint8_t, 4> style{};
        std::array<uint8_t, 4> color{};
        uint8_t fill_pattern = 0;
        uint8_t fill_color = 0, fill_back = 0;
        // The FONT record the format names, counted as the workbook counts them (there is no
        // font 4).
        uint16_t font = 0;
        // The horizontal placement (0 general, 1 left, 2 centre, 3 right, 4 fill, 5 justify,
        // 6 centre across the selection, 7 distributed) and whether the text wraps.
        uint8_t horizontal = 0;
        bool wrap = false;
        // Whether a cell of this format shows anything without a value.
        bool any() const { return style != std::array<uint8_t, 4>{} || fill_pattern != 0; }
        bool operator==(const XfLook&) const = default;
    };
    std::vector<XfLook> xf_looks;
    // The colours of indices 8 and up where a PALETTE record replaces the built-in ones.
    std::vector<std::array<uint8_t, 3>> palette;
    std::map<uint16_t, std::string> format_codes;
    // Serial dates count days from 1904-01-01 instead of 1900-01-00.
    bool date1904 = false;
    // The workbook's default font (its first FONT record): the face's name, ASCII letters kept
    // and others as '?', and its height in points; the unit column widths are counted in.
    std::string default_font_name;
    std::optional<double> default_font_points;
    // What reading left out of a damaged or oversized workbook, one sentence each.
    std::vector<std::string> warnings;

    // Reads the workbook out of its compound file: the "Workbook" stream, else "Book", parsed
    // and scanned for pictures. Fails when neither stream exists or can be read, and as
    // parse_workbook does.
    static XlsResult<XlsDocument> read(cfb::CompoundFile& file);

    // Reads the workbook stream. Fails on an encrypted workbook and on a shared-string record
    // shorter than 8 bytes; anything else malformed is skipped. `images` is left empty.
    static XlsResult<XlsDocument> parse_workbook(std::span<const uint8_t> stream);

    // Sheets separated by an empty line: the name, then one line per row with the cells'
    // display texts joined by tabs.
    std::string plain_text() const;
    // Per sheet a "## name" heading and a table whose first row is the header row.
    std::string to_markdown() const;
};

// The pictures of a workbook stream (the BLIP byte scan over its raw bytes).
std::vector<cfb::OfficeArtPicture> extract_xls_images(std::span<const uint8_t> stream);

// How many grid cells (rows × columns) all sheets of one workbook may span together.
inline constexpr uint64_t kMaxGridCells = uint64_t{1} << 25;
// How many logical records of one workbook are read; the sheet being read when they run out
// keeps the cells read so far.
inline constexpr size_t kMaxRecords = 500'000;

} // namespace office_kiln::xls
