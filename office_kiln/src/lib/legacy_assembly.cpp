// The compound-file formats behind the facade: the compound file opened over the source, then
// each format's reader over its named streams; and the three documents' text, Markdown and IR.
#include "lib/legacy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "cfb/byte_source.hpp"
#include "cfb/compound_file.hpp"
#include "convert_legacy.hpp"
#include "convert_xlsx.hpp"
#include "core/part_name.hpp"
#include "doc/doc_document.hpp"
#include "ppt/ppt_document.hpp"
#include "xls/workbook.hpp"
#include "xlsx/document.hpp"
#include "xlsx/numfmt.hpp"
#include "xlsx/page_setup.hpp"

namespace office_kiln {

namespace {

// Cells the IR of one workbook holds at most. A sheet's grid is stored sparse but the IR holds
// one value per cell, so a file naming far-apart cells would otherwise cost gigabytes here.
constexpr uint64_t kMaxXlsIrCells = uint64_t{1} << 22;

// The compound file over the source; failures as the format's own error.
template <class Err> OfficeResult<cfb::CompoundFile> open_compound(DocumentSource source) {
    std::unique_ptr<pdf_kiln::ReadSeek> reader;
    if (auto* owned = std::get_if<std::vector<uint8_t>>(&source)) {
        reader = std::make_unique<cfb::MemorySource>(std::move(*owned));
    } else if (auto* span = std::get_if<std::span<const uint8_t>>(&source)) {
        reader = cfb::MemorySource::borrowed(*span);
    } else {
        auto file = cfb::FileSource::open(std::get<FileSourcePath>(source).path);
        if (!file) return std::unexpected(OfficeError(Err::io(std::move(file.error()))));
        reader = std::move(*file);
    }
    auto cf = cfb::CompoundFile::open(std::move(reader));
    if (!cf) return std::unexpected(OfficeError(Err(std::move(cf.error()))));
    return std::move(*cf);
}

template <class Doc, class Err>
OfficeResult<std::shared_ptr<const Doc>> assemble(DocumentSource source) {
    auto cf = open_compound<Err>(std::move(source));
    if (!cf) return std::unexpected(std::move(cf.error()));
    // A password-protected DOCX, XLSX or PPTX is a compound file holding the encrypted
    // package; opened under its name it would read as a file without any text.
    if (cf->find_stream("EncryptedPackage") && cf->find_stream("EncryptionInfo"))
        return std::unexpected(OfficeError(Err::encrypted()));
    auto doc = Doc::read(*cf);
    if (!doc) return std::unexpected(OfficeError(std::move(doc.error())));
    return std::make_shared<const Doc>(std::move(*doc));
}

// A cell's text as the sheet shows it: a number through its cell's number format (a date, a
// time, a percentage, a sum of money), everything else as stored.
std::string xls_cell_text(const xls::XlsDocument& d, const xls::XlsCell& c) {
    using xls::XlsCellValue;
    if (c.value.kind() == XlsCellValue::Kind::Text && c.xf < d.xf_formats.size())
        if (const auto it = d.format_codes.find(d.xf_formats[c.xf]); it != d.format_codes.end())
            if (auto shown = xlsx::format_text(it->second, c.value.to_display_string()))
                return std::move(*shown);
    if (c.value.kind() != XlsCellValue::Kind::Number || c.xf >= d.xf_formats.size())
        return c.value.to_display_string();
    const double x = c.value.as_number();
    const uint16_t id = d.xf_formats[c.xf];
    std::optional<std::string_view> code;
    if (const auto it = d.format_codes.find(id); it != d.format_codes.end()) code = it->second;
    if (!std::isfinite(x)) return c.value.to_display_string();
    if (id == 0 || (code && xlsx::is_general_code(*code))) return c.value.to_display_string();
    std::string out;
    std::optional<std::string_view> time_code = xlsx::builtin_time_code(id);
    if (!time_code && code && xlsx::is_time_format_code(*code)) time_code = code;
    if (time_code) return xlsx::format_time(*time_code, x);
    if (xlsx::is_date_format_id(id) || (code && xlsx::is_date_format_code(*code))) {
        // The built-in code for an id that has one, else the code the workbook stores for it.
        std::optional<std::string_view> date_code = xlsx::builtin_date_code(id);
        if (!date_code) date_code = code;
        if (date_code && xlsx::append_shown_date(*date_code, x, d.date1904, out)) return out;
        if (const auto dt = xlsx::serial_to_datetime(x, d.date1904))
            return xlsx::format_cell_datetime(*dt);
        return c.value.to_display_string();
    }
    return xlsx::format_number(id, code, x);
}

} // namespace

OfficeResult<std::shared_ptr<const doc::DocDocument>> assemble_doc(DocumentSource source) {
    return assemble<doc::DocDocument, DocError>(std::move(source));
}
OfficeResult<std::shared_ptr<const xls::XlsDocument>> assemble_xls(DocumentSource source) {
    return assemble<xls::XlsDocument, XlsError>(std::move(source));
}
OfficeResult<std::shared_ptr<const ppt::PptDocument>> assemble_ppt(DocumentSource source) {
    return assemble<ppt::PptDocument, PptError>(std::move(source));
}

std::string legacy_plain_text(const doc::DocDocument& d) {
    return d.text;
}
std::string legacy_plain_text(const xls::XlsDocument& d) {
    return d.plain_text();
}
std::string legacy_plain_text(const ppt::PptDocument& d) {
    return d.plain_text();
}
std::string legacy_markdown(const doc::DocDocument& d) {
    return d.to_markdown();
}
std::string legacy_markdown(const xls::XlsDocument& d) {
    return d.to_markdown();
}
std::string legacy_markdown(const ppt::PptDocument& d) {
    return d.to_markdown();
}

std::vector<std::string> legacy_warnings(const xls::XlsDocument& d) {
    return d.warnings;
}

DocumentIR legacy_to_ir(const doc::DocDocument& d) {
    return doc_text_to_ir(d.text);
}

namespace {

// The sheet's print area and titles in its table's terms: the table holds the sheet's rows and
// columns from the first on.
void xls_print_blocks(const xls::XlsSheet& s, SheetPrint& print) {
    constexpr uint32_t kLastRow = 65535, kLastColumn = 255;
    for (size_t k = 0; k < s.print_area.size(); ++k) {
        const auto& a = s.print_area[k];
        SheetPrint::Block b{a.first_row, a.last_row + 1, a.first_column,
                            a.last_column == kLastColumn ? UINT32_MAX : a.last_column + 1u};
        if (k > 0) {
            print.further_blocks.push_back(b);
            continue;
        }
        print.first_row = b.first_row;
        print.end_row = b.end_row;
        print.first_column = b.first_column;
        print.end_column = b.end_column;
    }
    for (const auto& a : s.print_titles) {
        if (a.first_column == 0 && a.last_column == kLastColumn) {
            print.title_first_row = a.first_row;
            print.title_end_row = a.last_row + 1;
        } else if (a.first_row == 0 && a.last_row == kLastRow) {
            print.title_first_column = a.first_column;
            print.title_end_column = a.last_column + 1u;
        }
    }
}

// The printed widths of the sheet's first `count` columns, 0 for a hidden one, as the xlsx
// side makes them: from the default font's digit, the column spans, else the standard or the
// default width.
std::vector<uint32_t> xls_column_widths(const xls::XlsDocument& d, const xls::XlsSheet& s,
                                        size_t count) {
    const double points = d.default_font_points.value_or(10);
    const double digit =
        max_digit_pixels(d.default_font_name.empty() ? "Arial" : d.default_font_name,
                         points >= 1 && points <= 409 ? points : 10);
    const uint32_t fallback =
        s.standard_column_width
            ? column_width_twips(*s.standard_column_width / 256.0, digit)
            : default_column_width_twips(s.default_column_chars.value_or(8), digit);
    std::vector<uint32_t> widths(count, fallback);
    for (const auto& span : s.column_spans)
        for (size_t c = span.first; c <= span.last && c < count; ++c)
            widths[c] = span.hidden ? 0 : column_width_twips(span.width / 256.0, digit);
    return widths;
}

// The colour of a palette index: the workbook's own palette for indices 8 and up where it
// has one, else the built-in colours; the automatic colours (64 and up) are none.
std::optional<RgbColor> xls_palette_color(const xls::XlsDocument& d, uint8_t index) {
    static constexpr std::array<uint32_t, 64> kBuiltIn{
        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
        0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
        0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
        0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
        0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
        0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
        0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};
    if (index >= kBuiltIn.size()) return std::nullopt;
    if (index >= 8 && size_t(index - 8) < d.palette.size()) {
        const auto& c = d.palette[index - 8];
        return RgbColor{c[0], c[1], c[2]};
    }
    const uint32_t v = kBuiltIn[index];
    return RgbColor{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// The colour a cell's fill shows: a solid fill its foreground colour, a pattern the even mix
// of its two colours as it looks from afar; none without a fill.
std::optional<RgbColor> xls_fill(const xls::XlsDocument& d, const xls::XlsDocument::XfLook& look) {
    if (look.fill_pattern == 0) return std::nullopt;
    const auto fore = xls_palette_color(d, look.fill_color);
    if (look.fill_pattern == 1 || !fore) return fore;
    const RgbColor back = xls_palette_color(d, look.fill_back).value_or(RgbColor{255, 255, 255});
    auto mix = [](uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) / 2); };
    return RgbColor{mix(fore->red, back.red), mix(fore->green, back.green),
                    mix(fore->blue, back.blue)};
}

// The FONT record a format or a run names. Font 4 does not exist: the indices past it count
// one more than the records before them.
const xls::XlsDocument::FontLook* xls_font(const xls::XlsDocument& d, uint16_t font) {
    const size_t index = font > 4 ? font - 1u : font;
    if (font == 4 || index >= d.fonts.size()) return nullptr;
    return &d.fonts[index];
}

std::optional<RgbColor> xls_font_color(const xls::XlsDocument& d,
                                       const xls::XlsDocument::FontLook& look) {
    return look.color < 64 ? xls_palette_color(d, uint8_t(look.color)) : std::nullopt;
}

// The weight, slant and colour of the cell's font on its text.
void xls_cell_font(const xls::XlsDocument& d, uint16_t font, IrTableCell& cell) {
    const xls::XlsDocument::FontLook* look = xls_font(d, font);
    if (!look) return;
    const std::optional<RgbColor> color = xls_font_color(d, *look);
    for (Element& e : cell.content)
        if (auto* p = e.get<IrParagraph>())
            for (InlineContent& item : p->content)
                if (auto* run = std::get_if<TextRun>(&item.value)) {
                    run->bold = look->bold;
                    run->italic = look->italic;
                    run->color = color;
                }
}

bool printable_points(const std::optional<double>& points) {
    return points && *points >= 1 && *points <= 409;
}

// A piece of a cell's text in a font's look.
TextRun xls_run(const xls::XlsDocument& d, const xls::XlsDocument::FontLook& look,
                std::string text) {
    TextRun run = TextRun::plain(std::move(text));
    run.bold = look.bold;
    run.italic = look.italic;
    run.strikethrough = look.strike;
    if (look.underline != 0)
        run.underline = look.underline == 2 || look.underline == 0x22 ? UnderlineStyle::Double
                                                                      : UnderlineStyle::Single;
    run.color = xls_font_color(d, look);
    if (printable_points(look.points)) run.font_size_half_pt = points_to_half_points(*look.points);
    if (!look.name.empty()) run.font_name = look.name;
    return run;
}

// What the cell prints beyond its one run: its font's face and size where they are not the
// workbook's default font's, and the runs of its rich text (or its whole text where its font
// underlines or strikes it through), each in its font's look. `text` is the cell's stored text
// where the cell shows it as it is, else empty.
void xls_cell_text(const xls::XlsDocument& d, uint16_t font, const std::string& text,
                   const std::vector<xls::XlsDocument::FontRun>* runs, IrTableCell& cell) {
    const xls::XlsDocument::FontLook* own = xls_font(d, font);
    const xls::XlsDocument::FontLook plain;
    const xls::XlsDocument::FontLook& look = own ? *own : plain;
    SheetCellText out;
    // Face names are compared as a spreadsheet matches them, whatever their letters' case.
    if (own && !own->name.empty() && !core::ascii_iequals(own->name, d.default_font_name))
        out.font_name = own->name;
    if (own && printable_points(own->points) && own->points != d.default_font_points)
        out.font_size_half_pt = points_to_half_points(*own->points);
    if (runs && !text.empty()) {
        uint32_t from = 0;
        const xls::XlsDocument::FontLook* current = &look;
        for (const auto& run : *runs) {
            if (run.start > from && run.start <= text.size())
                out.runs.push_back(xls_run(d, *current, text.substr(from, run.start - from)));
            from = std::max(from, std::min<uint32_t>(run.start, uint32_t(text.size())));
            const auto* named = xls_font(d, run.font);
            current = named ? named : &look;
        }
        if (from < text.size()) out.runs.push_back(xls_run(d, *current, text.substr(from)));
    } else if (!text.empty() && (look.strike || look.underline != 0)) {
        out.runs.push_back(xls_run(d, look, text));
    }
    // A run names a face and a size only where they are not the cell's.
    const std::string face = own && !own->name.empty() ? own->name : d.default_font_name;
    const std::optional<double> points =
        own && printable_points(own->points) ? own->points : d.default_font_points;
    for (TextRun& run : out.runs) {
        if (run.font_name && core::ascii_iequals(*run.font_name, face)) run.font_name.reset();
        if (printable_points(points) && run.font_size_half_pt == points_to_half_points(*points))
            run.font_size_half_pt.reset();
    }
    settle_sheet_runs(out.runs, cell);
    if (out.font_name || out.font_size_half_pt || !out.runs.empty())
        cell.sheet_text = std::move(out);
}

// A cell's border as its XF gives it; nothing when it draws no edge.
OptBox<TableBorders> xls_cell_border(const xls::XlsDocument& d, uint16_t xf) {
    // The line styles' names by their code in the record.
    static constexpr std::array<std::string_view, 14> kLines{"",
                                                             "thin",
                                                             "medium",
                                                             "dashed",
                                                             "dotted",
                                                             "thick",
                                                             "double",
                                                             "hair",
                                                             "mediumDashed",
                                                             "dashDot",
                                                             "mediumDashDot",
                                                             "dashDotDot",
                                                             "mediumDashDotDot",
                                                             "slantDashDot"};
    if (xf >= d.xf_looks.size()) return {};
    const xls::XlsDocument::XfLook& b = d.xf_looks[xf];
    auto side = [&](size_t i) -> std::optional<BorderSide> {
        if (b.style[i] == 0 || b.style[i] >= kLines.size()) return std::nullopt;
        return sheet_border_side(kLines[b.style[i]], xls_palette_color(d, b.color[i]));
    };
    TableBorders out;
    out.left = side(0);
    out.right = side(1);
    out.top = side(2);
    out.bottom = side(3);
    if (!out.left && !out.right && !out.top && !out.bottom) return {};
    return OptBox<TableBorders>(std::move(out));
}

// The sheet's paper and margins as the section's page, turned for landscape; the margins a
// spreadsheet takes where the sheet gives none.
PageSetup xls_page(const xls::XlsSheet::PageSetup& s) {
    auto twips = [](std::optional<double> inches, double fallback) {
        return static_cast<uint32_t>(std::lround(inches.value_or(fallback) * 1440));
    };
    PageSetup p;
    std::tie(p.width_twips, p.height_twips) = xlsx::paper_size_twips(s.paper == 0 ? 1 : s.paper);
    p.landscape = s.landscape;
    if (p.landscape) std::swap(p.width_twips, p.height_twips);
    p.margin_left_twips = twips(s.left, 0.75);
    p.margin_right_twips = twips(s.right, 0.75);
    p.margin_top_twips = twips(s.top, 1);
    p.margin_bottom_twips = twips(s.bottom, 1);
    p.header_distance_twips = twips(s.header, 0.5);
    p.footer_distance_twips = twips(s.footer, 0.5);
    return p;
}

// A placement the cell's format gives, on the cell and on its text (as the package form's
// reader marks it), so that a number placed by hand stays apart from one set right by default.
void xls_cell_placement(uint8_t horizontal, IrTableCell& cell) {
    std::optional<Alignment> across;
    if (horizontal == 1) across = Alignment::Left;
    if (horizontal == 2 || horizontal == 6) across = Alignment::Center;
    if (horizontal == 3) across = Alignment::Right;
    if (!across) return;
    cell.text_align = across;
    for (Element& e : cell.content)
        if (auto* p = e.get<IrParagraph>()) p->alignment = across;
}

// How the sheet's table prints beyond its blocks: its gridlines, headings and text size, each
// row at its height (a hidden one at 0), and each cell's border, fill and font.
void xls_sheet_look(const xls::XlsDocument& d, const xls::XlsSheet& s, IrTable& t) {
    SheetPrint& print = *t.sheet_print;
    if (s.page_setup) {
        print.scale_percent = s.page_setup->scale_percent;
        print.fit_to_pages = s.page_setup->fit_to_pages;
        print.fit_width_pages = s.page_setup->fit_width_pages;
        print.fit_height_pages = s.page_setup->fit_height_pages;
        print.over_then_down = s.page_setup->over_then_down;
    }
    print.gridlines = s.print_gridlines;
    print.headings = s.print_headings;
    print.centered_across = s.print_centered_across;
    print.centered_down = s.print_centered_down;
    // The table's rows and columns are the sheet's.
    print.row_breaks.assign(s.row_breaks.begin(), s.row_breaks.end());
    print.column_breaks.assign(s.column_breaks.begin(), s.column_breaks.end());
    if (const auto points = d.default_font_points; points && *points >= 1 && *points <= 409)
        print.font_size_half_pt = points_to_half_points(*points);
    if (!d.default_font_name.empty()) print.font_name = d.default_font_name;
    std::vector<bool> own_height(t.rows.size(), false);
    for (const auto& f : s.row_formats)
        if (f.row < t.rows.size()) {
            t.rows[f.row].height_twips = f.hidden ? 0 : f.height;
            own_height[f.row] = true;
        }
    // The runs of the rich text a cell shows (its own, or its shared string's), the last record
    // for the cell deciding.
    std::map<std::pair<uint16_t, uint16_t>, const xls::XlsSheet::RichCell*> rich;
    for (const auto& r : s.rich_cells) rich[{r.row, r.col}] = &r;
    auto runs_at = [&](uint16_t row,
                       uint16_t col) -> const std::vector<xls::XlsDocument::FontRun>* {
        const auto at = rich.find({row, col});
        if (at == rich.end()) return nullptr;
        if (!at->second->runs.empty()) return &at->second->runs;
        const auto found = d.string_runs.find(at->second->string);
        return found == d.string_runs.end() ? nullptr : &found->second;
    };
    for (const auto* cells : {&s.cells, &s.styled_blanks})
        for (const xls::XlsCell& c : *cells)
            if (c.row < t.rows.size() && c.col < t.rows[c.row].cells.size()) {
                IrTableCell& cell = t.rows[c.row].cells[c.col];
                cell.border = xls_cell_border(d, c.xf);
                if (c.xf >= d.xf_looks.size()) continue;
                const xls::XlsDocument::XfLook& look = d.xf_looks[c.xf];
                xls_cell_font(d, look.font, cell);
                // The stored text, where the cell shows it unchanged, for its runs.
                std::string text;
                if (c.value.kind() == xls::XlsCellValue::Kind::Text &&
                    c.value.as_text() == cell_run_text(cell))
                    text = c.value.as_text();
                xls_cell_text(d, look.font, text, runs_at(c.row, c.col), cell);
                cell.background_color = xls_fill(d, look);
                cell.wrap_text = look.wrap;
                xls_cell_placement(look.horizontal, cell);
            }
    // A row without a record of its own is the sheet's default height, or taller where its text
    // is set larger, as a spreadsheet fits it.
    const std::string face = d.default_font_name.empty() ? "Arial" : d.default_font_name;
    const double points = printable_points(d.default_font_points) ? *d.default_font_points : 10;
    const double default_points = s.default_row_height && *s.default_row_height > 0
                                      ? *s.default_row_height / 20.0
                                      : fitted_row_points(face, points);
    print.default_row_twips = static_cast<uint32_t>(std::lround(default_points * 20));
    for (size_t r = 0; r < t.rows.size(); ++r)
        if (!own_height[r])
            t.rows[r].height_twips = static_cast<uint32_t>(
                std::lround(fitted_row_points(t.rows[r], face, points, default_points) * 20));
}

} // namespace

DocumentIR legacy_to_ir(const xls::XlsDocument& d) {
    std::vector<LegacySheet> sheets;
    uint64_t budget = kMaxXlsIrCells;
    for (const xls::XlsSheet& s : d.sheets) {
        LegacySheet sheet{s.name, {}};
        // Rows reach to the last one with a value or an empty cell that shows a border or fill.
        uint32_t rows = s.row_count;
        for (const xls::XlsCell& c : s.styled_blanks) rows = std::max<uint32_t>(rows, c.row + 1u);
        sheet.rows.resize(rows);
        for (uint32_t r = 0; r < s.row_count; ++r) {
            // A row reaches to its last stored cell; the empty cells after it are not kept.
            const auto cells = s.row_cells(r);
            if (cells.empty()) continue;
            const uint32_t width = static_cast<uint32_t>(cells.back().col) + 1;
            if (width > budget) break;
            budget -= width;
            auto& row = sheet.rows[r];
            row.resize(width);
            for (const xls::XlsCell& c : cells) row[c.col] = xls_cell_text(d, c);
        }
        // Empty cells that draw a border widen their rows to hold them.
        for (const xls::XlsCell& c : s.styled_blanks) {
            if (c.row >= sheet.rows.size() || c.col < sheet.rows[c.row].size()) continue;
            const size_t grow = size_t{c.col} + 1 - sheet.rows[c.row].size();
            if (grow > budget) break;
            budget -= grow;
            sheet.rows[c.row].resize(size_t{c.col} + 1);
        }
        sheets.push_back(std::move(sheet));
    }
    DocumentIR ir = xls_sheets_to_ir(std::move(sheets));
    // The sheets' headers and footers, print areas and titles, one section per sheet.
    for (size_t i = 0; i < ir.sections.size() && i < d.sheets.size(); ++i) {
        const xls::XlsSheet& s = d.sheets[i];
        if (s.header) ir.sections[i].header = sheet_band_from_codes(*s.header, s.name);
        if (s.footer) ir.sections[i].footer = sheet_band_from_codes(*s.footer, s.name);
        if (s.page_setup) ir.sections[i].page_setup = xls_page(*s.page_setup);
        for (Element& e : ir.sections[i].elements)
            if (IrTable* t = e.get<IrTable>(); t && t->sheet_print) {
                xls_print_blocks(s, *t->sheet_print);
                xls_sheet_look(d, s, *t);
                size_t columns = 0;
                for (const IrTableRow& row : t->rows) columns = std::max(columns, row.cells.size());
                t->column_widths_twips = xls_column_widths(d, s, columns);
                // Numbers against the right edge, as a spreadsheet sets them, unless their format
                // places them; placed or not, a number stays one.
                for (const xls::XlsCell& c : s.cells)
                    if (c.value.kind() == xls::XlsCellValue::Kind::Number &&
                        c.row < t->rows.size() && c.col < t->rows[c.row].cells.size()) {
                        IrTableCell& cell = t->rows[c.row].cells[c.col];
                        cell.sheet_number = true;
                        if (!cell.text_align) cell.text_align = Alignment::Right;
                    }
            }
    }
    return ir;
}

namespace {

RgbColor ppt_rgb(const ppt::PptColor& c) {
    return RgbColor{c.red, c.green, c.blue};
}

// A rectangle in master units (576 to the inch) as a position on the slide in EMU (914400 to
// the inch); an upside-down one is turned the right way.
FloatingPosition ppt_frame(const ppt::PptRect& r) {
    auto emu = [](int64_t units) { return units * 3175 / 2; };
    const int64_t left = std::min(r.left, r.right), top = std::min(r.top, r.bottom);
    FloatingPosition f;
    f.x_emu = emu(left);
    f.y_emu = emu(top);
    f.width_emu = static_cast<uint64_t>(emu(std::max(r.left, r.right) - left));
    f.height_emu = static_cast<uint64_t>(emu(std::max(r.top, r.bottom) - top));
    return f;
}

// The corners of a shape's outline as fractions of its box, for the kinds drawn as polygons,
// before the shape's flips.
std::vector<std::pair<float, float>> ppt_unflipped_outline(const ppt::PptShape& s,
                                                           const FloatingPosition& f) {
    using K = ppt::PptShapeKind;
    auto transpose = [](std::vector<std::pair<float, float>> v) {
        for (auto& [x, y] : v) std::swap(x, y);
        return v;
    };
    auto mirror_x = [](std::vector<std::pair<float, float>> v) {
        for (auto& p : v) p.first = 1 - p.first;
        return v;
    };
    auto mirror_y = [](std::vector<std::pair<float, float>> v) {
        for (auto& p : v) p.second = 1 - p.second;
        return v;
    };
    // An arrow to the right with its head a quarter of its length and its shaft half its
    // height, and a double arrow across with heads a fifth of its length each.
    const std::vector<std::pair<float, float>> right{{0, .25f}, {.75f, .25f}, {.75f, 0}, {1, .5f},
                                                     {.75f, 1}, {.75f, .75f}, {0, .75f}};
    const std::vector<std::pair<float, float>> across{
        {0, .5f}, {.2f, 0}, {.2f, .25f}, {.8f, .25f}, {.8f, 0},
        {1, .5f}, {.8f, 1}, {.8f, .75f}, {.2f, .75f}, {.2f, 1}};
    switch (s.kind) {
    case K::Line: return {{0, 0}, {1, 1}};
    case K::Diamond: return {{.5f, 0}, {1, .5f}, {.5f, 1}, {0, .5f}};
    case K::Triangle: return {{.5f, 0}, {1, 1}, {0, 1}};
    case K::RightTriangle: return {{0, 0}, {1, 1}, {0, 1}};
    case K::RightArrow: return right;
    case K::LeftArrow: return mirror_x(right);
    case K::DownArrow: return transpose(right);
    case K::UpArrow: return mirror_y(transpose(right));
    case K::LeftRightArrow: return across;
    case K::UpDownArrow: return transpose(across);
    case K::RoundRect: {
        // Corners a sixth of the shorter side round, each as three straight pieces.
        const double w = double(f.width_emu), h = double(f.height_emu);
        if (w <= 0 || h <= 0) return {};
        const double r = std::min(w, h) / 6;
        const float rx = float(r / w), ry = float(r / h);
        std::vector<std::pair<float, float>> out;
        const std::array<std::array<float, 4>, 4> corners{{{1 - rx, ry, 270, 360},
                                                           {1 - rx, 1 - ry, 0, 90},
                                                           {rx, 1 - ry, 90, 180},
                                                           {rx, ry, 180, 270}}};
        for (const auto& [cx, cy, from, to] : corners)
            for (int k = 0; k <= 3; ++k) {
                const double a = (from + (to - from) * k / 3.0) * 3.14159265358979 / 180;
                out.emplace_back(cx + rx * float(std::cos(a)), cy + ry * float(std::sin(a)));
            }
        return out;
    }
    default: return {};
    }
}

// The pieces of a shape's outline as fractions of its box, its flips applied (a flip mirrors the
// whole shape in its box, so a flipped triangle or arrow faces the other way, as a flipped line
// runs the other way); empty for a rectangle or ellipse drawn upright.
std::vector<ppt::PptPath> ppt_paths(const ppt::PptShape& s, const FloatingPosition& f) {
    using K = ppt::PptShapeKind;
    std::vector<ppt::PptPath> out;
    if (s.kind == K::Freeform) {
        out = s.paths;
    } else if (s.kind == K::Ellipse || s.kind == K::Rect) {
        // Turned, these are drawn as the polygons they then are.
        if (s.rotation == 0) return {};
        ppt::PptPath p{{}, true};
        if (s.kind == K::Rect)
            p.points = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        else
            for (int k = 0; k < 48; ++k) {
                const double a = k * 3.14159265358979 / 24;
                p.points.emplace_back(float(.5 + .5 * std::cos(a)), float(.5 + .5 * std::sin(a)));
            }
        out.push_back(std::move(p));
        return out;
    } else {
        out.push_back(ppt::PptPath{ppt_unflipped_outline(s, f), s.kind != K::Line});
    }
    for (ppt::PptPath& p : out)
        for (auto& [x, y] : p.points) {
            if (s.flip_h) x = 1 - x;
            if (s.flip_v) y = 1 - y;
        }
    return out;
}

// Outline pieces given as fractions of `f`, turned clockwise by `rotation` (60000ths of a
// degree) about its centre: `f` becomes the box they then take, and the points fractions of it.
void ppt_turn(FloatingPosition& f, std::vector<ppt::PptPath>& paths, int32_t rotation) {
    if (rotation == 0 || paths.empty()) return;
    const double a = double(rotation) / 60000 * 3.14159265358979 / 180;
    const double c = std::cos(a), sn = std::sin(a);
    const double w = double(f.width_emu), h = double(f.height_emu);
    const double cx = double(f.x_emu) + w / 2, cy = double(f.y_emu) + h / 2;
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    std::vector<std::vector<std::pair<double, double>>> turned;
    for (const ppt::PptPath& p : paths) {
        auto& t = turned.emplace_back();
        for (const auto& [fx, fy] : p.points) {
            const double dx = (fx - .5) * w, dy = (fy - .5) * h;
            const double x = cx + dx * c - dy * sn, y = cy + dx * sn + dy * c;
            t.emplace_back(x, y);
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    if (!(left <= right && top <= bottom)) return;
    f.x_emu = std::llround(left);
    f.y_emu = std::llround(top);
    f.width_emu = static_cast<uint64_t>(std::llround(right - left));
    f.height_emu = static_cast<uint64_t>(std::llround(bottom - top));
    const double tw = double(f.width_emu), th = double(f.height_emu);
    for (size_t k = 0; k < paths.size(); ++k)
        for (size_t i = 0; i < paths[k].points.size(); ++i) {
            const auto [x, y] = turned[k][i];
            paths[k].points[i] = {tw > 0 ? float((x - double(f.x_emu)) / tw) : 0.f,
                                  th > 0 ? float((y - double(f.y_emu)) / th) : 0.f};
        }
}

std::optional<ImageFormat> ppt_image_format(cfb::PictureFormat f) {
    if (f == cfb::PictureFormat::Jpeg) return ImageFormat::Jpeg;
    if (f == cfb::PictureFormat::Png) return ImageFormat::Png;
    return std::nullopt;
}

// A picture of the presentation in its frame, turned clockwise about its centre by `rotation`
// (60000ths of a degree); nothing for a picture the page cannot show. `shared` holds each
// picture's bytes once, for every slide that shows it.
std::optional<Element> ppt_picture(const ppt::PptDocument& d, uint32_t index,
                                   const FloatingPosition& f, std::vector<SharedBytes>& shared,
                                   int32_t rotation = 0) {
    if (index >= d.images.size()) return std::nullopt;
    const cfb::BlipPicture& p = d.images[index];
    const auto format = ppt_image_format(p.format);
    if (!format || p.data.empty() || f.width_emu == 0 || f.height_emu == 0) return std::nullopt;
    shared.resize(d.images.size());
    if (!shared[index]) shared[index] = SharedBytes(p.data);
    IrImage image;
    image.data = shared[index];
    image.format = format;
    image.display_width_emu = f.width_emu;
    image.display_height_emu = f.height_emu;
    image.decorative = true;
    IrTextBox box;
    box.content.push_back(make_element(std::move(image)));
    box.x_emu = f.x_emu;
    box.y_emu = f.y_emu;
    box.width_emu = f.width_emu;
    box.height_emu = f.height_emu;
    box.rotation = rotation;
    return make_element(std::move(box));
}

// A dash style's pattern in multiples of the line's width: the styles drawn with round dots,
// dashes, dash-dots and long dashes; none for a solid line.
std::vector<float> ppt_dash(uint8_t style) {
    switch (style) {
    case 2:
    case 5: return {1, 1};
    case 1:
    case 6: return {4, 3};
    case 3:
    case 8: return {4, 3, 1, 3};
    case 4: return {4, 3, 1, 3, 1, 3};
    case 7: return {8, 3};
    case 9: return {8, 3, 1, 3};
    case 10: return {8, 3, 1, 3, 1, 3};
    default: return {};
    }
}

// A line's head at `to`, pointing away from `from` (both fractions of the line's box): a
// triangle in the line's colour, three of its widths long and wide, at least four points.
Element ppt_arrowhead(const IrShape& line, std::pair<float, float> from,
                      std::pair<float, float> to) {
    const double w = double(line.width_emu), h = double(line.height_emu);
    const double x0 = double(line.x_emu) + from.first * w,
                 y0 = double(line.y_emu) + from.second * h;
    const double x1 = double(line.x_emu) + to.first * w, y1 = double(line.y_emu) + to.second * h;
    const double length = std::hypot(x1 - x0, y1 - y0);
    const double head = std::max(3.0 * double(line.stroke_w_emu.value_or(9525)), 4.0 * 12700);
    IrShape out;
    out.kind = ShapeKind::Polygon;
    out.fill_rgb = line.stroke_rgb;
    if (!(length > 0)) return make_element(std::move(out)); // no direction: nothing drawn
    const double ux = (x1 - x0) / length, uy = (y1 - y0) / length;
    const double bx = x1 - ux * head, by = y1 - uy * head; // the middle of the head's base
    const std::array<std::pair<double, double>, 3> points{
        {{x1, y1},
         {bx - uy * head / 2, by + ux * head / 2},
         {bx + uy * head / 2, by - ux * head / 2}}};
    double left = points[0].first, right = left, top = points[0].second, bottom = top;
    for (const auto& [x, y] : points) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
    out.x_emu = std::llround(left);
    out.y_emu = std::llround(top);
    out.width_emu = static_cast<uint64_t>(std::max(1.0, right - left));
    out.height_emu = static_cast<uint64_t>(std::max(1.0, bottom - top));
    for (const auto& [x, y] : points)
        out.outline.emplace_back(float((x - left) / double(out.width_emu)),
                                 float((y - top) / double(out.height_emu)));
    return make_element(std::move(out));
}

// `budget` is what is left of the drawn elements the whole presentation may hold; each element
// put on the page takes one, and once none are left the page keeps its text and background
// colour only.
LegacySlidePage ppt_page(const ppt::PptDocument& d, const ppt::PptSlideLook& look,
                         std::vector<SharedBytes>& shared, uint64_t& budget) {
    LegacySlidePage page;
    page.width_twips = static_cast<uint32_t>(d.slide_width) * 5 / 2;
    page.height_twips = static_cast<uint32_t>(d.slide_height) * 5 / 2;
    page.background = look.background ? ppt_rgb(*look.background) : RgbColor{255, 255, 255};
    auto draw = [&](Element e) {
        if (budget == 0) return;
        --budget;
        page.under.push_back(std::move(e));
    };
    if (look.background_picture && budget > 0)
        if (auto e = ppt_picture(d, *look.background_picture,
                                 ppt_frame({0, 0, d.slide_width, d.slide_height}), shared))
            draw(std::move(*e));
    for (const ppt::PptShape& s : look.shapes) {
        if (budget == 0) break;
        const FloatingPosition f = ppt_frame(s.box);
        if (s.kind == ppt::PptShapeKind::Picture) {
            if (s.picture)
                if (auto e = ppt_picture(d, *s.picture, f, shared, s.rotation)) draw(std::move(*e));
            continue;
        }
        FloatingPosition box = f;
        std::vector<ppt::PptPath> paths = ppt_paths(s, f);
        ppt_turn(box, paths, s.rotation);
        IrShape shape;
        shape.x_emu = box.x_emu;
        shape.y_emu = box.y_emu;
        shape.width_emu = box.width_emu;
        shape.height_emu = box.height_emu;
        if (s.fill) shape.fill_rgb = ppt_rgb(*s.fill);
        if (s.line) {
            shape.stroke_rgb = ppt_rgb(*s.line);
            shape.stroke_w_emu = s.line_width_emu;
            shape.dash = ppt_dash(s.dashing);
        }
        if (paths.empty()) { // upright: a rectangle, or an ellipse as its own kind
            if (s.kind == ppt::PptShapeKind::Ellipse) shape.kind = ShapeKind::Ellipse;
            draw(make_element(std::move(shape)));
            continue;
        }
        for (ppt::PptPath& p : paths) {
            if (budget == 0) break;
            if (p.points.empty()) continue;
            IrShape piece = shape;
            piece.kind = ShapeKind::Polygon;
            piece.open = !p.closed && p.points.size() > 2;
            piece.outline = std::move(p.points);
            const IrShape line = piece;
            draw(make_element(std::move(piece)));
            // A line's heads; a freeform's start head where its first piece starts and its end
            // head where its last piece ends, each on a piece left open.
            const size_t n = line.outline.size();
            const bool line_ends = s.kind == ppt::PptShapeKind::Line && n == 2;
            const bool open = s.kind != ppt::PptShapeKind::Line && n >= 2 && !p.closed;
            if (s.line && s.end_arrow && (line_ends || (open && &p == &paths.back())))
                draw(ppt_arrowhead(line, line.outline[n - 2], line.outline[n - 1]));
            if (s.line && s.start_arrow && (line_ends || (open && &p == &paths.front())))
                draw(ppt_arrowhead(line, line.outline[1], line.outline[0]));
        }
    }
    return page;
}

std::optional<Alignment> ppt_alignment(uint8_t a) {
    switch (a) {
    case 1: return Alignment::Center;
    case 2: return Alignment::Right;
    case 3: return Alignment::Justify;
    default: return std::nullopt;
    }
}

} // namespace

DocumentIR legacy_to_ir(const ppt::PptDocument& d, uint64_t max_drawn_shapes) {
    std::vector<std::vector<LegacyTextBlock>> slides;
    slides.reserve(d.slides.size());
    for (const ppt::PptSlide& s : d.slides) {
        std::vector<LegacyTextBlock> blocks;
        blocks.reserve(s.size());
        for (const ppt::PptTextBlock& b : s) {
            std::vector<LegacyLineStyle> lines;
            lines.reserve(b.lines.size());
            for (const ppt::PptLineStyle& l : b.lines) lines.push_back({l.level, l.bullet});
            LegacyTextBlock block{b.text, static_cast<uint8_t>(b.text_type), std::move(lines)};
            if (b.anchor) block.frame = ppt_frame(*b.anchor);
            block.rotation = b.rotation;
            // Master units are 2.5 twips.
            block.tab_twips = int32_t{b.tab_distance} * 5 / 2;
            for (const int16_t stop : b.tab_stops) block.tab_stops_twips.push_back(stop * 5 / 2);
            std::sort(block.tab_stops_twips.begin(), block.tab_stops_twips.end());
            for (const ppt::PptLineLook& l : b.looks) {
                LegacyLineLook line{
                    {}, ppt_alignment(l.alignment), l.bullet.has_value(), l.continues};
                if (l.bullet) {
                    line.bullet_char = *l.bullet;
                    line.bullet_color = ppt_rgb(l.bullet_color);
                }
                for (const ppt::PptRunLook& r : l.runs)
                    line.runs.push_back(LegacyRunLook{
                        r.text,
                        static_cast<uint32_t>(std::lround(std::clamp(r.points, 1.0, 4000.0) * 2)),
                        r.bold, r.italic, r.underline, ppt_rgb(r.color), r.font});
                block.looks.push_back(std::move(line));
            }
            blocks.push_back(std::move(block));
        }
        slides.push_back(std::move(blocks));
    }
    std::vector<LegacySlidePage> pages;
    std::vector<SharedBytes> shared;
    // Every slide repeats its master's shapes, so a file of a few megabytes naming many slides
    // over a busy master would otherwise ask for millions of drawn elements.
    uint64_t budget = max_drawn_shapes;
    if (d.looks.size() == d.slides.size())
        for (const ppt::PptSlideLook& look : d.looks)
            pages.push_back(ppt_page(d, look, shared, budget));
    return ppt_slides_to_ir(slides, std::move(pages));
}

} // namespace office_kiln
