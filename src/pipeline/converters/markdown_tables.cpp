#include "pipeline/converters/markdown_tables.hpp"

#include <algorithm>
#include <vector>

#include "pipeline/converters/converter_utilities.hpp"
#include "pipeline/converters/markdown_spans.hpp"
#include "text/char_classes.hpp"
#include "text/span_spacing.hpp"

namespace pdf_kiln::pipeline::converters {

namespace {

using structure::ExtractedTable;
using structure::TableCell;

// Cell text on one table line: pipes escaped, line breaks (LF, CR LF, lone CR) as spaces.
void append_cell_piece(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '|') {
            out += "\\|";
        } else if (c == '\n') {
            out += ' ';
        } else if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += ' ';
        } else {
            out += c;
        }
    }
}

std::string cell_markdown(const TableCell& cell, bool emphasis_row, bool bold_blank_spans) {
    std::string out;
    if (cell.spans.empty()) {
        append_cell_piece(out, cell.text);
        return out;
    }
    if (cell.spans.size() == 1 && !cell.spans[0].is_italic &&
        !(emphasis_row && is_bold_weight(cell.spans[0].font_weight))) {
        // One plain span: its text, as the walk below would write it.
        std::string raw;
        text::append_span_text(raw, cell.spans[0]);
        append_cell_piece(out, raw);
        return out;
    }
    bool bold_open = false, italic_open = false;
    for (size_t j = 0; j < cell.spans.size(); ++j) {
        const extractors::TextSpan& s = cell.spans[j];
        const bool bold = emphasis_row && is_bold_weight(s.font_weight) &&
                          (bold_blank_spans || text::has_non_white_space(s.text));
        const bool italic = s.is_italic;
        const bool changed = bold != bold_open || italic != italic_open;
        if (changed) {
            if (italic_open) out += '*';
            if (bold_open) out += "**";
        }
        if (j > 0) {
            const bool gap = needs_space_between_spans(cell.spans[j - 1], s) || s.offset_semantic ||
                             wraps_to_next_line(cell.spans[j - 1], s);
            const bool free_start = s.text.empty() || s.text.front() != ' ';
            if (gap && free_start && (out.empty() || out.back() != ' ')) out += ' ';
        }
        const size_t markers_at = out.size();
        if (changed) {
            if (bold) out += "**";
            if (italic) out += '*';
            bold_open = bold;
            italic_open = italic;
        }
        std::string raw;
        text::append_span_text(raw, s);
        std::string piece;
        append_cell_piece(piece, raw);
        if ((bold || italic) && (out.ends_with("**") || out.ends_with('*'))) {
            const size_t lead = std::min(piece.find_first_not_of(' '), piece.size());
            piece.erase(0, lead);
            // The space that led the span goes before its opening markers instead, so that a
            // styled word does not run into the word before it.
            if (lead > 0 && !piece.empty() && changed && markers_at > 0 &&
                out[markers_at - 1] != ' ')
                out.insert(markers_at, 1, ' ');
        }
        out += piece;
    }
    if (bold_open || italic_open) {
        out.resize(text::trim_white_space_end(out).size());
        if (italic_open) out += '*';
        if (bold_open) out += "**";
    }
    return out;
}

} // namespace

std::string render_markdown_table(const ExtractedTable& table, bool bold_blank_spans,
                                  std::vector<CellRange>* cells) {
    if (cells) cells->clear();
    if (table.rows.empty()) return {};
    size_t header_rows = 1;
    if (table.has_header) {
        header_rows = 0;
        while (header_rows < table.rows.size() && table.rows[header_rows].is_header) ++header_rows;
        if (header_rows == table.rows.size()) header_rows = 1;
    }
    const std::vector<structure::RowLayout> layouts = structure::table_row_layouts(table);
    size_t columns = 0;
    for (const structure::RowLayout& layout : layouts) columns = std::max(columns, layout.width);

    std::string out;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const structure::TableRow& row = table.rows[i];
        // The header line keeps its own weight: the delimiter already sets it apart. Later
        // header rows are body lines of the pipe table, so their bold shows as emphasis.
        const bool emphasis_row = !(i == 0 && header_rows > 0 && header_rows < table.rows.size());
        out += '|';
        size_t at = 0; // grid position the next written cell takes
        for (size_t k = 0; k < row.cells.size(); ++k) {
            const TableCell& cell = row.cells[k];
            // Positions a cell of an earlier row covers stay empty here.
            for (; at < layouts[i].starts[k]; ++at) out += " |";
            at += std::max<uint32_t>(cell.colspan, 1);
            const std::string markdown = cell_markdown(cell, emphasis_row, bold_blank_spans);
            const std::string_view written = text::trim_white_space(markdown);
            out += ' ';
            if (cells) cells->push_back({out.size(), written.size()});
            out += written;
            out += " |";
            for (uint32_t k = 1; k < std::max<uint32_t>(cell.colspan, 1); ++k) out += " |";
        }
        for (; at < columns; ++at) out += " |";
        out += '\n';
        // A pipe table has exactly one header line, the one right above the delimiter row:
        // the delimiter always follows the first row, whatever the header count. Without it the
        // lines are no table at all, and under later header rows they would fall out of it.
        if (i == 0) {
            out += '|';
            for (size_t k = 0; k < columns; ++k) out += "---|";
            out += '\n';
        }
    }
    return out;
}

bool is_table_separator_row(std::string_view line) {
    const std::string_view t = text::trim_white_space(line);
    // A lone "|" begins and ends with a pipe but has no cell.
    if (t.size() < 2 || t.front() != '|' || t.back() != '|') return false;
    std::string_view inner = t.substr(1, t.size() - 2);
    while (true) {
        const size_t bar = inner.find('|');
        const std::string_view piece = text::trim_white_space(inner.substr(0, bar));
        if (piece.empty() || piece.find_first_not_of("-:") != std::string_view::npos) return false;
        if (bar == std::string_view::npos) return true;
        inner.remove_prefix(bar + 1);
    }
}

std::string escape_stray_table_pipes(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        const size_t lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf == std::string_view::npos ? lf : lf - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    auto starts_with_bar = [](std::string_view line) {
        return text::trim_white_space_start(line).starts_with('|');
    };
    std::vector<bool> table_line(lines.size(), false);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!is_table_separator_row(lines[i])) continue;
        table_line[i] = true;
        if (i > 0 && starts_with_bar(lines[i - 1])) table_line[i - 1] = true;
        // A later separator inside a table already marked needs no second walk.
        for (size_t j = i + 1; j < lines.size() && !table_line[j] && starts_with_bar(lines[j]); ++j)
            table_line[j] = true;
    }
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        const std::string_view line = lines[i];
        if (!table_line[i] && starts_with_bar(line)) {
            const size_t bar = line.size() - text::trim_white_space_start(line).size();
            out += line.substr(0, bar);
            out += "\\|";
            out += line.substr(bar + 1);
        } else {
            out += line;
        }
    }
    return out;
}

} // namespace pdf_kiln::pipeline::converters
