/*
 * Lays a table out as plain text in several passes over one list of placed cells. The first pass
 * trims each cell, takes its start column from table_row_layouts and measures the columns; later
 * ones drop trailing columns without text, decide which columns hold numbers, and write the lines.
 * The order matters: alignment is worked out only for the columns that are kept, and writing needs
 * the final widths. Separately, a span's text is passed on for a cell, split in two where it is a
 * joined number.
 */
#include "structure/table_text.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "text/span_spacing.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::structure {

namespace {

// Counts the bytes that do not continue a UTF-8 sequence, so the two bytes of "é" count as one. A
// wide CJK character also counts as one.
size_t char_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Only `a` is lowered, and only its ASCII letters, so `b` must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Digits with an optional fraction and exponent, or inf, infinity, nan in any case. Signs were
// removed with the other decorations before.
bool is_decimal_number(std::string_view s) {
    if (iequals(s, "inf") || iequals(s, "infinity") || iequals(s, "nan")) return true;
    size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // ".5" and "5." both pass; a lone "." stops here.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        if (exp == 0) return false;
    }
    // Anything left over fails the text: "1.2.3" stops at its second point.
    return i == s.size();
}

// "$(1,234)" becomes "1234". A cell holding just "-" becomes empty, which does not count as a
// number.
std::string strip_number_decorations(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ' ' || c == '$' || c == '%' || c == '(' || c == ')' || c == '+' || c == ',' ||
            c == '-')
            continue;
        if (s.substr(i).starts_with("\xC2\xA3")) { // pound sign
            // The loop's own increment passes the other byte of the sign.
            ++i;
            continue;
        }
        if (s.substr(i).starts_with("\xE2\x82\xAC")) { // euro sign
            i += 2;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

struct PlacedCell {
    std::string_view text; // trimmed
    size_t start = 0;      // first column
    uint32_t colspan = 1;
    size_t length = 0; // characters
};

// `length` and `width` are in characters, not bytes. Text longer than the width is written whole.
void pad_to(std::string& out, std::string_view text, size_t length, size_t width, bool right) {
    const size_t fill = width > length ? width - length : 0;
    if (right) out.append(fill, ' ');
    out += text;
    if (!right) out.append(fill, ' ');
}

} // namespace

std::string format_table_as_text(const ExtractedTable& table) {
    const size_t columns = table.column_count;
    if (columns == 0 || table.rows.empty()) return {};

    // Widths are counted in size_t: a cell far longer than any real one only widens its column.
    std::vector<std::vector<PlacedCell>> rows;
    rows.reserve(table.rows.size());
    std::vector<size_t> width(columns, 0);
    const std::vector<RowLayout> layouts = table_row_layouts(table);
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const TableRow& row = table.rows[i];
        std::vector<PlacedCell>& placed = rows.emplace_back();
        placed.reserve(row.cells.size());
        for (size_t k = 0; k < row.cells.size(); ++k) {
            const TableCell& cell = row.cells[k];
            PlacedCell p;
            p.text = util::trim_unicode(cell.text);
            p.start = layouts[i].starts[k];
            p.colspan = cell.colspan;
            p.length = char_count(p.text);
            placed.push_back(p);
            // A spanning cell widens no column, so one longer than its columns together pushes the
            // rest of its line to the right.
            if (p.colspan == 1 && p.start < columns)
                width[p.start] = std::max(width[p.start], p.length);
        }
    }
    for (size_t& w : width) w = std::max<size_t>(w, 2);

    // The covering cell of column c in a row: the first whose columns contain it.
    auto covered_non_empty = [&](size_t c) {
        for (const auto& row : rows)
            for (const PlacedCell& p : row)
                if (c >= p.start && c - p.start < p.colspan) {
                    if (!p.text.empty()) return true;
                    // Ends the search in this row only; the next rows may still fill the column.
                    break;
                }
        return false;
    };
    // Only trailing columns are dropped; an empty one between filled ones keeps its place.
    size_t n = columns;
    while (n > 0 && !covered_non_empty(n - 1)) --n;
    if (n == 0) return {};

    // A column is numeric with at least one number and no other text. Empty and spanning cells
    // have no say, but a worded header in a single column makes it left-aligned.
    std::vector<bool> numeric(n, false);
    for (size_t c = 0; c < n; ++c) {
        bool passed = false, failed = false;
        for (const auto& row : rows) {
            for (const PlacedCell& p : row) {
                if (p.start != c || p.colspan != 1 || p.text.empty()) continue;
                if (is_decimal_number(strip_number_decorations(p.text)))
                    passed = true;
                else
                    failed = true;
                break;
            }
            if (failed) break;
        }
        numeric[c] = passed && !failed;
    }

    std::string out;
    for (const auto& row : rows) {
        std::string line;
        size_t at = 0; // the column the line has reached
        for (size_t k = 0; k < row.size(); ++k) {
            const PlacedCell& p = row[k];
            // Columns a cell of an earlier row covers are left blank.
            for (; at < p.start && at < n; ++at) {
                if (at) line += "  ";
                line.append(width[at], ' ');
            }
            // Held at SIZE_MAX so that a huge colspan cannot wrap round to a small column.
            at = p.start > SIZE_MAX - p.colspan ? SIZE_MAX : p.start + p.colspan;
            if (k || p.start > 0) line += "  ";
            // `numeric` ends at n, so a cell starting there or later is written without padding.
            if (p.start >= n) {
                line += p.text;
            } else if (p.colspan >= 2) {
                const size_t last = std::min<size_t>(p.start + p.colspan, n);
                size_t w = 0;
                // The gaps inside the span count too: widths 4, 6 and 3 give 4 + 8 + 5 = 17.
                for (size_t c = p.start; c < last; ++c) w += width[c] + (c > p.start ? 2 : 0);
                pad_to(line, p.text, p.length, w, false);
            } else {
                pad_to(line, p.text, p.length, width[p.start], p.colspan == 1 && numeric[p.start]);
            }
        }
        // Only trailing white space goes; the leading fill of a right-aligned cell stays.
        const std::string_view trimmed = util::trim_unicode(line);
        // A row without text still yields its line feed, which keeps one line per row.
        if (!trimmed.empty())
            out.append(line, 0, static_cast<size_t>(trimmed.data() - line.data()) + trimmed.size());
        out.push_back('\n');
    }
    return out;
}

std::string cell_span_text(const extractors::TextSpan& span) {
    if (auto split = text::split_joined_number(span, true)) return *split;
    return span.text;
}

} // namespace pdf_kiln::structure
