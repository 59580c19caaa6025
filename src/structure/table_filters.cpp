#include "structure/table_filters.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "util/libicuuc.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::structure {

namespace {

constexpr float kMaxEmptyShare = 0.6f;    // more empty cells than this: not a table
constexpr float kMaxSingleWords = 0.7f;   // more single-word cells than this: a word list
constexpr size_t kWordGridMinColumns = 5; // narrower grids are never word lists
constexpr int kLongCjkRun = 10;           // a CJK character after more than this many ends it

bool is_filled(const TableCell& c) {
    return !util::trim_unicode(c.text).empty();
}

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_lower(char32_t c) {
    return c >= 'a' && c <= 'z';
}
bool is_ascii_upper(char32_t c) {
    return c >= 'A' && c <= 'Z';
}
bool is_ascii_letter(char32_t c) {
    return is_ascii_lower(c) || is_ascii_upper(c);
}

bool is_alphabetic(char32_t c) {
    return util::icu().u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
    const int8_t t = util::icu().u_charType(UChar32(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    util::for_each_code_point(text, [&](char32_t c) { out.push_back(c); });
    return out;
}

// Digits with currency signs, separators and signs only.
bool is_numeric_text(std::string_view text) {
    bool digit = false, other = false;
    util::for_each_code_point(text, [&](char32_t c) {
        if (is_ascii_digit(c)) {
            digit = true;
            return;
        }
        if (c == '$' || c == '%' || c == '+' || c == ',' || c == '-' || c == '.' ||
            c == U'\u00A3' || c == U'\u20AC' || c == U'\u2212')
            return;
        other = true;
    });
    return digit && !other;
}

// Whether a trimmed, non-empty text is a single word, as splitting it at white space tells.
// White space decodes only from the ASCII spaces or from sequences led by one of a few bytes
// (overlong forms included), so a text without those bytes is one word.
bool is_single_word(std::string_view t) {
    const bool may_split = std::any_of(t.begin(), t.end(), [](char ch) {
        const auto b = static_cast<uint8_t>(ch);
        return (b >= 0x09 && b <= 0x0D) || b == 0x20 || b == 0xC0 || b == 0xC1 || b == 0xC2 ||
               (b >= 0xE0 && b <= 0xE3) || b == 0xF0;
    });
    return !may_split || util::split_unicode_whitespace(t).size() < 2;
}

bool has_byte_at_least(std::string_view t, uint8_t least) {
    return std::any_of(t.begin(), t.end(),
                       [least](char ch) { return static_cast<uint8_t>(ch) >= least; });
}

bool is_bullet_start(char32_t c) {
    switch (c) {
    case U'\u00B7':
    case U'\u2022':
    case U'\u2023':
    case U'\u2024':
    case U'\u2043':
    case U'\u2219':
    case U'\u25AA':
    case U'\u25CF':
    case U'\u25E6': return true;
    default: return false;
    }
}

bool is_run_cjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0xAC00 && c <= 0xD7AF);
}

// A full stop, exclamation or question mark after a lowercase letter or digit, followed by a
// blank and a capitalised word.
bool latin_break_at(const std::u32string& t, size_t i) {
    const char32_t c = t[i];
    if (c != '.' && c != '!' && c != '?') return false;
    if (i == 0 || i + 3 >= t.size()) return false;
    const char32_t before = t[i - 1];
    return (is_ascii_lower(before) || is_ascii_digit(before)) && t[i + 1] == U' ' &&
           is_ascii_upper(t[i + 2]) && is_ascii_lower(t[i + 3]);
}

// A danda between words of a script (or Latin letters and digits) on both sides.
bool danda_break_at(const std::u32string& t, size_t i) {
    if (t[i] != U'\u0964' && t[i] != U'\u0965') return false;
    size_t b = i;
    while (b > 0 && t[b - 1] == U' ') --b;
    if (b == 0) return false;
    const char32_t p = t[b - 1];
    const bool before = is_ascii_letter(p) || is_ascii_digit(p) || (p > 0xA9 && is_alphabetic(p)) ||
                        (p > 0xB1 && is_numeric(p));
    if (!before) return false;
    size_t a = i + 1;
    while (a < t.size() && t[a] == U' ') ++a;
    if (a == t.size()) return false;
    const char32_t n = t[a];
    return is_ascii_letter(n) || (n > 0xA9 && is_alphabetic(n));
}

} // namespace

bool is_plausible_table(const ExtractedTable& table) {
    if (table.rows.empty() || table.column_count == 0) return false;
    size_t empty = 0;
    for (const TableRow& row : table.rows)
        for (const TableCell& cell : row.cells) empty += !is_filled(cell);
    const double all = double(table.rows.size()) * double(table.column_count);
    if (double(empty) / all > kMaxEmptyShare) return false;
    if (table.column_count == 2)
        for (const TableRow& row : table.rows)
            if (row.cells.size() == 2 && !is_filled(row.cells[0]) && is_filled(row.cells[1]))
                return false;
    return true;
}

bool is_word_grid(const ExtractedTable& table) {
    if (table.column_count < kWordGridMinColumns) return false;
    size_t all = 0, numeric = 0, single = 0;
    for (const TableRow& row : table.rows)
        for (const TableCell& cell : row.cells) {
            const std::string_view t = util::trim_unicode(cell.text);
            if (t.empty()) continue;
            ++all;
            numeric += is_numeric_text(t);
            single += is_single_word(t);
        }
    if (all == 0 || 2 * numeric >= all) return false;
    return float(single) / float(all) > kMaxSingleWords;
}

bool has_bullet_cells(std::span<const TableRow> rows) {
    for (const TableRow& row : rows)
        for (const TableCell& cell : row.cells) {
            const std::string_view t = util::trim_unicode(cell.text);
            if (t.empty()) continue;
            if (t == "*") return true;
            size_t pos = 0;
            if (is_bullet_start(util::next_code_point(t, pos))) return true;
        }
    return false;
}

bool has_long_cjk_run(std::span<const TableRow> rows) {
    for (const TableRow& row : rows)
        for (const TableCell& cell : row.cells) {
            // The characters counted are all encoded in three bytes led by 0xE3 or above.
            if (!has_byte_at_least(cell.text, 0xE3)) continue;
            int run = 0;
            for (const char32_t c : code_points(cell.text)) {
                if (is_run_cjk(c)) {
                    if (run > kLongCjkRun) return true;
                    ++run;
                } else if (!util::is_unicode_whitespace(c)) {
                    run = 0;
                }
            }
        }
    return false;
}

bool has_sentence_break(std::span<const TableRow> rows) {
    for (const TableRow& row : rows) {
        std::string joined;
        for (const TableCell& cell : row.cells) {
            const std::string_view t = util::trim_unicode(cell.text);
            if (t.empty()) continue;
            if (!joined.empty()) joined += ' ';
            joined += t;
        }
        // A break needs a full stop, exclamation or question mark, or a danda (led by 0xE0).
        if (joined.find_first_of(".!?\xE0") == std::string::npos) continue;
        const std::u32string cps = code_points(joined);
        for (size_t i = 0; i < cps.size(); ++i)
            if (latin_break_at(cps, i) || danda_break_at(cps, i)) return true;
    }
    return false;
}

std::vector<GridBand> refine_columns_by_rows(const std::vector<GridBand>& columns,
                                             std::span<const GridBand> rows,
                                             std::span<const extractors::TextSpan> spans) {
    if (rows.size() < 3) return columns;
    // Six tenths of the rows, rounded up, in integers: 0.6 × 5 must give 3, not 4.
    const size_t need = std::max<size_t>((6 * rows.size() + 9) / 10, 2);
    std::vector<GridBand> kept;
    for (const GridBand& col : columns) {
        std::set<size_t> reached;
        for (const size_t i : col.members) {
            if (i >= spans.size()) continue;
            const float cy = spans[i].y + spans[i].height * 0.5f;
            for (size_t r = 0; r < rows.size(); ++r)
                if (rows[r].start <= cy && cy <= rows[r].end) {
                    reached.insert(r);
                    break;
                }
        }
        if (reached.size() >= need) kept.push_back(col);
    }
    return kept.size() > 1 ? kept : columns;
}

} // namespace pdf_kiln::structure
