// The workbook as plain text (cells by tabs, rows by newlines) and as Markdown (a heading and
// a pipe table per sheet, then the chart summaries). Rows come in their stored order; within a
// row each value stays in the column its reference names, with empty cells in the gaps.
// Merges play no part.
#include <algorithm>

#include <fmt/format.h>

#include "util/text_lines.hpp"
#include "xlsx/document.hpp"

namespace office_kiln::xlsx {

namespace {

// One-column sheets whose texts are longer than this many characters read as paragraphs.
constexpr size_t kParagraphThreshold = 20;

size_t count_chars(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string_view trim_end_unicode(std::string_view s) {
    const std::string_view t = pdf_kiln::util::trim_unicode(s);
    if (t.empty()) return s.substr(0, 0);
    return s.substr(0, static_cast<size_t>(t.data() + t.size() - s.data()));
}

// Columns a spreadsheet can have; a reference past them is not taken as a position.
constexpr uint32_t kMaxColumns = 16384;
// Empty cells that the gaps of one sheet may add to its Markdown table beyond the cells it
// has; past that the sheet is laid out in stored order, so that a few cells far to the right
// cannot turn a small part into a huge text.
constexpr size_t kMaxGapCells = size_t{1} << 22;

} // namespace

SheetLayout layout_sheet(const std::vector<SheetRow>& rows) {
    SheetLayout layout;
    layout.columns.resize(rows.size());
    uint32_t first = UINT32_MAX;
    size_t cells = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        auto& cols = layout.columns[r];
        cols.reserve(rows[r].cells.size());
        for (const SheetCell& c : rows[r].cells) {
            const uint32_t next = cols.empty() ? 0 : cols.back() + 1;
            const bool placed = c.has_ref && c.col < kMaxColumns && c.col >= next;
            cols.push_back(placed ? c.col : next);
        }
        if (!cols.empty()) first = std::min(first, cols.front());
        cells += cols.size();
    }
    size_t width = 0;
    for (auto& cols : layout.columns) {
        for (auto& c : cols) c -= first;
        if (!cols.empty()) width = std::max<size_t>(width, cols.back() + 1);
    }
    const size_t table = rows.size() * width;
    if (table - cells > kMaxGapCells + 8 * cells) {
        width = 0;
        for (auto& cols : layout.columns) {
            for (size_t i = 0; i < cols.size(); ++i) cols[i] = static_cast<uint32_t>(i);
            width = std::max(width, cols.size());
        }
    } else if (first != UINT32_MAX) {
        layout.origin = first;
    }
    layout.width = width;
    return layout;
}

namespace {

void append_row_line(const XlsxDocument& doc, const SheetRow& row,
                     const std::vector<uint32_t>& cols, size_t columns, const DateStyleSet& dates,
                     std::string& out) {
    out += "| ";
    size_t k = 0;
    for (size_t i = 0; i < columns; ++i) {
        if (i) out += " | ";
        if (k < cols.size() && cols[k] == i) doc.write_cell_text(row.cells[k++], out, dates);
    }
    out += " |";
}

} // namespace

// The outputs show cells through the date-style set, computed once per call: the same
// judgement cell_display_text makes per cell, without reading a format code once per cell.
std::optional<std::string> XlsxDocument::sheet_text(size_t index) const {
    if (index >= worksheets.size()) return std::nullopt;
    return sheet_text_with(index, date_style_indices());
}

std::optional<std::string> XlsxDocument::sheet_markdown(size_t index) const {
    if (index >= worksheets.size()) return std::nullopt;
    return sheet_markdown_with(index, date_style_indices());
}

std::string XlsxDocument::sheet_text_with(size_t index, const DateStyleSet& dates) const {
    std::string out;
    const auto& rows = worksheets[index].rows();
    const SheetLayout layout = layout_sheet(rows);
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r) out.push_back('\n');
        uint32_t at = 0;
        for (size_t c = 0; c < rows[r].cells.size(); ++c) {
            const uint32_t col = layout.columns[r][c];
            out.append(col - at, '\t');
            at = col;
            write_cell_text(rows[r].cells[c], out, dates);
        }
    }
    return out;
}

std::string XlsxDocument::sheet_markdown_with(size_t index, const DateStyleSet& dates) const {
    const Worksheet& ws = worksheets[index];
    const auto& rows = ws.rows();
    const SheetLayout layout = layout_sheet(rows);
    const size_t columns = layout.width;
    if (columns == 0) return std::string();

    std::string out;
    if (columns == 1) {
        std::vector<std::string> texts;
        bool long_text = false;
        for (const auto& row : rows) {
            if (row.cells.empty()) continue;
            std::string t;
            write_cell_text(row.cells[0], t, dates);
            long_text = long_text || count_chars(t) > kParagraphThreshold;
            texts.push_back(std::move(t));
        }
        if (long_text) {
            out = fmt::format("## {}\n\n", ws.name);
            for (const auto& t : texts) {
                const std::string_view trimmed = pdf_kiln::util::trim_unicode(t);
                if (trimmed.empty()) continue;
                out += trimmed;
                out += "\n\n";
            }
            out.resize(trim_end_unicode(out).size());
            return out;
        }
    }

    out = fmt::format("## {}\n\n", ws.name);
    append_row_line(*this, rows[0], layout.columns[0], columns, dates, out);
    out += "\n| ";
    for (size_t i = 0; i < columns; ++i) out += i ? " | ---" : "---";
    out += " |";
    for (size_t r = 1; r < rows.size(); ++r) {
        out.push_back('\n');
        append_row_line(*this, rows[r], layout.columns[r], columns, dates, out);
    }
    return out;
}

std::string XlsxDocument::plain_text() const {
    const DateStyleSet dates = date_style_indices();
    std::string out;
    bool first = true;
    for (size_t i = 0; i < worksheets.size(); ++i) {
        std::string text = sheet_text_with(i, dates);
        if (text.empty()) continue;
        if (!first) out += "\n\n";
        out += text;
        first = false;
    }
    return out;
}

std::string XlsxDocument::to_markdown() const {
    const DateStyleSet dates = date_style_indices();
    std::vector<std::string> pieces;
    for (size_t i = 0; i < worksheets.size(); ++i) {
        std::string md = sheet_markdown_with(i, dates);
        if (!md.empty()) pieces.push_back(std::move(md));
    }
    for (size_t n = 0; n < charts.size(); ++n) {
        if (pdf_kiln::util::trim_unicode(charts[n]).empty()) continue;
        pieces.push_back(fmt::format("## Chart {}\n\n{}", n + 1, charts[n]));
    }
    return fmt::format("{}", fmt::join(pieces, "\n\n"));
}

} // namespace office_kiln::xlsx
