// The workbook as plain text and as Markdown. Cells show their stored values: no number
// formats, dates or styles are applied.
#include <fmt/format.h>

#include "util/text_lines.hpp"
#include "xls/workbook.hpp"

namespace office_kiln::xls {

namespace {

// Removes trailing Unicode white space from `out` past `from`.
void trim_line_end(std::string& out, size_t from) {
    const std::string_view line(out.data() + from, out.size() - from);
    const std::string_view trimmed = pdf_kiln::util::trim_unicode(line);
    if (trimmed.empty()) {
        out.resize(from);
        return;
    }
    out.resize(static_cast<size_t>(trimmed.data() + trimmed.size() - out.data()));
}

// Walks the grid row by row over the sparse cells: `row(r, cells)` gets each row's stored
// cells in column order.
template <class F> void for_each_row(const XlsSheet& sheet, F&& row) {
    size_t i = 0;
    for (uint32_t r = 0; r < sheet.row_count; ++r) {
        const size_t start = i;
        while (i < sheet.cells.size() && sheet.cells[i].row == r) ++i;
        row(r, std::span<const XlsCell>(sheet.cells.data() + start, i - start));
    }
}

void append_table_row(std::string& out, std::span<const XlsCell> cells, uint16_t width) {
    out.push_back('|');
    size_t k = 0;
    for (uint16_t c = 0; c < width; ++c) {
        out.push_back(' ');
        if (k < cells.size() && cells[k].col == c) cells[k++].value.append_display_string(out);
        out += " |";
    }
    out.push_back('\n');
}

} // namespace

std::string XlsDocument::plain_text() const {
    std::string out;
    for (size_t s = 0; s < sheets.size(); ++s) {
        const XlsSheet& sheet = sheets[s];
        if (s) out.push_back('\n');
        out += sheet.name;
        out.push_back('\n');
        for_each_row(sheet, [&](uint32_t, std::span<const XlsCell> cells) {
            const size_t line = out.size();
            uint16_t col = 0;
            for (const XlsCell& c : cells) {
                // Leading and inner empty cells keep their tabs; trailing ones are trimmed.
                out.append(c.col - col, '\t');
                col = c.col;
                c.value.append_display_string(out);
            }
            trim_line_end(out, line);
            out.push_back('\n');
        });
    }
    return out;
}

std::string XlsDocument::to_markdown() const {
    std::string out;
    for (size_t s = 0; s < sheets.size(); ++s) {
        const XlsSheet& sheet = sheets[s];
        if (s) out.push_back('\n');
        fmt::format_to(std::back_inserter(out), "## {}\n\n", sheet.name);
        const uint16_t width = sheet.column_count;
        if (sheet.row_count == 0 || width == 0) continue;
        for_each_row(sheet, [&](uint32_t r, std::span<const XlsCell> cells) {
            append_table_row(out, cells, width);
            if (r == 0) {
                out.push_back('|');
                for (uint16_t c = 0; c < width; ++c) out += " --- |";
                out.push_back('\n');
            }
        });
    }
    return out;
}

} // namespace office_kiln::xls
