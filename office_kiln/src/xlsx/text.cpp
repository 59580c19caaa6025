// The workbook as plain text (cells by tabs, rows by newlines) and as Markdown (a heading and
// a pipe table per sheet, then the chart summaries). Only the stored order of rows and cells
// counts; cell references, gaps and merges play no part.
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

void append_row_line(const XlsxDocument& doc, const SheetRow& row, size_t columns,
                     const DateStyleSet& dates, std::string& out) {
    out += "| ";
    for (size_t i = 0; i < columns; ++i) {
        if (i) out += " | ";
        if (i < row.cells.size()) doc.write_cell_text(row.cells[i], out, dates);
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
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r) out.push_back('\n');
        for (size_t c = 0; c < rows[r].cells.size(); ++c) {
            if (c) out.push_back('\t');
            write_cell_text(rows[r].cells[c], out, dates);
        }
    }
    return out;
}

std::string XlsxDocument::sheet_markdown_with(size_t index, const DateStyleSet& dates) const {
    const Worksheet& ws = worksheets[index];
    const auto& rows = ws.rows();
    size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.cells.size());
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
    append_row_line(*this, rows[0], columns, dates, out);
    out += "\n| ";
    for (size_t i = 0; i < columns; ++i) out += i ? " | ---" : "---";
    out += " |";
    for (size_t r = 1; r < rows.size(); ++r) {
        out.push_back('\n');
        append_row_line(*this, rows[r], columns, dates, out);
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
