// Reads only the Markdown that the Markdown converter writes (ATX headings, "-" and numbered
// items nested by indentation, backtick fences, pipe tables, "**"/"*" emphasis, inline links and
// backslash escapes), so a small reader of our own serves; it follows CommonMark where the two
// meet, so that the HTML shows what a Markdown viewer shows.
#include "pipeline/converters/markdown_html.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "pipeline/converters/converter_utilities.hpp"
#include "pipeline/converters/html_converter.hpp"
#include "pipeline/converters/markdown_tables.hpp"
#include "text/bidi.hpp"
#include "text/char_classes.hpp"
#include "util/html_escape.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::pipeline::converters {

namespace {

// Inline links and emphasis nest at most this deep; deeper brackets stay text.
constexpr int kMaxLinkDepth = 4;

// The four ranges of ASCII punctuation, the only characters a backslash escapes in inline text.
// Before a letter or digit the backslash is kept as a character of its own.
bool is_ascii_punct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// A position past the end counts as white space, so stars that end the text cannot open emphasis.
bool is_space_at(std::string_view t, size_t i) {
    return i >= t.size() || t[i] == ' ' || t[i] == '\t' || t[i] == '\n';
}

// One piece of a block's inline text: plain text, a run of "*", or a finished link.
struct Piece {
    enum class Kind : uint8_t { Text, Stars, Html } kind = Kind::Text;
    std::string text;       // Text: unescaped characters; Html: finished markup
    size_t count = 0;       // Stars: how many are left as text
    bool can_open = false;  // Stars
    bool can_close = false; // Stars
    std::string open_tags;  // Stars: tags opened after the stars left as text
    std::string close_tags; // Stars: tags closed before the stars left as text
};

std::string render_inline(std::string_view text, int depth);

// The end of a link's text: the "]" that closes the "[" at `open`, escapes and nested brackets
// taken into account.
std::optional<size_t> closing_bracket(std::string_view t, size_t open) {
    // The scan starts on the "[" itself, so the count is at least 1 whenever a "]" is met. In "[a
    // [b] c]" the first "]" brings it from 2 to 1 and the second, reaching 0, is the partner.
    int nest = 0;
    for (size_t i = open; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size()) {
            ++i;
        } else if (t[i] == '[') {
            ++nest;
        } else if (t[i] == ']' && --nest == 0) {
            return i;
        }
    }
    return std::nullopt;
}

// The destination of "(dest)" starting at `open`, and the index after ")". Destinations hold
// no white space; parentheses inside nest.
std::optional<std::pair<std::string_view, size_t>> link_destination(std::string_view t,
                                                                    size_t open) {
    if (open >= t.size() || t[open] != '(') return std::nullopt;
    int nest = 0;
    for (size_t i = open; i < t.size(); ++i) {
        const char c = t[i];
        if (c == ' ' || c == '\t' || c == '\n') return std::nullopt;
        if (c == '\\' && i + 1 < t.size()) {
            ++i;
        } else if (c == '(') {
            ++nest;
        } else if (c == ')' && --nest == 0) {
            // The view leaves out the outer parentheses but keeps backslashes, which the caller
            // removes. "(a(b)c)" gives "a(b)c" and the index 7.
            return std::pair(t.substr(open + 1, i - open - 1), i + 1);
        }
    }
    return std::nullopt;
}

std::string unescape(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        // The escaped character is copied in the same turn, so the second of two backslashes is
        // kept and cannot start another escape.
        if (t[i] == '\\' && i + 1 < t.size() && is_ascii_punct(t[i + 1])) ++i;
        out += t[i];
    }
    return out;
}

// Cuts inline text into pieces in reading order. Escapes are handled before stars and brackets, so
// an escaped mark lands in plain text and can neither pair nor open a link. Characters in a row
// share one Text piece, and every turn of the loop moves forward by at least one byte.
std::vector<Piece> split_pieces(std::string_view t, int depth) {
    std::vector<Piece> pieces;
    auto text_piece = [&]() -> std::string& {
        if (pieces.empty() || pieces.back().kind != Piece::Kind::Text) pieces.emplace_back();
        return pieces.back().text;
    };
    for (size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '\\' && i + 1 < t.size() && is_ascii_punct(t[i + 1])) {
            text_piece() += t[i + 1];
            i += 2;
            continue;
        }
        if (c == '*') {
            size_t j = i;
            while (j < t.size() && t[j] == '*') ++j;
            Piece p;
            p.kind = Piece::Kind::Stars;
            p.count = j - i;
            // A run may open when no white space follows it and close when none precedes it. Both
            // hold for the star in "a*b"; neither holds in "a * b", where it stays text.
            p.can_open = !is_space_at(t, j);
            p.can_close = i > 0 && !is_space_at(t, i - 1);
            pieces.push_back(std::move(p));
            i = j;
            continue;
        }
        // A "[" that starts no accepted link is added as a single character and the scan goes on
        // right behind it, so a link inside ordinary brackets is still found.
        if (c == '[' && depth < kMaxLinkDepth) {
            if (const auto close = closing_bracket(t, i)) {
                if (const auto dest = link_destination(t, *close + 1)) {
                    const std::string target = unescape(dest->first);
                    // Only the schemes a reader follows safely become anchors; the rest of a
                    // document's bracketed text stays text.
                    if (is_link_target(target) || target.starts_with("www.")) {
                        Piece p;
                        p.kind = Piece::Kind::Html;
                        // The link text is rendered as a unit of its own, so stars inside it pair
                        // only with each other and no emphasis tag can cross the edge of the
                        // anchor.
                        p.text =
                            fmt::format("<a href=\"{}\" rel=\"noopener noreferrer\">{}</a>",
                                        util::escape_html(target),
                                        render_inline(t.substr(i + 1, *close - i - 1), depth + 1));
                        pieces.push_back(std::move(p));
                        i = dest->second;
                        continue;
                    }
                }
            }
        }
        text_piece() += c;
        ++i;
    }
    return pieces;
}

// Pairs runs of stars as CommonMark does (the nearest opener first, two stars for strong when
// both runs have two, openers between a pair left as text), so the tags always nest.
void match_emphasis(std::vector<Piece>& pieces) {
    std::vector<size_t> openers;
    for (size_t k = 0; k < pieces.size(); ++k) {
        Piece& d = pieces[k];
        if (d.kind != Piece::Kind::Stars) continue;
        if (d.can_close) {
            while (d.count > 0 && !openers.empty()) {
                Piece& o = pieces[openers.back()];
                const size_t use = (o.count >= 2 && d.count >= 2) ? 2 : 1;
                const char* tag = use == 2 ? "strong" : "em";
                // Later matches enclose earlier ones, so opening tags go in front and closing tags
                // at the end. "***a***" uses two stars first and then one, which puts em around
                // strong.
                o.open_tags.insert(0, fmt::format("<{}>", tag));
                d.close_tags += fmt::format("</{}>", tag);
                o.count -= use;
                d.count -= use;
                if (o.count == 0) openers.pop_back();
            }
        }
        // A run closes earlier ones first and may open only with the stars it has left, so it
        // never pairs with itself.
        if (d.can_open && d.count > 0) openers.push_back(k);
    }
}

std::string render_inline(std::string_view text, int depth) {
    std::vector<Piece> pieces = split_pieces(text, depth);
    match_emphasis(pieces);
    std::string out;
    out.reserve(text.size() + 16);
    // Only plain text is escaped here. A link piece is finished markup, and escaping it again
    // would show its tags as words.
    for (const Piece& p : pieces) {
        switch (p.kind) {
        case Piece::Kind::Text: out += util::escape_html(p.text); break;
        case Piece::Kind::Html: out += p.text; break;
        case Piece::Kind::Stars:
            // Closing tags belong to the text before the run and opening tags to the text after
            // it, so unpaired stars are written between the two.
            out += p.close_tags;
            out.append(p.count, '*');
            out += p.open_tags;
            break;
        }
    }
    return out;
}

size_t indent_of(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

bool is_blank(std::string_view line) {
    return text::trim_white_space(line).empty();
}

// White space or the line end must follow the marks: "# A" and a bare "#" are level 1, while "#A"
// and a run of seven are no headings.
std::optional<int> heading_level(std::string_view line) {
    if (indent_of(line) > 3) return std::nullopt;
    const std::string_view t = text::trim_white_space_start(line);
    size_t n = 0;
    while (n < t.size() && t[n] == '#') ++n;
    if (n == 0 || n > 6 || (n < t.size() && t[n] != ' ' && t[n] != '\t')) return std::nullopt;
    return int(n);
}

// A backtick or tilde fence of three or more, and its length.
std::optional<std::pair<char, size_t>> fence_of(std::string_view line) {
    if (indent_of(line) > 3) return std::nullopt;
    const std::string_view t = text::trim_white_space_start(line);
    if (t.empty() || (t[0] != '`' && t[0] != '~')) return std::nullopt;
    size_t n = 0;
    while (n < t.size() && t[n] == t[0]) ++n;
    if (n < 3) return std::nullopt;
    return std::pair(t[0], n);
}

bool is_thematic_break(std::string_view line) {
    if (indent_of(line) > 3) return false;
    char mark = 0;
    size_t n = 0;
    for (char c : line) {
        if (c == ' ' || c == '\t') continue;
        if (c != '-' && c != '*' && c != '_') return false;
        if (mark != 0 && c != mark) return false;
        mark = c;
        ++n;
    }
    return n >= 3;
}

struct ListMarker {
    bool ordered = false;
    char delimiter = 0; // "-", "*", "+" or the "." or ")" after the number
    uint32_t start = 1;
    size_t indent = 0;  // where the marker starts
    size_t content = 0; // where the item's text starts
};

// "  12. Item" gives indent 2, start 12 and content 6. A marker without text behind it is no item.
// "- - -" does read as an item with the text "- -", and run lets that reading win over a thematic
// break.
std::optional<ListMarker> list_marker(std::string_view line) {
    ListMarker m;
    m.indent = indent_of(line);
    size_t i = m.indent;
    if (i < line.size() && (line[i] == '-' || line[i] == '*' || line[i] == '+')) {
        m.delimiter = line[i];
        ++i;
    } else {
        const size_t digits = i;
        uint32_t value = 0;
        // Nine digits fit in 32 bits without overflow. A tenth stands where the delimiter has to
        // be, so such a line is refused.
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - digits < 9)
            value = value * 10 + uint32_t(line[i++] - '0');
        if (i == digits || i >= line.size() || (line[i] != '.' && line[i] != ')'))
            return std::nullopt;
        m.ordered = true;
        m.delimiter = line[i++];
        m.start = value;
    }
    if (i < line.size() && line[i] != ' ' && line[i] != '\t') return std::nullopt;
    if (i >= line.size() || is_blank(line.substr(i))) return std::nullopt;
    m.content = i + 1;
    return m;
}

// Table text as it is compared: without the escape of a leading pipe, the direction isolates and
// the white space that the finishing passes may change.
std::string table_line_key(std::string_view line) {
    std::string key;
    std::string_view t = text::trim_white_space(line);
    if (t.starts_with("\\|")) t.remove_prefix(1);
    util::for_each_code_point(t, [&](char32_t c) {
        if ((c >= 0x2066 && c <= 0x2069) || text::is_white_space(c)) return;
        util::append_utf8(key, c);
    });
    return key;
}

bool starts_with_pipe(std::string_view line) {
    const std::string_view t = text::trim_white_space_start(line);
    return t.starts_with('|') || t.starts_with("\\|");
}

// The cells of a pipe-table row, escapes kept for the inline reader.
std::vector<std::string_view> row_cells(std::string_view line) {
    std::string_view t = text::trim_white_space(line);
    if (t.starts_with('|')) t.remove_prefix(1);
    if (t.ends_with('|') && !t.ends_with("\\|")) t.remove_suffix(1);
    std::vector<std::string_view> cells;
    size_t start = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        // Stepping over the escaped character keeps an escaped pipe inside its cell instead of
        // splitting there.
        if (t[i] == '\\' && i + 1 < t.size()) {
            ++i;
        } else if (t[i] == '|') {
            cells.push_back(text::trim_white_space(t.substr(start, i - start)));
            start = i + 1;
        }
    }
    cells.push_back(text::trim_white_space(t.substr(start)));
    return cells;
}

std::string dir_attribute(std::string_view text) {
    return text::has_rtl_char(text) && text::is_rtl_text(text) ? " dir=\"rtl\"" : "";
}

// Turns the page's lines into HTML in one forward pass. run picks the kind of block for the
// current line and appends it to out_; lists_ is the stack of open lists, outermost first, and
// every block other than a list item closes all of them before it is written. Lines and tables are
// held as views, so their text must outlive the writer. One writer serves one call of run, which
// moves the output away.
class HtmlWriter {
public:
    HtmlWriter(std::string_view markdown, std::span<const PlacedTable> tables)
        : lines_(util::split_lines_any_eol(markdown)), tables_(tables) {}

    std::string run();

private:
    struct OpenList {
        ListMarker marker;
        // Held back until a nested list, a sibling or the end of the list, because the lines that
        // follow may still add to it and the text direction is judged on the whole item.
        std::string item; // the open item's text, not yet written
        bool li_written = false;
    };

    void close_lists_to(size_t depth);
    void write_item_start(OpenList& list);
    void list_item(std::string_view line, const ListMarker& m);
    // Both table readers leave the index and the output untouched when they return false, so run
    // can go on to the next kind of block. On true the index stands behind the table.
    bool placed_table(size_t& i);
    bool pipe_table(size_t& i);
    void paragraph(size_t& i);
    bool starts_block(size_t i) const;

    std::vector<std::string_view> lines_;
    std::span<const PlacedTable> tables_;
    // Moves on only after a match, so the tables have to be given in page order.
    size_t next_table_ = 0;
    std::vector<OpenList> lists_;
    std::string out_;
};

void HtmlWriter::write_item_start(OpenList& list) {
    if (list.li_written) return;
    out_ += fmt::format("<li{}>{}", dir_attribute(list.item), render_inline(list.item, 0));
    list.li_written = true;
}

void HtmlWriter::close_lists_to(size_t depth) {
    // The innermost list closes first so that the tags nest, and an item still held back is
    // written before its closing tag.
    while (lists_.size() > depth) {
        OpenList& list = lists_.back();
        write_item_start(list);
        out_ += "</li>\n";
        out_ += list.marker.ordered ? "</ol>\n" : "</ul>\n";
        lists_.pop_back();
    }
}

// Nesting depends on where an item's text starts. After "- a" with content 2, "  - b" with indent
// 2 opens a list inside that item; "- c" with indent 0 then closes the inner list and follows "-
// a" as its sibling. On return the innermost list holds an unwritten item, which run relies on
// when it appends continuation lines.
void HtmlWriter::list_item(std::string_view line, const ListMarker& m) {
    // Leave the lists whose last item this one does not lie inside.
    while (!lists_.empty() && m.indent < lists_.back().marker.content) {
        // The marker is a sibling when it lies inside the parent list's item or there is no
        // parent. If its kind or delimiter differs, as in "- a" followed by "1. b", the list is
        // closed and a new one starts at the same depth.
        const bool sibling =
            lists_.size() == 1 || m.indent >= lists_[lists_.size() - 2].marker.content;
        if (sibling) {
            OpenList& list = lists_.back();
            if (list.marker.ordered == m.ordered && list.marker.delimiter == m.delimiter) {
                write_item_start(list);
                out_ += "</li>\n";
                list.marker.indent = m.indent;
                // Deeper markers are measured against the newest item: "9. " puts the content at
                // 3, "10. " at 4.
                list.marker.content = m.content;
                list.item = std::string(line.substr(std::min(m.content, line.size())));
                list.li_written = false;
                return;
            }
        }
        close_lists_to(lists_.size() - 1);
        if (sibling) break;
    }
    if (!lists_.empty()) {
        // The parent's text has to go out before the nested list, which sits inside the parent's
        // li while that is still open.
        write_item_start(lists_.back());
        out_ += '\n';
    }
    if (m.ordered)
        out_ += m.start == 1 ? std::string("<ol>\n") : fmt::format("<ol start=\"{}\">\n", m.start);
    else
        out_ += "<ul>\n";
    lists_.push_back({m, std::string(line.substr(std::min(m.content, line.size()))), false});
}

bool HtmlWriter::placed_table(size_t& i) {
    if (next_table_ >= tables_.size() || !starts_with_pipe(lines_[i])) return false;
    const PlacedTable& t = tables_[next_table_];
    const std::vector<std::string_view> want = util::split_lines_any_eol(t.markdown);
    if (want.empty() || i + want.size() > lines_.size()) return false;
    // All lines are compared before anything is written, so a partial match changes nothing.
    for (size_t k = 0; k < want.size(); ++k)
        if (table_line_key(lines_[i + k]) != table_line_key(want[k])) return false;
    close_lists_to(0);
    // Written from the table itself, since pipe rows cannot express merged cells. This is why run
    // tries this reader before pipe_table.
    out_ += table_to_html(*t.table);
    i += want.size();
    ++next_table_;
    return true;
}

bool HtmlWriter::pipe_table(size_t& i) {
    if (!lines_[i].starts_with('|') || i + 1 >= lines_.size() ||
        !is_table_separator_row(lines_[i + 1]))
        return false;
    close_lists_to(0);
    out_ += "<table>\n<thead>\n<tr>";
    for (std::string_view c : row_cells(lines_[i]))
        out_ += fmt::format("<th scope=\"col\">{}</th>", render_inline(c, 0));
    out_ += "</tr>\n</thead>\n";
    i += 2;
    bool body = false;
    for (; i < lines_.size() && text::trim_white_space_start(lines_[i]).starts_with('|'); ++i) {
        // The first body row opens the tbody, so a table with only a header row has none.
        if (!body) out_ += "<tbody>\n";
        body = true;
        out_ += "<tr>";
        for (std::string_view c : row_cells(lines_[i]))
            out_ += fmt::format("<td>{}</td>", render_inline(c, 0));
        out_ += "</tr>\n";
    }
    if (body) out_ += "</tbody>\n";
    out_ += "</table>\n";
    return true;
}

bool HtmlWriter::starts_block(size_t i) const {
    const std::string_view line = lines_[i];
    return heading_level(line) || fence_of(line) || is_thematic_break(line) || list_marker(line) ||
           (line.starts_with('|') && i + 1 < lines_.size() &&
            is_table_separator_row(lines_[i + 1]));
}

void HtmlWriter::paragraph(size_t& i) {
    std::string text(text::trim_white_space(lines_[i]));
    // The first line is taken without a test, so the index moves on in any case and run cannot
    // stay on one line.
    for (++i; i < lines_.size() && !is_blank(lines_[i]) && !starts_block(i); ++i) {
        text += '\n';
        text += text::trim_white_space(lines_[i]);
    }
    out_ += fmt::format("<p{}>{}</p>\n", dir_attribute(text), render_inline(text, 0));
}

std::string HtmlWriter::run() {
    size_t i = 0;
    // Blank lines alone close no list, so items set apart by them stay in one list. Plain text
    // behind a blank line ends the open lists, whereas straight after an item it joins that item.
    bool after_blank = false;
    while (i < lines_.size()) {
        const std::string_view line = lines_[i];
        if (is_blank(line)) {
            after_blank = true;
            ++i;
            continue;
        }
        if (const auto fence = fence_of(line)) {
            close_lists_to(0);
            std::string code;
            // Lines are copied as they stand, blank ones included, up to a fence of the same mark
            // that is at least as long and has nothing behind it. Without one, the code runs to
            // the end of the page.
            for (++i; i < lines_.size(); ++i) {
                const auto end = fence_of(lines_[i]);
                if (end && end->first == fence->first && end->second >= fence->second &&
                    text::trim_white_space(
                        text::trim_white_space_start(lines_[i]).substr(end->second))
                        .empty()) {
                    ++i;
                    break;
                }
                code += lines_[i];
                code += '\n';
            }
            out_ += fmt::format("<pre><code>{}</code></pre>\n", util::escape_html(code));
        } else if (const auto level = heading_level(line)) {
            close_lists_to(0);
            std::string_view t =
                text::trim_white_space(text::trim_white_space_start(line).substr(size_t(*level)));
            // A closing run of "#" goes, as CommonMark drops it.
            const size_t hashes = t.find_last_not_of('#');
            if (hashes != std::string_view::npos && hashes + 1 < t.size() &&
                (t[hashes] == ' ' || t[hashes] == '\t'))
                t = text::trim_white_space(t.substr(0, hashes));
            else if (hashes == std::string_view::npos)
                t = {};
            out_ += fmt::format("<h{}{}>{}</h{}>\n", *level, dir_attribute(t), render_inline(t, 0),
                                *level);
            ++i;
        } else if (placed_table(i) || pipe_table(i)) {
        } else if (is_thematic_break(line) && !list_marker(line)) {
            close_lists_to(0);
            out_ += "<hr>\n";
            ++i;
        } else if (const auto marker = list_marker(line)) {
            list_item(line, *marker);
            ++i;
        } else if (!lists_.empty() && !after_blank) {
            // A line straight after an item continues its text.
            lists_.back().item += '\n';
            lists_.back().item += text::trim_white_space(line);
            ++i;
        } else {
            close_lists_to(0);
            paragraph(i);
        }
        after_blank = false;
    }
    // The last item of each open list may still be held back here; without this call its text and
    // the closing tags would be missing.
    close_lists_to(0);
    return std::move(out_);
}

} // namespace

std::string markdown_inline_to_html(std::string_view text) {
    return render_inline(text, 0);
}

// The table pointer of a matched entry is dereferenced, so it must not be null. With no tables
// given, pipe tables are built from their cells.
std::string markdown_page_to_html(std::string_view markdown, std::span<const PlacedTable> tables) {
    return HtmlWriter(markdown, tables).run();
}

} // namespace pdf_kiln::pipeline::converters
