#include "ir_from_markdown.hpp"

#include <algorithm>

#include "ir_text.hpp"

namespace office_kiln {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Lines end at line feeds, a carriage return before one going with it; nothing follows a
// final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

std::string_view trim_bars(std::string_view s) {
    while (!s.empty() && s.front() == '|') s.remove_prefix(1);
    while (!s.empty() && s.back() == '|') s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split_bars(std::string_view s) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t bar = s.find('|', start);
        if (bar == std::string_view::npos) {
            pieces.push_back(s.substr(start));
            return pieces;
        }
        pieces.push_back(s.substr(start, bar - start));
        start = bar + 1;
    }
}

bool is_blank(std::string_view line) {
    return trim_unicode_space(line).empty();
}

bool is_table_line(std::string_view line) {
    const auto t = trim_unicode_space_start(line);
    return !t.empty() && t.front() == '|';
}

bool is_bullet_item(std::string_view line) {
    const auto t = trim_unicode_space_start(line);
    return t.size() >= 2 && (t[0] == '-' || t[0] == '*' || t[0] == '+') && t[1] == ' ' &&
           !is_thematic_break(line);
}

bool is_delimiter_row(std::string_view line) {
    for (auto piece : split_bars(trim_bars(trim_unicode_space(line)))) {
        piece = trim_unicode_space(piece);
        while (!piece.empty() && piece.front() == ':') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ':') piece.remove_suffix(1);
        if (piece.empty() || piece.find_first_not_of('-') != std::string_view::npos) return false;
    }
    return true;
}

// The next line of the table block [pos, end) that is not a delimiter row.
std::optional<std::string_view> next_table_row(const std::vector<std::string_view>& lines,
                                               size_t& pos, size_t end) {
    while (pos < end) {
        const auto line = lines[pos++];
        if (!is_delimiter_row(line)) return line;
    }
    return std::nullopt;
}

Element paragraph_of(std::vector<InlineContent> content) {
    IrParagraph p;
    p.content = std::move(content);
    return make_element(std::move(p));
}

std::optional<Element> parse_table(const std::vector<std::string_view>& lines, size_t& pos) {
    size_t end = pos;
    while (end < lines.size() && is_table_line(lines[end])) ++end;
    IrTable table;
    while (const auto line = next_table_row(lines, pos, end)) {
        IrTableRow row;
        row.is_header = table.rows.empty();
        for (const auto piece : split_bars(trim_bars(trim_unicode_space(*line)))) {
            IrTableCell cell;
            cell.content.push_back(paragraph_of(parse_inline_markdown(trim_unicode_space(piece))));
            row.cells.push_back(std::move(cell));
        }
        table.rows.push_back(std::move(row));
    }
    pos = end;
    if (table.rows.empty()) return std::nullopt;
    return make_element(std::move(table));
}

bool ends_paragraph(std::string_view line) {
    return is_blank(line) || parse_atx_heading(line) || is_thematic_break(line) ||
           is_table_line(line) || is_bullet_item(line) || is_ordered_list_item(line);
}

// The first position at or after `start` where `needle` occurs. Remembers its last answer:
// the searches of one text start at non-decreasing positions, so an opener without a closer
// costs one scan of the rest of the text in all, not one per opener.
class Finder {
public:
    explicit Finder(std::string_view needle) : needle_(needle) {}

    size_t find(std::string_view text, size_t start) {
        if (valid_ && start >= from_ && (found_ == std::string_view::npos || start <= found_))
            return found_;
        found_ = text.find(needle_, start);
        from_ = start;
        valid_ = true;
        return found_;
    }

private:
    std::string_view needle_;
    size_t from_ = 0;
    size_t found_ = std::string_view::npos;
    bool valid_ = false;
};

} // namespace

bool is_thematic_break(std::string_view line) {
    const auto t = trim_unicode_space(line);
    if (t.size() < 3) return false;
    const char marker = t.front();
    if (marker != '*' && marker != '-' && marker != '_') return false;
    size_t count = 0;
    for (const char c : t) {
        if (c == marker)
            ++count;
        else if (c != ' ')
            return false;
    }
    return count >= 3;
}

bool is_ordered_list_item(std::string_view line) {
    const auto t = trim_unicode_space_start(line);
    size_t i = 0;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > 0 && i + 1 < t.size() && (t[i] == '.' || t[i] == ')') && t[i + 1] == ' ';
}

std::optional<std::pair<uint8_t, std::string>> parse_atx_heading(std::string_view line) {
    const auto t = trim_unicode_space_start(line);
    size_t level = 0;
    while (level < t.size() && t[level] == '#') ++level;
    if (level < 1 || level > 6) return std::nullopt;
    if (level < t.size() && t[level] != ' ' && t[level] != '\t') return std::nullopt;
    auto text = trim_unicode_space(t.substr(level));
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    return std::pair{static_cast<uint8_t>(level), std::string(trim_unicode_space(text))};
}

IrList parse_markdown_list(const std::vector<std::string_view>& lines, size_t& pos, bool ordered) {
    IrList list;
    list.ordered = ordered;
    while (pos < lines.size()) {
        const auto line = lines[pos];
        if (ordered ? !is_ordered_list_item(line) : !is_bullet_item(line)) break;
        auto t = trim_unicode_space_start(line);
        if (ordered) {
            size_t digits = 0;
            while (is_digit(t[digits])) ++digits;
            t.remove_prefix(digits + 2);
        } else {
            t.remove_prefix(2);
        }
        IrListItem item;
        item.content.push_back(paragraph_of(parse_inline_markdown(trim_unicode_space_start(t))));
        list.items.push_back(std::move(item));
        ++pos;
    }
    return list;
}

std::vector<InlineContent> parse_inline_markdown(std::string_view text) {
    std::vector<InlineContent> out;
    Finder double_star("**"), double_under("__"), star("*"), under("_"), tildes("~~"),
        backtick("`"), close_bracket("]"), close_paren(")");
    size_t p = 0, m = 0;
    const auto emit = [&](size_t start, size_t len, size_t next, auto&& style) {
        if (p > m) out.push_back(inline_text(TextRun::plain(std::string(text.substr(m, p - m)))));
        TextRun r = TextRun::plain(std::string(text.substr(start, len)));
        style(r);
        out.push_back(inline_text(std::move(r)));
        p = next;
        m = next;
    };
    const auto none = [](TextRun&) {};
    while (p < text.size()) {
        const char c = text[p];
        const bool last = p + 1 >= text.size();
        if (last) break;
        const char next = text[p + 1];
        if ((c == '*' || c == '_') && next == c) {
            const size_t f = (c == '*' ? double_star : double_under).find(text, p + 2);
            if (f != std::string_view::npos) {
                emit(p + 2, f - (p + 2), f + 2, [](TextRun& r) { r.bold = true; });
                continue;
            }
        } else if (c == '*' || c == '_') {
            const size_t f = (c == '*' ? star : under).find(text, p + 1);
            if (f != std::string_view::npos) {
                emit(p + 1, f - (p + 1), f + 1, [](TextRun& r) { r.italic = true; });
                continue;
            }
        } else if (c == '~' && next == '~') {
            const size_t f = tildes.find(text, p + 2);
            if (f != std::string_view::npos) {
                emit(p + 2, f - (p + 2), f + 2, [](TextRun& r) { r.strikethrough = true; });
                continue;
            }
        } else if (c == '`') {
            const size_t f = backtick.find(text, p + 1);
            if (f != std::string_view::npos) {
                emit(p + 1, f - (p + 1), f + 1, none);
                continue;
            }
        } else if (c == '[') {
            const size_t close = close_bracket.find(text, p + 1);
            if (close != std::string_view::npos && close + 1 < text.size() &&
                text[close + 1] == '(') {
                const size_t paren = close_paren.find(text, close + 2);
                if (paren != std::string_view::npos) {
                    std::string target(text.substr(close + 2, paren - (close + 2)));
                    emit(p + 1, close - (p + 1), paren + 1,
                         [&](TextRun& r) { r.hyperlink = std::move(target); });
                    continue;
                }
            }
        }
        ++p;
    }
    if (m < text.size()) out.push_back(inline_text(TextRun::plain(std::string(text.substr(m)))));
    return out;
}

DocumentIR markdown_to_ir(std::string_view markdown, DocumentFormat format) {
    DocumentIR ir;
    ir.metadata.format = format;
    IrSection current;
    const auto close_section = [&](std::optional<std::string> next_title) {
        if (!current.elements.empty() || current.title) ir.sections.push_back(std::move(current));
        current = IrSection{};
        current.title = std::move(next_title);
    };

    const auto lines = split_lines(markdown);
    size_t pos = 0;
    while (pos < lines.size()) {
        const auto line = lines[pos];
        if (is_blank(line)) {
            ++pos;
        } else if (is_thematic_break(line)) {
            if (!current.elements.empty() || current.title) close_section(std::nullopt);
            ++pos;
        } else if (auto heading = parse_atx_heading(line)) {
            ++pos;
            if (heading->first == 1) {
                close_section(std::move(heading->second));
            } else {
                IrHeading h;
                h.level = heading->first;
                h.content = parse_inline_markdown(heading->second);
                current.elements.push_back(make_element(std::move(h)));
            }
        } else if (is_table_line(line)) {
            if (auto table = parse_table(lines, pos)) current.elements.push_back(std::move(*table));
        } else if (is_bullet_item(line) || is_ordered_list_item(line)) {
            const bool ordered = !is_bullet_item(line);
            current.elements.push_back(make_element(parse_markdown_list(lines, pos, ordered)));
        } else {
            std::string joined(line);
            ++pos;
            while (pos < lines.size() && !ends_paragraph(lines[pos])) {
                joined += ' ';
                joined += lines[pos++];
            }
            auto content = parse_inline_markdown(joined);
            if (!content.empty()) current.elements.push_back(paragraph_of(std::move(content)));
        }
    }
    if (!current.elements.empty() || current.title) ir.sections.push_back(std::move(current));
    if (ir.sections.empty()) ir.sections.emplace_back();
    return ir;
}

} // namespace office_kiln
