#include "xls_to_xlsx.hpp"

#include <cmath>

#include "xlsx/numfmt.hpp"

namespace office_kiln {

namespace {

// Days from 1900-01-00 to 1904-01-01 in the serial numbering that counts 1900-02-29.
constexpr double k1904Offset = 1462;

struct CellFormat {
    std::optional<xlsx::NumberFormatRef> format;
    bool date = false;
};

// The number format a cell's XF names: the workbook's own code for its id, else the
// predefined format of that id.
CellFormat cell_format(const xls::XlsDocument& book, uint16_t xf) {
    if (xf >= book.xf_formats.size()) return {};
    const uint16_t id = book.xf_formats[xf];
    if (id == 0) return {};
    CellFormat out;
    if (const auto it = book.format_codes.find(id); it != book.format_codes.end()) {
        if (xlsx::is_general_code(it->second)) return {};
        out.format = xlsx::NumberFormatRef{id, it->second};
        out.date = xlsx::is_date_format_code(it->second);
    } else if (id < 164) {
        out.format = xlsx::NumberFormatRef{id, {}};
        out.date = xlsx::is_date_format_id(id);
    }
    return out;
}

} // namespace

xlsx::XlsxWriter xlsx_from_xls(const xls::XlsDocument& book) {
    xlsx::XlsxWriter w;
    w.sheets.reserve(book.sheets.size());
    for (const xls::XlsSheet& sheet : book.sheets) {
        xlsx::SheetWriter& out = w.add_sheet(sheet.name);
        for (const xls::XlsCell& c : sheet.cells) {
            xlsx::CellData value;
            bool is_number = false;
            switch (c.value.kind()) {
            case xls::XlsCellValue::Kind::Empty: continue;
            case xls::XlsCellValue::Kind::Text:
                value = xlsx::CellData::text(c.value.as_text());
                break;
            case xls::XlsCellValue::Kind::Bool:
                value = xlsx::CellData::boolean(c.value.as_bool());
                break;
            case xls::XlsCellValue::Kind::Number:
                // A value no workbook can store is kept as the text it shows.
                if (std::isfinite(c.value.as_number())) {
                    value = xlsx::CellData::number(c.value.as_number());
                    is_number = true;
                } else {
                    value = xlsx::CellData::text(c.value.to_display_string());
                }
                break;
            // The package form has no error value of its own outside a formula: its text.
            case xls::XlsCellValue::Kind::Error:
                value = xlsx::CellData::text(c.value.to_display_string());
                break;
            }
            const CellFormat f = is_number ? cell_format(book, c.xf) : CellFormat{};
            if (!f.format) {
                out.set_cell(c.row, c.col, std::move(value));
                continue;
            }
            // The package is written in the 1900 date system, so a 1904 date moves to the
            // serial of the same day there.
            if (f.date && book.date1904)
                value = xlsx::CellData::number(std::get<double>(value.value) + k1904Offset);
            xlsx::CellStyle style;
            style.other_number_format = *f.format;
            out.set_cell_styled(c.row, c.col, std::move(value), std::move(style));
        }
    }
    return w;
}

} // namespace office_kiln
