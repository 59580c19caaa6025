/*
 * Puts one cell value into a worksheet part by text search instead of XML parsing, and wraps the
 * package that holds the part. A call to set_cell checks the reference, copies the sheet part out
 * as text, lets set_cell_in_sheet splice in the element built by cell_element, and stores the
 * result back in the package. Nothing reaches a file or buffer until one of the save methods is
 * called. Errors from the package are passed on wrapped in XlsxError.
 */
#include "xlsx/edit.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/xml/writer.hpp"
#include "util/utf8.hpp"
#include "xlsx/cell.hpp"
#include "xlsx/write_model.hpp"

namespace office_kiln::xlsx {

std::string format_cell_number(double value) {
    // Fixed notation of the largest double needs 309 digits before the point.
    char buf[400];
    // Without a precision, to_chars gives the fewest digits that read back as the same double.
    // Tiny values are the longest: 5e-324 takes 326 characters, which the buffer also holds.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", value);
    return std::string(buf, end);
}

std::string cell_element(std::string_view reference, const EditCellValue& value) {
    // The reference goes into an attribute: escaped, so no input can break the sheet's XML.
    const std::string r = core::xml::escape(reference);
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, EditCellValue::Empty>) {
                return fmt::format(R"(<c r="{}"/>)", r);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Each input character is looked at once, so an inserted entity is not escaped
                // again: "a<b" becomes "a&lt;b". The text is written inside the cell as an inline
                // string, so the shared string table need not change.
                std::string t;
                t.reserve(v.size());
                for (char c : v) {
                    switch (c) {
                    case '&': t += "&amp;"; break;
                    case '<': t += "&lt;"; break;
                    case '>': t += "&gt;"; break;
                    case '"': t += "&quot;"; break;
                    default: t.push_back(c);
                    }
                }
                return fmt::format(R"(<c r="{}" t="inlineStr"><is><t>{}</t></is></c>)", r, t);
            } else if constexpr (std::is_same_v<T, double>) {
                // Not-a-number and infinities are no spreadsheet numbers: such a cell holds
                // the error value that spreadsheets show for them.
                if (!std::isfinite(v)) return fmt::format(R"(<c r="{}" t="e"><v>#NUM!</v></c>)", r);
                return fmt::format(R"(<c r="{}"><v>{}</v></c>)", r, format_cell_number(v));
            } else {
                // The last alternative left is bool, written as 1 or 0.
                return fmt::format(R"(<c r="{}" t="b"><v>{}</v></c>)", r, v ? "1" : "0");
            }
        },
        value.value);
}

std::string set_cell_in_sheet(std::string_view sheet, std::string_view reference,
                              const EditCellValue& value) {
    const std::string cell = cell_element(reference, value);
    const std::string escaped_ref = core::xml::escape(reference);
    std::string text(sheet);
    // The closing quote belongs to the pattern: without it a search for A1 would also hit A10.
    const std::string cell_start = fmt::format(R"(<c r="{}")", escaped_ref);
    if (const size_t s = text.find(cell_start); s != std::string::npos) {
        const size_t gt = text.find('>', s);
        if (gt == std::string::npos) return text;
        size_t end;
        // A self-closing element ends at its own ">". Otherwise the range runs through "</c>",
        // whose four characters are the 4 added below, so the old value and formula go with it.
        if (text[gt - 1] == '/') {
            end = gt + 1;
        } else {
            const size_t close = text.find("</c>", s);
            if (close == std::string::npos) return text;
            end = close + 4;
        }
        text.replace(s, end - s, cell);
        return text;
    }
    // Splits the reference into letters and row: "B12" gives digit 1 and the digits "12". A
    // reference without letters or without digits leaves the text unchanged.
    const size_t digit = reference.find_first_of("0123456789");
    if (digit == std::string_view::npos || digit == 0) return text;
    const std::string_view digits = reference.substr(digit);
    uint32_t row = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
    // The digits must reach to the end of the reference, so "A1B" is refused here, as is a row
    // that overflows 32 bits.
    if (ec != std::errc() || p != digits.data() + digits.size()) return text;
    const std::string row_start = fmt::format(R"(<row r="{}")", row);
    if (const size_t s = text.find(row_start); s != std::string::npos) {
        const size_t gt = text.find('>', s);
        if (gt == std::string::npos) return text;
        if (text[gt - 1] == '/') {
            // An empty row element: open it, put the cell in and close it again.
            text.replace(gt - 1, 2, ">" + cell + "</row>");
            return text;
        }
        const size_t close = text.find("</row>", gt);
        if (close == std::string::npos) return text;
        text.insert(close, cell);
        return text;
    }
    if (const size_t end = text.find("</sheetData>"); end != std::string::npos)
        text.insert(end, fmt::format(R"(<row r="{}">{}</row>)", row, cell));
    return text;
}

std::expected<XlsxEditor, XlsxError> XlsxEditor::open(const std::filesystem::path& path) {
    auto p = core::EditablePackage::open(path);
    if (!p) return std::unexpected(XlsxError(std::move(p.error())));
    return XlsxEditor(std::move(*p));
}

std::expected<XlsxEditor, XlsxError> XlsxEditor::open_from_bytes(std::vector<uint8_t> bytes) {
    auto p = core::EditablePackage::open_from_bytes(std::move(bytes));
    if (!p) return std::unexpected(XlsxError(std::move(p.error())));
    return XlsxEditor(std::move(*p));
}

// The && chain looks at the first digit last, after the parse has succeeded and both limits have
// been checked. "A01" is refused by that last test, because set_cell_in_sheet would look for the
// cell as "A01" but for its row as 1.
bool is_sheet_cell_reference(std::string_view reference) {
    const auto ref = parse_cell_ref(reference);
    const size_t digit = reference.find_first_of("0123456789");
    // A row written with a leading zero reads back as another reference than it was stored.
    return ref && ref->row < kMaxSheetRows && ref->col < kMaxSheetColumns &&
           reference[digit] != '0';
}

std::expected<void, XlsxError>
XlsxEditor::set_cell(uint32_t sheet_index, std::string_view reference, EditCellValue value) {
    // Anything else would be written into the sheet as a cell no reader can place, or, when no
    // row can be read from it, change nothing while the call seemed to succeed.
    if (!is_sheet_cell_reference(reference))
        return std::unexpected(XlsxError::invalid_cell_reference(std::string(reference)));
    // The index is zero-based, the part name one-based: 0 gives sheet1.xml. Widening before the
    // addition keeps the largest index from wrapping round to sheet0.xml.
    const std::string name =
        fmt::format("/xl/worksheets/sheet{}.xml", static_cast<uint64_t>(sheet_index) + 1);
    auto part = core::PartName::create(name);
    if (!part) return std::unexpected(XlsxError(std::move(part.error())));
    // This points at the part's bytes inside the package. They are copied into `text` before
    // set_part replaces the part, and the pointer is not used after that.
    const std::vector<uint8_t>* bytes = package.get_part(*part);
    if (!bytes) return std::unexpected(XlsxError(CoreError::missing_part(name)));
    const std::string text = pdf_kiln::util::utf8_lossy(*bytes);
    const std::string out = set_cell_in_sheet(text, reference, value);
    package.set_part(*part, std::vector<uint8_t>(out.begin(), out.end()));
    return {};
}

std::expected<void, XlsxError> XlsxEditor::save(const std::filesystem::path& path) const {
    auto r = package.save(path);
    if (!r) return std::unexpected(XlsxError(std::move(r.error())));
    return {};
}

std::expected<std::vector<uint8_t>, XlsxError> XlsxEditor::save_to_bytes() const {
    auto r = package.save_to_bytes();
    if (!r) return std::unexpected(XlsxError(std::move(r.error())));
    // Moves the buffer out of the local result instead of copying the whole package.
    return std::move(*r);
}

} // namespace office_kiln::xlsx
