// The compound-file formats behind the facade: the compound file opened over the source, then
// each format's reader over its named streams; and the three documents' text, Markdown and IR.
#include "lib/legacy.hpp"

#include <cmath>

#include <fmt/format.h>

#include "cfb/byte_source.hpp"
#include "cfb/compound_file.hpp"
#include "convert_legacy.hpp"
#include "convert_xlsx.hpp"
#include "doc/doc_document.hpp"
#include "ppt/ppt_document.hpp"
#include "xls/workbook.hpp"
#include "xlsx/document.hpp"
#include "xlsx/numfmt.hpp"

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

} // namespace

DocumentIR legacy_to_ir(const xls::XlsDocument& d) {
    std::vector<LegacySheet> sheets;
    uint64_t budget = kMaxXlsIrCells;
    for (const xls::XlsSheet& s : d.sheets) {
        LegacySheet sheet{s.name, {}};
        sheet.rows.resize(s.row_count);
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
        sheets.push_back(std::move(sheet));
    }
    DocumentIR ir = xls_sheets_to_ir(std::move(sheets));
    // The sheets' headers and footers, print areas and titles, one section per sheet.
    for (size_t i = 0; i < ir.sections.size() && i < d.sheets.size(); ++i) {
        const xls::XlsSheet& s = d.sheets[i];
        if (s.header) ir.sections[i].header = sheet_band_from_codes(*s.header, s.name);
        if (s.footer) ir.sections[i].footer = sheet_band_from_codes(*s.footer, s.name);
        for (Element& e : ir.sections[i].elements)
            if (IrTable* t = e.get<IrTable>(); t && t->sheet_print) {
                xls_print_blocks(s, *t->sheet_print);
                size_t columns = 0;
                for (const IrTableRow& row : t->rows) columns = std::max(columns, row.cells.size());
                t->column_widths_twips = xls_column_widths(d, s, columns);
                // Numbers against the right edge, as a spreadsheet sets them.
                for (const xls::XlsCell& c : s.cells)
                    if (c.value.kind() == xls::XlsCellValue::Kind::Number &&
                        c.row < t->rows.size() && c.col < t->rows[c.row].cells.size())
                        t->rows[c.row].cells[c.col].text_align = Alignment::Right;
            }
    }
    return ir;
}

DocumentIR legacy_to_ir(const ppt::PptDocument& d) {
    std::vector<std::vector<LegacyTextBlock>> slides;
    slides.reserve(d.slides.size());
    for (const ppt::PptSlide& s : d.slides) {
        std::vector<LegacyTextBlock> blocks;
        blocks.reserve(s.size());
        for (const ppt::PptTextBlock& b : s)
            blocks.push_back(LegacyTextBlock{b.text, static_cast<uint8_t>(b.text_type)});
        slides.push_back(std::move(blocks));
    }
    return ppt_slides_to_ir(slides);
}

} // namespace office_kiln
